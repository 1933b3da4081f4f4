#include "zorva/analysis/temporal/temporal.h"

#include <fmt/format.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "zorva/analysis/determinism.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/store/semantics.h"

namespace zorva::analysis::temporal {

std::vector<EdgeInterval> edge_times(const Dataset& d) {
  if (!d.t0 || !d.t0->present()) return std::vector<EdgeInterval>(d.edge_count());
  const std::int64_t* t0 = d.t0->values().data();
  const std::int64_t* t1 = d.t1 && d.t1->present() ? d.t1->values().data() : nullptr;
  return determinism::parallel_map<EdgeInterval>(d.edge_count(), [&](std::size_t e) {
    if (t0[e] == kNoTime) return EdgeInterval{};
    return EdgeInterval{t0[e], t1 ? std::max(t1[e], t0[e]) : t0[e]};
  });
}

std::optional<std::int64_t> parse_duration(std::string_view text) {
  const std::string_view t = utf8::trim_white_space(text);
  const std::size_t cut = t.find_first_not_of("0123456789.");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view number = t.substr(0, cut), unit = t.substr(cut);
  if (std::count(number.begin(), number.end(), '.') > 1 || number.find_first_of("0123456789") == std::string_view::npos)
    return std::nullopt;
  if (unit.size() != 1) return std::nullopt;
  double seconds = 0;
  switch (unit[0]) {
    case 's': seconds = 1; break;
    case 'm': seconds = 60; break;
    case 'h': seconds = 3600; break;
    case 'd': seconds = 86400; break;
    case 'w': seconds = 604800; break;
    default: return std::nullopt;
  }
  // Digits and one point only, so strtod reads the whole number part.
  const double value = std::strtod(std::string(number).c_str(), nullptr);
  const double micros = value * seconds * 1e6;
  // A width past the 64-bit range is refused rather than cut down to it.
  if (!std::isfinite(micros) || micros > 9.223372036854775e18) return std::nullopt;
  return static_cast<std::int64_t>(micros);
}

std::string utc_text(std::int64_t micros) {
  const auto [date, hour, minute, second] = time::civil_from_micros(micros);
  const std::string year =
      date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, date.month, date.day, hour, minute, second);
}

DatasetResult<Slicing> assign_slices(const view::GraphView& view, std::span<const EdgeInterval> times,
                                     std::int64_t width) {
  Slicing s;
  s.width = width;
  s.origin = INT64_MAX;
  s.last = INT64_MIN;
  bool any = false;
  for (const EdgeInterval& iv : times)
    if (iv.timed()) {
      any = true;
      s.origin = std::min(s.origin, iv.start);
      s.last = std::max(s.last, iv.end);
    }
  if (!any) return fail(DatasetError::validation("no edge has a time"));
  const auto w = static_cast<std::uint64_t>(width);
  // The origin is above INT64_MIN (that is the missing-time marker), so the span is below
  // 2^64 - 1 and the count fits.
  const std::uint64_t count = span_between(s.origin, s.last) / w + 1;
  if (count > kMaxSlices)
    return fail(DatasetError::validation(fmt::format("{} slices; use a wider `slice` (at most 64)", count)));
  s.edges.resize(count);
  for (std::size_t e = 0; e < times.size(); ++e) {
    const EdgeInterval& iv = times[e];
    if (!iv.timed() || !view::contains_edge(view, static_cast<std::uint32_t>(e))) continue;
    const std::uint64_t first = span_between(s.origin, iv.start) / w;
    const std::uint64_t final = std::min(count - 1, span_between(s.origin, iv.end) / w);
    for (std::uint64_t k = first; k <= final; ++k) s.edges[k].push_back(static_cast<std::uint32_t>(e));
  }
  const auto& time = view.ds().manifest.edge_semantics.time;
  s.approximate = time && time->semantics != store::semantics::TimeSemantics::Event;
  return s;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const Dataset& d,
                                                                    std::span<const std::uint32_t> edges) {
  const std::uint32_t* src = d.src.values().data();
  const std::uint32_t* dst = d.dst.values().data();
  return determinism::parallel_map<std::pair<std::uint32_t, std::uint32_t>>(
      edges.size(), [&](std::size_t i) { return std::pair{src[edges[i]], dst[edges[i]]}; });
}

double gini(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  double sum = 0, weighted = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i];
    weighted += static_cast<double>(i + 1) * x[i];
  }
  if (x.empty() || !(sum > 0)) return 0.0;
  const auto c = static_cast<double>(x.size());
  return 2.0 * weighted / (c * sum) - (c + 1.0) / c;
}

std::vector<std::uint32_t> in_counts(std::uint32_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
  std::vector<std::uint32_t> c(n, 0);
  for (const auto& p : pairs) ++c[p.second];
  return c;
}

}  // namespace zorva::analysis::temporal
