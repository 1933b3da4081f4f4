/*
 * Builds the reference quadtree from point positions and masses. Positions are scaled into a
 * bounding square and quantised to a 65536 by 65536 grid, and each grid cell's column and row bits
 * are interleaved into a 32-bit Morton key. build_tree sorts the points by key, so that the points
 * of a cell form one contiguous run, and splits those runs level by level from the root. A second
 * pass goes from the deepest level up to sum masses and centres of mass.
 */
#pragma once
// Plain CPU versions of the GPU primitives, written straight from their definitions, with
// the same 32-bit float operations so that integer results must agree exactly.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "zorva/gpu/compute.h"
#include "zorva/gpu/layout.h"

namespace zorva::gpu::testing {

inline std::vector<geometry::Position> random_points(std::mt19937& rng, std::uint32_t n, float spread = 1000.0f) {
  std::uniform_real_distribution<float> d(-spread, spread);
  std::vector<geometry::Position> v(n);
  for (auto& p : v) p = {d(rng), d(rng)};
  return v;
}

struct Box {
  float min_x, min_y, size;
};

// The floor of 0.000001 keeps the size above zero when all points coincide, so morton_keys can
// divide by it. The factor 1.0001 puts the farthest point slightly inside the grid: an extent of
// 1000 gives size 1000.1, and that point lands in cell 65528.
inline Box bounding_square(const std::vector<geometry::Position>& pos) {
  float lx = 3.0e38f, ly = 3.0e38f, hx = -3.0e38f, hy = -3.0e38f;
  for (const geometry::Position& p : pos) lx = std::min(lx, p[0]), ly = std::min(ly, p[1]), hx = std::max(hx, p[0]), hy = std::max(hy, p[1]);
  float ext = std::max(hx - lx, hy - ly);
  return {lx, ly, std::max(ext, 0.000001f) * 1.0001f};
}

// Moves bit b to bit 2b, leaving the odd bits free for the other axis: 5 (101) becomes 17 (10001).
inline std::uint32_t spread_bits(std::uint32_t x) {
  std::uint32_t r = 0;
  for (int b = 0; b < 16; ++b) r |= ((x >> b) & 1u) << (2 * b);
  return r;
}

// Inverse of spread_bits. Odd bits are ignored, so a key gives its column directly and its row
// after a shift by one.
inline std::uint32_t compact_bits(std::uint32_t x) {
  std::uint32_t r = 0;
  for (int b = 0; b < 16; ++b) r |= ((x >> (2 * b)) & 1u) << b;
  return r;
}

inline std::uint32_t grid_cell(float v, float lo, float s) {
  float g = (v - lo) * s;
  // Clamped before the cast, because converting an out-of-range float to an unsigned integer is
  // undefined.
  return static_cast<std::uint32_t>(std::min(std::max(g, 0.0f), 65535.0f));
}

inline std::vector<std::uint32_t> morton_keys(const std::vector<geometry::Position>& pos, const Box& box) {
  const float s = 65535.0f / box.size;
  std::vector<std::uint32_t> keys(pos.size());
  for (std::size_t i = 0; i < pos.size(); ++i)
    keys[i] = spread_bits(grid_cell(pos[i][0], box.min_x, s)) | (spread_bits(grid_cell(pos[i][1], box.min_y, s)) << 1);
  return keys;
}

inline std::uint32_t key_prefix(std::uint32_t key, std::uint32_t level) {
  // Level 0 needs its own case: a shift by 32 is undefined for a 32-bit value. Level 1 keeps the
  // top two bits, level 16 the whole key.
  return level == 0 ? 0 : key >> (32 - 2 * level);
}

// cell_b, cell_o and cell_a share one index, with the levels stored one after another. A cell's
// first and count select a run of sorted positions, which order maps back to points.
struct CpuTree {
  std::vector<std::uint32_t> keys;   // sorted
  std::vector<std::uint32_t> order;  // sorted position -> point
  QuadtreeLevels levels;
  std::vector<CellB> cell_b;
  std::vector<geometry::Position> cell_o;
  std::vector<CellA> cell_a;
};

// The tree the level kernels describe: cells split while they hold more than 8 points and
// are above level 16; the cells of a level are numbered in Morton order.
inline CpuTree build_tree(const std::vector<geometry::Position>& pos, const std::vector<float>& mass) {
  CpuTree t;
  const std::uint32_t n = static_cast<std::uint32_t>(pos.size());
  const Box box = bounding_square(pos);
  std::vector<std::uint32_t> keys = morton_keys(pos, box);
  t.order.resize(n);
  std::iota(t.order.begin(), t.order.end(), 0u);
  // Stable, so points with equal keys keep their input order and the result is fully determined.
  std::stable_sort(t.order.begin(), t.order.end(), [&](auto a, auto b) { return keys[a] < keys[b]; });
  for (std::uint32_t k : t.order) t.keys.push_back(keys[k]);

  t.cell_b.push_back({0, n, 0, 0});
  t.cell_o.push_back({box.min_x, box.min_y});
  t.levels.push_back({0, 1});
  const float cell = box.size / 65535.0f;
  for (std::uint32_t level = 0; level < 16; ++level) {
    const auto [base, ncells] = t.levels[level];
    const std::uint32_t nbase = base + ncells;
    std::uint32_t made = 0;
    for (std::uint32_t c = base; c < nbase; ++c) {
      const CellB cb = t.cell_b[c];  // copied: the loop appends to cell_b
      if (cb.count <= 8) continue;
      t.cell_b[c].first_child = nbase + made;
      for (std::uint32_t k = cb.first; k < cb.first + cb.count; ++k) {
        // Sorted keys make each child a contiguous run that starts where the prefix changes.
        // Quadrants without points get no cell: ten keys with top bits 0 six times and 3 four
        // times give two children.
        if (k == cb.first || key_prefix(t.keys[k], level + 1) != key_prefix(t.keys[k - 1], level + 1)) {
          const std::uint32_t sh = 16 - (level + 1);
          // Clears the grid bits below the child's side, leaving its lower corner. For children of
          // the root sh is 15, so col is 0 or 32768.
          const std::uint32_t keep = ~((1u << sh) - 1u);
          const std::uint32_t col = compact_bits(t.keys[k]) & keep, row = compact_bits(t.keys[k] >> 1) & keep;
          t.cell_b.push_back({k, 0, 0, 0});
          t.cell_o.push_back({static_cast<float>(col) * cell + box.min_x, static_cast<float>(row) * cell + box.min_y});
          ++made;
        }
        t.cell_b.back().count += 1;
      }
      t.cell_b[c].child_count = nbase + made - t.cell_b[c].first_child;
    }
    if (made == 0) break;
    t.levels.push_back({nbase, made});
  }
  t.cell_a.resize(t.cell_b.size());
  // Deepest level first, since a parent sums the cell_a entries of its children.
  for (std::size_t li = t.levels.size(); li-- > 0;) {
    const auto [base, ncells] = t.levels[li];
    const float width = static_cast<float>(1u << (16 - li)) * box.size / 65535.0f;
    for (std::uint32_t c = base; c < base + ncells; ++c) {
      const CellB& cb = t.cell_b[c];
      float m = 0, wx = 0, wy = 0;
      if (cb.child_count == 0) {
        for (std::uint32_t k = cb.first; k < cb.first + cb.count; ++k) {
          const float mk = mass[t.order[k]];
          m += mk, wx += pos[t.order[k]][0] * mk, wy += pos[t.order[k]][1] * mk;
        }
      } else {
        for (std::uint32_t j = cb.first_child; j < cb.first_child + cb.child_count; ++j)
          m += t.cell_a[j].mass, wx += t.cell_a[j].cx * t.cell_a[j].mass, wy += t.cell_a[j].cy * t.cell_a[j].mass;
      }
      // A cell without mass takes its geometric centre, avoiding 0 / 0.
      if (m != 0) t.cell_a[c] = {wx / m, wy / m, m, width};
      else t.cell_a[c] = {t.cell_o[c][0] + 0.5f * width, t.cell_o[c][1] + 0.5f * width, 0, width};
    }
  }
  return t;
}

}  // namespace zorva::gpu::testing
