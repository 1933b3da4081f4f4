#include "zorva/layout/solvers/snap.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zorva/base/determinism.h"
#include "zorva/base/huge_pages.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"

namespace zorva::layout::snap {

namespace {

// Nodes that so many entries touch that the threads of a parallel epoch would fight
// over their cache lines: each part of the epoch moves a copy of its own, and the copies
// are joined once the parts are done.
struct HubCopies {
  const std::uint64_t* bits = nullptr;  // one bit per node: a hub
  const std::uint32_t* slot = nullptr;  // per node: its place among the hubs
  Position64* local = nullptr;          // this part's copy of every hub
  bool hub(std::uint64_t i) const { return (bits[i >> 6] >> (i & 63)) & 1u; }
};

// Room for `count` elements in `v` that shares no cache line with another allocation
// (the heap is shared by the threads): a 64-byte boundary with a line to spare on each
// side.
template <class T>
T* on_own_lines(std::vector<T>& v, std::size_t count) {
  const std::size_t pad = 128 / sizeof(T);
  v.assign(count + 2 * pad, T{});
  const auto at = (reinterpret_cast<std::uintptr_t>(v.data() + pad / 2) + 63) & ~std::uintptr_t{63};
  return reinterpret_cast<T*>(at);
}

// Coordinate access: plain in sequential mode, relaxed atomics (no read-modify-write)
// when chunks share the buffer. With `Hubs`, a hub's coordinates are the part's copy.
template <bool Shared, bool Hubs = false>
struct Coords {
  Position64* p;
  HubCopies hubs{};
  Position64* at(std::uint64_t i) const {
    if constexpr (Hubs) {
      if (hubs.hub(i)) return hubs.local + hubs.slot[i];
    }
    return p + i;
  }
  double load(std::uint64_t i, int c) const {
    if constexpr (Hubs) {
      if (hubs.hub(i)) return hubs.local[hubs.slot[i]][c];
    }
    if constexpr (Shared) {
      return std::atomic_ref<double>(p[i][c]).load(std::memory_order_relaxed);
    } else {
      return p[i][c];
    }
  }
  void store(std::uint64_t i, int c, double v) const {
    if constexpr (Hubs) {
      if (hubs.hub(i)) {
        hubs.local[hubs.slot[i]][c] = v;
        return;
      }
    }
    if constexpr (Shared) {
      std::atomic_ref<double>(p[i][c]).store(v, std::memory_order_relaxed);
    } else {
      p[i][c] = v;
    }
  }
};

// Per-epoch constants of the entry rule, held in locals so that stores to the positions
// cannot make the compiler reload them.
struct Consts {
  double step;
  double pull;       // alpha * step (* exaggeration for graph-NE)
  double beta;
  double norm;       // graph-NE mean degree
  double clip_lim2;  // below this, len * f cannot exceed 4 * step (see `clip_len`)
  const float* inv;  // graph-NE inverse degrees
  std::uint64_t span_nodes;
  std::uint32_t neg;
};

// graph-NE clip after min(f, 0.5): never more than 4 steps along a length of sqrt(d2). The
// square root is only taken when d2 * f^2 comes near 16 step^2 (0.06 % margin, far above
// rounding), so the result is the same as testing sqrt(d2) * f against 4 * step every time.
inline double clip_len(double f, double d2, const Consts& k) {
  if (!(d2 * f * f <= k.clip_lim2)) {
    const double len = std::sqrt(d2);
    if (4.0 * k.step < len * f) f = 4.0 * k.step / len;
  }
  return f;
}

// Entries whose positions are fetched ahead of use. The negative samples of an entry
// are drawn this far ahead too, in the same order as the rule consumes them, so the
// generator stream and every result stay exactly as without the look-ahead.
constexpr std::size_t kAhead = 16;

// The nodes one entry touches, [u, v, samples...], padded with u to a multiple of 4.
std::size_t touch_width(std::uint32_t negatives) {
  return (static_cast<std::size_t>(negatives) + 2 + 3) / 4 * 4;
}

// True when the two node lists share no node. Two entries that touch disjoint nodes give
// the same result whether they run one after the other or interleaved.
bool disjoint(const std::uint32_t* a, const std::uint32_t* b, std::size_t width) {
#if defined(__SSE2__)
  __m128i hit = _mm_setzero_si128();
  for (std::size_t x = 0; x < width; x += 4) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    for (std::size_t y = 0; y < width; y += 4) {
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y));
      // All 16 pairs of the two groups of four: compare against the four rotations.
      hit = _mm_or_si128(hit, _mm_cmpeq_epi32(va, vb));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi32(_mm_shuffle_epi32(va, 0x39), vb));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi32(_mm_shuffle_epi32(va, 0x4e), vb));
      hit = _mm_or_si128(hit, _mm_cmpeq_epi32(_mm_shuffle_epi32(va, 0x93), vb));
    }
  }
  return _mm_movemask_epi8(hit) == 0;
