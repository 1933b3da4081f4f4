#pragma once
// Test support: what a folder holds, for tests that check nothing was left behind, whether
// a file was written again, one folder's files written over another's, and a file rewritten
// in place under a reader.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "zorva/testkit/temp_dir.h"

namespace zorva::testkit {

// Every entry under `dir`, hidden ones included, as paths relative to it; empty when it
// cannot be read.
inline std::set<std::string> tree_under(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.insert(std::filesystem::relative(it->path(), dir).string());
  return out;
}

// Everything under `from` written over what `into` holds, as `cp -r from/. into/` does: a
// file already there is truncated and written again in place, so it stays the same file.
inline void copy_into(const std::filesystem::path& from, const std::filesystem::path& into) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(from)) {
    const std::filesystem::path to = into / std::filesystem::relative(e.path(), from);
    if (e.is_directory()) {
      std::filesystem::create_directories(to);
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ofstream(to, std::ios::binary | std::ios::trunc) << in.rdbuf();
    }
  }
}

// A file's content, and a modification time set a day back that any rewrite brings
// forward: what shows that nothing wrote the file since.
struct KeptFile {
  std::filesystem::path file;
  std::string text;
  std::filesystem::file_time_type time;
  explicit KeptFile(std::filesystem::path path) : file(std::move(path)) {
    time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(file, time);
    text = slurp(file);
  }
  bool written_since() const {
    std::error_code ec;
    return slurp(file) != text || std::filesystem::last_write_time(file, ec) != time;
  }
};

// Writes `bytes` over the open file `fd` from `at`, in place, as another program rewriting
// it does, and moves its modification time on a second, so that the rewrite shows there
// whatever the clock's grain. Whether every step worked.
inline bool rewrite_in_place(int fd, off_t at, std::span<const std::byte> bytes) {
  if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
  return ::futimens(fd, times) == 0;
}

}  // namespace zorva::testkit
