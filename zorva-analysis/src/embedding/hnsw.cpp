#include "zorva/analysis/embedding/hnsw.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <utility>

#include "zorva/base/determinism.h"
#include "zorva/base/fs.h"
#include "zorva/base/rng.h"

namespace zorva::analysis::hnsw {

namespace {

constexpr std::uint32_t kGraphMagic = 0x2A6779, kLayerMagic = 0xA676F, kPointMagic = 0xA678F, kDataMagic = 0xA67F0000;
constexpr std::uint8_t kFullMode = 1;
constexpr std::string_view kDistanceName = "cosine", kTypeName = "f32";

// Sixteen running sums in fixed lanes: the loops vectorise at any SIMD width, and the total
// does not depend on that width.
constexpr std::size_t kLanes = 16;

float lane_total(float (&acc)[kLanes]) {
  for (std::size_t w = kLanes / 2; w > 0; w /= 2)
    for (std::size_t j = 0; j < w; ++j) acc[j] += acc[j + w];
  return acc[0];
}

// Single-precision products summed in double, in eight fixed lanes: what the cosine is
// defined over. Without fused operations every instruction set gives the same bits, so the
// sum is compiled twice and the wider form taken where the processor has it.
constexpr std::size_t kWideLanes = 8;

template <int>
[[gnu::always_inline]] inline double wide_dot_lanes(const float* a, const float* b, std::size_t n) {
  double acc[kWideLanes] = {};
  std::size_t i = 0;
  for (; i + kWideLanes <= n; i += kWideLanes)
    for (std::size_t j = 0; j < kWideLanes; ++j) acc[j] += static_cast<double>(a[i + j] * b[i + j]);
  for (std::size_t j = 0; i < n; ++i, ++j) acc[j] += static_cast<double>(a[i] * b[i]);
  for (std::size_t w = kWideLanes / 2; w > 0; w /= 2)
    for (std::size_t j = 0; j < w; ++j) acc[j] += acc[j + w];
  return acc[0];
}

double wide_dot_base(const float* a, const float* b, std::size_t n) { return wide_dot_lanes<0>(a, b, n); }

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] double wide_dot_avx2(const float* a, const float* b, std::size_t n) {
  return wide_dot_lanes<1>(a, b, n);
}
using WideDot = double (*)(const float*, const float*, std::size_t);
const WideDot wide_dot_chosen = [] {
  __builtin_cpu_init();  // static initialisers may run before the library's own
  return __builtin_cpu_supports("avx2") ? &wide_dot_avx2 : &wide_dot_base;
}();
inline double wide_dot(const float* a, const float* b, std::size_t n) { return wide_dot_chosen(a, b, n); }
#else
inline double wide_dot(const float* a, const float* b, std::size_t n) { return wide_dot_base(a, b, n); }
#endif

// 1 - a·b / sqrt(|a|²|b|²) from the sums, raised to 0 when rounding makes it negative; 1
// when either vector is zero.
float cosine_from(double ab, double aa, double bb) {
  if (!(aa > 0.0) || !(bb > 0.0)) return 1.0f;
  return static_cast<float>(std::max(0.0, 1.0 - ab / std::sqrt(aa * bb)));
}

float squared_difference(const float* a, const float* b, std::size_t n) {
  float acc[kLanes] = {};
  std::size_t i = 0;
  for (; i + kLanes <= n; i += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) {
      const float d = a[i + j] - b[i + j];
      acc[j] += d * d;
    }
  for (std::size_t j = 0; i < n; ++i, ++j) acc[j] += (a[i] - b[i]) * (a[i] - b[i]);
  return lane_total(acc);
}

// A point's lock while the index is built: one byte, so the million of them stay in cache
// (a system mutex each took 40 bytes and a cache miss of its own). Held only while a list
// is copied or rewritten; a waiter spins briefly, then yields.
class PointLock {
 public:
  void lock() {
    for (unsigned spins = 0; held_.exchange(1, std::memory_order_acquire) != 0;)
      while (held_.load(std::memory_order_relaxed) != 0) {
        if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        } else {
          std::this_thread::yield();
        }
      }
  }
  void unlock() { held_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::uint8_t> held_{0};
};

// (distance, point): ordered by distance, then by point.
using Cand = std::pair<float, std::uint32_t>;
struct Farther {
  bool operator()(const Cand& a, const Cand& b) const { return a > b; }
};

}  // namespace

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  return cosine_from(wide_dot(a.data(), b.data(), n), wide_dot(a.data(), a.data(), a.size()),
                     wide_dot(b.data(), b.data(), b.size()));
}