#else
  for (std::size_t x = 0; x < width; ++x) {
    for (std::size_t y = 0; y < width; ++y) {
      if (a[x] == b[y]) return false;
    }
  }
  return true;
#endif
}

template <bool Shared, bool Ne, bool Hubs>
void apply_rule(std::span<Position64> positions, std::span<const std::uint64_t> chunk,
                const Consts k, rng::Xoshiro256& stream, const HubCopies& hubs) {
  const Coords<Shared, Hubs> pos{positions.data(), hubs};
  const std::uint32_t neg = k.neg;
  const std::size_t len = chunk.size();
  const std::size_t width = touch_width(neg);
  // Ring of touched nodes: slot (t % kAhead) holds entry t's ends and samples.
  std::vector<std::uint32_t> ring_store;
  std::uint32_t* const ring = on_own_lines(ring_store, kAhead * width);
  const auto slot = [&](std::size_t t) { return ring + (t % kAhead) * width; };
  const auto draw = [&](std::size_t t) {
    const std::uint64_t i = chunk[t] >> 32;
    const std::uint64_t j = chunk[t] & 0xFFFFFFFFull;
    std::uint32_t* out = slot(t);
    out[0] = static_cast<std::uint32_t>(i);
    out[1] = static_cast<std::uint32_t>(j);
    for (std::uint32_t n = 0; n < neg; ++n) {
      std::uint64_t r = stream.below(k.span_nodes);
      if (r >= i) ++r;
      out[2 + n] = static_cast<std::uint32_t>(r);
      __builtin_prefetch(pos.at(r), 1);
    }
    for (std::size_t x = 2 + neg; x < width; ++x) out[x] = out[0];
    __builtin_prefetch(pos.at(i), 1);
    __builtin_prefetch(pos.at(j), 1);
    if constexpr (Ne) {
      __builtin_prefetch(k.inv + i);
      __builtin_prefetch(k.inv + j);
    }
  };

  // One entry in three steps, so that two independent entries can be interleaved.
  struct Lane {
    const std::uint32_t* ids;
    double ux, uy;
    double push;  // step times the repulsion factor
  };
  const auto pull = [&](std::size_t t) {
    Lane l;
    l.ids = slot(t);
    const std::uint64_t i = l.ids[0];
    const std::uint64_t j = l.ids[1];
    const double xi = pos.load(i, 0);
    const double yi = pos.load(i, 1);
    const double xj = pos.load(j, 0);
    const double yj = pos.load(j, 1);
    const double dx = xj - xi;
    const double dy = yj - yi;
    const double d2 = dx * dx + dy * dy;
    const double q = 1.0 + d2;
    double a;
    if constexpr (Ne) {
      const float inv_i = k.inv[i];
      // The two inverse degrees are added in single precision.
      const double w = 0.5 * static_cast<double>(inv_i + k.inv[j]) * k.norm;
      a = clip_len(std::min(k.pull * w / q, 0.5), d2, k);
      l.push = k.step * (k.norm * static_cast<double>(inv_i));
    } else {
      a = k.pull * (1.0 + k.beta / q);
      l.push = k.step;
    }
    pos.store(j, 0, xj - dx * a);
    pos.store(j, 1, yj - dy * a);
    l.ux = xi + dx * a;
    l.uy = yi + dy * a;
    return l;
  };
  const auto push = [&](Lane& l, std::uint32_t n) {
    const std::uint64_t r = l.ids[2 + n];
    const double xr = pos.load(r, 0);
    const double yr = pos.load(r, 1);
    const double ex = xr - l.ux;
    const double ey = yr - l.uy;
    const double e2 = ex * ex + ey * ey;
    const double q2 = 1.0 + e2;
    double c = l.push / (q2 * q2);
    if constexpr (Ne) c = clip_len(std::min(c, 0.5), e2, k);
    pos.store(r, 0, xr + ex * c);
    pos.store(r, 1, yr + ey * c);
    l.ux -= ex * c;
    l.uy -= ey * c;
  };
  // The negatives of two entries with no node in common, a in the low lane and b in the
  // high one; each lane computes exactly what `push` computes.
  const auto push_both = [&](Lane& a, Lane& b) {
#if defined(__SSE2__)
    __m128d ux = _mm_set_pd(b.ux, a.ux);
    __m128d uy = _mm_set_pd(b.uy, a.uy);
    const __m128d scale = _mm_set_pd(b.push, a.push);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d lim2 = _mm_set1_pd(k.clip_lim2);
    for (std::uint32_t n = 0; n < neg; ++n) {
      const std::uint64_t ra = a.ids[2 + n];
      const std::uint64_t rb = b.ids[2 + n];
      const __m128d xr = _mm_set_pd(pos.load(rb, 0), pos.load(ra, 0));
      const __m128d yr = _mm_set_pd(pos.load(rb, 1), pos.load(ra, 1));
      const __m128d ex = _mm_sub_pd(xr, ux);
      const __m128d ey = _mm_sub_pd(yr, uy);
      const __m128d e2 = _mm_add_pd(_mm_mul_pd(ex, ex), _mm_mul_pd(ey, ey));
      const __m128d q2 = _mm_add_pd(one, e2);
      __m128d c = _mm_div_pd(scale, _mm_mul_pd(q2, q2));
      if constexpr (Ne) {
        c = _mm_min_pd(half, c);  // min(c, 0.5): 0.5 < c ? 0.5 : c
        const __m128d near = _mm_cmpnle_pd(_mm_mul_pd(_mm_mul_pd(e2, c), c), lim2);
        if (_mm_movemask_pd(near) != 0) {
          alignas(16) double cc[2];
          alignas(16) double ee[2];
          _mm_store_pd(cc, c);
          _mm_store_pd(ee, e2);
          c = _mm_set_pd(clip_len(cc[1], ee[1], k), clip_len(cc[0], ee[0], k));
        }
      }
      const __m128d dx = _mm_mul_pd(ex, c);
      const __m128d dy = _mm_mul_pd(ey, c);
      const __m128d nx = _mm_add_pd(xr, dx);
      const __m128d ny = _mm_add_pd(yr, dy);
      pos.store(ra, 0, _mm_cvtsd_f64(nx));
      pos.store(ra, 1, _mm_cvtsd_f64(ny));
      pos.store(rb, 0, _mm_cvtsd_f64(_mm_unpackhi_pd(nx, nx)));
      pos.store(rb, 1, _mm_cvtsd_f64(_mm_unpackhi_pd(ny, ny)));
      ux = _mm_sub_pd(ux, dx);
      uy = _mm_sub_pd(uy, dy);
    }
    a.ux = _mm_cvtsd_f64(ux);
    a.uy = _mm_cvtsd_f64(uy);
    b.ux = _mm_cvtsd_f64(_mm_unpackhi_pd(ux, ux));
    b.uy = _mm_cvtsd_f64(_mm_unpackhi_pd(uy, uy));
#else
    for (std::uint32_t n = 0; n < neg; ++n) {
      push(a, n);
      push(b, n);
    }
#endif
  };
  const auto settle = [&](const Lane& l) {
    pos.store(l.ids[0], 0, l.ux);
    pos.store(l.ids[0], 1, l.uy);
  };
  const auto one = [&](std::size_t t) {
    Lane l = pull(t);
    for (std::uint32_t n = 0; n < neg; ++n) push(l, n);
    settle(l);
  };

  // Entry t's samples must be drawn after entry t - 1's and before entry t + 1's; the
  // look-ahead keeps that order.
  for (std::size_t t = 0; t < std::min(kAhead, len); ++t) draw(t);
  std::size_t t = 0;
  // Entries in pairs: the chain of updates of one entry's first node is long, and two
  // entries with no node in common run side by side with the same result.
  for (; t + 1 < len; t += 2) {
    if (disjoint(slot(t), slot(t + 1), width)) {
      Lane a = pull(t);
      Lane b = pull(t + 1);
      push_both(a, b);
      settle(a);
      settle(b);
    } else {
      one(t);
      one(t + 1);
    }
    if (t + kAhead < len) draw(t + kAhead);
    if (t + 1 + kAhead < len) draw(t + 1 + kAhead);
  }
  if (t < len) one(t);
}

