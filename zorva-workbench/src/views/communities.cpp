/*
 * Supplies the numbers, text and hit tests for a matrix of edges between communities. count_matrix
 * fills a row-major table, ordering derives a row order from such counts, and cell_color shades a
 * count against what expected predicts. The member functions serve a second grid, and
 * region_label_spots picks label positions in a raster of dominant groups. The one state that
 * lasts between calls is the OrderCache the caller passes in.
 */
#include "zorva/workbench/views/communities.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "zorva/render/community/orderings.h"
#include "zorva/render/style/color.h"
#include "zorva/workbench/jobs/render_jobs.h"

namespace zorva::workbench::communities {

// A code past the end of the table and one with an empty label both fall back to the number, such
// as #7.
std::string display_name(const CategoryLookup& coloring, std::uint32_t code) {
  if (code < coloring.labels.size() && !coloring.labels[code].empty()) return coloring.labels[code];
  return fmt::format("#{}", code);
}

// Alpha is forced to 255, so a translucent category colour is still drawn opaque.
std::uint32_t display_color(const CategoryLookup& coloring, std::uint32_t code) {
  const auto it = coloring.colors.find(code);
  if (it == coloring.colors.end()) return 0xFF695E5Cu;
  return render::style::with_alpha(it->second, 255);
}

// The table is n × n after n has been cut to the number of nodes: asking for 8 of 5 communities
// returns 25 entries, and indexing has to use 5 as the row length. The diagonal comes from the
// nodes, the rest from the edge list.
std::vector<double> count_matrix(const MetaGraph& graph, std::size_t n, bool directed) {
  n = std::min(n, graph.nodes.size());
  std::vector<double> m(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) m[i * n + i] = static_cast<double>(graph.nodes[i].internal_edges);
  for (const auto& e : graph.edges) {
    // Edges that touch a community outside the first n have no cell and are left out.
    if (e.a >= n || e.b >= n) continue;
    if (!directed) {
      // Its two counts are only the orders an undirected pair's edges were written in.
      m[e.a * n + e.b] = m[e.b * n + e.a] = static_cast<double>(e.forward + e.backward);
      continue;
    }
    m[e.a * n + e.b] += static_cast<double>(e.forward);
    m[e.b * n + e.a] += static_cast<double>(e.backward);
  }
  return m;
}

std::string order_key(std::string_view source, std::size_t n, std::string_view meta_graph_key) {
  return fmt::format("{}|{}|{}", source, n, meta_graph_key);
}

// The counts are not compared, so meta_graph_key has to change whenever they do, or the earlier
// order is returned. The result refers into the cache, and a later call with another key replaces
// its contents.
const std::vector<std::uint64_t>& ordering(OrderCache& cache, std::string_view source, std::size_t n,
                                           std::string_view meta_graph_key, std::span<const double> counts) {
  std::string key = order_key(source, n, meta_graph_key);
  if (key != cache.key || cache.order.size() != n) {
    // The order is stored before the key: if the computation throws, the old key still describes
    // the old order.
    cache.order = render::community::spectral_order(counts, n).order;
    cache.key = std::move(key);
  }
  return cache.order;
}

// Edges expected between r and c if ends were paired by degree alone; both must be valid node
// indexes. A graph without edges counts as having one, to avoid dividing by zero.
double expected(const MetaGraph& graph, std::size_t r, std::size_t c, bool directed) {
  const double total = graph.total_edges == 0 ? 1.0 : static_cast<double>(graph.total_edges);
  if (!directed) {
    // The 2m edge ends paired at random: vol(r) vol(c) / 2m edges join two communities, and
    // vol(r)² / 4m lie inside one.
    const auto volume = [&](std::size_t i) {
      return static_cast<double>(graph.nodes[i].out_edges) + static_cast<double>(graph.nodes[i].in_edges);
    };
    // With 10 edges and volumes 8 and 5 this gives 40 / 20 = 2; on the diagonal, volume 8 gives 64
    // / 20 / 2 = 1.6.
    const double e = volume(r) * volume(c) / (2.0 * total) / (r == c ? 2.0 : 1.0);
    return std::max(e, 1e-9);
  }
  // Direction matters here: 6 edges out of r and 5 into c, of 10 in all, give 3. The floor on the
  // next line keeps the observed / expected ratio finite.
  const double e = static_cast<double>(graph.nodes[r].out_edges) * static_cast<double>(graph.nodes[c].in_edges) / total;
  return std::max(e, 1e-9);
}

std::uint32_t cell_color(double count, double expected_edges) {
  // An empty cell has to leave before the logarithm, which would be minus infinity.
  if (count == 0.0) return 0x0A0A0A0Au;
  const double ratio = count / std::max(expected_edges, 1e-9);
  // The log makes excess and shortage symmetric: a ratio of 1 maps to 0, 4 to 0.25 and 1/4 to
  // -0.25.
  return render::style::diverging_color(static_cast<float>(std::log2(ratio) * 0.125));
}

// Anything left of the grid counts as the row's label and returns the diagonal cell with the flag
// set. With cell = 20, top = 0 and grid_left = 100, the point (145, 30) is row 1, column 2.
std::optional<Hit> hit(double x, double y, double grid_left, double top, double cell, std::size_t n) {
  if (!(cell > 0.0)) return std::nullopt;
  const double kf = std::floor((y - top) / cell);
  if (!(kf >= 0.0) || kf >= static_cast<double>(n)) return std::nullopt;
  const auto k = static_cast<std::size_t>(kf);
  if (x < grid_left) return Hit{k, k, true};
  const double lf = std::floor((x - grid_left) / cell);
  if (lf >= static_cast<double>(n)) return std::nullopt;
  return Hit{k, static_cast<std::size_t>(lf), false};
}

std::string cell_tooltip(std::string_view from, std::string_view to, double count, double expected_edges,
                         bool directed) {
  const double e = std::max(expected_edges, 1e-9);
  return fmt::format(
      "{} {} {}: {} edges, {:.1f} expected (degree-corrected), ratio {:.2f}\nclick: node set = both (Ctrl add); "
      "double-click the diagonal: look inside",
      from, directed ? "→" : "–", to, jobs::count_text(static_cast<std::uint64_t>(std::max(count, 0.0))), e, count / e);
}

std::string caption(std::size_t shown, std::size_t total, bool directed) {
  return fmt::format(
      "{} {} largest of {} communities, ordered by spectral seriation. Colour: observed / expected edges "
      "(degree-corrected), blue below, orange above, grey none.",
      directed ? "rows send, columns receive; the" : "The", shown, total);
}

// Sets aside 110 across and 52 down, then takes the shorter side: 800 × 600 gives 548. The minimum
// of 120 wins even where the space is smaller, so the grid can outgrow a tiny window.
double grid_side(double width, double height) { return std::max(std::min(width - 110.0, std::max(height - 52.0, 0.0)), 120.0); }

// Returns the row first, then the column: with the grid at 0, 0, side 200 and n = 10, the point
// (50, 130) gives {6, 2}. A point exactly on the right or bottom border would be index n and is
// refused.
std::optional<std::array<std::uint32_t, 2>> member_cell(double x, double y, double left, double top, double side,
                                                        std::size_t n) {
  const float nf = static_cast<float>(n);
  const float fj = (static_cast<float>(x - left) / static_cast<float>(side)) * nf;
  const float fi = (static_cast<float>(y - top) / static_cast<float>(side)) * nf;
  if (!(fj >= 0.0f) || !(fi >= 0.0f)) return std::nullopt;
  const auto j = static_cast<std::uint64_t>(fj), i = static_cast<std::uint64_t>(fi);
  if (i >= n || j >= n) return std::nullopt;
  return std::array{static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)};
}

