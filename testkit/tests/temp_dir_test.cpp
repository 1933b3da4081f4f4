// Folders for other users: what a test hands another user is reached by that user, though the
// test program lives under a private folder (a checkout under a home folder or `mktemp -d`)
// and TMPDIR may be private too.
#include "zorva/testkit/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "zorva/testkit/another_user.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/process.h"

namespace zorva::testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDirForOtherUsers, AnotherUserRunsTheCopyOfAProgramKeptInAPrivateFolder) {
  const TempDir home("zorva-private");  // mode 0700, as mktemp -d makes it
  const fs::path program = home.copy_in("/bin/echo");
  struct Case {
    const char* name;
    fs::perms tmpdir;
    bool under_tmpdir;
  };
  const Case cases[] = {
      {"a private TMPDIR", fs::perms::owner_all, false},
      {"a TMPDIR others may pass", fs::perms::owner_all | fs::perms::others_exec, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir tmpdir("zorva-tmpdir", kForOtherUsers);
    fs::permissions(tmpdir.path(), c.tmpdir);
    EnvGuard env;
    env.set("TMPDIR", tmpdir.path().string());
    std::string skip;
    const std::optional<AnotherUser> user = AnotherUser::make("zorva-shared", skip);
    if (!user) GTEST_SKIP() << skip;
    // `env` starts the program once the user has changed, with none of root's rights.
    ASSERT_EQ(run_process(user->command({"env", program.string(), "reached"})).status, 126)
        << "the private folder lets others in";
    EXPECT_EQ(user->dir().path().parent_path() == tmpdir.path(), c.under_tmpdir) << user->dir().path();
    const ProcessRun run = run_process(user->command({"env", user->copy_of(program).string(), "reached"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "reached\n");
  }
}

}  // namespace
}  // namespace zorva::testkit
