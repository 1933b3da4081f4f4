#include "zorva/render/spatial/index.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "zorva/base/geometry.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/quadtree.h"
#include "zorva/store/csr.h"
#include "scratch.h"

namespace zorva::render::spatial {

namespace {

using layout::quadtree::spread_bits;

// Edge grids only down to this depth: the root and its children are cut by nearly every
// zoomed view. Grids down to depth 3 made zoomed 1M-node packets about a fifth faster
// but the build half as slow again.
constexpr int kSegmentTableDepth = 1;

std::uint32_t quantise(float offset, float scale) {
  const float q = std::floor(offset * scale);
  if (!(q > 0.0f)) return 0;  // NaN and negatives
  if (q >= 65535.0f) return 65535;
  return static_cast<std::uint32_t>(q);
}

// Whether a cell of `m` nodes at `depth` has children.
bool splits(std::uint32_t m, int depth) { return m > kLeafCapacity && depth < kMaxDepth; }

// Where the run [start, end) of keys in order parts into the four quadrants below `depth`.
std::array<std::uint32_t, 5> quadrant_cuts(std::span<const std::uint32_t> keys, std::uint32_t start,
                                           std::uint32_t end, int depth) {
  const auto first = keys.begin() + start, last = keys.begin() + end;
  auto cut = [&](std::uint32_t d) {
    return static_cast<std::uint32_t>(
        std::partition_point(first, last, [depth, d](std::uint32_t key) { return quadrant_digit(key, depth) <= d; }) -
        keys.begin());
  };
  return {start, cut(0), cut(1), cut(2), end};
}

// The cells a build makes over the keys in order: the same splits, nothing held.
std::uint64_t count_cells(std::span<const std::uint32_t> keys, std::uint32_t start, std::uint32_t end, int depth) {
  if (!splits(end - start, depth)) return 1;
  const std::array<std::uint32_t, 5> cuts = quadrant_cuts(keys, start, end, depth);
  std::uint64_t cells = 1;
  for (std::uint32_t q = 0; q < 4; ++q)
    if (cuts[q] != cuts[q + 1]) cells += count_cells(keys, cuts[q], cuts[q + 1], depth + 1);
  return cells;
}

// Sums over a run of nodes, combined from children so each position is read once.
struct Sums {
  double x = 0.0, y = 0.0, sq = 0.0;
};

class CellBuilder {
 public:
  CellBuilder(SpatialIndex& index, std::span<const std::uint32_t> sorted_keys, std::span<const Position> sorted_pos,
              const Progress& progress)
      : index_(index), keys_(sorted_keys), pos_(sorted_pos), progress_(progress), n_(sorted_keys.size()) {
    leaf_at_.resize(n_);
    parent_.reserve(n_ / 8 + 16);
  }

  // Per position of `order`, its leaf; per cell, its parent (the root its own).
  std::vector<std::uint32_t> leaf_at_;
  std::vector<std::uint32_t> parent_;