float euclidean_distance(std::span<const float> a, std::span<const float> b) {
  return std::sqrt(squared_difference(a.data(), b.data(), std::min(a.size(), b.size())));
}

// One thread's working memory, kept between searches so that none allocates: visited marks
// by epoch, the two heaps, a copied neighbour list, and candidate lists.
struct Index::Scratch {
  struct Work {
    // Byte-sized marks keep the array of a million points in a core's cache; it is cleared
    // once every 255 searches.
    std::vector<std::uint8_t> seen;
    std::uint8_t epoch = 0;
    std::vector<Cand> frontier, best;
    std::vector<Cand> found;  // a layer's result, nearest first; the next layer's entries
    std::vector<Cand> pool;   // an overflowing list with its newcomer
    std::vector<std::uint32_t> nbrs, fresh, chosen, kept;
    // A fresh epoch over n points.
    void reset(std::size_t n) {
      if (seen.size() != n) {
        seen.assign(n, 0);
        epoch = 0;
      } else if (epoch == std::numeric_limits<std::uint8_t>::max()) {
        std::fill(seen.begin(), seen.end(), std::uint8_t{0});
        epoch = 0;
      }
      ++epoch;
    }
    bool visit(std::uint32_t p) {
      if (seen[p] == epoch) return false;
      seen[p] = epoch;
      return true;
    }
  };
  tbb::enumerable_thread_specific<Work> work;
};

Index::Index() : scratch_(std::make_unique<Scratch>()) {}
Index::~Index() = default;
Index::Index(Index&&) noexcept = default;
Index& Index::operator=(Index&&) noexcept = default;

std::uint32_t* Index::links(std::uint32_t p, std::uint32_t layer) {
  if (layer == 0) return links0_.data() + static_cast<std::size_t>(p) * (2 * m_ + 1);
  return upper_[p].data() + static_cast<std::size_t>(layer - 1) * (m_ + 1);
}
const std::uint32_t* Index::links(std::uint32_t p, std::uint32_t layer) const {
  return const_cast<Index*>(this)->links(p, layer);
}

void Index::allocate_links() {
  links0_.assign(points() * (2 * m_ + 1), 0);
  upper_.assign(points(), {});
  for (std::size_t p = 0; p < points(); ++p)
    if (levels_[p] > 0) upper_[p].assign(static_cast<std::size_t>(levels_[p]) * (m_ + 1), 0);
}

void Index::finish_derived() {
  ids_ascending_ = std::is_sorted(ids_.begin(), ids_.end());
  sq_norm_.resize(points());
  for (std::size_t p = 0; p < points(); ++p) {
    const float* v = vectors_.data() + p * dim_;
    sq_norm_[p] = wide_dot(v, v, dim_);
  }
  level_scale_ = 1.0 / std::log(static_cast<double>(m_));
}

// ---- construction and search --------------------------------------------------------------

// The search loop shared by insertion (which copies each list under its point's lock while
// other threads write) and queries (which read a finished index without locks). Distances
// inside are ranking distances: the Euclidean one is left squared.
struct Index::Builder {
  using Work = Scratch::Work;
  Index& ix;
  std::unique_ptr<PointLock[]> locks;
  std::mutex global;

  static const float* row(const Index& ix, std::uint32_t p) {
    return ix.vectors_.data() + static_cast<std::size_t>(p) * ix.dim_;
  }

  static float distance_to(const Index& ix, const float* q, double q_sq, std::uint32_t p) {
    if (ix.metric_ == Metric::Euclidean) return squared_difference(q, row(ix, p), ix.dim_);
    return cosine_from(wide_dot(q, row(ix, p), ix.dim_), q_sq, ix.sq_norm_[p]);
  }

  // Asks for p's vector (and norm) ahead of its distance: the searches wait on memory.
  static void prefetch(const Index& ix, std::uint32_t p) {
#if defined(__GNUC__)
    const char* at = reinterpret_cast<const char*>(row(ix, p));
    for (std::size_t b = 0; b < ix.dim_ * sizeof(float); b += 64) __builtin_prefetch(at + b);
    if (ix.metric_ == Metric::Cosine) __builtin_prefetch(ix.sq_norm_.data() + p);
#else
    (void)ix;
    (void)p;
#endif
  }

  // The neighbours of p at layer: copied under p's lock while the index is being built
  // (locks given), read in place afterwards.
  static std::span<const std::uint32_t> links_of(const Index& ix, PointLock* locks, std::uint32_t p,
                                                 std::uint32_t layer, std::vector<std::uint32_t>& copy) {
    const std::uint32_t* l = ix.links(p, layer);
    if (!locks) return {l + 1, l[0]};
    std::lock_guard<PointLock> held(locks[p]);
    copy.assign(l + 1, l + 1 + l[0]);
    return copy;
  }

