// Folders for other users: what a test hands another user is reached by that user, though the
// test program lives under a private folder (a checkout under a home folder or `mktemp -d`)
// and TMPDIR may be private too.
#include "zorva/testkit/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zorva/testkit/another_user.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/listening_socket.h"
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

// A socket's folder leaves its room whatever TMPDIR is: a TMPDIR a few folders deep (about
// 150 bytes, private, in a private folder) has none for a socket's address, and /tmp holds
// it; one that another user must reach too is in /tmp as well, open to them.
TEST(TempDirForSockets, LeavesRoomForASocketWhereverTmpdirLies) {
  // Short whatever TMPDIR the run has: the folder made in it must still hold a socket.
  const TempDir home = [] {
    EnvGuard env;
    env.set("TMPDIR", "/tmp");
    return TempDir("zorva-private", kForSockets);
  }();
  const fs::path deep = home / (std::string(60, 'd') + "/" + std::string(60, 'e'));
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  struct Case {
    const char* name;
    fs::path tmpdir;
    Allow allow;
    fs::path parent;
    mode_t mode;
  };
  const Case cases[] = {
      {"a short TMPDIR", home.path(), kForSockets, home.path(), 0700},
      {"a TMPDIR of about 150 bytes", deep, kForSockets, "/tmp", 0700},
      {"the same, for another user's socket", deep, kForSockets | kForOtherUsers, "/tmp", 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    env.set("TMPDIR", c.tmpdir.string());
    const TempDir dir("zorva-sockets", c.allow);
    EXPECT_EQ(dir.path().parent_path(), c.parent);
    struct stat st {};
    ASSERT_EQ(::lstat(dir.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const ListeningSocket socket(dir / std::string(kSocketRoom - 1, 's'), false);
    EXPECT_TRUE(socket.ready()) << dir.path();
  }
}

}  // namespace
}  // namespace zorva::testkit
