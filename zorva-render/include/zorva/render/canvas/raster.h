#pragma once
// The host's rasteriser: what software adapters fill the GPU programs' accumulation
// targets with instead of their passes (the canvas's edge and group densities, the offline
// renderer's edges, node light and discs). A software driver sets up and bins every
// primitive of a draw on one thread; here each program's twin builds its primitives on
// every core, sorts them into the bins of the target, and fills the bins side by side,
// every texel summing its fragments in drawing order in single precision, rounded to half
// precision once at the end. The twins keep their programs' rules (which pixel centres a
// quad, piece or square holds, their varyings and fragments); what they share is here: the
// target, the bins and the order in which they are filled, the sums, the rounding of pixel
// positions, and the lanes the fills compute in.
#include <emmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "zorva/base/bin_order.h"

namespace zorva::gpu {
struct GpuContext;
}

namespace zorva::render::raster {

// Whether the accumulation targets are filled here: the adapter is software, where the
// CPU path is the fast one.
bool on_host(const gpu::GpuContext& ctx);

// What a software driver holds for each point or triangle it is given until the work it
// was given with is drawn: its set-up record and the entries in the bins it reaches (at
// most about 180 bytes measured, with one rasteriser thread, where the most waits).
inline constexpr std::uint64_t kDriverPrimitiveBytes = 256;

// Pixels [x0, x1) x [y0, y1) of a target, from its top-left corner.
struct Part {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Part&, const Part&) = default;
};

// Where the texels go: width × height RGBA half floats, rows from the top, each row
// `row_halves` half floats after the previous one (at least 4 × width). A fill writes only
// the texels of `part` (the whole target when unset), each as the whole target's fill
// would, and leaves the others as they were.
struct Target {
  std::uint32_t width = 0, height = 0;
  std::size_t row_halves = 0;
  std::span<std::uint16_t> halves;
  std::optional<Part> part;
  // `part` within the target, or the whole target.
  Part written() const;
};

// Bytes per row of a target's upload: four half floats a texel (or, `full`, four single
// floats), rows 256-byte aligned as the GPU's buffer-to-texture copies want them.
std::uint64_t upload_pitch(std::uint32_t width, bool full = false);

// floor and ceil without a library call or a branch (the build targets plain x86-64): the
// truncation, less (or plus) one where it overshot. The truncation is never -0, so adding
// a zero leaves it as it is.
inline double floor_fast(double x) {
  const __m128d t = _mm_set_sd(static_cast<double>(_mm_cvttsd_si64(_mm_set_sd(x))));
  return _mm_cvtsd_f64(_mm_sub_sd(t, _mm_and_pd(_mm_cmpgt_sd(t, _mm_set_sd(x)), _mm_set_sd(1.0))));
}
inline double ceil_fast(double x) {
  const __m128d t = _mm_set_sd(static_cast<double>(_mm_cvttsd_si64(_mm_set_sd(x))));
  return _mm_cvtsd_f64(_mm_add_sd(t, _mm_and_pd(_mm_cmplt_sd(t, _mm_set_sd(x)), _mm_set_sd(1.0))));
}

// Vertices snap to 1/256 pixel, as the GPU rasteriser's fixed point does: to the nearest
// step (std::nearbyint is a library call on the baseline instruction set). The edge
// functions of snapped vertices are exact in double precision for targets of up to 2^15
// pixels a side.
inline constexpr double kSnap = 256.0;
inline double snap(float v) {
  return static_cast<double>(_mm_cvtsd_si64(_mm_set_sd(static_cast<double>(v) * kSnap))) / kSnap;
}

