#pragma once
// Distinct names (attribute keys, property and field names) numbered in the order they
// were first added. Lookups compare the names one by one while there are a handful,
// the common case, and go through a hash table once there are more, so a file with tens
// of thousands of columns costs the same per column as one with three. The table is only
// built past the handful, so a set refilled for every record of a file (the attributes of
// one element, the keys of one node) allocates nothing for a record of a few names.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorva::import {

// `Name` is std::string (the index keeps its own copies) or std::string_view (the caller
// keeps the texts alive while the index holds them).
template <class Name>
class BasicNameIndex {
 public:
  std::optional<std::size_t> find(std::string_view name) const {
    if (index_.empty()) {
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
    if (!index_.empty()) {
      index_.emplace(names_.back(), at);
    } else if (names_.size() > kScan) {
      for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
    }
    return {at, true};
  }

  // Empties the index. A table that was built goes with it: clearing it in place would
  // leave its buckets for every later, small set to sweep.
  void clear() {
    names_.clear();
    if (!index_.empty()) index_ = {};
  }

  std::size_t size() const { return names_.size(); }
  const Name& operator[](std::size_t i) const { return names_[i]; }
  const std::vector<Name>& names() const { return names_; }
  // Whether lookups go through the hash table (for the tests).
  bool hashed() const { return !index_.empty(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static constexpr std::size_t kScan = 8;
  std::vector<Name> names_;
  std::unordered_map<Name, std::size_t, Hash, std::equal_to<>> index_;
};

using NameIndex = BasicNameIndex<std::string>;
// Over texts the caller keeps, such as the names of one tag in the reading buffer.
using NameViews = BasicNameIndex<std::string_view>;

}  // namespace zorva::import