  // One cell and its subtree (pre-order); returns the sums over its run.
  Sums build_cell(std::uint32_t start, std::uint32_t end, int depth, std::uint32_t code, float x, float y,
                  float side) {
    const std::uint32_t self = static_cast<std::uint32_t>(index_.cells.size());
    SpatialCell cell;
    cell.code = code;
    cell.node_start = start;
    cell.node_end = end;
    cell.x = x;
    cell.y = y;
    cell.side = side;
    cell.depth = static_cast<std::uint8_t>(depth);
    index_.cells.push_back(cell);
    parent_.push_back(parent_stack_);

    Sums sums;
    const std::uint32_t m = end - start;
    if (splits(m, depth)) {
      const std::array<std::uint32_t, 5> cuts = quadrant_cuts(keys_, start, end, depth);
      const float half = side * 0.5f;
      for (std::uint32_t q = 0; q < 4; ++q) {
        if (cuts[q] == cuts[q + 1]) continue;
        const std::uint32_t child = static_cast<std::uint32_t>(index_.cells.size());
        parent_stack_ = self;
        const Sums s = build_cell(cuts[q], cuts[q + 1], depth + 1, code * 4 + q, (q & 1) ? x + half : x,
                                  (q & 2) ? y + half : y, half);
        index_.cells[self].children[q] = child;
        sums.x += s.x;
        sums.y += s.y;
        sums.sq += s.sq;
      }
    } else {
      std::fill(leaf_at_.begin() + start, leaf_at_.begin() + end, self);
      for (std::uint32_t i = start; i < end; ++i) {
        const double px = pos_[i][0], py = pos_[i][1];
        sums.x += px;
        sums.y += py;
        sums.sq += px * px + py * py;
      }
      const std::uint64_t steps = std::max<std::uint64_t>(n_, 1);
      if (progress_ && (std::uint64_t{end} * 256 / steps) != (std::uint64_t{start} * 256 / steps))
        progress_(0.06f + 0.59f * static_cast<float>(end) / static_cast<float>(n_));
    }
    const double mm = m == 0 ? 1.0 : static_cast<double>(m);
    const double cx = sums.x / mm, cy = sums.y / mm;
    const double var = sums.sq / mm - cx * cx - cy * cy;
    SpatialCell& c = index_.cells[self];
    c.centroid = {static_cast<float>(cx), static_cast<float>(cy)};
    c.spread = static_cast<float>(var > 0.0 ? std::sqrt(var) : 0.0);  // NaN variance gives 0
    return sums;
  }

 private:
  SpatialIndex& index_;
  std::span<const std::uint32_t> keys_;
  std::span<const Position> pos_;
  const Progress& progress_;
  std::size_t n_;
  std::uint32_t parent_stack_ = 0;
};

}  // namespace

std::uint32_t morton_key(float px, float py, float min_x, float min_y, float scale) {
  return spread_bits(quantise(px - min_x, scale)) | (spread_bits(quantise(py - min_y, scale)) << 1);
}

std::uint32_t edge_cell_of(const SpatialIndex& index, std::uint32_t ka, std::uint32_t kb) {
  const std::uint32_t diff = ka ^ kb;
  const int common = diff == 0 ? 16 : std::countl_zero(diff) / 2;
  std::uint32_t cell = 0;
  for (;;) {
    const SpatialCell& c = index.cells[cell];
    if (c.depth >= common || c.depth >= kMaxDepth) break;
    const std::uint32_t child = c.children[quadrant_digit(ka, c.depth)];
    if (child == kNoCell) break;
    cell = child;
  }
  return cell;
}

namespace {

// The root square: the longer side of the positions' bounds (at least 0.001), a hair
// wider, from their smallest corner.
void root_square(SpatialIndex& index, std::span<const Position> positions) {
  if (positions.empty()) return;
  const auto [min_x, min_y, max_x, max_y] = geometry::bounds(positions);
  const float dx = max_x - min_x, dy = max_y - min_y;
  float extent = std::isnan(dy) ? dx : std::max(dx, dy);
  if (std::isnan(dx) && !std::isnan(dy)) extent = dy;
  index.side = (std::isnan(extent) ? 0.001f : std::max(extent, 0.001f)) * 1.0001f;
  index.min_x = min_x;
  index.min_y = min_y;
}

// The nodes in key order, with their keys and positions.
struct KeyOrder {
  Scratch<std::uint32_t> keys;
  Scratch<Position> positions;
};

// Every node's key, then (key, node) pairs sorted; a pair is one u64 so the order is total.
KeyOrder order_by_key(SpatialIndex& index, std::span<const Position> positions) {
  const std::size_t n = positions.size();
  // Every coordinate NaN leaves infinite bounds; quantise against 0 then.
  const float ox = std::isfinite(index.min_x) ? index.min_x : 0.0f;
  const float oy = std::isfinite(index.min_y) ? index.min_y : 0.0f;
  const float scale = 65535.0f / index.side;
  reserve_on_huge_pages(index.keys, n);
  index.keys.resize(n);
  Scratch<std::uint64_t> pairs(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const std::uint32_t k = morton_key(positions[i][0], positions[i][1], ox, oy, scale);
      index.keys[i] = k;
      pairs[i] = (std::uint64_t{k} << 32) | i;
    }
  });
  tbb::parallel_sort(pairs.begin(), pairs.end());
  reserve_on_huge_pages(index.order, n);
  index.order.resize(n);
  KeyOrder sorted{Scratch<std::uint32_t>(n), Scratch<Position>(n)};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const auto node = static_cast<std::uint32_t>(pairs[i]);
      index.order[i] = node;
      sorted.keys[i] = static_cast<std::uint32_t>(pairs[i] >> 32);
      sorted.positions[i] = positions[node];
    }
  });
  return sorted;
}

