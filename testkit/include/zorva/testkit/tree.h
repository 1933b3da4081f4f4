#pragma once
// Test support: what a folder holds, for tests that check nothing was left behind, whether
// a file was written again, and one folder's files written over another's.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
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

}  // namespace zorva::testkit