  // Moves `cur` to its nearest neighbour at `layer` until none is nearer.
  static void greedy(const Index& ix, PointLock* locks, const float* q, double q_sq, Cand& cur, std::uint32_t layer,
                     Work& w) {
    for (bool changed = true; changed;) {
      changed = false;
      for (std::uint32_t e : links_of(ix, locks, cur.second, layer, w.nbrs)) {
        const Cand ce{distance_to(ix, q, q_sq, e), e};
        if (ce < cur) {
          cur = ce;
          changed = true;
        }
      }
    }
  }

  // The ef nearest points at `layer` found from the entries in w.found, into w.found,
  // nearest first.
  static void search_layer(const Index& ix, PointLock* locks, const float* q, double q_sq, std::size_t ef,
                           std::uint32_t layer, Work& w) {
    w.reset(ix.points());
    auto& frontier = w.frontier;  // a heap, nearest on top
    auto& best = w.best;          // a heap, farthest on top
    frontier.clear();
    best.clear();
    // A candidate joins both heaps; the result keeps only the ef nearest.
    const auto keep = [&](const Cand& c) {
      frontier.push_back(c);
      std::push_heap(frontier.begin(), frontier.end(), Farther{});
      best.push_back(c);
      std::push_heap(best.begin(), best.end());
      if (best.size() > ef) {
        std::pop_heap(best.begin(), best.end());
        best.pop_back();
      }
    };
    for (const Cand& c : w.found)
      if (w.visit(c.second)) keep(c);
    while (!frontier.empty()) {
      const Cand c = frontier.front();
      if (best.size() >= ef && c.first > best.front().first) break;
      std::pop_heap(frontier.begin(), frontier.end(), Farther{});
      frontier.pop_back();
      // The unseen neighbours first; each vector is fetched two distances ahead of its use
      // (fetching them all at once would only queue behind the memory system).
      w.fresh.clear();
      for (std::uint32_t e : links_of(ix, locks, c.second, layer, w.nbrs))
        if (w.visit(e)) w.fresh.push_back(e);
      constexpr std::size_t kAhead = 2;
      const std::size_t fresh = w.fresh.size();
      for (std::size_t i = 0; i < std::min(kAhead, fresh); ++i) prefetch(ix, w.fresh[i]);
      for (std::size_t i = 0; i < fresh; ++i) {
        if (i + kAhead < fresh) prefetch(ix, w.fresh[i + kAhead]);
        const std::uint32_t e = w.fresh[i];
        const Cand ce{distance_to(ix, q, q_sq, e), e};
        if (best.size() >= ef && !(ce < best.front())) continue;
        keep(ce);
      }
    }
    std::sort_heap(best.begin(), best.end());
    w.found.swap(best);
  }

  float pair_distance(std::uint32_t a, std::uint32_t b) const { return distance_to(ix, row(ix, a), ix.sq_norm_[a], b); }

  // The candidates (nearest first) kept by the diversity rule: one is dropped when it is
  // nearer to an already kept point than to the base point.
  void select(const std::vector<Cand>& cands, std::size_t m, std::vector<std::uint32_t>& kept) const {
    kept.clear();
    for (const Cand& c : cands) {
      if (kept.size() >= m) break;
      bool good = true;
      for (std::uint32_t r : kept)
        if (pair_distance(c.second, r) < c.first) {
          good = false;
          break;
        }
      if (good) kept.push_back(c.second);
    }
  }

  // Adds p to e's list at layer; a full list is pruned by the diversity rule.
  void connect(std::uint32_t e, std::uint32_t p, std::uint32_t layer, Work& w) {
    std::lock_guard<PointLock> held(locks[e]);
    std::uint32_t* l = ix.links(e, layer);
    const std::uint32_t cap = ix.max_links(layer);
    for (std::uint32_t i = 0; i < l[0]; ++i)
      if (l[1 + i] == p) return;
    if (l[0] < cap) {
      l[1 + l[0]++] = p;
      return;
    }
    w.pool.clear();
    w.pool.push_back({pair_distance(e, p), p});
    for (std::uint32_t i = 0; i < l[0]; ++i) w.pool.push_back({pair_distance(e, l[1 + i]), l[1 + i]});
    std::sort(w.pool.begin(), w.pool.end());
    select(w.pool, cap, w.kept);
    l[0] = static_cast<std::uint32_t>(w.kept.size());
    std::copy(w.kept.begin(), w.kept.end(), l + 1);
  }

