/*
 * Computes the geometry of two ways to draw a small subgraph: a hive, with nodes on three axes,
 * and a fabric, with nodes as rows and edges as columns. hive and fabric turn an arrangement
 * result into placements, which hive_point, hive_control and fabric_row_at relate to screen
 * coordinates. Nothing is kept between calls.
 */
#include "zorva/workbench/views/arrange.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zorva/workbench/jobs/results.h"

namespace zorva::workbench::arrange {

// Logarithmic share of the largest weight: 9 against 99 gives ln 10 / ln 100 = 0.5. The small
// floor avoids dividing by zero when the largest weight is 0.
float weight_fraction(std::uint64_t weight, std::uint64_t largest) {
  return std::log1p(static_cast<float>(weight)) / std::max(std::log1p(static_cast<float>(largest)), 0.000001f);
}

std::uint64_t largest_weight(const jobs::ArrangementResult& s) {
  std::uint64_t m = 0;
  for (const auto& e : s.edges) m = std::max(m, e.weight);
  return s.edges.empty() ? 1 : m;
}

Hive hive(const jobs::ArrangementResult& s) {
  const std::size_t n = s.items.size();
  std::vector<std::uint64_t> out(n, 0), in(n, 0);
  for (const auto& e : s.edges) {
    // An edge with an endpoint outside the items is skipped, as it would write past the sums.
    if (e.from >= n || e.to >= n) continue;
    out[e.from] += e.weight;
    in[e.to] += e.weight;
  }
  Hive h{std::vector<std::uint8_t>(n), std::vector<float>(n)};
  std::array<std::vector<std::size_t>, 3> on_axis;
  for (std::size_t v = 0; v < n; ++v) {
    // Every node of an undirected subgraph both sends and receives along each of its edges.
    h.axis[v] = s.directed ? static_cast<std::uint8_t>((in[v] > 0 ? 1 : 0) + (out[v] == 0 ? 1 : 0)) : std::uint8_t{1};
    on_axis[h.axis[v]].push_back(v);
  }
  for (auto& nodes : on_axis) {
    std::stable_sort(nodes.begin(), nodes.end(), [&](std::size_t a, std::size_t b) { return in[a] + out[a] < in[b] + out[b]; });
    // Places run from 0.1 to 1 by rising total weight, so three nodes get 0.1, 0.55 and 1.
    // Counting at least two nodes keeps the divisor from being zero; a lone node sits at 0.1.
    const double last = static_cast<double>(std::max<std::size_t>(nodes.size(), 2) - 1);
    for (std::size_t j = 0; j < nodes.size(); ++j) h.place[nodes[j]] = static_cast<float>(0.1 + 0.9 * static_cast<double>(j) / last);
  }
  return h;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// Axes 0, 1 and 2 point to 90, 210 and 330 degrees; hive_point subtracts the sine, so axis 0
// points up on screen.
double axis_angle(std::uint8_t axis) { return (120.0 * axis + 90.0) * kPi / 180.0; }

}  // namespace

std::array<float, 2> hive_point(std::array<float, 2> c, float radius, std::uint8_t axis, float place) {
  const double a = axis_angle(axis);
  return {c[0] + static_cast<float>(radius * place * std::cos(a)), c[1] - static_cast<float>(radius * place * std::sin(a))};
}

std::array<float, 2> hive_control(std::array<float, 2> c, float radius, const Hive& h, std::size_t source,
                                  std::size_t target) {
  if (h.axis[source] != h.axis[target]) {
    const auto p0 = hive_point(c, radius, h.axis[source], h.place[source]);
    const auto p1 = hive_point(c, radius, h.axis[target], h.place[target]);
    // Between axes, the control point is 0.35 of the summed offsets, nearer the centre than the
    // midpoint's 0.5, so the edge bends inwards.
    return {c[0] + 0.35f * ((p0[0] - c[0]) + (p1[0] - c[0])), c[1] + 0.35f * ((p0[1] - c[1]) + (p1[1] - c[1]))};
  }
  // Both ends lie on one axis, so the control point is turned 0.35 radians off it; otherwise the
  // edge would run along the axis itself.
  const double a = axis_angle(h.axis[source]) + 0.35;
  const double d = radius * (h.place[source] + h.place[target]) / 2.0;
  return {c[0] + static_cast<float>(d * std::cos(a)), c[1] - static_cast<float>(d * std::sin(a))};
}

// Rows go by falling degree, with ties in item order, and columns by an edge's top row, then its
// bottom row, then its index. For edges 0-1 and 1-2, node 1 takes row 0, the edges take columns 0
// and 1, and node 1 spans both. A node without edges has no span.
Fabric fabric(const jobs::ArrangementResult& s) {
  const std::size_t n = s.items.size();
  std::vector<std::uint64_t> degree(n, 0);
  for (const auto& e : s.edges) {
    if (e.from < n) ++degree[e.from];
    if (e.to < n) ++degree[e.to];
  }
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return degree[a] > degree[b]; });
  Fabric f;
  f.row.assign(n, 0);
  for (std::uint32_t r = 0; r < n; ++r) f.row[order[r]] = r;
  struct Key {
    std::uint32_t top, bottom;
    std::size_t edge;
  };
  std::vector<Key> keys;
  for (std::size_t i = 0; i < s.edges.size(); ++i) {
    const auto& e = s.edges[i];
    if (e.from >= n || e.to >= n) continue;
    const std::uint32_t a = f.row[e.from], b = f.row[e.to];
    keys.push_back({std::min(a, b), std::max(a, b), i});
  }
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return std::tie(a.top, a.bottom, a.edge) < std::tie(b.top, b.bottom, b.edge); });
  f.column.assign(s.edges.size(), 0);
  f.span.assign(n, std::nullopt);
  for (std::uint32_t col = 0; col < keys.size(); ++col) {
    const auto& e = s.edges[keys[col].edge];
    f.column[keys[col].edge] = col;
    for (const auto v : {e.from, e.to}) {
      auto& sp = f.span[v];
      sp = sp ? std::pair{std::min(sp->first, col), std::max(sp->second, col)} : std::pair{col, col};
    }
  }
  return f;
}

std::optional<std::size_t> fabric_row_at(float y, float top, float side, std::size_t rows) {
  const float r = std::trunc((y - top - 8.0f) / (side - 16.0f) * static_cast<float>(rows));
  // The negated test also rejects NaN. With top 0, side 116 and 10 rows, y = 33 gives 25 / 100 *
  // 10 = 2.5, which is row 2.
  if (!(r >= 0.0f) || r >= static_cast<float>(rows)) return std::nullopt;
  return static_cast<std::size_t>(r);
}

}  // namespace zorva::workbench::arrange
