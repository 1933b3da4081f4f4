#pragma once
// Stable grouping of edge-derived items by node without atomics: items are first
// moved into buckets of consecutive nodes (per-chunk counts, so the order of items
// within a bucket is their input order), then each bucket is finished by one task
// whose per-node counters stay in cache. The layout does not depend on the thread
// count.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace zorva::store::csr::detail {

template <class Value>
struct Partition {
  unsigned shift = 0;                       // node >> shift is the bucket
  std::vector<std::uint64_t> bucket_begin;  // buckets + 1 positions into values
  std::unique_ptr<Value[]> values;          // item values, bucket by bucket
  std::unique_ptr<std::uint32_t[]> local;   // node - bucket base, per item

  std::size_t buckets() const { return bucket_begin.size() - 1; }
  std::uint64_t first_node(std::size_t b) const { return std::uint64_t{b} << shift; }
};

// emit(e, sink) calls sink(node, value) for each item edge e gives, in order.
template <class Value, class Emit>
Partition<Value> partition_by_node(std::uint64_t n, std::size_t m, const Emit& emit) {
  Partition<Value> p;
  // About 4096 nodes per bucket, and never more than 4096 buckets.
  const unsigned bits = n <= 1 ? 1 : static_cast<unsigned>(std::bit_width(n - 1));
  p.shift = std::max(12u, bits > 12 ? bits - 12 : 0u);
  const std::size_t nb = static_cast<std::size_t>((n >> p.shift) + 1);
  const std::size_t chunks = std::clamp<std::size_t>(m / 262'144, 1, 64);
  auto chunk_range = [&](std::size_t c) {
    return std::pair<std::size_t, std::size_t>(m * c / chunks, m * (c + 1) / chunks);
  };

  std::vector<std::uint64_t> at(chunks * nb, 0);  // counts, then write cursors
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::uint64_t* cnt = at.data() + c * nb;
    auto [lo, hi] = chunk_range(c);
    for (std::size_t e = lo; e < hi; ++e) emit(e, [&](std::uint32_t node, Value) { ++cnt[node >> p.shift]; });
  });
  p.bucket_begin.assign(nb + 1, 0);
  std::uint64_t run = 0;
  for (std::size_t b = 0; b < nb; ++b) {
    p.bucket_begin[b] = run;
    for (std::size_t c = 0; c < chunks; ++c) {
      std::uint64_t k = at[c * nb + b];
      at[c * nb + b] = run;
      run += k;
    }
  }
  p.bucket_begin[nb] = run;
  // Every slot is written below; no need to clear them first.
  p.values.reset(new Value[run]);
  p.local.reset(new std::uint32_t[run]);
  const std::uint32_t mask = static_cast<std::uint32_t>((std::uint64_t{1} << p.shift) - 1);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    std::uint64_t* cur = at.data() + c * nb;
    auto [lo, hi] = chunk_range(c);
    for (std::size_t e = lo; e < hi; ++e) {
      emit(e, [&](std::uint32_t node, Value v) {
        std::uint64_t slot = cur[node >> p.shift]++;
        p.values[slot] = v;
        p.local[slot] = node & mask;
      });
    }
  });
  return p;
}

}  // namespace zorva::store::csr::detail
