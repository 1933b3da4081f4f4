/*
 * Checks which folders the path functions choose for a given environment, and what they create or
 * refuse on disk. The fixture clears the variables that matter and supplies a temporary folder, so
 * the results do not depend on the user's own settings. The runtime folder tests steer
 * runtime_dir() through its environment variables and compare whole error messages. The exception
 * is the /tmp fallback, whose outcome depends on the machine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "zorva/testkit/env_guard.h"
#include "zorva/core/paths.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::paths {
namespace {

namespace stdfs = std::filesystem;
using zorva::testkit::EnvGuard;
using OptPath = std::optional<stdfs::path>;

// Shared setup for the path tests. tmp_ must stay declared before dir_, because members are
// initialised in that order and dir_ is taken from it.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These are the variables that the code under test reads. One left set by the user's session
    // could change the expected folders.
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                          "ZORVA_AGENT_DIR", "ZORVA_LOCK_DIR", "ZORVA_AGENT_RUNTIME_DIR"}) {
      env_.set(v, std::nullopt);
    }
  }
  static unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    // The failure value 0xffff can't be mistaken for a mode, since a masked mode is at most 07777,
    // which is 0xfff.
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
  }
  zorva::testkit::TempDir tmp_{"zorva-paths-test"};
  const stdfs::path dir_ = tmp_.path();
  EnvGuard env_;
};

TEST_F(PathsTest, FolderTable) {
  struct Case {
    std::map<std::string, std::string> vars;
    OptPath data, logs, agent, lock, presets;
  };
  // An empty {} in a folder column means no folder at all, not an empty path. The first row has
  // nothing set, so all five lookups give nullopt. The last row shows that a data folder alone is
  // enough for agent and lock, while logs and presets still need HOME or their own XDG variable.
  const Case cases[] = {
      {{}, {}, {}, {}, {}, {}},
      {{{"HOME", "/h"}},
       "/h/.local/share/zorva",
       "/h/.local/state/zorva",
       "/h/.local/share/zorva/agent",
       "/h/.local/share/zorva/locks",
       "/h/.config/zorva/presets"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
       "/d/zorva",
       "/s/zorva",
       "/d/zorva/agent",
       "/d/zorva/locks",
       "/h/.config/zorva/presets"},
      {{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}},
       "/h/.local/share/zorva",
       "/h/.local/state/zorva",
       "/h/.local/share/zorva/agent",
       "/h/.local/share/zorva/locks",
       "/c/zorva/presets"},
      // Empty counts as unset; relative XDG folders are ignored.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "rel"}, {"XDG_CONFIG_HOME", "rel"},
        {"ZORVA_AGENT_DIR", ""},
        {"ZORVA_LOCK_DIR", ""}},
       "/h/.local/share/zorva",
       "/h/.local/state/zorva",
       "/h/.local/share/zorva/agent",
       "/h/.local/share/zorva/locks",
       "/h/.config/zorva/presets"},
      // Own variables are taken verbatim, even without a data folder.
      {{{"ZORVA_AGENT_DIR", "a dir/x"}, {"ZORVA_LOCK_DIR", "/l/"}}, {}, {}, "a dir/x", "/l/", {}},
      {{{"XDG_DATA_HOME", "/d"}}, "/d/zorva", {}, "/d/zorva/agent", "/d/zorva/locks", {}},
  };
  for (const auto& c : cases) {
    // Each row has its own guard, and the table relies on one row's variables being gone before
    // the next. A leftover XDG_DATA_HOME=/d from the third row would turn the fourth row's data
    // folder into /d/zorva.
    EnvGuard local;
    for (const auto& [k, v] : c.vars) local.set(k, v);
    EXPECT_EQ(data_dir(), c.data);
    EXPECT_EQ(logs_dir(), c.logs);
    EXPECT_EQ(agent_dir(), c.agent);
    EXPECT_EQ(lock_dir(), c.lock);
    EXPECT_EQ(presets_dir(), c.presets);
  }
}

TEST_F(PathsTest, RuntimeFolderChoicesAreCreatedPrivate) {
  env_.set("ZORVA_AGENT_RUNTIME_DIR", (dir_ / "rt" / "deep").string());
  // Both variables are set here, so the result also shows that the program's own one wins over
  // XDG_RUNTIME_DIR.
  env_.set("XDG_RUNTIME_DIR", (dir_ / "xdg").string());
  auto r = runtime_dir();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, dir_ / "rt" / "deep");
  EXPECT_EQ(mode_of(*r), 0700u);

  // Set but empty counts as unset, which moves the choice on to XDG_RUNTIME_DIR.
  env_.set("ZORVA_AGENT_RUNTIME_DIR", "");
  // The base folder exists beforehand, as it would in a login session, so runtime_dir() only has
  // to add zorva below it.
  ASSERT_EQ(::mkdir((dir_ / "xdg").c_str(), 0700), 0);
  r = runtime_dir();
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, dir_ / "xdg" / "zorva");
  EXPECT_EQ(mode_of(*r), 0700u);

  // With neither variable left, the fallback is a fixed name in the real /tmp, outside the test's
  // own folder. An entry may already be there, so both acceptance and refusal are valid outcomes.
  env_.set("XDG_RUNTIME_DIR", std::nullopt);
  r = runtime_dir();
  const stdfs::path tmp = "/tmp/zorva-" + std::to_string(::geteuid());
  if (r) {
    EXPECT_EQ(*r, tmp);
    EXPECT_EQ(mode_of(tmp), 0700u);
  } else {
    // Somebody else's leftover under /tmp must be refused, never used.
    EXPECT_NE(r.error().text().find(tmp.string()), std::string::npos);
  }
}

TEST_F(PathsTest, RuntimeFolderRefusals) {
  const auto file = dir_ / "file";
  std::ofstream(file) << "x";
  const auto real = dir_ / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  const auto link = dir_ / "link";
  // The link points to a private folder that would pass by itself, so the refusal can only come
  // from the link.
  stdfs::create_directory_symlink(real, link);
  const auto loose = dir_ / "loose";
  ASSERT_EQ(::mkdir(loose.c_str(), 0700), 0);
  // mkdir's mode is cut by the umask but chmod's is not, so the folder has exactly 0755 whatever
  // the umask is.
  ASSERT_EQ(::chmod(loose.c_str(), 0755), 0);
  const auto group = dir_ / "group";
  ASSERT_EQ(::mkdir(group.c_str(), 0700), 0);
  // 0770 shuts out other users but still leaves the group bits, 0770 & 077 = 070, and that must be
  // enough for a refusal.
  ASSERT_EQ(::chmod(group.c_str(), 0770), 0);

  struct Case {
    stdfs::path path;
    std::string text;
  };
  std::vector<Case> cases = {
      {file, file.string() + " is not a directory"},
      {link, link.string() + " is not a directory"},
      {loose, loose.string() +
                  " can be used by other users (mode 0755); refusing to use it for agent files "
                  "until it is made private (chmod 700)"},
      {group, group.string() +
                  " can be used by other users (mode 0770); refusing to use it for agent files "
                  "until it is made private (chmod 700)"},
  };
  for (const auto& c : cases) {
    env_.set("ZORVA_AGENT_RUNTIME_DIR", c.path.string());
    auto r = runtime_dir();
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().text(), c.text);
  }
  // Nothing was changed by a refusal.
  EXPECT_EQ(mode_of(loose), 0755u);
  // Creation runs before the checks, so this makes sure that it did not replace the link with a
  // folder.
  EXPECT_TRUE(stdfs::is_symlink(link));
}

// A private folder of another owner: made by root, or else an existing one such as /root.
class ForeignOwnerPaths : public PathsTest {};  // a suite of its own, as it may be skipped

// The foreign folder has no group or other permissions, so its owner is the only ground for
// refusal.
TEST_F(ForeignOwnerPaths, RuntimeFolderOfAnotherOwnerIsRefused) {
  stdfs::path foreign = dir_ / "foreign";
  if (::geteuid() == 0) {
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 54321, 54321), 0);
  } else {
    struct stat st {};
    foreign = "/root";
    // Without root, /root serves only if it is a real directory, closed to group and others, and
    // owned by someone else. Otherwise the test is skipped, not failed.
    if (::lstat(foreign.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0 ||
        st.st_uid == ::geteuid())
      GTEST_SKIP() << "giving a folder another owner takes root (chown), and /root is not a private folder of "
                      "another user here";
  }
  struct stat st {};
  // The owner is read back from disk because the expected message names the uid, which for an
  // existing folder is not known in advance.
  ASSERT_EQ(::lstat(foreign.c_str(), &st), 0);
  env_.set("ZORVA_AGENT_RUNTIME_DIR", foreign.string());
  auto r = runtime_dir();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), foreign.string() + " is owned by another user (uid " + std::to_string(st.st_uid) +
                                  "); refusing to use it for agent files");
}

TEST_F(PathsTest, RequireDirectory) {
  const auto nested = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(require_directory(nested).has_value());
  EXPECT_TRUE(stdfs::is_directory(nested));
  ASSERT_TRUE(require_directory(nested).has_value());  // existing folder is fine
  // A trailing slash gives the path an empty last element. It has to be dropped for trail to count
  // as the final folder.
  ASSERT_TRUE(require_directory(dir_ / "a" / "trail/").has_value());
  std::ofstream(dir_ / "f") << "x";
  // mkdir accepts f because it exists, then fails on f/x with ENOTDIR. This error therefore comes
  // from the system, while the next one, at f itself, comes from the check after creation.
  auto under_file = require_directory(dir_ / "f" / "x");
  ASSERT_FALSE(under_file.has_value());
  EXPECT_EQ(under_file.error().code(), std::errc::not_a_directory);
  auto at_file = require_directory(dir_ / "f");
  ASSERT_FALSE(at_file.has_value());
  EXPECT_EQ(at_file.error().text(), (dir_ / "f").string() + " is not a directory");
}

TEST_F(PathsTest, AbsoluteResolvesLinksAndNeedsExistence) {
  const auto real = dir_ / "real";
  stdfs::create_directories(real / "sub");
  stdfs::create_directory_symlink(real, dir_ / "link");
  auto r = paths::absolute(dir_ / "link" / "sub" / ".." / "sub");
  ASSERT_TRUE(r.has_value());
  // The expected side is made canonical too, because the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(*r, stdfs::canonical(real / "sub"));
  const auto cwd = stdfs::current_path();
  stdfs::current_path(real);
  auto rel = paths::absolute("sub");
  // The current folder belongs to the whole process. It is put back before the assertion, which on
  // failure would leave the test at once and strand later tests in a temporary folder.
  stdfs::current_path(cwd);
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(*rel, stdfs::canonical(real / "sub"));
  auto missing = paths::absolute(dir_ / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zorva::paths
