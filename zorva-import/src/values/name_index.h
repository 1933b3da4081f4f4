#pragma once
// Distinct names (attribute keys, property and field names) numbered in the order they
// were first added. Lookups compare the names one by one while there are a handful,
// the common case, and go through a hash table once there are more, so a file with tens
// of thousands of columns costs the same per column as one with three. The table is only
// built past the handful, so a set refilled for every record of a file (the attributes of
// one element, the keys of one node) allocates nothing for a record of a few names; it is
// open addressing over the names' numbers, so a set of a million costs two arrays, not a
// node per name.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/hash.h"

namespace zorva::import {

// `Name` is std::string (the index keeps its own copies) or std::string_view (the caller
// keeps the texts alive while the index holds them).
template <class Name>
class BasicNameIndex {
 public:
  std::optional<std::size_t> find(std::string_view name) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        if (names_[i] == name) return i;
      }
      return std::nullopt;
    }
    const std::uint64_t h = hash::xxh3_64(name);
    for (std::size_t at = h & mask();; at = (at + 1) & mask()) {
      const std::uint32_t slot = slots_[at];
      if (slot == 0) return std::nullopt;
      if (hashes_[slot - 1] == h && names_[slot - 1] == name) return slot - 1;
    }
  }

  // The name's number, and whether it was new (then it is the last number).
  std::pair<std::size_t, bool> insert(std::string_view name) {
    if (auto at = find(name)) return {*at, false};
    const std::size_t at = names_.size();
    names_.emplace_back(name);
    if (!slots_.empty()) {
      hashes_.push_back(hash::xxh3_64(name));
      if (2 * names_.size() > slots_.size()) {
        rebuild(2 * slots_.size());
      } else {
        place(at);
      }
    } else if (names_.size() > kScan) {
      hashes_.reserve(names_.capacity());
      for (const Name& n : names_) hashes_.push_back(hash::xxh3_64(n));
      rebuild(table_size(names_.capacity()));
    }
    return {at, true};
  }

  // Room for `count` names without growing.
  void reserve(std::size_t count) {
    names_.reserve(count);
    if (count <= kScan) return;
    hashes_.reserve(count);
    if (!slots_.empty() && table_size(count) > slots_.size()) rebuild(table_size(count));
  }

  // Empties the index. A table that was built goes with it: clearing it in place would
  // leave its slots for every later, small set to sweep.
  void clear() {
    names_.clear();
    hashes_.clear();
    if (!slots_.empty()) std::vector<std::uint32_t>().swap(slots_);
  }

  std::size_t size() const { return names_.size(); }
  const Name& operator[](std::size_t i) const { return names_[i]; }
  const std::vector<Name>& names() const { return names_; }
  // Whether lookups go through the hash table (for the tests).
  bool hashed() const { return !slots_.empty(); }

 private:
  static constexpr std::size_t kScan = 8;
  // A power of two at least twice `count`.
  static std::size_t table_size(std::size_t count) {
    std::size_t size = 32;
    while (size < 2 * count) size *= 2;
    return size;
  }
  std::size_t mask() const { return slots_.size() - 1; }
  void place(std::size_t i) {
    std::size_t at = hashes_[i] & mask();
    while (slots_[at] != 0) at = (at + 1) & mask();
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
  void rebuild(std::size_t size) {
    slots_.assign(size, 0);
    for (std::size_t i = 0; i < names_.size(); ++i) place(i);
  }

  std::vector<Name> names_;
  // Once hashed: each name's hash, and the slots holding name numbers plus one (0: empty).
  std::vector<std::uint64_t> hashes_;
  std::vector<std::uint32_t> slots_;
};

using NameIndex = BasicNameIndex<std::string>;
// Over texts the caller keeps, such as the names of one tag in the reading buffer.
using NameViews = BasicNameIndex<std::string_view>;

}  // namespace zorva::import
