/*
 * Exercises the per-profile agent key files on a real file system: naming, creating, reading and
 * refusing them. A fixture points the data folder at a temporary directory, so every test starts
 * without keys and works on paths below it. Tests then call `create`, `read`, `key_path` and
 * `stored_key_path` and compare the results with the files on disk, their modes and the exact
 * error texts. Several tests plant a file by hand first, and must give it mode 0600 if it is to be
 * read at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "zorva/testkit/env_guard.h"
#include "zorva/control-api/credentials.h"
#include "zorva/base/fs.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::credentials {
namespace {

namespace stdfs = std::filesystem;
using zorva::testkit::EnvGuard;

class CredentialsTest : public ::testing::Test {
 protected:
  // Clears all three variables before setting one, so that a value from the developer's own
  // environment cannot lead a test to real keys.
  void SetUp() override {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "ZORVA_AGENT_DIR"}) env_.set(v, std::nullopt);
    env_.set("XDG_DATA_HOME", dir_.string());
  }
  // `lstat` looks at the name itself and does not follow a link. The failure value 0xffff has bits
  // outside 07777, so it can never equal a real mode.
  static unsigned mode_of(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xffff;
  }
  // An unreadable file gives an empty string, the same as an empty file.
  static std::string slurp(const stdfs::path& p) { return zorva::fs::read_whole(p).value_or(std::string()); }
  zorva::testkit::TempDir tmp_{"zorva-cred-test"};
  // Initialised from `tmp_`, which therefore has to stay declared above it.
  const stdfs::path dir_ = tmp_.path();
  EnvGuard env_;
};

TEST_F(CredentialsTest, ProfileNames) {
  // Covers the length limits, with 5 + 27 = 32 characters accepted and 33 refused, as well as a
  // letter outside ASCII and names that would lead out of the folder or below it.
  const std::pair<std::string, bool> cases[] = {
      {"default", true},
      {"a", true},
      {"Ab-9_" + std::string(27, 'z'), true},  // 32 characters
      {std::string(33, 'a'), false},
      {"", false},
      {"a.b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {"../x", false},
      {"x/y", false},
  };
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(valid_profile_name(name), ok) << name;
    auto r = key_path(name);
    EXPECT_EQ(r.has_value(), ok) << name;
    if (!ok) {
      // Every refused name gets the same message, whichever rule it breaks.
      EXPECT_EQ(r.error().text(), "a profile name is 1–32 letters, digits, `-` or `_`");
      EXPECT_EQ(r.error().code(), std::errc::invalid_argument);
    }
  }
  // A name like `x/y` must not have left a folder `x` behind.
  EXPECT_FALSE(stdfs::exists(dir_ / "zorva" / "agent" / "credentials" / "x"));
}

TEST_F(CredentialsTest, NoDataFolder) {
  // SetUp has already cleared HOME, so no source for a data folder remains.
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("ZORVA_AGENT_DIR", "");  // empty behaves as unset
  for (auto r : {key_path("p").error(), create("p").error(), read("p").error()}) {
    EXPECT_EQ(r.text(), "no per-user data directory");
  }
}

TEST_F(CredentialsTest, CreateStoresPrivateKeyAndReadTrims) {
  auto key = create("default");
  ASSERT_TRUE(key.has_value()) << key.error().text();
  // 64 hex digits are 32 bytes of key.
  ASSERT_EQ(key->size(), 64u);
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto folder = dir_ / "zorva" / "agent" / "credentials";
  const auto file = folder / "default.key";
  EXPECT_EQ(*key_path("default"), file);
  EXPECT_EQ(slurp(file), *key);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(read("default").value(), *key);

  // Creating again under the same name is no error: it replaces the key, and the old one is gone
  // from the file.
  auto second = create("default");
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *key);
  EXPECT_EQ(read("default").value(), *second);
  // Only the key file is left in the folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()), 1);

  // Truncating keeps the existing file and its 0600 mode, so `read` still accepts it and the test
  // sees just the trimming of the spaces and the line end.
  std::ofstream(file, std::ios::trunc) << "  " << *second << "\r\n";
  EXPECT_EQ(read("default").value(), *second);
}

TEST_F(CredentialsTest, ReadErrors) {
  // This variable names the agent folder itself: `credentials` follows directly, without the
  // `zorva/agent` part used under XDG_DATA_HOME.
  env_.set("ZORVA_AGENT_DIR", (dir_ / "agent").string());
  auto missing = read("nobody");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(stdfs::is_directory(dir_ / "agent" / "credentials"));  // created on the way
  // The bytes ff and fe never occur in UTF-8. A file written this way takes its mode from the
  // umask, hence the chmod: with another mode `read` would refuse it before looking at the text.
  std::ofstream(dir_ / "agent" / "credentials" / "bad.key") << "ab\xff\xfe";
  ::chmod((dir_ / "agent" / "credentials" / "bad.key").c_str(), 0600);
  auto bad = read("bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "stream did not contain valid UTF-8");
  // Content is not checked beyond UTF-8.
  std::ofstream(dir_ / "agent" / "credentials" / "short.key") << "\tnot hex\n";
  ::chmod((dir_ / "agent" / "credentials" / "short.key").c_str(), 0600);
  // The tab and the newline around the text are trimmed, the space inside it stays.
  EXPECT_EQ(read("short").value(), "not hex");
}

// Only a key as create leaves it is read: a regular file of this user, mode 0600, with no
// other name and no link at its name. Anything else is refused, saying what stands there,
// and never read; create replaces it, all but a folder, which it names with what to do.
TEST_F(CredentialsTest, OnlyAKeyAsCreateLeavesItIsRead) {
  env_.set("ZORVA_AGENT_DIR", (dir_ / "agent").string());
  // The first cases plant straight into this folder without calling `create`, so they depend on
  // `key_path` having made it.
  const stdfs::path folder = key_path("p")->parent_path();
  const stdfs::path file = folder / "p.key";
  // Stands outside the credentials folder as the target of both link cases. Its text is compared
  // at the end to show that neither reading nor replacing a key touched it.
  const stdfs::path secret = dir_ / "elsewhere.txt";
  std::ofstream(secret) << "someone else's text";
  ::chmod(secret.c_str(), 0600);
  // `plant` puts the obstacle at the key's name, and `code` and `says` are the exact error
  // expected. `replaced` defaults to true, so the folder case alone sets it.
  const struct {
    const char* name;
    std::function<void()> plant;
    std::errc code;
    std::string says;
    bool replaced = true;  // a folder is nobody's key, but it is not removed for one
  } cases[] = {
      {"a link to a readable file", [&] { stdfs::create_symlink(secret, file); }, std::errc::too_many_symbolic_link_levels,
       file.string() + " is a symbolic link; a key is read only from the file Zorva wrote"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::errc::invalid_argument,
       file.string() + " is not a regular file"},
      {"a second name of the user's private file", [&] { ASSERT_EQ(::link(secret.c_str(), file.c_str()), 0); },
       std::errc::too_many_links,
       file.string() + " has 2 names (hard links); a key is read only from the file Zorva wrote"},
      {"a folder", [&] { stdfs::create_directory(file); }, std::errc::is_a_directory,
       file.string() + " is a folder where agent access keeps its key file; move the folder away or remove it, then "
                       "turn agent access on again (File ▸ Agent Access)",
       false},
      {"readable by others", [&] { ASSERT_TRUE(create("p")); ::chmod(file.c_str(), 0644); }, std::errc::permission_denied,
       file.string() + " has mode 0644; a key file is private to its user (0600)"},
      {"read-only to its user", [&] { ASSERT_TRUE(create("p")); ::chmod(file.c_str(), 0400); }, std::errc::permission_denied,
       file.string() + " has mode 0400; a key file is private to its user (0600)"},
      {"another user's", [&] { ASSERT_TRUE(create("p")); ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0); },
       std::errc::permission_denied, file.string() + " belongs to another user (uid 65534)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.name) == "another user's" && ::geteuid() != 0) continue;  // only root gives a file away
    // Clears what the previous case left, folder or file. For a symbolic link this removes the
    // link and not its target.
    stdfs::remove_all(file);
    // An ASSERT inside `plant` returns from that lambda alone; the failure is recorded, but the
    // loop body goes on.
    c.plant();
    auto at = stored_key_path("p");
    auto got = read("p");
    ASSERT_FALSE(at);
    ASSERT_FALSE(got) << *got;
    // Asking for the stored path and reading the key must refuse with the same code and text.
    for (const IoError& r : {at.error(), got.error()}) {
      EXPECT_EQ(r.code(), c.code);
      EXPECT_EQ(r.text(), c.says);
    }
    // What create makes in its place is read again.
    auto made = create("p");
    // For a folder `create` fails with the very message `read` gave, and the folder is still there
    // afterwards.
    if (!c.replaced) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text(), c.says);
      EXPECT_TRUE(stdfs::is_directory(file));
      continue;
    }
    // The new key must be a file of its own: writing through the planted link or second name would
    // change the other file, which the check after the loop would show.
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(read("p").value(), *made);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  EXPECT_EQ(slurp(secret), "someone else's text");
  stdfs::remove(file);
  // With nothing at the name the answer is a plain missing file, distinct from the refusals above.
  EXPECT_EQ(stored_key_path("p").error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(CredentialsTest, LooseCredentialsFolderIsRefused) {
  const auto folder = dir_ / "zorva" / "agent" / "credentials";
  stdfs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // An existing folder open to others is refused, not tightened to 0700, and the last check shows
  // that no key was written into it.
  auto r = create("default");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("can be used by other users (mode 0755)"), std::string::npos);
  EXPECT_FALSE(stdfs::exists(folder / "default.key"));
}

}  // namespace
}  // namespace zorva::credentials
