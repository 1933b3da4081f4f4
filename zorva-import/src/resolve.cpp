/*
 * Maps ID keys to dense node numbers, in order of first insertion, with an open-addressing hash
 * table. A slot holds the node number plus one, 0 meaning empty, while the key bytes lie back to
 * back in one buffer with their end offsets beside them. insert and get walk the same linear probe
 * sequence from the hash they are passed, which has to be the one hash() gives, since grow
 * rehashes the stored keys with that function.
 */
#include "zorva/import/resolve.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "zorva/base/hash.h"

namespace zorva::import::resolve {

NodeIndex NodeIndex::with_capacity(std::uint64_t n) {
  NodeIndex idx;
  // n = 100 gives bit_ceil(200) = 256 slots; a power of two lets mask_ stand in for a modulo.
  std::uint64_t slots = std::bit_ceil(2 * std::max<std::uint64_t>(n, 16));
  idx.slots_.assign(slots, 0);
  idx.mask_ = slots - 1;
  idx.ends_.reserve(std::min<std::uint64_t>(n, std::uint64_t{1} << 32) + 1);
  return idx;
}

bool NodeIndex::matches(std::uint32_t node, std::string_view key) const {
  // While all keys so far have 8 bytes, node k's key starts at 8 * k and ends_ need not be read.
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
  std::uint32_t s = slots_[h & mask_];
  if (s == 0) return;
  const std::uint64_t at = all_eight_ ? 8 * std::uint64_t{s - 1} : ends_[s - 1];
  __builtin_prefetch(bytes_.data() + at);
}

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
    std::uint64_t i = hash::xxh3_64(key(static_cast<std::uint32_t>(k))) & mask_;
    while (next[i] != 0) i = (i + 1) & mask_;
    next[i] = static_cast<std::uint32_t>(k + 1);
  }
  slots_ = std::move(next);
}

std::pair<bool, std::uint32_t> NodeIndex::insert(std::string_view key, std::uint64_t h) {
  // Keeps the table at most half full, so a probe for an absent key ends at an empty slot. This
  // comes before the start slot is computed, as growing changes mask_.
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

}  // namespace zorva::import::resolve
