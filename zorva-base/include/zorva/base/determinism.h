#pragma once
// The determinism toolkit: what a parallel computation uses instead of raw tbb reductions,
// so that its results are the same on any number of threads.
//  - fixed-chunk reductions: sums over fixed block boundaries, added in block order;
//  - ordered parallel collect: each chunk's output appended in chunk order;
//  - IEEE 754 total order for floats, and rankings with ties broken by the smaller node;
//  - a pool of exactly N threads for deterministic and budgeted runs.
// The seeded streams live beside it in zorva/base/rng.h. The thread pool stays behind the
// source file, so including this header costs no oneTBB headers.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zorva::determinism {

// ---- orderings -----------------------------------------------------------------------

// A key whose signed order is the IEEE 754 total order: -NaN < -inf < ... < -0 < +0 < ...
// < inf < NaN.
constexpr std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
constexpr std::int32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
constexpr bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }
// -1, 0 or 1.
constexpr int total_compare(double a, double b) {
  const auto ka = total_order_key(a), kb = total_order_key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// The element of the given rank in ascending total order (a selection; reorders v).
inline double select_total_order(std::vector<double>& v, std::size_t rank) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(rank), v.end(), total_less);
  return v[rank];
}

// Ranking order: the higher score (by total order) first, equal scores by the smaller node.
constexpr bool ranks_before(double score_a, std::uint32_t node_a, double score_b, std::uint32_t node_b) {
  const int c = total_compare(score_a, score_b);
  return c != 0 ? c > 0 : node_a < node_b;
}

// ---- parallel loops --------------------------------------------------------------------

namespace detail {
using BlockFn = void (*)(const void* body, std::size_t lo, std::size_t hi);
// Calls fn(body, lo, hi) over [0, n) split into ranges of about `grain` indices, on the
// current pool.
void for_ranges(std::size_t n, std::size_t grain, BlockFn fn, const void* body);
}  // namespace detail

// Calls f(lo, hi) over the sub-ranges of [0, n) on the pool; each range must touch its own
// indices' data only, so the result cannot depend on how the range is split.
template <class F>
void for_each_range(std::size_t n, F&& f, std::size_t grain = 1) {
  using Body = std::remove_reference_t<F>;
  detail::for_ranges(
      n, grain,
      [](const void* body, std::size_t lo, std::size_t hi) { (*static_cast<Body*>(const_cast<void*>(body)))(lo, hi); },
      static_cast<const void*>(&f));
}

// Calls f(i) for every i in [0, n) on the pool; each call must touch index i's data only.
template <class F>
void for_each_index(std::size_t n, F&& f, std::size_t grain = 2048) {
  for_each_range(
      n,
      [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i != hi; ++i) f(i);
      },
      grain);
}

// How many indices parallel_map hands a worker at a time: up to that many of its calls run
// one after another, which is what bounds how many hold their scratch at once.
inline constexpr std::size_t kMapGrain = 4096;

// Fills out[i] = f(i) for every i, in parallel; each element depends on its index alone.
template <class T, class F>
std::vector<T> parallel_map(std::size_t n, F&& f) {
  std::vector<T> out(n);
  for_each_index(n, [&](std::size_t i) { out[i] = f(i); }, kMapGrain);
  return out;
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
  for_each_index(
      blocks,
      [&](std::size_t b) {
        const std::size_t lo = b * chunk, hi = std::min(n, lo + chunk);
        double s = 0.0;
        for (std::size_t i = lo; i < hi; ++i) s += term(i);
        partial[b] = s;
      },
      1);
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
  for_each_index(
      blocks, [&](std::size_t b) { fill(b * chunk, std::min(n, (b + 1) * chunk), parts[b]); }, 1);
  std::size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::vector<T> out;
  out.reserve(total);
  for (auto& p : parts) out.insert(out.end(), std::make_move_iterator(p.begin()), std::make_move_iterator(p.end()));
  return out;
}

// ---- thread pools --------------------------------------------------------------------

// Exactly `threads` threads (the caller's included) for everything run inside it.
class ThreadPool {
 public:
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const;

  template <class F>
  auto run(F&& f) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      execute([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, static_cast<void*>(&f));
    } else {
      struct Call {
        std::remove_reference_t<F>* f;
        std::optional<R> out;
      } call{&f, std::nullopt};
      execute([](void* p) { static_cast<Call*>(p)->out.emplace((*static_cast<Call*>(p)->f)()); },
              static_cast<void*>(&call));
      return std::move(*call.out);
    }
  }

 private:
  void execute(void (*fn)(void*), void* arg);

  struct Arena;
  std::unique_ptr<Arena> arena_;
};

}  // namespace zorva::determinism
