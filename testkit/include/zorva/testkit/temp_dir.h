#pragma once
// Test support: a fresh private folder under the system's temporary folder, removed with
// everything in it when the object goes; or one that other users may enter, for a test that
// runs something as another user.
#include <stdlib.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva::testkit {

// Asks for a folder that every user may enter and read (mode 0755).
struct ForOtherUsers {};
inline constexpr ForOtherUsers kForOtherUsers{};

class TempDir {
 public:
  // The folder's name is `prefix` and six random characters.
  explicit TempDir(std::string_view prefix = "zorva-test") { make(std::filesystem::temp_directory_path(), prefix); }
  // A folder that other users may reach: the system's temporary folder holds it when every
  // folder on its way lets others pass (a private TMPDIR, as pam_tmpdir sets, does not), /tmp
  // otherwise. Another user reaches nothing under a private folder, wherever a test keeps it.
  TempDir(std::string_view prefix, ForOtherUsers) {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (!others_may_pass(base)) base = "/tmp";
    make(base, prefix);
    ::chmod(path_.c_str(), 0755);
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

 private:
  void make(const std::filesystem::path& base, std::string_view prefix) {
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = tmpl;
  }

  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zorva::testkit
