/*
 * Turns ID keys into dense 32-bit node numbers, either one key at a time in a hash table or a
 * block at a time over 256 such tables. The block path counts keys per run and shard, scatters
 * them into shard order, inserts them shard by shard, numbers the new ones in block order and then
 * fills the output spans. Each pass reads what earlier ones wrote, so their order is fixed.
 */
#include "sink/node_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "zorva/base/hash.h"

namespace zorva::import::resolve {

std::uint64_t index_slots(std::uint64_t x) {
  // Up to 2^62 the doubled count stays within 2^63, the largest power of two that 64 bits hold;
  // beyond that bit_ceil has no representable result. For example, 100 keys give 200, rounded up
  // to 256 slots.
  if (x > std::uint64_t{1} << 62) return UINT64_MAX;
  return std::bit_ceil(2 * std::max<std::uint64_t>(x, 16));
}

std::uint64_t node_memory(std::uint64_t nodes) {
  std::uint64_t rows = 0, slots = 0, total = 0;
  // A saturated slot count overflows the multiplication by 8, so it too ends as UINT64_MAX. For
  // 100 nodes the sum is 4,800 + 256 * 8 = 6,848.
  if (__builtin_mul_overflow(nodes, std::uint64_t{48}, &rows) ||
      __builtin_mul_overflow(index_slots(nodes), std::uint64_t{8}, &slots) ||
      __builtin_add_overflow(rows, slots, &total))
    return UINT64_MAX;
  return total;
}

NodeIndex NodeIndex::with_capacity(std::uint64_t n) {
  NodeIndex idx;
  const std::uint64_t slots = index_slots(n);
  idx.slots_.assign(slots, 0);
  idx.mask_ = slots - 1;
  idx.ends_.reserve(std::min<std::uint64_t>(n, std::uint64_t{1} << 32) + 1);
  return idx;
}

bool NodeIndex::matches(std::uint32_t node, std::string_view key) const {
  if (all_eight_) {
    if (key.size() != 8) return false;
    std::uint64_t a, b;
    std::memcpy(&a, bytes_.data() + 8 * std::uint64_t{node}, 8);
    std::memcpy(&b, key.data(), 8);
    return a == b;
  }
  const std::uint64_t begin = ends_[node];
  if (ends_[node + 1] - begin != key.size()) return false;
  return key.empty() || std::memcmp(bytes_.data() + begin, key.data(), key.size()) == 0;
}

std::uint64_t NodeIndex::hash(std::string_view key) { return hash::xxh3_64(key); }

void NodeIndex::prefetch_slot(std::uint64_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

void NodeIndex::prefetch_key(std::uint64_t h) const {
  // Only the hash's home slot is looked at: for a key displaced by probing the hint fetches some
  // other key, which costs time but cannot change a result.
  std::uint32_t s = slots_[h & mask_];
  if (s == 0) return;
  const std::uint64_t at = all_eight_ ? 8 * std::uint64_t{s - 1} : ends_[s - 1];
  __builtin_prefetch(bytes_.data() + at);
}

// Probes linearly from the hash's home slot. Keys are never removed, so the first empty slot
// proves the key absent, and a table at most half full guarantees that one is reached.
std::optional<std::uint32_t> NodeIndex::get(std::string_view key, std::uint64_t h) const {
  std::uint64_t i = h & mask_;
  for (;;) {
    std::uint32_t s = slots_[i];
    if (s == 0) return std::nullopt;
    if (matches(s - 1, key)) return s - 1;
    i = (i + 1) & mask_;
  }
}

void NodeIndex::grow() {
  std::vector<std::uint32_t> next(slots_.size() * 2, 0);
  mask_ = next.size() - 1;
  const std::uint64_t n = size();
  for (std::uint64_t k = 0; k < n; ++k) {
    // Slots hold no hashes, so each key is hashed again; a caller passing h from another function
    // would lose its keys here. Stored keys are distinct, so placing them needs no comparison.
    std::uint64_t i = hash::xxh3_64(key(static_cast<std::uint32_t>(k))) & mask_;
    while (next[i] != 0) i = (i + 1) & mask_;
    next[i] = static_cast<std::uint32_t>(k + 1);
  }
  slots_ = std::move(next);
}

std::pair<bool, std::uint32_t> NodeIndex::insert(std::string_view key, std::uint64_t h) {
  // Growing comes before probing because it replaces both slots_ and mask_. With 32 slots the 16th
  // key still fits (32 > 32 is false); the 17th doubles the table to 64.
  if (2 * (size() + 1) > slots_.size()) grow();
  std::uint64_t i = h & mask_;
  for (;;) {
    std::uint32_t s = slots_[i];
    if (s == 0) break;
    if (matches(s - 1, key)) return {true, s - 1};
    i = (i + 1) & mask_;
  }
  auto node = static_cast<std::uint32_t>(size());
  bytes_.append(key);
  ends_.push_back(bytes_.size());
  all_eight_ = all_eight_ && key.size() == 8;
  slots_[i] = node + 1;
  return {false, node};
}

namespace {
// Gives 256 shards, picked by the top 8 bits of the hash. Slots within a shard use the low bits,
// so keys that share a shard still spread over its table.
constexpr unsigned kShardBits = 8;
}  // namespace

ShardedIndex ShardedIndex::with_capacity(std::uint64_t n) {
  ShardedIndex idx;
  idx.shift_ = 64 - kShardBits;
  const std::uint64_t per = n >> kShardBits;
  idx.shards_.reserve(std::size_t{1} << kShardBits);
  // The extra eighth leaves room for an uneven split. For n = 1,000,000 each shard is sized for
  // 3,906 + 488 = 4,394 keys, hence 16,384 slots.
  for (std::size_t s = 0; s < (std::size_t{1} << kShardBits); ++s)
    idx.shards_.push_back(Shard{NodeIndex::with_capacity(per + per / 8), {}});
  return idx;
}

std::optional<std::uint32_t> ShardedIndex::get(std::string_view key, std::uint64_t h) const {
  const Shard& s = shards_[shard_of(h)];
  auto local = s.index.get(key, h);
  if (!local) return std::nullopt;
  return s.node[*local];
}

std::uint64_t ShardedIndex::scratch_bytes(std::uint64_t keys) {
  return keys * (sizeof(Item) + sizeof(std::uint64_t) + sizeof(std::uint32_t) + sizeof(std::uint8_t) +
                 sizeof(std::uint32_t) + sizeof(Fresh));
}

void ShardedIndex::resolve(std::span<const Run> runs, std::span<const std::span<std::uint32_t>> nodes,
                           std::vector<Fresh>& fresh) {
  const std::size_t nr = runs.size(), ns = shards_.size();
  fresh.clear();
  if (nr == 0) return;
  // Positions of each run's keys in the block.
  std::vector<std::size_t> base(nr + 1, 0);
  for (std::size_t i = 0; i < nr; ++i) base[i + 1] = base[i] + runs[i].ends.size();
  const std::size_t total = base[nr];
  if (scratch_ < total) {
    // Freed before the larger arrays are taken, so that old and new are not held at once.
    items_.reset();
    found_.reset();
    slot_.reset();
    first_.reset();
    first_local_.reset();
    items_.reset(new Item[total]);
    found_.reset(new std::uint64_t[total]);
    slot_.reset(new std::uint32_t[total]);
    first_.reset(new std::uint8_t[total]);
    first_local_.reset(new std::uint32_t[total]);
    scratch_ = total;
  }

  // Keys go to their shards grouped shard by shard, each shard's keys in block order.
  std::vector<std::uint64_t> at(nr * ns, 0);
  tbb::parallel_for(std::size_t{0}, nr, [&](std::size_t i) {
    std::uint64_t* c = at.data() + i * ns;
    const Run& r = runs[i];
    std::uint32_t begin = 0;
    for (std::size_t k = 0; k < r.ends.size(); ++k) {
      if (r.ends[k] != begin) ++c[shard_of(r.hashes[k])];
      begin = r.ends[k];
    }
  });
  std::vector<std::uint64_t> shard_begin(ns + 1, 0);
  std::uint64_t run_total = 0;
  // Turns the counts into start positions, by shard and then by run. With two shards and counts
  // {2, 1} for run 0 and {1, 3} for run 1, shard 0's runs start at 0 and 2, shard 1's at 3 and 4,
  // and shard_begin is 0, 3, 7.
  for (std::size_t s = 0; s < ns; ++s) {
    shard_begin[s] = run_total;
    for (std::size_t i = 0; i < nr; ++i) {
      std::uint64_t c = at[i * ns + s];
      at[i * ns + s] = run_total;
      run_total += c;
    }
  }
  shard_begin[ns] = run_total;
  // The scatter below advances the entries of at as cursors, while the shard pass still needs the
  // original starts.
  const std::vector<std::uint64_t> run_start = at;
  tbb::parallel_for(std::size_t{0}, nr, [&](std::size_t i) {
    std::uint64_t* cur = at.data() + i * ns;
    const Run& r = runs[i];
    std::uint32_t begin = 0;
    for (std::size_t k = 0; k < r.ends.size(); ++k) {
      const std::uint32_t end = r.ends[k];
      if (end == begin) {
        first_[base[i] + k] = 0;
        slot_[base[i] + k] = 0;  // read ahead by the last pass's prefetch
        continue;
      }
      const std::uint64_t j = cur[shard_of(r.hashes[k])]++;
      Item& it = items_[j];
      it.hash = r.hashes[k];
      it.size = end - begin;
      // Short keys (all integer IDs) travel inside the item, so that a shard does not
      // chase them across the whole block.
      if (it.size <= sizeof it.word) {
        it.word = 0;
        std::memcpy(&it.word, r.bytes.data() + begin, it.size);
      } else {
        // Points into the caller's bytes, which must stay in place until the shard pass has
        // inserted the key.
        it.bytes = r.bytes.data() + begin;
      }
      it.at = static_cast<std::uint32_t>(base[i] + k);
      slot_[base[i] + k] = static_cast<std::uint32_t>(j);
      first_[base[i] + k] = 0;
      begin = end;
    }
  });

  // Each shard numbers its own keys and gives the node of each key it already had
  // numbered, or which of its keys awaits a number. Results stay in shard order so that
  // no two shards write the same cache line; only a key's first appearance (rare) is
  // marked at its block position, for the numbering below.
  std::vector<std::uint64_t> firsts(nr * ns, 0);
  // One task owns a shard, so its index and node list need no lock. Taking the runs in order makes
  // the insert that finds a key new also its earliest appearance in the block.
  tbb::parallel_for(std::size_t{0}, ns, [&](std::size_t s) {
    Shard& sh = shards_[s];
    const std::uint64_t lo = shard_begin[s], hi = shard_begin[s + 1];
    constexpr std::uint64_t kAhead = 8;
    for (std::uint64_t j = lo; j < std::min(hi, lo + kAhead); ++j) sh.index.prefetch_slot(items_[j].hash);
    for (std::size_t i = 0; i < nr; ++i) {
      const std::uint64_t run_hi = i + 1 < nr ? run_start[(i + 1) * ns + s] : hi;
      std::uint64_t c = 0;
      for (std::uint64_t j = run_start[i * ns + s]; j < run_hi; ++j) {
        if (j + kAhead < hi) sh.index.prefetch_slot(items_[j + kAhead].hash);
        const Item& it = items_[j];
        auto [existing, local] = sh.index.insert(it.key(), it.hash);
        if (existing) {
          const std::uint32_t n = sh.node[local];
          // A repeat within the block finds its key stored but the node still kNoNode. Bit 32
          // keeps the two cases apart: node 7 is stored as 7, awaited local number 5 as 2^32 + 5.
          found_[j] = n != kNoNode ? n : kAwaiting | local;
        } else {
          sh.node.push_back(kNoNode);
          found_[j] = kAwaiting | local;
          first_[it.at] = 1;
          first_local_[it.at] = local;
          ++c;
        }
      }
      firsts[i * ns + s] = c;
    }
  });

  // New nodes are numbered in block order, run by run.
  std::vector<std::uint64_t> news(nr + 1, 0);
  // Runs with 2, 0 and 3 new keys give news 0, 2, 2, 5. With size_ at 100, run 2 then numbers its
  // keys from 102 without waiting for the other runs.
  for (std::size_t i = 0; i < nr; ++i) {
    std::uint64_t c = 0;
    for (std::size_t s = 0; s < ns; ++s) c += firsts[i * ns + s];
    news[i + 1] = news[i] + c;
  }
  fresh.resize(news[nr]);
  tbb::parallel_for(std::size_t{0}, nr, [&](std::size_t i) {
    const Run& r = runs[i];
    std::uint64_t next = news[i];
    for (std::size_t k = 0; k < r.ends.size(); ++k) {
      const std::size_t g = base[i] + k;
      if (!first_[g]) continue;
      // A key's first appearance is the only one that writes its shard entry.
      shards_[shard_of(r.hashes[k])].node[first_local_[g]] = static_cast<std::uint32_t>(size_ + next);
      fresh[next++] = Fresh{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k)};
    }
  });
  // Starts only once the numbering pass has ended, since a key awaiting its node may have first
  // appeared in another run.
  tbb::parallel_for(std::size_t{0}, nr, [&](std::size_t i) {
    const Run& r = runs[i];
    std::span<std::uint32_t> out = nodes[i];
    const std::uint32_t* slot = slot_.get() + base[i];
    constexpr std::size_t kAhead = 16;
    std::uint32_t begin = 0;
    for (std::size_t k = 0; k < r.ends.size(); ++k) {
      if (k + kAhead < r.ends.size()) __builtin_prefetch(&found_[slot[k + kAhead]]);
      const std::uint32_t end = r.ends[k];
      if (end == begin) {
        out[k] = kNoNode;
        continue;
      }
      begin = end;
      const std::uint64_t v = found_[slot[k]];
      out[k] = v & kAwaiting ? shards_[shard_of(r.hashes[k])].node[static_cast<std::uint32_t>(v)]
                             : static_cast<std::uint32_t>(v);
    }
  });
  // Advanced last, because the numbering above adds to the count from before this block.
  size_ += news[nr];
}

}  // namespace zorva::import::resolve
