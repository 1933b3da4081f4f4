#pragma once
// What the Communities window computes without drawing: community names and colours, the
// community-by-community count matrix with its observed / expected colours, the cached
// seriation (keyed by every input it depends on), the pointer's cell, the texts, and the
// member matrix's hit test and texture key.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/regions.h"
#include "zorva/render/scene/scene.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::workbench::communities {

using render::community::MetaGraph;
using render::scene::CategoryLookup;

// The category name, else "#{code}"; opaque category colour, else (92, 94, 105, 255); colours
// packed, red in the lowest byte.
std::string display_name(const CategoryLookup& coloring, std::uint32_t code);
std::uint32_t display_color(const CategoryLookup& coloring, std::uint32_t code);

// n x n counts of the n largest communities: internal edges on the diagonal, rows send. On
// an undirected dataset (`directed` false) a cell counts the edges joining its two
// communities either way, so the matrix is symmetric.
std::vector<double> count_matrix(const MetaGraph& graph, std::size_t n, bool directed);
// The ordering of the rows, recomputed only when its key changes. The key names the
// source text, n and the meta-graph it was computed from, so a new partition or layout
// under the same source never keeps a stale order.
using OrderCache = window::MatrixOrder;
std::string order_key(std::string_view source, std::size_t n, std::string_view meta_graph_key);
const std::vector<std::uint64_t>& ordering(OrderCache& cache, std::string_view source, std::size_t n,
                                           std::string_view meta_graph_key, std::span<const double> counts);

// Expected edges from r to c under the degree-corrected model, floored at 1e-9: out(r) in(c)
// / m, or of an undirected dataset vol(r) vol(c) / 2m between two communities and vol(r)² / 4m
// inside one.
double expected(const MetaGraph& graph, std::size_t r, std::size_t c, bool directed);
// (10, 10, 10, 10) for no edges, else the diverging colour of log2(count / expected) / 8.
std::uint32_t cell_color(double count, double expected);

// The cell under the pointer: rows and columns in drawing order; a pointer left of the
// grid on a row means that row's diagonal (and shows no tooltip).
struct Hit {
  std::size_t row = 0, column = 0;
  bool label = false;
};
std::optional<Hit> hit(double x, double y, double grid_left, double top, double cell, std::size_t n);
// The texts of an undirected dataset join the two communities with "–" and say nothing of
// rows sending.
std::string cell_tooltip(std::string_view from, std::string_view to, double count, double expected, bool directed);
std::string caption(std::size_t shown, std::size_t total, bool directed);

// Other places for a region's label when its own spot is taken: the centres (world points)
// of cells the group dominates, nearest the label's anchor first (equal distances in cell
// order), each at least `apart` cells (along x or y) from every one chosen before; at most
// `most` of them.
std::vector<geometry::Position> region_label_spots(const render::community::RegionCells& cells,
                                                         std::uint32_t group, geometry::Position anchor,
                                                         std::size_t most, std::uint64_t apart);
// The side of the square grid for the width and height left in the window.
double grid_side(double width, double height);

// ---- Inside one ----------------------------------------------------------------------------

// The member under the pointer (row, column), or none outside the image.
std::optional<std::array<std::uint32_t, 2>> member_cell(double x, double y, double left, double top, double side,
                                                        std::size_t n);
std::string member_header(std::string_view name, std::uint64_t members, std::uint64_t edges);
// The texture is made again whenever the matrix it shows is another one, not only when
// the community's code changes: a new result for the same code after an edit of the
// colouring must not keep the old picture.
std::string texture_key(std::uint32_t code, const void* matrix);

}  // namespace zorva::workbench::communities
