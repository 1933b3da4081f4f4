#pragma once
// Test support: what a folder holds, for tests that check nothing was left behind, whether
// a file was written again, one folder's files written over another's, and a file rewritten
// or cut in place under a reader.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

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

// How a test changes a file another program has mapped: cut to half its size, or its second
// half written over in place at the same size with zeros, or with values past `past`
// (0xFFFFFFF0 and past + i by turns, as another dataset's arrays copied over it would be).
enum class FileChange { Halved, Zeroed, PastTheCount };

// Changes the file open for writing at `fd` as `change` says. Whether every step worked.
inline bool change_open_file(int fd, FileChange change, std::uint32_t past = 0) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (change == FileChange::Halved) return ::ftruncate(fd, st.st_size / 2) == 0;
  const off_t from = st.st_size / 2 / 4 * 4;
  std::vector<std::byte> bytes(static_cast<std::size_t>(st.st_size - from));
  if (change == FileChange::PastTheCount) {
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const std::uint32_t v = i / 4 % 2 ? past + static_cast<std::uint32_t>(i / 4) : 0xFFFFFFF0u;
      std::memcpy(bytes.data() + i, &v, 4);
    }
  }
  return rewrite_in_place(fd, from, bytes);
}

}  // namespace zorva::testkit
