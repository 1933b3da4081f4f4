/*
 * Works out how numbers are spread over a colour or size range. auto_scale picks a scale kind from
 * the spread of the values, quantile_table summarises them as percentiles, class_breaks cuts them
 * into classes, and scale_value places a single value using a kind, a domain and a table. The
 * automatic choice, the percentiles and the quantile breaks read an evenly strided sample, whereas
 * the Jenks breaks read the full input in parallel blocks. Non-finite values are left out of each
 * of these. The remaining functions translate palettes and class settings to and from words.
 */
#include "zorva/render/style/scale.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "zorva/base/determinism.h"
#include "zorva/base/utf8.h"

namespace zorva::render::style {

namespace {

// The stride is a whole number, so a sample can hold nearly twice this many: 1,999,999 values are
// read in full, 2,500,000 with step 2 give 1,250,000.
constexpr std::size_t kSampleTarget = 1'000'000;
// Bounds the Jenks search, whose time grows with the square of the number of non-empty bins.
constexpr std::size_t kJenksBins = 512;

// IEEE total order (-0 before +0) on the values a sample holds.
using determinism::total_less;

// Takes positions 0, k, 2k and so on, with no randomness, so equal input gives an equal sample.
// Non-finite values are dropped after the stride, so the result may be shorter than expected, or
// empty.
std::vector<double> sample(std::span<const double> values) {
  std::size_t k = sample_step(values.size());
  std::vector<double> s;
  s.reserve(values.size() / k + 1);
  for (std::size_t i = 0; i < values.size(); i += k) {
    if (std::isfinite(values[i])) s.push_back(values[i]);
  }
  return s;
}

std::vector<double> sorted_sample(std::span<const double> values) {
  std::vector<double> s = sample(values);
  // The parallel sort is not stable, but the total order leaves no distinguishable values tied, so
  // the result is the same on each run.
  tbb::parallel_sort(s.begin(), s.end(), total_less);
  return s;
}

std::uint32_t class_count(std::uint32_t count) { return std::clamp(count, kMinClasses, kMaxClasses); }

// A value the scale cannot take, such as 0 under Log, becomes NaN; callers test for finiteness and
// skip it.
double forward(ScaleKind kind, double v) {
  switch (kind) {
    case ScaleKind::Log:
      return v > 0 ? std::log(v) : std::numeric_limits<double>::quiet_NaN();
    case ScaleKind::Sqrt:
      return v >= 0 ? std::sqrt(v) : std::numeric_limits<double>::quiet_NaN();
    default:
      return v;
  }
}

// Undoes forward for values that forward can produce, which brings breaks back to the units of the
// data.
double inverse(ScaleKind kind, double v) {
  switch (kind) {
    case ScaleKind::Log:
      return std::exp(v);
    case ScaleKind::Sqrt:
      return v * v;
    default:
      return v;
  }
}

// Gives n - 1 cuts evenly spaced on the transformed axis. Log over 1..1000 with n = 3 cuts near 10
// and 100; Sqrt over 0..100 with n = 2 cuts at 25. A bound the scale cannot take gives no breaks.
std::vector<double> equal_interval_breaks(ScaleKind kind, std::array<double, 2> domain, std::uint32_t n) {
  double lo = forward(kind, domain[0]), hi = forward(kind, domain[1]);
  std::vector<double> out;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return out;
  for (std::uint32_t i = 1; i < n; ++i) out.push_back(inverse(kind, lo + i * (hi - lo) / n));
  return out;
}

// Equal counts; a run of equal values is never split, each cut goes to the nearer end of
// the run (ties to the lower end).
std::vector<double> quantile_breaks(std::span<const double> values, std::uint32_t n) {
  std::vector<double> v = sorted_sample(values);
  std::size_t m = v.size(), start = 0;
  std::vector<double> out;
  for (std::uint32_t j = 0; j + 1 < n; ++j) {
    // Shares the values still unassigned among the classes still open, so a long run taken early
    // is evened out later. For 1 1 1 1 2 3 and n = 3, g = 2 falls in the run of ones, the cut
    // moves to index 4 (break 2), then g = 5 gives break 3.
    std::size_t g = start + (m - start) / (n - j);
    // Reached only for an empty sample: otherwise start < m and n - j is at least 2, which keeps g
    // below m.
    if (g >= m) break;
    double t = v[g];
    auto b = v.begin();
    std::size_t lo_run = static_cast<std::size_t>(std::lower_bound(b + start, b + g, t, total_less) - b);
    std::size_t hi_run = static_cast<std::size_t>(std::upper_bound(b + g, v.end(), t, total_less) - b);
    std::size_t cut = lo_run;
    // A cut at start would leave an empty class, so it moves to the run's upper end. A nearer
    // upper end is also taken, unless it is the end of the data and would leave nothing for the
    // next class.
    if (lo_run <= start || (g - lo_run > hi_run - g && hi_run != m)) cut = hi_run;
    // The run reaches the end of the data, so fewer than n classes come out.
    if (cut == m) break;
    // A break is the first value of the class above it.
    out.push_back(v[cut]);
    start = cut;
  }
  return out;
}

// These three sums are enough for the squared deviations of a group, sq - sum * sum / count: the
// values 1, 2, 3 give 14 - 36 / 3 = 2.
struct Bin {
  double count = 0, sum = 0, sq = 0;
};

// Histogram of transformed values over fixed blocks added in block order, so the sums do
// not depend on the number of threads.
std::vector<Bin> jenks_histogram(std::span<const double> values, ScaleKind kind, double lo, double width) {
  constexpr std::size_t kBlock = 1 << 16;
  std::size_t blocks = (values.size() + kBlock - 1) / kBlock;
  std::vector<std::vector<Bin>> partial(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::vector<Bin> h(kJenksBins);
    std::size_t end = std::min(values.size(), (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      double y = forward(kind, values[i]);
      if (!std::isfinite(y)) continue;
      double f = std::floor((y - lo) / width);
      // The largest value gives f = 512, one past the end, and belongs in the last bin. Values at
      // or below 0 are caught before the cast, because converting a negative double to an unsigned
      // type is undefined.
      std::size_t bin = f <= 0 ? 0 : std::min(static_cast<std::size_t>(f), kJenksBins - 1);
      h[bin].count += 1;
      h[bin].sum += y;
      h[bin].sq += y * y;
    }
    // Each task writes only its own slot, so no lock is needed.
    partial[b] = std::move(h);
  });
  std::vector<Bin> total(kJenksBins);
  for (const auto& h : partial) {
    for (std::size_t i = 0; i < kJenksBins; ++i) {
      total[i].count += h[i].count;
      total[i].sum += h[i].sum;
      total[i].sq += h[i].sq;
    }
  }
  return total;
}

// Fisher's exact optimisation of the within-class squared deviations over the non-empty bins.
std::vector<double> jenks_breaks(std::span<const double> values, ScaleKind kind, std::uint32_t n) {
  std::vector<double> out;
  // Bounds of the transformed values, per fixed block on the pool (min and max do not
  // depend on the order they are taken in).
  constexpr std::size_t kBlock = 1 << 16;
  const std::size_t blocks = (values.size() + kBlock - 1) / kBlock;
  std::vector<std::pair<double, double>> bounds(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    // A block without usable values keeps these infinities, which change nothing when the bounds
    // are merged.
    double l = std::numeric_limits<double>::infinity(), h = -l;
    const std::size_t end = std::min(values.size(), (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
      double y = forward(kind, values[i]);
      if (!std::isfinite(y)) continue;
      l = std::min(l, y);
      h = std::max(h, y);
    }
    bounds[b] = {l, h};
  });
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [l, h] : bounds) {
    lo = std::min(lo, l);
    hi = std::max(hi, h);
  }
  // Holds when no value is usable or they are all equal. Stopping here also keeps the bin width
  // from being zero.
  if (!(hi > lo)) return out;
  double width = (hi - lo) / static_cast<double>(kJenksBins);
  std::vector<Bin> hist = jenks_histogram(values, kind, lo, width);

