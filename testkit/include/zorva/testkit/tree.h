#pragma once
// Test support: what a folder holds, for tests that check nothing was left behind.
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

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

}  // namespace zorva::testkit