  // Writes p's chosen list at layer. A thread that entered this layer from p (found at the
  // layer above) may already have linked itself into it: those links are kept, the list
  // pruned like any full one when they do not all fit.
  void settle(std::uint32_t p, std::uint32_t layer, Work& w) {
    std::lock_guard<PointLock> mine(locks[p]);
    std::uint32_t* l = ix.links(p, layer);
    const std::uint32_t cap = ix.max_links(layer);
    w.kept.assign(w.chosen.begin(), w.chosen.end());
    for (std::uint32_t i = 0; i < l[0]; ++i)
      if (std::find(w.chosen.begin(), w.chosen.end(), l[1 + i]) == w.chosen.end()) w.kept.push_back(l[1 + i]);
    if (w.kept.size() > cap) {
      w.pool.clear();
      for (std::uint32_t e : w.kept) w.pool.push_back({pair_distance(p, e), e});
      std::sort(w.pool.begin(), w.pool.end());
      select(w.pool, cap, w.kept);
    }
    l[0] = static_cast<std::uint32_t>(w.kept.size());
    std::copy(w.kept.begin(), w.kept.end(), l + 1);
  }

  void insert(std::uint32_t p, Work& w) {
    const std::uint32_t level = ix.levels_[p];
    std::unique_lock<std::mutex> top(global);
    const std::int64_t entry = ix.entry_;
    const std::uint32_t max_level = ix.max_level_;
    if (entry < 0) {
      ix.entry_ = p;
      ix.max_level_ = level;
      return;
    }
    // A point that raises the top layer holds the lock until it is linked in.
    if (level <= max_level) top.unlock();
    // Nobody reaches p at a layer before p's own list there is written and linked back, so
    // every other writer of p's lists goes through its lock after that.
    const float* q = row(ix, p);
    const double q_sq = ix.sq_norm_[p];
    Cand cur{distance_to(ix, q, q_sq, static_cast<std::uint32_t>(entry)), static_cast<std::uint32_t>(entry)};
    for (std::uint32_t layer = max_level; layer > level; --layer) greedy(ix, locks.get(), q, q_sq, cur, layer, w);
    w.found.assign(1, cur);
    for (std::int64_t layer = std::min(level, max_level); layer >= 0; --layer) {
      const auto lc = static_cast<std::uint32_t>(layer);
      // Every point found at one layer enters the search of the next.
      search_layer(ix, locks.get(), q, q_sq, ix.ef_construction_, lc, w);
      std::erase_if(w.found, [p](const Cand& c) { return c.second == p; });
      select(w.found, ix.m_, w.chosen);
      settle(p, lc, w);
      for (std::uint32_t e : w.chosen) connect(e, p, lc, w);
    }
    if (level > max_level) {
      ix.entry_ = p;
      ix.max_level_ = level;
    }
  }
};

Index Index::build(std::vector<float> vectors, std::vector<std::uint64_t> ids, std::size_t dim, std::uint32_t m,
                   std::uint64_t ef_construction, std::uint64_t seed, Metric metric) {
  Index ix;
  ix.dim_ = dim;
  ix.metric_ = metric;
  ix.m_ = std::clamp(m, kMinM, kMaxM);
  ix.ef_construction_ = std::max<std::uint64_t>(ef_construction, 1);
  ix.vectors_ = std::move(vectors);
  ix.ids_ = std::move(ids);
  ix.finish_derived();
  ix.levels_.resize(ix.points());
  for (std::size_t p = 0; p < ix.points(); ++p) {
    const double u = static_cast<double>((rng::mix_seed(seed, ix.ids_[p]) >> 11) + 1) * 0x1p-53;
    ix.levels_[p] = static_cast<std::uint8_t>(std::min<double>(std::floor(-std::log(u) * ix.level_scale_), kLayers - 1));
  }
  ix.allocate_links();
  if (ix.points() == 0) return ix;
  Builder b{ix, std::unique_ptr<PointLock[]>(new PointLock[ix.points()]), {}};
  b.insert(0, ix.scratch_->work.local());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(1, ix.points(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
    Scratch::Work& w = ix.scratch_->work.local();
    for (std::size_t p = r.begin(); p != r.end(); ++p) b.insert(static_cast<std::uint32_t>(p), w);
  });
  return ix;
}

