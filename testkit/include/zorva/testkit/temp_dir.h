#pragma once
// Test support: a fresh private folder under the system's temporary folder, removed with
// everything in it when the object goes; or one that other users may enter, for a test that
// runs something as another user; or one short enough to hold a Unix socket.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva::testkit {

// What a folder is asked for beyond its owner's use, combined with |:
//  kForOtherUsers  every user may enter and read it (mode 0755), for what a test runs as
//                  another user;
//  kForSockets     its path leaves kSocketRoom bytes of a socket's address for what a test
//                  puts below it: a socket's path holds at most 107 bytes, which a TMPDIR a
//                  few folders deep leaves no room for.
enum class Allow : unsigned { OtherUsers = 1, Sockets = 2 };
constexpr Allow operator|(Allow a, Allow b) { return static_cast<Allow>(static_cast<unsigned>(a) | static_cast<unsigned>(b)); }
constexpr bool operator&(Allow a, Allow b) { return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0; }
inline constexpr Allow kForOtherUsers = Allow::OtherUsers;
inline constexpr Allow kForSockets = Allow::Sockets;
inline constexpr std::size_t kSocketRoom = 48;

class TempDir {
 public:
  // The folder's name is `prefix` and six random characters.
  explicit TempDir(std::string_view prefix = "zorva-test") { make(std::filesystem::temp_directory_path(), prefix); }
  // A folder with what `allow` asks for: in the system's temporary folder when that gives it
  // (every folder on the way lets others pass, which a private TMPDIR as pam_tmpdir sets does
  // not; the path is short enough), else in /tmp. It is checked to be a folder of this user
  // with its mode: 0755 for other users, else 0700.
  TempDir(std::string_view prefix, Allow allow) {
    const auto fits = [&](const std::filesystem::path& base) {
      return (!(allow & kForOtherUsers) || others_may_pass(base)) && (!(allow & kForSockets) || socket_room(base, prefix));
    };
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (!fits(base)) base = "/tmp";
    if (!fits(base)) fail("/tmp lets no other user pass, or leaves no room for a socket's name", prefix);
    make(base, prefix);
    const mode_t mode = allow & kForOtherUsers ? 0755 : 0700;
    ::chmod(path_.c_str(), mode);
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != mode)
      fail(path_.string() + " is not a folder of this user with the mode it was given", prefix);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

  // Writes `bytes` to the file `name` in the folder, replacing it; returns its path.
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  // Copies `file` (a program the test runs as another user, say) into the folder under its
  // own name, readable and runnable by every user; returns the copy's path.
  std::filesystem::path copy_in(const std::filesystem::path& file) const {
    const auto p = path_ / file.filename();
    std::filesystem::copy_file(file, p, std::filesystem::copy_options::overwrite_existing);
    ::chmod(p.c_str(), 0755);
    return p;
  }

  // Whether a user other than the owner may pass through `dir` and every folder above it.
  static bool others_may_pass(const std::filesystem::path& dir) {
    for (std::filesystem::path p = std::filesystem::absolute(dir);; p = p.parent_path()) {
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
      if (p == p.parent_path()) return true;
    }
  }

  // Whether a folder named `prefix` and six characters under `base` leaves kSocketRoom bytes.
  static bool socket_room(const std::filesystem::path& base, std::string_view prefix) {
    const std::size_t folder = std::filesystem::absolute(base).native().size() + 1 + prefix.size() + 7;
    return folder + kSocketRoom < sizeof(sockaddr_un::sun_path);
  }

 private:
  void make(const std::filesystem::path& base, std::string_view prefix) {
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }
  [[noreturn]] static void fail(const std::string& why, std::string_view prefix) {
    std::fprintf(stderr, "TempDir %.*s: %s\n", static_cast<int>(prefix.size()), prefix.data(), why.c_str());
    std::abort();
  }

  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zorva::testkit
