#pragma once
// Every file of a bundle folder (relative name -> bytes), with the manifest's creation
// time set to 0: two imports of one input then compare equal file for file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "zorva/store/manifest.h"

namespace zorva::import::testing {

inline std::map<std::string, std::string> bundle_bytes(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[std::filesystem::relative(e.path(), root).string()] = ss.str();
  }
  if (auto it = out.find("manifest.json"); it != out.end()) {
    auto m = store::manifest::Manifest::parse(it->second);
    EXPECT_TRUE(m.has_value());
    if (m) {
      m->provenance.created_unix = 0;
      it->second = m->to_pretty_json();
    }
  }
  return out;
}

}  // namespace zorva::import::testing