std::uint64_t Index::build_bytes(std::uint64_t points, std::size_t dim, std::uint32_t m) {
  m = std::clamp(m, kMinM, kMaxM);
  // A point reaches layer l with chance m^-l: 1 / (m - 1) upper layers each on average,
  // a list of m + 1 slots apiece, and one allocation in m points.
  const std::uint64_t upper = 2 * ((m + 1) * sizeof(std::uint32_t) / (m - 1) + 1 + 32 / m);
  const std::uint64_t per_point = dim * sizeof(float) + sizeof(double) + sizeof(std::uint64_t) + sizeof(std::uint8_t) +
                                  (2 * m + 1) * sizeof(std::uint32_t) + sizeof(std::vector<std::uint32_t>) +
                                  sizeof(PointLock) + upper;
  // Each thread's marks, one byte a point, and its candidate lists.
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  return points * per_point + threads * (points + (std::uint64_t{1} << 14));
}

std::vector<Hit> Index::search(std::span<const float> query, std::size_t k, std::size_t ef) const {
  if (entry_ < 0 || k == 0 || query.size() != dim_) return {};
  Scratch::Work& w = scratch_->work.local();
  const float* q = query.data();
  const double q_sq = wide_dot(q, q, dim_);
  const auto start = static_cast<std::uint32_t>(entry_);
  Cand cur{Builder::distance_to(*this, q, q_sq, start), start};
  for (std::uint32_t layer = max_level_; layer > 0; --layer) Builder::greedy(*this, nullptr, q, q_sq, cur, layer, w);
  w.found.assign(1, cur);
  Builder::search_layer(*this, nullptr, q, q_sq, std::max(ef, k), 0, w);
  std::vector<Hit> out;
  out.reserve(std::min(k, w.found.size()));
  for (std::size_t i = 0; i < std::min(k, w.found.size()); ++i) {
    const float d = w.found[i].first;
    out.push_back({ids_[w.found[i].second], metric_ == Metric::Euclidean ? std::sqrt(d) : d});
  }
  std::stable_sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
  });
  return out;
}

