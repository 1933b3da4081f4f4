#pragma once
// The in-memory node index of an import: ID key (bytes) to node index, numbered densely
// in insertion order. Open addressing over XXH3-64 of the key, 32-bit slots kept at most
// half full, all keys in one buffer, so a node costs 8 bytes of key end plus its key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::import::resolve {

class NodeIndex {
 public:
  // An empty index with next_power_of_two(2 * max(n, 16)) slots.
  static NodeIndex with_capacity(std::uint64_t n);

  std::optional<std::uint32_t> get(std::string_view key) const { return get(key, hash(key)); }
  // (existing, index): a new key gets the next index; a stored key keeps its own and
  // nothing is stored (the slot table may still grow).
  std::pair<bool, std::uint32_t> insert(std::string_view key) { return insert(key, hash(key)); }

  // The same with the key's hash computed by the caller (XXH3-64, seed 0), so that
  // hashing can run in parallel ahead of the sequential inserts.
  static std::uint64_t hash(std::string_view key);
  std::optional<std::uint32_t> get(std::string_view key, std::uint64_t hash) const;
  std::pair<bool, std::uint32_t> insert(std::string_view key, std::uint64_t hash);
  // Hints for a key that will be looked up soon: first its slot, a little later (once
  // the slot has arrived) the stored key the slot points at.
  void prefetch_slot(std::uint64_t hash) const;
  void prefetch_key(std::uint64_t hash) const;

  std::uint64_t size() const { return ends_.size() - 1; }
  std::uint64_t slot_count() const { return slots_.size(); }
  std::string_view key(std::uint32_t node) const {
    return std::string_view(bytes_).substr(ends_[node], ends_[node + 1] - ends_[node]);
  }

 private:
  NodeIndex() = default;
  void grow();
  bool matches(std::uint32_t node, std::string_view key) const;
  std::vector<std::uint32_t> slots_;  // 0 empty; k + 1 is node k
  std::vector<std::uint64_t> ends_{0};
  std::string bytes_;
  std::uint64_t mask_ = 0;
  // While every key has 8 bytes (integer IDs), node k's key sits at 8 * k and the
  // key ends need not be read.
  bool all_eight_ = true;
};

}  // namespace zorva::import::resolve