// The number of entries whose first node is i, for every node. Each task holds the
// counts of the nodes it meets often in a few slots and adds them once, so that threads
// counting a hub do not take turns at one counter; the counts are integers, so the result
// is the same on any number of threads.
std::vector<std::uint32_t> first_node_counts(std::size_t n, std::span<const std::uint64_t> entries) {
  std::vector<std::uint32_t> count(n, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, entries.size(), 1 << 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      constexpr std::size_t kSlots = 64;
                      std::array<std::uint64_t, kSlots> node;
                      std::array<std::uint32_t, kSlots> held{};
                      node.fill(~std::uint64_t{0});
                      const auto add = [&](std::uint64_t i, std::uint32_t c) {
                        if (c > 0) std::atomic_ref<std::uint32_t>(count[i]).fetch_add(c, std::memory_order_relaxed);
                      };
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        const std::uint64_t i = entries[k] >> 32;
                        if (i >= n) continue;
                        const std::size_t at = (i * 0x9E3779B97F4A7C15ull) >> 58;
                        if (node[at] != i) {
                          if (node[at] != ~std::uint64_t{0}) add(node[at], held[at]);
                          node[at] = i;
                          held[at] = 0;
                        }
                        ++held[at];
                      }
                      for (std::size_t a = 0; a < kSlots; ++a)
                        if (node[a] != ~std::uint64_t{0}) add(node[a], held[a]);
                    });
  return count;
}