// What finds an edge's cell by climbing from its source's leaf (mostly zero steps for a
// layout's short edges) instead of descending from the root through cold cells: the leaf of
// every node, the parent and depth of every cell, and each cell's ancestor four levels up
// (the root for shallower cells), so a long edge's climb from a deep leaf takes a few jumps
// instead of a load per level.
struct Climb {
  Scratch<std::uint32_t> leaf_of;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint8_t> cell_depth;
  std::vector<std::uint32_t> up4;
};

// The cells, built from the nodes in key order, and their climbing tables.
Climb build_cells(SpatialIndex& index, KeyOrder sorted, const Progress& progress) {
  const std::size_t n = sorted.keys.size();
  index.cells.reserve(n / 8 + 16);
  CellBuilder builder(index, sorted.keys, sorted.positions, progress);
  builder.build_cell(0, static_cast<std::uint32_t>(n), 0, 0, index.min_x, index.min_y, index.side);
  Climb climb;
  climb.leaf_of.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) climb.leaf_of[index.order[i]] = builder.leaf_at_[i];
  });
  climb.parent = std::move(builder.parent_);
  climb.cell_depth.resize(index.cells.size());
  for (std::size_t c = 0; c < index.cells.size(); ++c) climb.cell_depth[c] = index.cells[c].depth;
  const std::vector<std::uint32_t>& parent = climb.parent;
  climb.up4.resize(parent.size());
  for (std::size_t c = 0; c < parent.size(); ++c) climb.up4[c] = parent[parent[parent[parent[c]]]];
  if (n == 0) {
    index.cells[0].x = index.cells[0].y = 0.0f;
  }
  return climb;
}

// The cells and leaves at every depth, and the frontier of every depth.
void depth_tables(SpatialIndex& index) {
  std::array<std::uint32_t, kMaxDepth + 1> leaves{};
  for (const SpatialCell& c : index.cells) {
    ++index.depth_counts[c.depth];
    if (c.is_leaf()) ++leaves[c.depth];
  }
  std::uint32_t shallower_leaves = 0;
  for (int d = 0; d <= kMaxDepth; ++d) {
    index.frontier[d] = index.depth_counts[d] + shallower_leaves;
    shallower_leaves += leaves[d];
  }
}

// Packed centroids and their bounds.
void pack_centroids(SpatialIndex& index) {
  index.centroids.resize(index.cells.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, index.cells.size(), 16384),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t c = r.begin(); c != r.end(); ++c) index.centroids[c] = index.cells[c].centroid;
                    });
  index.centroid_bounds = geometry::bounds(index.centroids);
  index.centroids_finite = layout::all_finite(index.centroids);
}

// The edges cut into contiguous blocks, with each block's count of edges per cell.
struct EdgeBlocks {
  std::size_t m = 0;
  std::size_t blocks = 1;
  std::vector<std::vector<std::uint32_t>> counts;  // zeroed by each block's task

  std::pair<std::size_t, std::size_t> range(std::size_t b) const { return {m * b / blocks, m * (b + 1) / blocks}; }
};

