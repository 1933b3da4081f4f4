#pragma once
// Private to the queries: the node-index check, a map keyed by node index that grows with
// what a query reaches, not with the graph, and the ranking order.
#include <cstdint>
#include <string>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::query::detail {

// Refuses a node index the dataset does not have.
inline DatasetResult<void> check_node(const store::dataset::Dataset& d, std::uint32_t node) {
  if (node < d.node_count()) return {};
  return fail(DatasetError::validation("node index " + std::to_string(node) + " is out of range: the dataset has " +
                                       std::to_string(d.node_count()) + " nodes"));
}

// Open addressing with linear probing; no output depends on its iteration order.
template <class V>
class NodeMap {
 public:
  static constexpr std::uint32_t kEmpty = 4294967295u;

  explicit NodeMap(std::size_t expected = 16) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    keys_.assign(cap, kEmpty);
    vals_.resize(cap);
  }

  std::size_t size() const { return size_; }

  const V* find(std::uint32_t key) const {
    std::size_t i = slot(key);
    while (keys_[i] != kEmpty) {
      if (keys_[i] == key) return &vals_[i];
      i = (i + 1) & (keys_.size() - 1);
    }
    return nullptr;
  }
  V* find(std::uint32_t key) { return const_cast<V*>(static_cast<const NodeMap*>(this)->find(key)); }
  bool contains(std::uint32_t key) const { return find(key) != nullptr; }

  // Inserts key -> value unless present; true when inserted.
  bool insert(std::uint32_t key, const V& value) {
    if ((size_ + 1) * 2 > keys_.size()) grow();
    std::size_t i = slot(key);
    while (keys_[i] != kEmpty) {
      if (keys_[i] == key) return false;
      i = (i + 1) & (keys_.size() - 1);
    }
    keys_[i] = key;
    vals_[i] = value;
    ++size_;
    return true;
  }
  // The value of key, inserted as V{} when absent.
  V& operator[](std::uint32_t key) {
    if (V* v = find(key)) return *v;
    insert(key, V{});
    return *find(key);
  }

  template <class Fn>
  void for_each(Fn fn) const {
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != kEmpty) fn(keys_[i], vals_[i]);
  }

 private:
  std::size_t slot(std::uint32_t key) const {
    std::uint64_t h = key * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(h >> 32) & (keys_.size() - 1);
  }
  void grow() {
    std::vector<std::uint32_t> k(keys_.size() * 2, kEmpty);
    std::vector<V> v(keys_.size() * 2);
    k.swap(keys_);
    v.swap(vals_);
    size_ = 0;
    for (std::size_t i = 0; i < k.size(); ++i)
      if (k[i] != kEmpty) insert(k[i], v[i]);
  }

  std::vector<std::uint32_t> keys_;
  std::vector<V> vals_;
  std::size_t size_ = 0;
};

// IEEE 754 total order of doubles as a signed integer key; larger key, larger value.
inline std::int64_t total_order_key(double x) {
  std::int64_t k;
  static_assert(sizeof k == sizeof x);
  __builtin_memcpy(&k, &x, sizeof k);
  return k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1);
}

// Ranking order: higher score first, equal scores by node ID (an index is the order the file
// first named the node in).
inline bool ranks_before(const store::dataset::Dataset& d, double sa, std::uint32_t na, double sb, std::uint32_t nb) {
  std::int64_t ka = total_order_key(sa), kb = total_order_key(sb);
  return ka != kb ? ka > kb : store::dataset::id_before(d, na, nb);
}

}  // namespace zorva::analysis::query::detail