template <bool Shared>
void apply_chunk(std::span<Position64> positions, std::span<std::uint64_t> chunk,
                 const EpochRule& rule, std::uint64_t seed, std::uint64_t epoch,
                 std::uint64_t chunk_index, const HubCopies* hubs = nullptr) {
  rng::Xoshiro256 stream(rng::mix_seed(seed, (epoch << 20) | chunk_index));
  shuffle(chunk, stream);
  Consts k{};
  k.step = rule.step;
  k.pull = rule.ne ? rule.alpha * rule.step * rule.exaggeration : rule.alpha * rule.step;
  k.beta = rule.beta;
  k.norm = rule.norm;
  // A step that is not positive (or NaN) always takes the exact test.
  k.clip_lim2 = rule.step > 0.0 ? 15.99 * rule.step * rule.step : -1.0;
  k.inv = rule.p.data();
  k.span_nodes = rule.sample_nodes - 1;
  k.neg = rule.negatives;
  const HubCopies none{};
  if (hubs != nullptr) {
    if (rule.ne) {
      apply_rule<Shared, true, true>(positions, chunk, k, stream, *hubs);
    } else {
      apply_rule<Shared, false, true>(positions, chunk, k, stream, *hubs);
    }
  } else if (rule.ne) {
    apply_rule<Shared, true, false>(positions, chunk, k, stream, none);
  } else {
    apply_rule<Shared, false, false>(positions, chunk, k, stream, none);
  }
}

