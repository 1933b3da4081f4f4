#pragma once
// The in-memory node index of an import: ID key (bytes) to node index, numbered densely
// in insertion order. Open addressing over XXH3-64 of the key, 32-bit slots kept at most
// half full, all keys in one buffer, so a node costs 8 bytes of key end plus its key.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::import::resolve {

// The slots of an index sized for `x` keys: the smallest power of two at or above
// 2 * max(x, 16), saturating.
std::uint64_t index_slots(std::uint64_t x);
// Bytes a hash-joined build holds for `nodes` nodes: their rows and their ID index. The
// memory plan of a record import and a graph file's declared node count are admitted by it.
std::uint64_t node_memory(std::uint64_t nodes);

class NodeIndex {
 public:
  // An empty index with index_slots(n) slots.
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

// The node index of a bulk import: keys are split by hash over shards, each a NodeIndex
// numbering its own keys, so that a block of keys is resolved shard by shard in
// parallel. The node numbers it hands out are still dense and in order of first
// appearance, whatever the thread count.
class ShardedIndex {
 public:
  static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;

  // An empty index sized for about n keys.
  static ShardedIndex with_capacity(std::uint64_t n);

  // The keys of one piece, back to back: key k is bytes[ends[k - 1], ends[k]) (from 0
  // for k = 0), with its hash (NodeIndex::hash). An empty key stands for no key.
  struct Run {
    std::string_view bytes;
    std::span<const std::uint32_t> ends;
    std::span<const std::uint64_t> hashes;
  };
  // A key that got a new node: the run and the key's position in it.
  struct Fresh {
    std::uint32_t run = 0;
    std::uint32_t key = 0;
  };

  // Resolves the keys of `runs`, taken run by run and key by key: nodes[i][k] gets the
  // node of key k of run i (kNoNode for an empty key). Keys not seen before get the
  // next numbers in the order they first appear and are listed in `fresh` (cleared
  // first) in that order. Numbers past 32 bits wrap; callers stop well before.
  void resolve(std::span<const Run> runs, std::span<const std::span<std::uint32_t>> nodes, std::vector<Fresh>& fresh);

  std::optional<std::uint32_t> get(std::string_view key) const { return get(key, NodeIndex::hash(key)); }
  std::optional<std::uint32_t> get(std::string_view key, std::uint64_t hash) const;
  std::uint64_t size() const { return size_; }

  // What resolve holds besides the index for a block of `keys` keys: where each goes and
  // what it finds.
  static std::uint64_t scratch_bytes(std::uint64_t keys);

 private:
  ShardedIndex() = default;
  struct Shard {
    NodeIndex index;
    std::vector<std::uint32_t> node;  // the node of each key the shard numbered
  };
  // One key of a block on its way to its shard.
  struct Item {
    std::uint64_t hash;
    union {
      const char* bytes;   // a key longer than 8 bytes, in the caller's run
      std::uint64_t word;  // a shorter key itself
    };
    std::uint32_t size;
    std::uint32_t at;  // the key's position in the block
    std::string_view key() const {
      return size <= sizeof word ? std::string_view(reinterpret_cast<const char*>(&word), size)
                                 : std::string_view(bytes, size);
    }
  };
  // Marks a shard-local number whose node is given only later in the block.
  static constexpr std::uint64_t kAwaiting = std::uint64_t{1} << 32;
  std::size_t shard_of(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }

  std::vector<Shard> shards_;
  unsigned shift_ = 64;
  std::uint64_t size_ = 0;
  // Per-block scratch, kept between blocks. Left uninitialised: every entry a block
  // reads is written earlier in the same block, so the first touch of its pages
  // happens in the parallel passes rather than in one thread's clearing.
  std::size_t scratch_ = 0;  // entries each array holds
  std::unique_ptr<Item[]> items_;
  std::unique_ptr<std::uint64_t[]> found_;        // by position in shard order: a node or kAwaiting | local
  std::unique_ptr<std::uint32_t[]> slot_;         // each key's position in shard order
  std::unique_ptr<std::uint8_t[]> first_;         // by block position: the key's first appearance
  std::unique_ptr<std::uint32_t[]> first_local_;  // by block position: its shard-local number
};

}  // namespace zorva::import::resolve
