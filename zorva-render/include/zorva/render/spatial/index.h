#pragma once
// The spatial index: a region quadtree over one layout's node positions, stored flat.
// Nodes are sorted along a Morton curve so every cell's nodes are one run of `order`;
// cells are in pre-order so every subtree is one run of `cells`; every edge is filed
// under the lowest cell holding both endpoints, so a cell's (and a subtree's) edges are
// one run of `edge_order`. Immutable once built; share it through a shared_ptr.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/core/error.h"

namespace zorva::render::spatial {

// One position (x, y) per node, in layout units.
using geometry::Position;
// An edge's endpoints: source x, y, target x, y.
using Segment = std::array<float, 4>;

inline constexpr std::uint32_t kNoCell = 4294967295u;
inline constexpr int kMaxDepth = 16;
inline constexpr std::uint32_t kLeafCapacity = 16;
// Shallow cells with at least this many own edges keep an edge grid beside edge_order.
inline constexpr std::uint32_t kSegmentTableEdges = 32768;

struct SpatialCell {
  std::array<std::uint32_t, 4> children{kNoCell, kNoCell, kNoCell, kNoCell};
  std::uint32_t code = 0;  // Morton prefix: the key of every member >> (32 - 2 * depth)
  std::uint32_t node_start = 0, node_end = 0;
  std::uint32_t edge_start = 0, edge_end = 0;  // the cell's own edges in edge_order
  Position centroid{0.0f, 0.0f};
  float spread = 0.0f;  // RMS distance of the members from the centroid
  std::uint32_t subtree_edges = 0;
  float x = 0.0f, y = 0.0f;  // lower corner
  float side = 0.0f;
  std::uint8_t depth = 0;

  bool is_leaf() const {
    return children[0] == kNoCell && children[1] == kNoCell && children[2] == kNoCell && children[3] == kNoCell;
  }
  std::uint32_t node_count() const { return node_end - node_start; }
  std::uint32_t edge_count() const { return edge_end - edge_start; }
};

// The own edges of one cell with many of them, filed by the squares of a 16 x 16 grid
// over the cell that hold their two ends (a bucket per ordered pair of squares), with
// their segments: a rectangle cutting the cell tests only the edges of the buckets whose
// band between the two squares meets it, instead of every edge.
inline constexpr std::uint32_t kEdgeGridSide = 16;
// The bucket of edges with a non-finite end: tested whatever the rectangle.
inline constexpr std::uint32_t kOpenBucket = kEdgeGridSide * kEdgeGridSide * kEdgeGridSide * kEdgeGridSide;
struct EdgeGrid {
  std::uint32_t cell = 0;
  std::vector<std::uint32_t> bucket_ids;    // non-empty buckets ascending: from square * 256 + to square
  std::vector<std::uint32_t> bucket_start;  // first entry of each bucket, then the number of entries
  std::vector<Segment> segments;            // by bucket, ascending position within a bucket
  std::vector<std::uint32_t> positions;     // each entry's position in the cell's run of edge_order
};

struct SpatialIndex {
  std::vector<std::uint32_t> order;      // node indices by (Morton key, node index)
  std::vector<std::uint32_t> keys;       // Morton key per node index
  std::vector<SpatialCell> cells;        // pre-order; cells[0] is the root and always exists
  std::vector<std::uint32_t> edge_order; // edges grouped by cell, ascending within a cell
  std::vector<std::uint32_t> edge_cell;  // cell per edge index
  std::array<std::uint32_t, kMaxDepth + 1> depth_counts{};
  std::array<std::uint32_t, kMaxDepth + 1> frontier{};  // cells in the cut of the tree at each depth
  float min_x = 0.0f, min_y = 0.0f;
  float side = 1.0f;
  // The cells' centroids packed apart from the cell records (a pair of cells reads two at
  // random), with their bounds (min x, min y, max x, max y) and whether all are finite.
  // Empty for an index built by hand.
  std::vector<Position> centroids;
  geometry::Rect centroid_bounds;
  bool centroids_finite = false;
  // Edge grids of the root and its children when they hold at least kSegmentTableEdges
  // own edges (the cells nearly every zoomed view cuts), ascending by cell. Empty for an
  // index built by hand.
  std::vector<EdgeGrid> edge_grids;
};

// The edge grid of `cell`, or null when it has none.
const EdgeGrid* edge_grid_of(const SpatialIndex& index, std::uint32_t cell);

// The square (row * kEdgeGridSide + column) of the cell's edge grid holding (px, py),
// rows and columns clamped to the grid; kNoCell for a non-finite coordinate.
std::uint32_t edge_grid_square(const SpatialCell& cell, float px, float py);

// The edge grid of a cell from its own edges' segments in edge_order order.
EdgeGrid build_edge_grid(const SpatialCell& cell, std::uint32_t cell_index, std::span<const Segment> segments);

// Called with a fraction of the build done (0.06 after the sort, up to 0.65 while cells
// are built, 1.0 at the end).
using Progress = std::function<void(float)>;

// The Morton key of (px, py) for a root at (min_x, min_y) and scale = 65535 / side:
// each axis quantised to 16 bits (NaN and below-range give 0, above-range 65535), x bits
// at even positions, y bits at odd ones.
std::uint32_t morton_key(float px, float py, float min_x, float min_y, float scale);

// The quadrant digit of `key` at depth d (0..15): bit 0 upper half in x, bit 1 in y.
inline std::uint32_t quadrant_digit(std::uint32_t key, int depth) { return (key >> (30 - 2 * depth)) & 3u; }

// Builds the index over `positions` and the edges (sources[i], targets[i]) for i below
// sources.size(); targets must hold at least as many entries and every endpoint must be
// a node index. Runs the parallel parts on the process-wide pool.
SpatialIndex build(std::span<const Position> positions, std::span<const std::uint32_t> sources,
                   std::span<const std::uint32_t> targets, const Progress& progress = {});

// Called by a build once it knows what it holds, before it holds the cells and the edge
// tables: a failure ends the build with it. A type of its own, so that a build is never
// given it for its progress.
struct Admit {
  std::function<DatasetResult<void>(std::uint64_t bytes)> call;
  explicit operator bool() const { return static_cast<bool>(call); }
};
// The same, admitting the most the build holds at once (build_bytes of its cells) first.
DatasetResult<SpatialIndex> build(std::span<const Position> positions, std::span<const std::uint32_t> sources,
                                  std::span<const std::uint32_t> targets, const Admit& admit,
                                  const Progress& progress = {});

// The most a build over `nodes` positions, `edges` edges and `cells` cells holds at once:
// the index it returns and its working arrays; without the cells (0), all but theirs.
std::uint64_t build_bytes(std::uint64_t nodes, std::uint64_t edges, std::uint64_t cells = 0);

// The lowest cell holding both nodes with keys ka and kb.
std::uint32_t edge_cell_of(const SpatialIndex& index, std::uint32_t ka, std::uint32_t kb);

}  // namespace zorva::render::spatial