// Edge cells, counted per contiguous block of edges: no shared counters to fight over (a
// layout's long edges all land on the root), and the blocks' counts give each block its own
// write range per cell, so the order pass runs in parallel and still lists a cell's edges in
// ascending index.
EdgeBlocks edge_cells(SpatialIndex& index, std::span<const std::uint32_t> sources,
                      std::span<const std::uint32_t> targets, Climb climb) {
  const std::size_t n = index.keys.size();
  const std::size_t m = sources.size();
  const std::size_t cell_count = index.cells.size();
  reserve_on_huge_pages(index.edge_cell, m);
  index.edge_cell.resize(m);
  struct NodeCell {
    std::uint32_t key, leaf;
  };
  Scratch<NodeCell> node_cell(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) node_cell[i] = {index.keys[i], climb.leaf_of[i]};
  });
  climb.leaf_of = {};
  EdgeBlocks eb;
  eb.m = m;
  eb.blocks = std::clamp<std::size_t>(m / 262144, 1, 16);
  eb.counts.resize(eb.blocks);
  tbb::parallel_for(std::size_t{0}, eb.blocks, [&](std::size_t b) {
    std::vector<std::uint32_t>& counts = eb.counts[b];
    counts.assign(cell_count, 0);
    const auto [first, last] = eb.range(b);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 4096), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t e = r.begin(); e != r.end(); ++e) {
        // The endpoints' records are read scattered: fetched 16 edges ahead.
        if (e + 16 < r.end()) {
          __builtin_prefetch(&node_cell[sources[e + 16]]);
          __builtin_prefetch(&node_cell[targets[e + 16]]);
        }
        // The cell edge_cell_of finds: the source's path ends at its leaf or where the
        // two keys part, whichever is shallower.
        const NodeCell a = node_cell[store::csr::index_below(sources[e], n)];
        const std::uint32_t diff = a.key ^ node_cell[store::csr::index_below(targets[e], n)].key;
        const int common = diff == 0 ? kMaxDepth : std::countl_zero(diff) / 2;
        std::uint32_t c = a.leaf;
        int d = climb.cell_depth[c];
        for (; d - common >= 4; d -= 4) c = climb.up4[c];
        for (; d > common; --d) c = climb.parent[c];
        index.edge_cell[e] = c;
      }
    });
    for (std::size_t e = first; e < last; ++e) ++counts[index.edge_cell[e]];
  });
  return eb;
}

// Edge runs and subtree totals; block counts become each block's first write position.
void edge_runs(SpatialIndex& index, EdgeBlocks& eb) {
  const std::size_t cell_count = index.cells.size();
  const std::vector<std::uint32_t> edge_start = block_positions(eb.counts, cell_count);
  for (std::size_t c = 0; c < cell_count; ++c) {
    SpatialCell& cell = index.cells[c];
    cell.edge_start = edge_start[c];
    cell.edge_end = edge_start[c + 1];
    cell.subtree_edges = cell.edge_end - cell.edge_start;
  }
  for (std::size_t c = cell_count; c-- > 0;) {
    SpatialCell& cell = index.cells[c];
    for (std::uint32_t child : cell.children)
      if (child != kNoCell) cell.subtree_edges += index.cells[child].subtree_edges;
  }
}

// Cells that get an edge grid: room for their segments in edge_order order, filled by the
// order pass, then filed into the grids.
struct SegmentTables {
  std::vector<std::uint32_t> grid_cells;
  std::vector<std::uint64_t> table_of;  // entry of the cell's edge_start, all ones without a grid
  Scratch<Segment> tables;
};

SegmentTables segment_tables(const SpatialIndex& index) {
  const std::size_t cell_count = index.cells.size();
  SegmentTables st;
  st.table_of.assign(cell_count, ~std::uint64_t{0});
  for (std::size_t c = 0; c < cell_count; ++c) {
    const SpatialCell& cell = index.cells[c];
    if (cell.edge_count() < kSegmentTableEdges || cell.depth > kSegmentTableDepth) continue;
    st.grid_cells.push_back(static_cast<std::uint32_t>(c));
    st.table_of[c] = st.tables.size();
    st.tables.resize(st.tables.size() + cell.edge_count());
  }
  return st;
}

