#pragma once
// The determinism toolkit every analysis uses instead of raw tbb reductions, so that its
// results are the same on any number of threads:
//  - fixed-chunk reductions: sums over fixed block boundaries, added in block order;
//  - ordered parallel collect: each chunk's output appended in chunk order;
//  - the seeded streams (SplitMix64 finaliser, xoshiro256**, the per-item mix_seed) with the
//    128-bit range draw;
//  - IEEE 754 total order for floats, and rankings with ties broken by the smaller node;
//  - a pool of exactly N threads for deterministic and budgeted runs.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "zorva/base/rng.h"

namespace zorva::analysis::determinism {

// ---- seeded streams ------------------------------------------------------------------

using rng::kGamma;
using rng::range_draw;
using rng::splitmix_finalise;
using rng::Xoshiro256;

// The per-item seed of (seed, item): finaliser of (a XOR x * 0xD6E8FEB86659FD93) + gamma.
constexpr std::uint64_t mix_seed(std::uint64_t a, std::uint64_t x) {
  return splitmix_finalise((a ^ (x * 0xd6e8feb86659fd93ull)) + kGamma);
}

// ---- orderings -----------------------------------------------------------------------

// A key whose signed order is the IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ...
// < inf < NaN.
constexpr std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
constexpr bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }
// -1, 0 or 1.
constexpr int total_compare(double a, double b) {
  const auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// Ranking order: the higher score (by total order) first, equal scores by the smaller node.
constexpr bool ranks_before(double score_a, std::uint32_t node_a, double score_b, std::uint32_t node_b) {
  const int c = total_compare(score_a, score_b);
  return c != 0 ? c > 0 : node_a < node_b;
}

// ---- fixed chunks --------------------------------------------------------------------

// The block length of every reduction unless a caller states another: the boundaries, and
// with them the order of additions, depend on the length alone.
inline constexpr std::size_t kReduceChunk = 16384;

// Sum of term(i) for i in [0, n): each block of `chunk` indices is summed in index order,
// then the block sums are added in block order.
template <class Term>
double fixed_chunk_sum(std::size_t n, Term&& term, std::size_t chunk = kReduceChunk) {
  if (n == 0) return 0.0;
  const std::size_t blocks = (n + chunk - 1) / chunk;
  std::vector<double> partial(blocks, 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) {
      const std::size_t lo = b * chunk, hi = std::min(n, lo + chunk);
      double s = 0.0;
      for (std::size_t i = lo; i < hi; ++i) s += term(i);
      partial[b] = s;
    }
  });
  double total = 0.0;
  for (double s : partial) total += s;
  return total;
}

// Ordered parallel collect: fill(lo, hi, out) appends the outputs of [lo, hi) to out; the
// chunks' outputs are joined in chunk order.
template <class T, class Fill>
std::vector<T> ordered_collect(std::size_t n, Fill&& fill, std::size_t chunk = kReduceChunk) {
  if (n == 0) return {};
  const std::size_t blocks = (n + chunk - 1) / chunk;
  std::vector<std::vector<T>> parts(blocks);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t b = r.begin(); b != r.end(); ++b) fill(b * chunk, std::min(n, (b + 1) * chunk), parts[b]);
  });
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& p : parts) out.insert(out.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  return out;
}

// Fills out[i] = f(i) for every i, in parallel; each element depends on its index alone.
template <class T, class F>
std::vector<T> parallel_map(std::size_t n, F&& f) {
  std::vector<T> out(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = f(i);
  });
  return out;
}

// Calls f(i) for every i in [0, n) on the pool; each call must touch index i's data only.
template <class F>
void for_each_index(std::size_t n, F&& f, std::size_t grain = 2048) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
  });
}

// ---- thread pools --------------------------------------------------------------------

// Exactly `threads` threads (the caller's included) for everything run inside it.
class ThreadPool {
 public:
  explicit ThreadPool(int threads) : arena_(std::max(1, threads)) {}
  int threads() const { return arena_.max_concurrency(); }
  template <class F>
  auto run(F&& f) {
    return arena_.execute(std::forward<F>(f));
  }

 private:
  tbb::task_arena arena_;
};

}  // namespace zorva::analysis::determinism