  // Kept bins 1..w with prefix sums at index 0..w.
  std::vector<double> edge{0}, C{0}, S{0}, Q{0};
  for (std::size_t b = 0; b < kJenksBins; ++b) {
    // Dropping empty bins means that any range of kept bins has a positive count, which cost
    // divides by.
    if (hist[b].count == 0) continue;
    edge.push_back(lo + width * static_cast<double>(b + 1));
    C.push_back(C.back() + hist[b].count);
    S.push_back(S.back() + hist[b].sum);
    Q.push_back(Q.back() + hist[b].sq);
  }
  std::size_t w = edge.size() - 1;
  // Each class needs at least one bin, so there cannot be more classes than kept bins.
  std::size_t k = std::min<std::size_t>(n, w);
  if (w < 2) return out;
  // The prefix sums give the squared deviation of any range of bins in constant time, measured on
  // the transformed values.
  auto cost = [&](std::size_t a, std::size_t b) {  // bins a..b, 1-based
    double s = S[b] - S[a - 1];
    return (Q[b] - Q[a - 1]) - s * s / (C[b] - C[a - 1]);
  };
  // best[j][i] is the least cost of putting bins 1..i into j + 1 classes, and split[j][i] is the
  // last bin before the final class. Row j reads only row j - 1, so rows are filled in order.
  std::vector<std::vector<double>> best(k, std::vector<double>(w + 1, 0.0));
  std::vector<std::vector<std::size_t>> split(k, std::vector<std::size_t>(w + 1, 0));
  for (std::size_t i = 1; i <= w; ++i) best[0][i] = cost(1, i);
  for (std::size_t j = 1; j < k; ++j) {
    for (std::size_t i = j + 1; i <= w; ++i) {
      double m = std::numeric_limits<double>::infinity();
      std::size_t at = j;
      for (std::size_t s = j; s < i; ++s) {
        double c = best[j - 1][s] + cost(s + 1, i);
        // The strict comparison keeps the lowest split when costs tie, so the result is
        // repeatable.
        if (c < m) {
          m = c;
          at = s;
        }
      }
      best[j][i] = m;
      split[j][i] = at;
    }
  }
  std::size_t i = w;
  // Walks back from the last bin, one class at a time, so breaks appear highest first and are
  // reversed below. Each break is the upper edge of the lower class's last bin, not a data value.
  for (std::size_t j = k - 1; j >= 1; --j) {
    std::size_t s = split[j][i];
    out.push_back(inverse(kind, edge[s]));
    i = s;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::size_t sample_step(std::size_t n) { return std::max<std::size_t>(1, n / kSampleTarget); }

// Compares the top of the sample with the median of its positive values. With a median of 10, a
// 99th percentile of 350 gives Log (35 > 30); a percentile of 100 and a maximum of 250 give Sqrt
// (25 > 20).
ScaleKind auto_scale(std::span<const double> values) {
  // Three order statistics of the sample, selected rather than sorted.
  std::vector<double> s = sample(values);
  // The size test must come first: min_element of an empty sample is the end iterator and must not
  // be read.
  if (s.size() <= 2 || *std::min_element(s.begin(), s.end()) < 0) return ScaleKind::Linear;
  const std::size_t len = s.size();
  // Rounds down to a position in the sample: 101 values give index 99.
  const auto p99_at = static_cast<std::ptrdiff_t>(std::floor(static_cast<double>(len - 1) * 0.99));
  const double max = *std::max_element(s.begin(), s.end());
  std::nth_element(s.begin(), s.begin() + p99_at, s.end());
  const double p99 = s[static_cast<std::size_t>(p99_at)];
  // Zeros go to the front so that the median covers positive values only and cannot be a zero
  // divisor. This reorders s, so p99 had to be copied out before.
  auto first_pos = std::partition(s.begin(), s.end(), [](double v) { return !(v > 0); });
  const auto npos = static_cast<std::size_t>(s.end() - first_pos);
  if (npos <= 2) return ScaleKind::Linear;
  // For an even count this is the upper of the two middle values.
  auto mid = first_pos + static_cast<std::ptrdiff_t>(npos / 2);
  std::nth_element(first_pos, mid, s.end());
  const double median = *mid;
  if (p99 / median > 30 || max / median > 1000) return ScaleKind::Log;
  if (max / median > 20) return ScaleKind::Sqrt;
  return ScaleKind::Linear;
}

QuantileTable quantile_table(std::span<const double> values) {
  QuantileTable t;
  t.sampled = sample_step(values.size()) >= 2;
  std::vector<double> s = sorted_sample(values);
  if (s.empty()) {
    // Two points keep the table long enough for the rank lookup in scale_value.
    t.points = {0.0, 1.0};
    return t;
  }
  t.points.resize(101);
  // The index rounds down, so samples of fewer than 101 values repeat points: with 11 values,
  // percentiles 50 to 59 all read index 5. The ends are the sample's minimum and maximum.
  for (std::size_t p = 0; p <= 100; ++p) t.points[p] = s[p * (s.size() - 1) / 100];
  return t;
}

// EqualInterval uses only the domain, Quantile only the values, and Jenks the values and the scale
// kind. Custom takes its own breaks and ignores the count. Callers must accept fewer than n - 1
// breaks.
std::vector<double> class_breaks(std::span<const double> values, ScaleKind kind, std::array<double, 2> domain,
                                 const Classes& classes) {
  std::uint32_t n = class_count(classes.count);
  std::vector<double> out;
  switch (classes.method) {
    case ClassMethod::EqualInterval:
      out = equal_interval_breaks(kind, domain, n);
      break;
    case ClassMethod::Quantile:
      out = quantile_breaks(values, n);
      break;
    case ClassMethod::Jenks:
      out = jenks_breaks(values, kind, n);
      break;
    case ClassMethod::Custom:
      for (double b : classes.breaks) {
        if (std::isfinite(b)) out.push_back(b);
      }
      break;
  }
  // Custom breaks may come in any order, and unique removes only neighbouring duplicates, so
  // sorting comes first.
  std::sort(out.begin(), out.end(), total_less);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The comparison is exact against lower-case words, so text with capitals finds nothing.
std::optional<Palette> palette_by_name(std::string_view text) {
  for (const auto& item : json::Codec<Palette>::desc.items) {
    if (palette_word(item.value) == text) return item.value;
  }
  return std::nullopt;
}

std::string palette_word(Palette p) {
  return utf8::ascii_lower(json::text_of(p));
}

std::optional<ClassMethod> class_method_by_name(std::string_view text) { return json::value_of<ClassMethod>(text); }

// An unknown method gives nothing, while a count out of range is clamped. The breaks are stored as
// given; class_breaks filters and sorts them when they are used.
std::optional<Classes> classes_from_words(std::string_view method, std::uint32_t count, std::vector<double> breaks) {
  auto m = class_method_by_name(method);
  if (!m) return std::nullopt;
  return Classes{*m, class_count(count), std::move(breaks)};
}

ClassesWords classes_to_words(const Classes& c) {
  ClassesWords w;
  w.method = std::string(json::text_of(c.method));
  w.count = c.count;
  // Breaks held under another method are not written, so they do not survive a trip through words.
  if (c.method == ClassMethod::Custom) w.breaks = c.breaks;
  return w;
}

}  // namespace zorva::render::style

namespace zorva::render::scene {

std::optional<float> scale_value(double x, style::ScaleKind kind, std::array<double, 2> domain,
                                 std::span<const double> table) {
  using style::ScaleKind;
  if (!std::isfinite(x)) return std::nullopt;
  // Comes before the domain check, so zero and negative values take the lowest position even if
  // the domain is unusable.
  if (kind == ScaleKind::Log && x <= 0) return 0.0f;
  // A quantile scale with fewer than two points falls through to the linear mapping over the
  // domain.
  if (kind == ScaleKind::Quantile && table.size() >= 2) {
    // Counts the points below x, so the first of several equal points decides. With 101 points, an
    // x equal to point 50 and above point 49 gives 0.5.
    auto rank = static_cast<std::size_t>(std::lower_bound(table.begin(), table.end(), x) - table.begin());
    return static_cast<float>(rank) / static_cast<float>(table.size() - 1);
  }
  double lo = domain[0], hi = domain[1];
  if (kind == ScaleKind::Log) {
    if (lo <= 0 || hi <= 0) return std::nullopt;
    lo = std::log(lo);
    hi = std::log(hi);
    x = std::log(x);
  } else if (kind == ScaleKind::Sqrt) {
    if (lo < 0 || x < 0 || hi < 0) return std::nullopt;
    lo = std::sqrt(lo);
    hi = std::sqrt(hi);
    x = std::sqrt(x);
  }
  // A domain without width puts values in the middle instead of dividing by zero.
  if (std::abs(hi - lo) < 1e-300) return 0.5f;
  // Log over 1..1000 puts 10 at 1/3. A reversed domain works too: with 10..0, the value 2 gives
  // 0.8.
  return static_cast<float>(std::clamp((x - lo) / (hi - lo), 0.0, 1.0));
}

}  // namespace zorva::render::scene