bool Index::contains(std::uint64_t id) const {
  if (ids_ascending_) return std::binary_search(ids_.begin(), ids_.end(), id);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

std::vector<std::uint32_t> Index::near_order() const {
  std::vector<std::uint32_t> order;
  order.reserve(points());
  std::vector<std::uint8_t> placed(points(), 0);
  const auto visit_from = [&](std::uint32_t start) {
    std::size_t head = order.size();
    placed[start] = 1;
    order.push_back(start);
    for (; head < order.size(); ++head) {
      const std::uint32_t* l = links(order[head], 0);
      for (std::uint32_t i = 0; i < l[0]; ++i)
        if (!placed[l[1 + i]]) {
          placed[l[1 + i]] = 1;
          order.push_back(l[1 + i]);
        }
    }
  };
  if (entry_ >= 0) visit_from(static_cast<std::uint32_t>(entry_));
  for (std::uint32_t p = 0; p < points(); ++p)
    if (!placed[p]) visit_from(p);
  return order;
}

bool Index::same_as(const Index& o) const {
  auto bits = [](const std::vector<float>& v) {
    std::vector<std::uint32_t> out(v.size());
    std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
    return out;
  };
  if (dim_ != o.dim_ || metric_ != o.metric_ || m_ != o.m_ || ef_construction_ != o.ef_construction_ || ids_ != o.ids_ ||
      levels_ != o.levels_ || entry_ != o.entry_ || max_level_ != o.max_level_ || bits(vectors_) != bits(o.vectors_))
    return false;
  for (std::uint32_t p = 0; p < points(); ++p)
    for (std::uint32_t layer = 0; layer <= levels_[p]; ++layer) {
      const std::uint32_t *a = links(p, layer), *b = o.links(p, layer);
      if (!std::equal(a, a + 1 + a[0], b, b + 1 + b[0])) return false;
    }
  return true;
}

// ---- dump -------------------------------------------------------------------------------

struct Index::Dump {
  // Little-endian output into a buffer, handed to `flush` whenever it grows past 8 MiB.
  struct Out {
    std::string buf;
    int fd = -1;
    std::string error;
    template <class T>
    void put(T v) {
      char b[sizeof(T)];
      std::memcpy(b, &v, sizeof(T));
      buf.append(b, sizeof(T));
      if (fd >= 0 && buf.size() >= (8u << 20)) flush();
    }
    void bytes(std::string_view s) {
      put<std::uint64_t>(s.size());
      buf.append(s);
    }
    void flush() {
      if (fd < 0 || buf.empty() || !error.empty()) return;
      if (auto ok = fs::write_all(fd, std::as_bytes(std::span(buf.data(), buf.size()))); !ok)
        error = ok.error().text();
      buf.clear();
    }
  };

  static void graph(const Index& ix, Out& o) {
    o.put<std::uint32_t>(kGraphMagic);
    o.put<std::uint8_t>(kFullMode);
    o.put<std::uint8_t>(static_cast<std::uint8_t>(ix.m_));
    o.put<double>(ix.level_scale_);
    o.put<std::uint8_t>(kLayers);
    o.put<std::uint64_t>(ix.ef_construction_);
    o.put<std::uint64_t>(ix.points());
    o.put<std::uint64_t>(ix.dim_);
    o.bytes(kDistanceName);
    o.bytes(kTypeName);
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
      o.put<std::uint32_t>(kLayerMagic);
      o.put<std::uint64_t>(static_cast<std::uint64_t>(std::count(ix.levels_.begin(), ix.levels_.end(), layer)));
      for (std::uint32_t p = 0; p < ix.points(); ++p) {
        if (ix.levels_[p] != layer) continue;
        o.put<std::uint32_t>(kPointMagic);
        point_ref(ix, o, p);
        for (std::uint32_t l = 0; l <= layer; ++l) {
          const std::uint32_t* nb = ix.links(p, l);
          o.put<std::uint64_t>(nb[0]);
          for (std::uint32_t i = 0; i < nb[0]; ++i) {
            point_ref(ix, o, nb[1 + i]);
            o.put<float>(cosine_distance(ix.vector(p), ix.vector(nb[1 + i])));
          }
        }
      }
    }
    if (ix.entry_ < 0) {
      o.put<std::uint64_t>(0);
      o.put<std::uint8_t>(0);
      o.put<std::int32_t>(-1);
    } else {
      point_ref(ix, o, static_cast<std::uint32_t>(ix.entry_));
    }
  }

  static void point_ref(const Index& ix, Out& o, std::uint32_t p) {
    o.put<std::uint64_t>(ix.ids_[p]);
    o.put<std::uint8_t>(ix.levels_[p]);
    o.put<std::int32_t>(static_cast<std::int32_t>(p));
  }

  static void data(const Index& ix, Out& o) {
    o.put<std::uint32_t>(kDataMagic);
    o.put<std::uint64_t>(ix.dim_);
    for (std::uint32_t layer = 0; layer < kLayers; ++layer)
      for (std::uint32_t p = 0; p < ix.points(); ++p) {
        if (ix.levels_[p] != layer) continue;
        o.put<std::uint32_t>(kDataMagic);
        o.put<std::uint64_t>(ix.ids_[p]);
        o.put<std::uint64_t>(4 * ix.dim_);
        for (float x : ix.vector(p)) o.put<float>(x);
      }
  }

  // Bounds-checked little-endian input; the first failure sticks.
  struct In {
    std::span<const std::uint8_t> b;
    std::size_t at = 0;
    std::string what;  // the file, for messages
    std::string error;
    bool ok() const { return error.empty(); }
    void fault(std::string msg) {
      if (error.empty()) error = fmt::format("{}: {}", what, msg);
    }
    template <class T>
    T get() {
      T v{};
      if (!ok()) return v;
      if (b.size() - at < sizeof(T)) {
        fault(fmt::format("ends early at byte {}", at));
        return v;
      }
      std::memcpy(&v, b.data() + at, sizeof(T));
      at += sizeof(T);
      return v;
    }
    void expect_magic(std::uint32_t magic) {
      const std::size_t pos = at;
      if (get<std::uint32_t>() != magic && ok()) fault(fmt::format("bad magic at byte {}", pos));
    }
    std::string text() {
      const auto len = get<std::uint64_t>();
      if (!ok()) return {};
      if (len > b.size() - at) {
        fault("name longer than the file");
        return {};
      }
      std::string s(reinterpret_cast<const char*>(b.data() + at), len);
      at += len;
      return s;
    }
    std::size_t left() const { return b.size() - at; }
  };

  struct Ref {
    std::uint64_t id = 0;
    std::uint8_t layer = 0;
    std::int32_t rank = 0;
  };
  static Ref get_ref(In& in) {
    Ref r{};
    r.id = in.get<std::uint64_t>();
    r.layer = in.get<std::uint8_t>();
    r.rank = in.get<std::int32_t>();
    return r;
  }

  static Result<Index, std::string> read(std::span<const std::uint8_t> graph_bytes,
                                         std::span<const std::uint8_t> data_bytes) {
    In g{graph_bytes, 0, "graph", {}};
    Index ix;
    g.expect_magic(kGraphMagic);
    const auto mode = g.get<std::uint8_t>();
    const auto m = g.get<std::uint8_t>();
    (void)g.get<double>();  // the level scale follows from M
    const auto layers = g.get<std::uint8_t>();
    const auto ef = g.get<std::uint64_t>();
    const auto points = g.get<std::uint64_t>();
    const auto dim = g.get<std::uint64_t>();
    const std::string distance = g.text(), type = g.text();
    if (!g.ok()) return fail(g.error);
    if (mode != kFullMode) return fail(fmt::format("graph: dump mode {} is not supported", mode));
    if (m < kMinM) return fail(fmt::format("graph: M = {} is below {}", m, kMinM));
    if (layers != kLayers) return fail(fmt::format("graph: {} layers, expected {}", layers, kLayers));
    if (distance != kDistanceName || type != kTypeName)
      return fail(fmt::format("graph: distance `{}` over `{}`, expected `{}` over `{}`", distance, type, kDistanceName,
                              kTypeName));
    // Every point takes at least a record header in the graph and its vector in the data, so
    // neither count can ask for more memory than the files hold.
    if (points > g.left() / 25 || points > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      return fail(fmt::format("graph: {} points do not fit in the file", points));
    if (dim == 0 || dim > (1u << 20) || (points > 0 && dim * 4 > data_bytes.size() / points))
      return fail(fmt::format("data: {} points of dimension {} do not fit in the file", points, dim));
    ix.dim_ = dim;
    ix.m_ = m;
    ix.ef_construction_ = ef;
    const auto n = static_cast<std::size_t>(points);
    ix.ids_.assign(n, 0);
    ix.levels_.assign(n, 0);
    ix.links0_.assign(n * (2u * m + 1), 0);
    ix.upper_.assign(n, {});
    std::vector<std::uint8_t> seen(n, 0);
    std::vector<std::uint32_t> order;  // ranks in record order
    order.reserve(n);
    // A neighbour is followed by its rank; its identifier and layer must agree with its own
    // record, which may come later. Both sides are summed through one hash and compared.
    auto claim = [](std::uint64_t id, std::uint8_t layer, std::uint32_t rank) {
      return rng::mix_seed(id ^ (static_cast<std::uint64_t>(layer) << 56), rank);
    };
    std::uint64_t claimed = 0;
    for (std::uint32_t layer = 0; layer < kLayers; ++layer) {
      g.expect_magic(kLayerMagic);
      const auto count = g.get<std::uint64_t>();
      if (!g.ok()) return fail(g.error);
      if (count > n - order.size()) return fail(fmt::format("graph: layer {} lists more points than the index", layer));
      for (std::uint64_t i = 0; i < count; ++i) {
        g.expect_magic(kPointMagic);
        const Ref self = get_ref(g);
        if (!g.ok()) return fail(g.error);
        if (self.layer != layer)
          return fail(fmt::format("graph: point {} of layer {} says layer {}", self.id, layer, self.layer));
        if (self.rank < 0 || static_cast<std::uint64_t>(self.rank) >= n || seen[self.rank])
          return fail(fmt::format("graph: point {} has rank {} out of place", self.id, self.rank));
        const auto p = static_cast<std::uint32_t>(self.rank);
        seen[p] = 1;
        ix.ids_[p] = self.id;
        ix.levels_[p] = static_cast<std::uint8_t>(layer);
        ix.upper_[p].assign(static_cast<std::size_t>(layer) * (m + 1u), 0);
        order.push_back(p);
        for (std::uint32_t l = 0; l <= layer; ++l) {
          const auto len = g.get<std::uint64_t>();
          if (!g.ok()) return fail(g.error);
          const std::uint32_t cap = ix.max_links(l);
          if (len > cap)
            return fail(fmt::format("graph: point {} has {} links at layer {}, at most {}", self.id, len, l, cap));
          std::uint32_t* list = ix.links(p, l);
          list[0] = static_cast<std::uint32_t>(len);
          for (std::uint64_t j = 0; j < len; ++j) {
            const Ref r = get_ref(g);
            (void)g.get<float>();  // recomputed from the vectors
            if (!g.ok()) return fail(g.error);
            if (r.rank < 0 || static_cast<std::uint64_t>(r.rank) >= n)
              return fail(fmt::format("graph: point {} links to rank {} outside the index", self.id, r.rank));
            list[1 + j] = static_cast<std::uint32_t>(r.rank);
            claimed += claim(r.id, r.layer, list[1 + j]);
          }
        }
      }
    }
    const Ref entry = get_ref(g);
    if (!g.ok()) return fail(g.error);
    if (order.size() != n) return fail(fmt::format("graph: layers hold {} of {} points", order.size(), n));
    if (g.left() != 0) return fail(fmt::format("graph: {} bytes after the entry point", g.left()));

    std::uint64_t actual = 0;
    for (std::uint32_t p = 0; p < n; ++p)
      for (std::uint32_t l = 0; l <= ix.levels_[p]; ++l) {
        const std::uint32_t* list = ix.links(p, l);
        for (std::uint32_t j = 0; j < list[0]; ++j) {
          const std::uint32_t q = list[1 + j];
          // A link to a point below this layer would send a search past that point's lists.
          if (ix.levels_[q] < l)
            return fail(fmt::format("graph: point {} links at layer {} to point {} of layer {}", ix.ids_[p], l,
                                    ix.ids_[q], ix.levels_[q]));
          actual += claim(ix.ids_[q], ix.levels_[q], q);
        }
      }
    if (actual != claimed) return fail("graph: a link names another point than its rank holds");
    if (n == 0) {
      if (entry.rank != -1) return fail("graph: an empty index names an entry point");
    } else {
      const std::uint8_t top = *std::max_element(ix.levels_.begin(), ix.levels_.end());
      if (entry.rank < 0 || static_cast<std::uint64_t>(entry.rank) >= n || ix.ids_[entry.rank] != entry.id ||
          ix.levels_[entry.rank] != top || entry.layer != top)
        return fail("graph: the entry point is not a top-layer point");
      ix.entry_ = entry.rank;
      ix.max_level_ = top;
    }

    In d{data_bytes, 0, "data", {}};
    d.expect_magic(kDataMagic);
    if (d.get<std::uint64_t>() != dim && d.ok()) return fail("data: its dimension differs from the graph's");
    ix.vectors_.resize(n * dim);
    for (std::uint32_t p : order) {
      d.expect_magic(kDataMagic);
      const auto id = d.get<std::uint64_t>();
      const auto len = d.get<std::uint64_t>();
      if (!d.ok()) return fail(d.error);
      if (id != ix.ids_[p] || len != 4 * dim)
        return fail(fmt::format("data: the record of point {} does not match the graph", ix.ids_[p]));
      for (std::size_t j = 0; j < dim; ++j) {
        const float x = d.get<float>();
        if (!std::isfinite(x) && d.ok()) return fail(fmt::format("data: point {} holds a non-finite value", id));
        ix.vectors_[static_cast<std::size_t>(p) * dim + j] = x;
      }
    }
    if (!d.ok()) return fail(d.error);
    if (d.left() != 0) return fail(fmt::format("data: {} bytes after the last vector", d.left()));
    ix.finish_derived();
    return ix;
  }

  static Result<void, std::string> write_file(const std::filesystem::path& target, const Index& ix,
                                              void (*fill)(const Index&, Out&)) {
    auto file = fs::AtomicFile::create(target);
    if (!file) return fail(fmt::format("{}: {}", target.string(), file.error().text()));
    Out o;
    o.fd = file->fd();
    fill(ix, o);
    o.flush();
    if (!o.error.empty()) return fail(fmt::format("{}: {}", target.string(), o.error));
    if (auto ok = file->commit(); !ok) return fail(fmt::format("{}: {}", target.string(), ok.error().text()));
    return {};
  }
};

std::string Index::graph_bytes() const {
  Dump::Out o;
  Dump::graph(*this, o);
  return std::move(o.buf);
}

std::string Index::data_bytes() const {
  Dump::Out o;
  Dump::data(*this, o);
  return std::move(o.buf);
}

Result<Index, std::string> Index::from_bytes(std::span<const std::uint8_t> graph, std::span<const std::uint8_t> data) {
  return Dump::read(graph, data);
}

Result<void, std::string> Index::write_dump(const std::filesystem::path& dir, std::string_view base) const {
  if (metric_ != Metric::Cosine) return fail(std::string("only cosine indexes are stored"));
  if (points() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    return fail(fmt::format("{} points do not fit the dump's ranks", points()));
  if (auto ok = Dump::write_file(dir / fmt::format("{}.hnsw.data", base), *this, &Dump::data); !ok) return ok;
  return Dump::write_file(dir / fmt::format("{}.hnsw.graph", base), *this, &Dump::graph);
}

Result<Index, std::string> Index::read_dump(const std::filesystem::path& dir, std::string_view base) {
  auto graph = fs::read_whole_bytes(dir / fmt::format("{}.hnsw.graph", base));
  if (!graph) return fail(fmt::format("{}.hnsw.graph: {}", base, graph.error().text()));
  auto data = fs::read_whole_bytes(dir / fmt::format("{}.hnsw.data", base));
  if (!data) return fail(fmt::format("{}.hnsw.data: {}", base, data.error().text()));
  return Dump::read(*graph, *data);
}

}  // namespace zorva::analysis::hnsw