std::string member_header(std::string_view name, std::uint64_t members, std::uint64_t edges) {
  return fmt::format("{} · {} members · {} internal edges", name, jobs::count_text(members), jobs::count_text(edges));
}

// The matrix enters by address, so editing it in place leaves the key as it was.
std::string texture_key(std::uint32_t code, const void* matrix) { return fmt::format("{}|{}", code, matrix); }

// Picks up to `most` cell centres of one group, nearest the anchor first, each at least `apart`
// cells from those already taken. It is greedy, so fewer come back when the region is small.
std::vector<geometry::Position> region_label_spots(const render::community::RegionCells& cells,
                                                         std::uint32_t group, geometry::Position anchor,
                                                         std::size_t most, std::uint64_t apart) {
  const std::uint64_t cols = cells.cols, rows = cells.rows;
  std::vector<geometry::Position> out;
  if (cols == 0 || rows == 0 || most == 0 || cells.dominant.size() < cols * rows) return out;
  const double cw = (static_cast<double>(cells.rect.max_x) - cells.rect.min_x) / static_cast<double>(cols);
  const double ch = (static_cast<double>(cells.rect.max_y) - cells.rect.min_y) / static_cast<double>(rows);
  if (!(cw > 0.0) || !(ch > 0.0)) return out;
  // Taking off half a cell puts cell centres on whole numbers: with cells 10 wide from 0, an
  // anchor at 25 becomes 2.0, the centre of cell 2.
  const double ac = (anchor[0] - cells.rect.min_x) / cw - 0.5, ar = (anchor[1] - cells.rect.min_y) / ch - 0.5;
  const auto threshold = static_cast<float>(cells.stride);
  std::vector<std::pair<double, std::uint64_t>> near;
  for (std::uint64_t i = 0; i < cols * rows; ++i) {
    // Cells whose estimate is under one stride are passed over. Where the estimate table is
    // shorter than the grid, the group alone decides.
    if (cells.dominant[i] != group || (i < cells.estimate.size() && cells.estimate[i] < threshold)) continue;
    const double dc = static_cast<double>(i % cols) - ac, dr = static_cast<double>(i / cols) - ar;
    near.emplace_back(dc * dc + dr * dr, i);
  }
  // Pairs sort by distance and then by index, so ties fall the same way on each run.
  std::sort(near.begin(), near.end());
  std::vector<std::uint64_t> kept;
  for (const auto& [d, i] : near) {
    if (kept.size() == most) break;
    // Distance is the larger of the column and row gaps: 3 across and 1 down counts as 3. The
    // signed casts keep the differences from wrapping.
    const auto far = [&, i = i](std::uint64_t k) {
      const auto dx = static_cast<std::int64_t>(i % cols) - static_cast<std::int64_t>(k % cols);
      const auto dy = static_cast<std::int64_t>(i / cols) - static_cast<std::int64_t>(k / cols);
      return static_cast<std::uint64_t>(std::max(std::abs(dx), std::abs(dy))) >= apart;
    };
    if (!std::all_of(kept.begin(), kept.end(), far)) continue;
    kept.push_back(i);
    out.push_back({static_cast<float>(cells.rect.min_x + (static_cast<double>(i % cols) + 0.5) * cw),
                   static_cast<float>(cells.rect.min_y + (static_cast<double>(i / cols) + 0.5) * ch)});
  }
  return out;
}

}  // namespace zorva::workbench::communities
