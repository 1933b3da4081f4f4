/*
 * Two separate pipelines end here as table rows. rising_rows walks the slices in order, scores
 * each one's in-counts with in_degree_z and ranks the step from the slice before with top_rises.
 * rate_series bins start times into a histogram, pelt cuts that series into segments, and
 * change_point_rows turns the cuts back into times, which needs the same origin and bucket width
 * the histogram used.
 */
#include "temporal/change.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "zorva/base/determinism.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::temporal {

// `counts` must hold n entries. Counts {0, 0, 3} have mean 1 and sd 1.414, giving z of -0.707,
// -0.707 and 1.414. When every count is equal, the 1e-12 floor turns 0 / 0 into 0.
std::vector<double> in_degree_z(std::uint32_t n, std::span<const std::uint32_t> counts) {
  if (n == 0) return {};
  double sum = 0;
  for (std::uint32_t c : counts) sum += c;
  const double mean = sum / n;
  double sq = 0;
  for (std::uint32_t c : counts) sq += (c - mean) * (c - mean);
  const double sd = std::max(std::sqrt(sq / n), 1e-12);
  std::vector<double> z(n);
  for (std::uint32_t i = 0; i < n; ++i) z[i] = (counts[i] - mean) / sd;
  return z;
}

std::vector<std::pair<std::uint32_t, double>> top_rises(std::span<const double> before, std::span<const double> after,
                                                        std::span<const std::uint32_t> place, std::size_t top) {
  const std::size_t n = after.size();
  std::vector<double> dz(n);
  for (std::size_t i = 0; i < n; ++i) dz[i] = after[i] - before[i];
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  // Ties are broken by place, so the first `top` of a partial sort are those of a stable sort
  // in ID order, whatever order the file named the nodes in.
  const std::size_t k = std::min(top, n);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) { return determinism::ranks_before(dz[a], place[a], dz[b], place[b]); });
  std::vector<std::pair<std::uint32_t, double>> out;
  for (std::size_t i = 0; i < k; ++i) out.emplace_back(order[i], dz[order[i]]);
  return out;
}

std::vector<std::vector<json::Value>> rising_rows(const Dataset& d, const Slicing& s) {
  std::vector<std::vector<json::Value>> rows;
  if (s.count() < 2) return rows;
  const auto n = static_cast<std::uint32_t>(d.node_count());
  const std::vector<std::uint32_t> place = store::dataset::id_ranks(d);
  std::vector<double> before = in_degree_z(n, in_counts(n, edge_endpoints(d, s.edges[0]), d.directed()));
  for (std::uint64_t k = 1; k < s.count(); ++k) {
    std::vector<double> after = in_degree_z(n, in_counts(n, edge_endpoints(d, s.edges[k]), d.directed()));
    // Nodes are taken by rank, not by sign, so a slice in which few nodes gain also lists nodes
    // whose dz is 0 or negative.
    for (const auto& [node, dz] : top_rises(before, after, place))
      rows.push_back({json::Value(k), json::Value(store::ids::node_id_text(d, node)), result::number_cell(dz)});
    before = std::move(after);
  }
  return rows;
}

RateSeries rate_series(std::span<const EdgeInterval> times, std::int64_t origin, std::int64_t last) {
  RateSeries r;
  // The division rounds down, so the last bucket is wider than the rest: a span of 1999 gives
  // width 9, and offset 1999 would land in bucket 222 but is clamped to 199. A span under 200 gets
  // width 1, which also keeps the division below defined.
  r.bucket_width = std::max<std::uint64_t>(1, span_between(origin, last) / kRateBuckets);
  r.counts.assign(kRateBuckets, 0.0);
  for (const EdgeInterval& iv : times)
    if (iv.timed()) r.counts[std::min<std::uint64_t>(kRateBuckets - 1, span_between(origin, iv.start) / r.bucket_width)] += 1;
  return r;
}

std::vector<std::uint32_t> pelt(std::span<const double> x, double penalty, std::size_t m) {
  const std::size_t len = x.size();
  if (len < 2 * m) return {};
  std::vector<double> s1(len + 1, 0.0), s2(len + 1, 0.0);
  for (std::size_t t = 0; t < len; ++t) {
    s1[t + 1] = s1[t] + x[t];
    s2[t + 1] = s2[t] + x[t] * x[t];
  }
  auto cost = [&](std::size_t a, std::size_t b) {
    const auto l = static_cast<double>(b - a);
    const double mean = (s1[b] - s1[a]) / l;
    // Rounding in the prefix sums can leave this slightly below 0; the floor in the return keeps
    // the logarithm finite.
    const double var = (s2[b] - s2[a]) / l - mean * mean;
    // Counts of a steady stream vary about as much as their mean (Poisson): without that floor a
    // run of three near-equal counts has a variance near 0 and pays for a segment of its own,
    // and a floor of one count keeps runs of empty buckets from doing the same.
    return l * (1.0 + std::log(6.283185307179586 * std::max({var, mean, 1.0})));
  };
  std::vector<double> f(len + 1, std::numeric_limits<double>::infinity());
  std::vector<std::size_t> last(len + 1, 0);
  // Each segment adds one penalty, so starting at minus one cancels the first: a series without a
  // cut costs just cost(0, len).
  f[0] = -penalty;
  std::vector<std::size_t> cand{0};
  for (std::size_t t = m; t <= len; ++t) {
    bool found = false;
    for (std::size_t tau : cand) {
      if (t - tau < m) continue;
      const double v = f[tau] + cost(tau, t) + penalty;
      if (!found || v < f[t]) {
        f[t] = v;
        last[t] = tau;
        found = true;
      }
    }
    if (!found) {
      f[t] = std::numeric_limits<double>::infinity();
      last[t] = 0;
    }
    // A start is dropped once its cost up to t, even without a further penalty, exceeds f[t].
    // Starts closer than m stay because they have not been tried yet.
    std::vector<std::size_t> kept;
    for (std::size_t tau : cand)
      if (t - tau < m || f[t] >= f[tau] + cost(tau, t)) kept.push_back(tau);
    cand = std::move(kept);
    // A segment starting at t needs m values after it, so later positions never become starts.
    if (t + m <= len) cand.push_back(t);
  }
  std::vector<std::uint32_t> points;
  // Walks the segment starts back from the end; 0 is the start of the series, not a change point.
  for (std::size_t tau = last[len]; tau != 0; tau = last[tau]) points.push_back(static_cast<std::uint32_t>(tau));
  std::reverse(points.begin(), points.end());
  return points;
}

std::vector<std::vector<json::Value>> change_point_rows(std::span<const std::uint32_t> points, std::int64_t origin,
                                                        std::uint64_t bucket_width) {
  std::vector<std::vector<json::Value>> rows;
  for (std::uint32_t b : points)
    rows.push_back({json::Value(static_cast<std::uint64_t>(b)), json::Value(utc_text(time_after(origin, b * bucket_width)))});
  return rows;
}

}  // namespace zorva::analysis::temporal