// A node is a hub when at least one entry in kHubShare holds it as its first node (and at
// least kHubMinEntries do): then the threads of a parallel epoch would meet on it all the
// time. The rule depends on the entries alone, not on the thread count.
constexpr std::uint64_t kHubShare = 4096;
constexpr std::uint64_t kHubMinEntries = 64;

struct Hubs {
  std::vector<std::uint32_t> nodes;  // ascending
  // Read by every thread at every entry, and the copies written by one each: each array
  // on cache lines of its own.
  std::vector<std::uint64_t> bits_store;
  std::vector<std::uint32_t> slot_store;
  std::vector<Position64> copies_store;
  std::uint64_t* bits = nullptr;
  std::uint32_t* slot = nullptr;
  Position64* copies = nullptr;  // part-major: part c's copies at c * stride
  // Copies per part, padded so that no two parts write one cache line.
  std::size_t stride() const { return (nodes.size() + 3) / 4 * 4 + 4; }
};

// `count`: first_node_counts of the entries.
Hubs find_hubs(std::span<const std::uint32_t> count, std::uint64_t entries) {
  Hubs h;
  const std::size_t n = count.size();
  const std::uint64_t least = std::max(kHubMinEntries, entries / kHubShare);
  if (entries < least) return h;
  for (std::size_t i = 0; i < n; ++i)
    if (count[i] >= least) h.nodes.push_back(static_cast<std::uint32_t>(i));
  if (h.nodes.empty()) return h;
  h.bits = on_own_lines(h.bits_store, (n + 63) / 64);
  h.slot = on_own_lines(h.slot_store, n);
  for (std::size_t s = 0; s < h.nodes.size(); ++s) {
    const std::uint32_t i = h.nodes[s];
    h.bits[i >> 6] |= std::uint64_t{1} << (i & 63);
    h.slot[i] = static_cast<std::uint32_t>(s);
  }
  return h;
}

// Each hub takes the mean of the positions the parts that moved it left it at, added in
// part order; a hub no part moved keeps its place.
void join_hubs(Hubs& h, std::span<Position64> work, std::uint64_t parts) {
  const std::size_t count = h.nodes.size();
  for (std::size_t s = 0; s < count; ++s) {
    Position64& p = work[h.nodes[s]];
    double x = 0.0, y = 0.0;
    std::uint64_t moved = 0;
    for (std::uint64_t c = 0; c < parts; ++c) {
      const Position64& q = h.copies[c * h.stride() + s];
      if (q[0] == p[0] && q[1] == p[1]) continue;
      x += q[0];
      y += q[1];
      ++moved;
    }
    if (moved > 0) p = Position64{x / static_cast<double>(moved), y / static_cast<double>(moved)};
  }
}

}  // namespace

void shuffle(std::span<std::uint64_t> entries, rng::Xoshiro256& stream) {
  // Fisher-Yates from the end. The draws are made in the same order as the swaps use
  // them, but a few swaps ahead, so that the random slot is fetched before its swap.
  constexpr std::size_t kAheadSwaps = 32;
  const std::size_t len = entries.size();
  if (len < 2) return;
  std::uint64_t ring[kAheadSwaps];
  std::size_t next = len - 1;  // the next position to draw for; 0 when all are drawn
  const auto draw = [&] {
    const std::uint64_t j = stream.below(next + 1);
    ring[next % kAheadSwaps] = j;
    __builtin_prefetch(entries.data() + j, 1);
    --next;
  };
  for (std::size_t a = 0; a < kAheadSwaps && next > 0; ++a) draw();
  for (std::size_t i = len - 1; i > 0; --i) {
    std::swap(entries[i], entries[ring[i % kAheadSwaps]]);
    if (next > 0) draw();
  }
}

