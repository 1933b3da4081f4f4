#pragma once
// Private to the queries: the node-index check, a map keyed by node index that grows with
// what a query reaches, not with the graph, the ranking order and the bounded search.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "zorva/analysis/query/paths.h"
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
  // The most a map holds while it grows to `entries` entries: at least twice their slots,
  // rounded up to a power of two, and the half as many it moves out of meanwhile.
  static std::uint64_t peak_bytes(std::uint64_t entries) {
    const std::uint64_t slots = std::max<std::uint64_t>(32, std::bit_ceil(2 * entries + 2));
    return slots * (sizeof(std::uint32_t) + sizeof(V)) * 3 / 2;
  }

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

// Breadth-first search from `level` (the distinct seeds) along `direction`, one level at a
// time, for nodes that `known` does not hold: each level is expanded in node ID order and
// each node's lists are read whole or not at all, so what the limits keep (the nearest
// nodes, then the first IDs) does not follow the order in which the file listed the edges
// or named the nodes. `found(v, parent, hops)` takes each node reached, its parent the
// first node of the level before (in ID order) that leads to it. A level past `room` new
// nodes keeps the first `room` by ID; a node whose lists would take `scanned` past
// `budget` is not read. Returns false when a limit left something out.
template <class Known, class Found>
bool search_levels(const store::dataset::Dataset& d, std::vector<std::uint32_t> level, NeighbourDirection direction,
                   std::uint32_t max_hops, std::uint64_t room, std::uint64_t budget, std::uint64_t& scanned,
                   const Known& known, const Found& found) {
  const auto by_id = [&](std::uint32_t a, std::uint32_t b) { return store::dataset::id_before(d, a, b); };
  for (std::uint32_t hops = 0; hops < max_hops && !level.empty(); ++hops) {
    std::sort(level.begin(), level.end(), by_id);
    NodeMap<std::uint32_t> parent;
    std::vector<std::uint32_t> next;
    bool complete = true;
    for (const std::uint32_t u : level) {
      const NeighbourSlices lists = neighbour_slices(d, u, direction);
      const std::uint64_t entries = lists.out.size() + lists.in.size();
      if (entries > budget || scanned > budget - entries) {
        complete = false;
        break;
      }
      scanned += entries;
      for (const auto& list : {lists.out, lists.in})
        for (const std::uint32_t v : list)
          if (!known(v) && parent.insert(v, u)) next.push_back(v);
    }
    if (next.size() > room) {
      std::nth_element(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(room), next.end(), by_id);
      next.resize(static_cast<std::size_t>(room));
      complete = false;
    }
    room -= next.size();
    for (const std::uint32_t v : next) found(v, *parent.find(v), hops + 1);
    if (!complete) return false;
    level = std::move(next);
  }
  return true;
}

}  // namespace zorva::analysis::query::detail
