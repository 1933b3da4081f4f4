#pragma once
// Distinct names (attribute keys, property and field names) numbered in the order they
// were first added. Lookups compare the names one by one while there are a handful,
// the common case, and go through a hash table once there are more, so a file with tens
// of thousands of columns costs the same per column as one with three.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorva::import {

class NameIndex {
 public:
  std::optional<std::size_t> find(std::string_view name) const {
    if (names_.size() <= kScan) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return i;
      }
      return std::nullopt;
    }
    if (auto it = index_.find(name); it != index_.end()) return it->second;
    return std::nullopt;
  }

  // The name's number, and whether it was new (then it is the last number).
  std::pair<std::size_t, bool> insert(std::string_view name) {
    if (auto at = find(name)) return {*at, false};
    const std::size_t at = names_.size();
    names_.emplace_back(name);
    index_.emplace(names_.back(), at);
    return {at, true};
  }

  std::size_t size() const { return names_.size(); }
  const std::string& operator[](std::size_t i) const { return names_[i]; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr std::size_t kScan = 8;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

}  // namespace zorva::import
