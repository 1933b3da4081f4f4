/*
 * Computes the mean silhouette of a drawing's groups over a node sample: how much nearer a node
 * lies to its own group than to the nearest other one. Group codes are first turned into dense
 * numbers, then each sampled node is measured against all others in the sample, so the work grows
 * with the square of the sample size. Nodes alone in their group are left out of the mean. The
 * single-node query uses the same helpers and has to be given the same ascending sample to agree
 * with it.
 */
#include "zorva/layout/quality/silhouette.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::layout::quality {

namespace {

// A code list shorter than the positions is allowed: nodes past its end count as ungrouped.
std::uint32_t code_at(std::span<const std::uint32_t> codes, std::uint64_t i) {
  return i < codes.size() ? codes[i] : kNoGroup;
}

// Dense numbers 0 .. G-1 for the codes of the sample, so a node's per-group sums are an
// array instead of a map.
struct SampleGroups {
  std::vector<std::uint32_t> dense;  // per sample position
  std::vector<std::uint64_t> sizes;  // per dense group
};

// Codes 7, 3, 7 give the distinct list 3, 7, so dense is 1, 0, 1 and sizes is 1, 2. The lookup
// always finds its code, because distinct was built from the same sample.
SampleGroups group_sample(std::span<const std::uint32_t> codes, std::span<const std::uint32_t> sample) {
  std::vector<std::uint32_t> distinct;
  distinct.reserve(sample.size());
  for (std::uint32_t v : sample) distinct.push_back(code_at(codes, v));
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  SampleGroups g;
  g.dense.reserve(sample.size());
  g.sizes.assign(distinct.size(), 0);
  for (std::uint32_t v : sample) {
    const auto d = static_cast<std::uint32_t>(
        std::lower_bound(distinct.begin(), distinct.end(), code_at(codes, v)) - distinct.begin());
    g.dense.push_back(d);
    ++g.sizes[d];
  }
  return g;
}

double distance(const Position& a, const Position& b) {
  const auto dx = static_cast<double>(a[0] - b[0]);
  const auto dy = static_cast<double>(a[1] - b[1]);
  return std::sqrt(dx * dx + dy * dy);
}

// The value of sample position `at`, with the sample's dense groups.
double value_at(std::span<const Position> positions, std::span<const std::uint32_t> sample, const SampleGroups& g,
                std::size_t at) {
  std::vector<double> sum(g.sizes.size(), 0.0);
  std::vector<std::uint64_t> count(g.sizes.size(), 0);
  const Position& p = positions[sample[at]];
  for (std::size_t j = 0; j < sample.size(); ++j) {
    // The node's zero distance to itself would lower its own group's mean.
    if (j == at) continue;
    sum[g.dense[j]] += distance(p, positions[sample[j]]);
    ++count[g.dense[j]];
  }
  const std::uint32_t own = g.dense[at];
  // Callers ensure that the own group has at least two sampled members; otherwise this would be 0
  // / 0.
  const double a = sum[own] / static_cast<double>(count[own]);
  double b = std::numeric_limits<double>::infinity();
  for (std::size_t c = 0; c < sum.size(); ++c) {
    if (c == own || count[c] == 0) continue;
    const double mean = sum[c] / static_cast<double>(count[c]);
    if (!std::isnan(mean) && mean < b) b = mean;
  }
  // With no other group to compare against, b stays infinite and the node is neutral.
  if (!std::isfinite(b)) return 0.0;
  const double m = std::max(a, b);
  // The result lies between -1 and 1: a = 1 and b = 4 give 0.75, swapped they give -0.75. When all
  // distances are zero the quotient is undefined, hence 0.
  return m == 0.0 ? 0.0 : (b - a) / m;
}

}  // namespace

double silhouette(std::span<const Position> positions, std::span<const std::uint32_t> codes,
                  std::uint64_t largest_sample, std::uint64_t seed) {
  const std::vector<std::uint32_t> sample = sample_nodes(
      largest_sample, positions.size(), [&](std::uint32_t v) { return code_at(codes, v) != kNoGroup; }, seed);
  const SampleGroups g = group_sample(codes, sample);
  // Each task writes only its own positions, so no lock is needed, and the serial sum below adds
  // them in a fixed order.
  std::vector<double> values(sample.size(), 0.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sample.size(), 16), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t at = r.begin(); at != r.end(); ++at) {
      if (g.sizes[g.dense[at]] >= 2) values[at] = value_at(positions, sample, g, at);
    }
  });
  double total = 0.0;
  std::uint64_t counted = 0;
  for (std::size_t at = 0; at < sample.size(); ++at) {
    if (g.sizes[g.dense[at]] < 2) continue;
    total += values[at];
    ++counted;
  }
  // The lower bound of 1 makes an empty sample, or one of single-member groups only, come out as
  // 0.
  return total / static_cast<double>(std::max<std::uint64_t>(counted, 1));
}

double silhouette_of(std::span<const Position> positions, std::span<const std::uint32_t> codes,
                     std::span<const std::uint32_t> sample, std::uint32_t i) {
  // The binary search needs an ascending sample, which is what sample_nodes returns. A node
  // outside the sample gets 0, the same as a neutral one.
  const auto it = std::lower_bound(sample.begin(), sample.end(), i);
  if (it == sample.end() || *it != i) return 0.0;
  const SampleGroups g = group_sample(codes, sample);
  const auto at = static_cast<std::size_t>(it - sample.begin());
  if (g.sizes[g.dense[at]] < 2) return 0.0;
  return value_at(positions, sample, g, at);
}

}  // namespace zorva::layout::quality
