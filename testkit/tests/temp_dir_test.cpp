// Folders for other users: what a test hands another user is reached by that user, though the
// test program lives under a private folder (a checkout under a home folder or `mktemp -d`)
// and TMPDIR may be private too.
#include "zorva/testkit/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::testkit {
namespace {

namespace fs = std::filesystem;

TEST(TempDirForOtherUsers, AnotherUserRunsTheCopyOfAProgramKeptInAPrivateFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user";
  const auto uid = detail::unused_user_id();
  ASSERT_TRUE(uid);
  const std::string id = std::to_string(*uid);
  const TempDir home("zorva-private");  // mode 0700, as mktemp -d makes it
  const fs::path program = home.copy_in("/bin/echo");
  // `env` starts the program once the user has changed, with none of root's rights.
  const auto as_user = [&](const fs::path& p) {
    return run_process({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "env", p.string(), "reached"});
  };
  ASSERT_EQ(as_user(program).status, 126) << "the private folder lets others in";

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
    const TempDir shared("zorva-shared", kForOtherUsers);
    EXPECT_EQ(shared.path().parent_path() == tmpdir.path(), c.under_tmpdir) << shared.path();
    const ProcessRun run = as_user(shared.copy_in(program));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "reached\n");
  }
}

}  // namespace
}  // namespace zorva::testkit