std::vector<std::uint64_t> build_entries(const LayoutGraph& g, std::uint64_t seed) {
  std::vector<std::uint64_t> entries = graph::entry_pairs(g);
  // The shuffle and every epoch's parts read the list at random inside large spans.
  huge_pages::collapse_to_huge_pages(entries);
  rng::Xoshiro256 stream(rng::splitmix_step(seed ^ 0x8DA171726C36F337ull));
  shuffle(entries, stream);
  return entries;
}

namespace {

NeWeights ne_weights_of(std::span<const std::uint32_t> count, std::uint64_t entries) {
  NeWeights w;
  const std::size_t n = count.size();
  w.p.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 16),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        w.p[i] = count[i] == 0 ? 0.0f : 1.0f / static_cast<float>(count[i]);
                      }
                    });
  w.norm = static_cast<double>(entries) / static_cast<double>(std::max<std::size_t>(n, 1));
  return w;
}

}  // namespace

NeWeights ne_weights(std::size_t n, std::span<const std::uint64_t> entries) {
  return ne_weights_of(first_node_counts(n, entries), entries.size());
}

std::vector<double> step_schedule(const SnapParams& params) {
  const std::uint32_t e = params.epochs;
  const double d = std::pow(0.02, 1.0 / static_cast<double>(std::max<std::uint32_t>(e, 1)));
  std::vector<double> steps(e);
  double s = params.initial_step;
  for (std::uint32_t k = 0; k < e; ++k) {
    steps[k] = s;
    s = s + (0.01 - s) * (1.0 - d);
  }
  return steps;
}

std::vector<double> exaggeration_schedule(const SnapParams& params) {
  std::vector<double> ex(params.epochs, 1.0);
  if (!params.ne) return ex;
  const double c = std::round(static_cast<double>(params.epochs) * params.exaggeration_share);
  // NaN or negative shares give no exaggerated epoch.
  const std::uint64_t count =
      c > 0.0 ? static_cast<std::uint64_t>(std::min(c, 4294967295.0)) : 0;
  const std::uint64_t upto = std::min<std::uint64_t>(count, params.epochs);
  for (std::uint64_t k = 0; k < upto; ++k) ex[k] = params.exaggeration;
  return ex;
}

void epoch_chunk(std::span<Position64> positions, std::span<std::uint64_t> chunk,
                 const EpochRule& rule, std::uint64_t seed, std::uint64_t epoch,
                 std::uint64_t chunk_index) {
  apply_chunk<true>(positions, chunk, rule, seed, epoch, chunk_index);
}

