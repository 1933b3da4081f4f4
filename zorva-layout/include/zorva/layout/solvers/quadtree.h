#pragma once
// Barnes-Hut point quadtree over Morton-keyed positions. Built fresh for every
// repulsion pass; the points of every cell form one contiguous run in key order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/layout/solvers/graph.h"

namespace zorva::layout {

// One cell of the tree.
struct QuadNode {
  float com_x = 0.0f;  // centre of charge; the cell's centre when the charge is not positive
  float com_y = 0.0f;
  float mass = 0.0f;   // sum of the tree charges of the cell's points
  float x0 = 0.0f;     // lower-left corner
  float y0 = 0.0f;
  float size = 0.0f;   // side of the square cell
  std::uint32_t first = 0;  // inner: first child index; leaf: first point in key order
  std::uint32_t count = 0;  // inner: number of children (1 to 4); leaf: number of points
  bool leaf = false;
  bool coincident = false;  // a deepest-level leaf whose points all sit at one finite position
};

// What the walk needs to know of a coincident leaf to add the (zero) pushes of its
// points on each other without visiting every pair.
struct CoincidentRun {
  std::uint32_t first = 0;         // the leaf's first point in key order
  std::uint32_t negative = 0;      // points whose charge has its sign bit set
  float max_abs_charge = 0.0f;     // NaN when a charge is not finite
};

struct Quadtree {
  std::vector<QuadNode> nodes;  // root at 0; siblings contiguous in quadrant order
  std::vector<std::uint32_t> keys;  // Morton keys in sorted order
  std::vector<float> xs;        // point data in key order
  std::vector<float> ys;
  std::vector<float> masses;
  std::vector<std::uint32_t> order;  // node index of the k-th point in key order
  std::vector<CoincidentRun> coincident;  // by increasing `first`
};

// The repulsion on one point, with that point's node index.
struct PointForce {
  std::uint32_t node = 0;
  float fx = 0.0f;
  float fy = 0.0f;
};

}  // namespace zorva::layout

namespace zorva::layout::quadtree {

// Deepest level of the tree; leaves at this depth may hold any number of points.
inline constexpr std::uint32_t kMaxDepth = 16;
// Points above which a cell (above the deepest level) is split.
inline constexpr std::uint32_t kLeafPoints = 8;

// Spreads the low 16 bits of v onto the even bits: one half of a Morton key.
inline std::uint32_t spread_bits(std::uint32_t v) {
  v &= 0xFFFFu;
  v = (v | (v << 8)) & 0x00FF00FFu;
  v = (v | (v << 4)) & 0x0F0F0F0Fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

// 32-bit Morton key: x quantised to 16 bits on the even bits, y on the odd bits.
// Quantisation truncates toward zero and saturates (NaN and negatives give 0).
std::uint32_t morton_key(float x, float y, float min_x, float min_y, float scale);

// Builds the tree over `positions` weighted by `charges` (one per position).
Quadtree build(std::span<const Position> positions, std::span<const float> charges);

// Builds the cell of the points [s, e) in key order at the given depth and square,
// appending its descendants to tree.nodes; returns the cell's own record.
QuadNode build_cell(Quadtree& tree, std::span<const std::uint32_t> keys, std::uint32_t s,
                    std::uint32_t e, std::uint32_t depth, float x0, float y0, float size);

// Fills tree.xs, tree.ys and tree.masses in key order from tree.order.
void gather(Quadtree& tree, std::span<const Position> positions, std::span<const float> charges);

// Repulsion on the k-th point in key order for receiver charge q:
// sum of m_j q (p - p_j) / (|p - p_j|^2 + eps2), far cells taken as one body.
PointForce accumulate(const Quadtree& tree, std::size_t k, float q, float theta, float eps2);

// Points evaluated together by accumulate_group.
inline constexpr std::uint32_t kGroupPoints = 16;

// accumulate for the `count` (at most kGroupPoints) consecutive points from key
// position k0, sharing one walk of the tree. Each point's result is bit-identical to
// its own accumulate: it meets the same cells in the same order. `charges` is indexed
// by node; out[p] receives the force on point k0 + p.
void accumulate_group(const Quadtree& tree, std::size_t k0, std::uint32_t count,
                      std::span<const float> charges, float theta, float eps2, PointForce* out);

}  // namespace zorva::layout::quadtree