// edge_order: a counting sort in ascending edge index, one block per task; an edge of a
// cell with a grid writes its segment at the same place, reading its endpoints in edge
// index order.
void order_edges(SpatialIndex& index, EdgeBlocks& eb, SegmentTables& st, std::span<const Position> positions,
                 std::span<const std::uint32_t> sources, std::span<const std::uint32_t> targets) {
  reserve_on_huge_pages(index.edge_order, eb.m);
  index.edge_order.resize(eb.m);
  tbb::parallel_for(std::size_t{0}, eb.blocks, [&](std::size_t b) {
    std::vector<std::uint32_t>& next = eb.counts[b];
    const auto [first, last] = eb.range(b);
    for (std::size_t e = first; e < last; ++e) {
      // The endpoint positions of grid cells' edges are read scattered: fetched ahead.
      if (e + 16 < last && st.table_of[index.edge_cell[e + 16]] != ~std::uint64_t{0}) {
        __builtin_prefetch(&positions[sources[e + 16]]);
        __builtin_prefetch(&positions[targets[e + 16]]);
      }
      const std::uint32_t c = index.edge_cell[e];
      const std::uint32_t at = next[c]++;
      index.edge_order[at] = static_cast<std::uint32_t>(e);
      if (st.table_of[c] != ~std::uint64_t{0}) {
        const Position &a = positions[store::csr::index_below(sources[e], positions.size())],
                       &z = positions[store::csr::index_below(targets[e], positions.size())];
        st.tables[st.table_of[c] + (at - index.cells[c].edge_start)] = {a[0], a[1], z[0], z[1]};
      }
    }
  });
}

void build_grids(SpatialIndex& index, const SegmentTables& st) {
  index.edge_grids.resize(st.grid_cells.size());
  tbb::parallel_for(std::size_t{0}, st.grid_cells.size(), [&](std::size_t t) {
    const std::uint32_t c = st.grid_cells[t];
    index.edge_grids[t] = build_edge_grid(
        index.cells[c], c, std::span<const Segment>(st.tables).subspan(st.table_of[c], index.cells[c].edge_count()));
  });
}

}  // namespace

SpatialIndex build(std::span<const Position> positions, std::span<const std::uint32_t> sources,
                   std::span<const std::uint32_t> targets, const Progress& progress) {
  return *build(positions, sources, targets, {}, progress);
}

DatasetResult<SpatialIndex> build(std::span<const Position> positions, std::span<const std::uint32_t> sources,
                                  std::span<const std::uint32_t> targets, const Admit& admit,
                                  const Progress& progress) {
  auto report = [&](float f) {
    if (progress) progress(f);
  };
  SpatialIndex index;
  root_square(index, positions);
  KeyOrder sorted = order_by_key(index, positions);
  report(0.06f);
  if (admit) {
    const std::uint64_t cells = count_cells(sorted.keys, 0, static_cast<std::uint32_t>(sorted.keys.size()), 0);
    if (auto ok = admit.call(build_bytes(positions.size(), sources.size(), cells)); !ok) return fail(std::move(ok.error()));
  }
  Climb climb = build_cells(index, std::move(sorted), progress);
  depth_tables(index);
  pack_centroids(index);
  report(0.65f);
  EdgeBlocks eb = edge_cells(index, sources, targets, std::move(climb));
  edge_runs(index, eb);
  SegmentTables st = segment_tables(index);
  order_edges(index, eb, st, positions, sources, targets);
  build_grids(index, st);
  report(1.0f);
  return index;
}