// Lanes of four and eight floats, int32s, doubles and int64s. The fills are built for AVX2
// machines too, where the compiler keeps an eight-lane value in one register (in pairs or
// lanes in the default build, with the same bits); they are passed by reference only, as
// by value they would change the calling convention between the builds.
using F4 = float __attribute__((vector_size(16)));
using F8 = float __attribute__((vector_size(32)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using I8 = std::int32_t __attribute__((vector_size(32)));
using D2 = double __attribute__((vector_size(16)));
using D4 = double __attribute__((vector_size(32)));
using L4 = std::int64_t __attribute__((vector_size(32)));

// a where m is set, else b.
[[gnu::always_inline]] inline void pick(const L4& m, const D4& a, const D4& b, D4& out) {
  out = reinterpret_cast<D4>((m & reinterpret_cast<L4>(a)) | (~m & reinterpret_cast<L4>(b)));
}
[[gnu::always_inline]] inline void pick(const I8& m, const F8& a, const F8& b, F8& out) {
  out = reinterpret_cast<F8>((m & reinterpret_cast<I8>(a)) | (~m & reinterpret_cast<I8>(b)));
}

// Square roots of eight lanes, correctly rounded in both builds.
[[gnu::always_inline]] inline void sqrt8(const F8& v, F8& out) {
  const F4 lo = _mm_sqrt_ps(__builtin_shufflevector(v, v, 0, 1, 2, 3));
  const F4 hi = _mm_sqrt_ps(__builtin_shufflevector(v, v, 4, 5, 6, 7));
  out = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

// Asks for every cache line of a record.
template <class T>
void prefetch(const T& record) {
  const char* p = reinterpret_cast<const char*>(&record);
  for (std::size_t at = 0; at < sizeof(T); at += 64) _mm_prefetch(p + at, _MM_HINT_T0);
  _mm_prefetch(p + sizeof(T) - 1, _MM_HINT_T0);
}

// A target cut into bins of bin_w × bin_h texels, row by row from the top-left one, and
// the primitives that reach each bin in drawing order. The bins are filled side by side on
// every core; a texel lies in one bin, so it sums its fragments in drawing order whatever
// the number of threads. Kept from frame to frame.
class Bins {
 public:
  void cover(std::uint32_t width, std::uint32_t height, std::uint32_t bin_w, std::uint32_t bin_h);
  std::size_t size() const { return std::size_t{rows_} * columns_; }
  std::uint32_t rows() const { return rows_; }
  std::uint32_t columns() const { return columns_; }
  // The bin's texels: those of the last row and column of bins end with the target.
  Part rect(std::size_t bin) const;

  // Sorts primitives 0 to n - 1 into the bins: `bins_of(i, to)` calls `to(bin)` for each
  // bin primitive i may reach (with the same bins every time it is asked).
  template <class BinsOf>
  void sort(std::size_t n, BinsOf&& bins_of) {
    start_ = determinism::order_in_bins(n, size(), chunks(n), bins_of, counts_, items_);
  }
  // The most sort holds for n primitives reaching `entries` bins in all, among `bins` bins:
  // the entries, each chunk's counts and places, and where each bin starts (twice while
  // it is replaced).
  static std::uint64_t sort_bytes(std::uint64_t n, std::uint64_t bins, std::uint64_t entries) {
    return entries * 4 + chunks(n) * bins * (4 + 8) + 3 * (bins + 1) * 8;
  }
  // What the bins hold now.
  std::uint64_t held_bytes() const {
    return items_.capacity() * 4 + counts_.capacity() * 4 + start_.capacity() * 8 + order_.capacity() * 4;
  }
  // Calls `to(bin)` for each bin holding texels of columns [x0, x1) and rows [y0, y1),
  // which lie within the target.
  template <class To>
  void of_rect(std::int32_t x0, std::int32_t x1, std::int32_t y0, std::int32_t y1, To&& to) const {
    if (x0 >= x1 || y0 >= y1) return;
    const auto bw = static_cast<std::int32_t>(bin_w_), bh = static_cast<std::int32_t>(bin_h_);
    for (std::int32_t r = y0 / bh; r <= (y1 - 1) / bh; ++r)
      for (std::int32_t c = x0 / bw; c <= (x1 - 1) / bw; ++c)
        to(static_cast<std::size_t>(r) * columns_ + static_cast<std::size_t>(c));
  }
  // Whether no primitive reaches any bin.
  bool empty() const { return items_.empty(); }

  // How the bins are handed to the threads. A bin's cost follows its primitives: a target
  // cut into a few bands, where those of a picture's dense middle cost many times those of
  // its edge, fills the busiest first, each to the next free thread, so that no thread takes
  // a long band when the others are done; one cut into many small bins hands neighbouring
  // bins to a thread together, which then reads neighbouring texels and primitives, and
  // the threads steal what is left.
  enum class Order : std::uint8_t { busiest_first, neighbours };
  // Calls `fill(bin)` once for every bin, on every core.
  template <class Fill>
  void fill(Order order, Fill&& fill) {
    const std::size_t n = size();
    if (order == Order::neighbours) {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const auto& r) {
        for (std::size_t b = r.begin(); b < r.end(); ++b) fill(b);
      });
      return;
    }
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return start_[a + 1] - start_[a] > start_[b + 1] - start_[b];
    });
    std::atomic<std::size_t> next{0};
    const int workers = static_cast<int>(std::min<std::size_t>(n, tbb::this_task_arena::max_concurrency()));
    tbb::parallel_for(0, workers, [&](int) {
      for (std::size_t k = next++; k < n; k = next++) fill(std::size_t{order_[k]});
    }, tbb::simple_partitioner());
  }
  // Calls `draw(i)` for the bin's primitives in drawing order, and `fetch(j)` for the one
  // eight further: a bin's primitives lie scattered over arrays larger than the caches.
  template <class Fetch, class Draw>
  void each(std::size_t bin, Fetch&& fetch, Draw&& draw) const {
    constexpr std::uint64_t kAhead = 8;
    const std::uint64_t end = start_[bin + 1];
    for (std::uint64_t k = start_[bin]; k < end; ++k) {
      if (k + kAhead < end) fetch(items_[k + kAhead]);
      draw(items_[k]);
    }
  }

 private:
  std::uint32_t bin_w_ = 1, bin_h_ = 1, rows_ = 0, columns_ = 0;
  std::uint32_t width_ = 0, height_ = 0;
  static std::uint64_t chunks(std::uint64_t n) { return std::clamp<std::uint64_t>(n / 16384, 1, 256); }

  std::vector<std::uint64_t> start_;  // per bin, then the total
  std::vector<std::uint32_t> items_, counts_;
  std::vector<std::uint32_t> order_;  // the bins, busiest first
};