DatasetResult<SnapReport> run_epochs_cpu(std::span<Position64> positions, std::size_t n,
                                         std::span<std::uint64_t> entries,
                                         std::uint64_t sample_nodes, const SnapParams& params,
                                         std::uint64_t seed, bool parallel,
                                         const std::atomic<bool>* cancel,
                                         bool report_progress, progress::ProgressState* progress) {
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t epochs = params.epochs;
  const auto threads =
      parallel ? static_cast<std::uint32_t>(tbb::this_task_arena::max_concurrency()) : 1u;

  SnapReport report;
  report.backend = parallel ? "cpu (lock-free parallel)" : "cpu (sequential)";
  report.threads = threads;
  report.entries = entries.size();
  report.epochs = epochs;
  const std::vector<double> steps = step_schedule(params);
  report.final_step = epochs == 0 ? 1.0 : steps[epochs - 1];
  if (entries.empty() || sample_nodes < 2) return report;

  const std::vector<double> exag = exaggeration_schedule(params);
  NeWeights ne;
  // Entries per first node, counted once for the graph-NE weights and the hubs.
  std::vector<std::uint32_t> count;
  if (params.ne || parallel) count = first_node_counts(n, entries);
  if (params.ne) ne = ne_weights_of(count, entries.size());

  const std::uint64_t e = entries.size();
  const std::uint64_t chunks = parallel ? std::min<std::uint64_t>(e, 8ull * threads) : 1;
  const std::uint64_t m = (e + chunks - 1) / chunks;

  // Working copies on huge pages: every entry reads about seven nodes at random, and
  // with 4 KiB pages nearly each of those reads also misses the TLB.
  using huge_pages::HugeVector;
  HugeVector<Position64> work(positions.begin(), positions.end());
  HugeVector<float> inv(ne.p.begin(), ne.p.end());
  const auto copy_back = [&] { std::copy(work.begin(), work.end(), positions.begin()); };

  Hubs hubs;
  if (parallel) hubs = find_hubs(count, entries.size());
  count = {};
  if (!hubs.nodes.empty()) hubs.copies = on_own_lines(hubs.copies_store, hubs.stride() * chunks);

  EpochRule rule;
  rule.alpha = params.alpha;
  rule.beta = params.beta;
  rule.norm = ne.norm;
  rule.p = std::span<const float>(inv.data(), inv.size());
  rule.negatives = params.negatives;
  rule.sample_nodes = sample_nodes;
  rule.ne = params.ne;

  for (std::uint32_t k = 0; k < epochs; ++k) {
    if (progress::cancelled(cancel)) {
      if (!parallel) copy_back();  // the sequential epochs run so far are kept
      return fail(DatasetError::cancelled());
    }
    rule.step = steps[k];
    rule.exaggeration = exag[k];
    if (parallel) {
      tbb::parallel_for(std::uint64_t{0}, chunks, [&](std::uint64_t c) {
        const std::uint64_t a = c * m;
        if (a >= e) return;
        const std::uint64_t b = std::min(a + m, e);
        if (hubs.nodes.empty()) {
          apply_chunk<true>(work, entries.subspan(a, b - a), rule, seed, k, c);
          return;
        }
        const std::size_t count = hubs.nodes.size();
        Position64* local = hubs.copies + c * hubs.stride();
        for (std::size_t s = 0; s < count; ++s) local[s] = work[hubs.nodes[s]];
        const HubCopies copies{hubs.bits, hubs.slot, local};
        apply_chunk<true>(work, entries.subspan(a, b - a), rule, seed, k, c, &copies);
      });
      if (!hubs.nodes.empty()) join_hubs(hubs, work, chunks);
    } else {
      apply_chunk<false>(work, entries, rule, seed, k, 0);
    }
    if (report_progress && progress != nullptr) progress->set_done(k + 1);
  }
  copy_back();
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

json::Value report_json(const SnapReport& report) {
  const auto number = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); };
  return json::Value::object({
      {"backend", report.backend},
      {"threads", report.threads},
      {"epochs", report.epochs},
      {"entries", report.entries},
      {"final_step", number(report.final_step)},
      {"seconds", number(report.seconds)},
  });
}

double median_entry_length(std::span<const std::uint64_t> entries,
                           std::span<const Position64> positions) {
  const std::size_t step = std::max<std::size_t>(entries.size() / 200000, 1);
  std::vector<double> lengths;
  lengths.reserve(entries.size() / step + 1);
  sampled_lengths(entries, positions, step, [&](double len) { lengths.push_back(len); });
  if (lengths.empty()) return 0.0;
  return determinism::select_total_order(lengths, lengths.size() / 2);
}

double output_scale(std::span<const Position64> positions) {
  const std::size_t n = positions.size();
  if (n < 2) return 1.0;
  double cx = 0.0;
  double cy = 0.0;
  for (const auto& p : positions) {
    cx += p[0];
    cy += p[1];
  }
  cx /= static_cast<double>(n);
  cy /= static_cast<double>(n);
  std::vector<double> r(n);
  double sum2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = positions[i][0] - cx;
    const double dy = positions[i][1] - cy;
    r[i] = std::sqrt(dx * dx + dy * dy);
    sum2 += r[i] * r[i];
  }
  const double rms = std::sqrt(sum2 / static_cast<double>(n));
  const double med = determinism::select_total_order(r, n / 2);
  const double ref = (med > 1e-12 && std::isfinite(med)) ? med : rms;
  if (std::isfinite(ref) && ref > 1e-12) {
    return std::sqrt(static_cast<double>(n) / (2.0 * M_PI)) / ref;
  }
  return 1.0;
}

}  // namespace zorva::layout::snap