std::uint64_t build_bytes(std::uint64_t nodes, std::uint64_t edges, std::uint64_t cells) {
  const std::uint64_t blocks = std::clamp<std::uint64_t>(edges / 262144, 1, 16);
  // Per node: keys and order, the sort's pairs, the sorted keys and positions, the leaf of
  // each position and of each node, and the (key, leaf) records.
  const std::uint64_t per_node = 4 + 4 + 8 + 4 + sizeof(Position) + 4 + 4 + 8;
  // Per cell: the record (in a vector grown by doubling), its parent, depth and climb,
  // centroid, each block's count, its edge start and grid entry.
  const std::uint64_t per_cell = 2 * sizeof(SpatialCell) + 2 * 4 + 1 + 4 + sizeof(Position) + 4 * blocks + 4 + 8;
  // Per edge: its cell and place in the order; in a grid, its segment in the table and in
  // the grid, its bucket and position.
  const std::uint64_t per_edge = 4 + 4 + 2 * sizeof(Segment) + 4 + 4;
  // Each grid's per-bucket counts, for each of its blocks (the root and four children).
  const std::uint64_t grids = 5 * 8 * (std::uint64_t{kOpenBucket} + 1) * 4;
  return nodes * per_node + cells * per_cell + edges * per_edge + grids;
}

const EdgeGrid* edge_grid_of(const SpatialIndex& index, std::uint32_t cell) {
  const auto it = std::lower_bound(index.edge_grids.begin(), index.edge_grids.end(), cell,
                                   [](const EdgeGrid& g, std::uint32_t c) { return g.cell < c; });
  return it != index.edge_grids.end() && it->cell == cell ? &*it : nullptr;
}

namespace {

// The grid square of a point at offset (ox, oy) from a cell's corner, with inv the number
// of squares per unit of length. Ends just outside the cell's square (within a
// quantisation step) go to the edge row or column; the queries allow for that.
std::uint32_t grid_square(float ox, float oy, float inv) {
  if (!std::isfinite(ox) || !std::isfinite(oy)) return kNoCell;
  auto axis = [inv](float offset) {
    const float f = std::floor(offset * inv);
    return f > 0.0f ? static_cast<std::uint32_t>(std::min(f, static_cast<float>(kEdgeGridSide - 1))) : 0u;
  };
  return axis(oy) * kEdgeGridSide + axis(ox);
}

}  // namespace

std::uint32_t edge_grid_square(const SpatialCell& cell, float px, float py) {
  return grid_square(px - cell.x, py - cell.y, static_cast<float>(kEdgeGridSide) / cell.side);
}

EdgeGrid build_edge_grid(const SpatialCell& cell, std::uint32_t cell_index, std::span<const Segment> segments) {
  // A counting sort by bucket in blocks: each block counts, the counts become each
  // block's write positions, and each block writes its entries in position order.
  const std::size_t n = segments.size();
  const std::size_t blocks = std::clamp<std::size_t>(n / 131072, 1, 8);
  auto block_range = [&](std::size_t b) { return std::pair{n * b / blocks, n * (b + 1) / blocks}; };
  std::vector<std::uint32_t> bucket(n);
  std::vector<std::vector<std::uint32_t>> counts(blocks);
  const float inv = static_cast<float>(kEdgeGridSide) / cell.side, x = cell.x, y = cell.y;
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    counts[b].assign(kOpenBucket + 1, 0);
    const auto [first, last] = block_range(b);
    for (std::size_t i = first; i < last; ++i) {
      const Segment& sg = segments[i];
      const std::uint32_t from = grid_square(sg[0] - x, sg[1] - y, inv), to = grid_square(sg[2] - x, sg[3] - y, inv);
      bucket[i] = from == kNoCell || to == kNoCell ? kOpenBucket : from * kEdgeGridSide * kEdgeGridSide + to;
      ++counts[b][bucket[i]];
    }
  });
  EdgeGrid g;
  g.cell = cell_index;
  std::uint32_t running = 0;
  for (std::uint32_t id = 0; id <= kOpenBucket; ++id) {
    const std::uint32_t start = running;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint32_t k = counts[b][id];
      counts[b][id] = running;
      running += k;
    }
    if (running == start) continue;
    g.bucket_ids.push_back(id);
    g.bucket_start.push_back(start);
  }
  g.bucket_start.push_back(running);
  g.segments.resize(n);
  g.positions.resize(n);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const auto [first, last] = block_range(b);
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t at = counts[b][bucket[i]]++;
      g.segments[at] = segments[i];
      g.positions[at] = static_cast<std::uint32_t>(i);
    }
  });
  return g;
}

}  // namespace zorva::render::spatial