// A width × height RGBA single-precision image of sums, rows from the top: four floats a
// texel, or one plane a channel (a row of eight texels' channel then changes in one step).
// Kept from tile to tile, so a tile reuses the pages the last one touched.
class Image {
 public:
  enum class Layout : std::uint8_t { texels, planes };
  explicit Image(Layout layout) : layout_(layout) {}

  // Every texel zero, at width × height: made now, or (`make` false) when first asked for.
  void clear(std::uint32_t width, std::uint32_t height, bool make = true);
  // The values to add to, made zero where the image has none yet.
  float* data();
  // Marks the image drawn into since the last clear; an image not drawn into is all zero,
  // and its clear costs nothing.
  void drew() { drawn_ = true; }
  bool drawn() const { return drawn_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Every value, in the image's layout; none before the image is made.
  std::span<const float> values() const { return values_; }
  // The texels as half floats (nothing when the image is not made).
  void to_halves(const Target& out) const;
  // The texels as single floats: RGBA, rows from the top, `row_floats` floats apart (at
  // least 4 × width); nothing when the image is not made.
  void to_floats(std::span<float> out, std::size_t row_floats) const;

 private:
  Layout layout_;
  std::uint32_t width_ = 0, height_ = 0;
  bool drawn_ = false;
  std::vector<float> values_;
};

}  // namespace zorva::render::raster
