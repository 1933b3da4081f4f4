#include "zorva/layout/solvers/quadtree.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "zorva/base/geometry.h"

namespace zorva::layout::quadtree {

namespace {

std::uint32_t quantise(float v) {
  // Saturating truncation to u32 followed by the clamp to 16 bits.
  if (!(v > 0.0f)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint32_t>(v);
}

// min/max that ignore NaN operands.
float max_num(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : (b > a ? b : a)); }

geometry::Rect bounding_box(std::span<const Position> p) {
  if (p.empty()) return {0.0f, 0.0f, 1.0f, 1.0f};
  return geometry::bounds(p);
}

std::uint32_t quadrant(std::uint32_t key, std::uint32_t depth) {
  return (key >> (30 - 2 * depth)) & 3u;
}

// Stable LSD radix sort of (key << 32 | index) pairs on their key half. The pairs
// arrive in index order, so ties stay in index order: the same result as sorting the
// whole 64-bit values, on any thread count.
void sort_pairs(std::vector<std::uint64_t>& pairs) {
  const std::size_t n = pairs.size();
  if (n < 8192) {
    std::sort(pairs.begin(), pairs.end());
    return;
  }
  // Byte digits: the serial prefix sum over blocks x buckets stays small.
  constexpr int kBits = 8;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t blocks = std::min<std::size_t>(64, (n + 4095) / 4096);
  const std::size_t per = (n + blocks - 1) / blocks;
  std::vector<std::uint64_t> tmp(n);
  std::vector<std::uint64_t> hist(blocks * kBuckets);
  std::uint64_t* src = pairs.data();
  std::uint64_t* dst = tmp.data();
  for (int shift = 32; shift < 64; shift += kBits) {
    const auto digit = [shift](std::uint64_t v) { return (v >> shift) & (kBuckets - 1); };
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      std::uint64_t* h = hist.data() + b * kBuckets;
      std::fill(h, h + kBuckets, 0);
      const std::size_t end = std::min(n, (b + 1) * per);
      for (std::size_t i = b * per; i < end; ++i) ++h[digit(src[i])];
    });
    std::uint64_t sum = 0;
    for (std::size_t d = 0; d < kBuckets; ++d) {
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint64_t c = hist[b * kBuckets + d];
        hist[b * kBuckets + d] = sum;
        sum += c;
      }
    }
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      std::uint64_t* h = hist.data() + b * kBuckets;
      const std::size_t end = std::min(n, (b + 1) * per);
      for (std::size_t i = b * per; i < end; ++i) dst[h[digit(src[i])]++] = src[i];
    });
    std::swap(src, dst);
  }
  // Four passes: the result is back in `pairs`.
  if (src != pairs.data()) std::copy(src, src + n, pairs.data());
}

// Marks a big leaf whose points share one finite position (bit for bit) and records
// the charge facts its fold needs.
void note_coincident(const Quadtree& tree, QuadNode& leaf, std::vector<CoincidentRun>& runs) {
  const std::uint32_t s = leaf.first;
  const std::uint32_t e = s + leaf.count;
  const std::uint32_t bx = std::bit_cast<std::uint32_t>(tree.xs[s]);
  const std::uint32_t by = std::bit_cast<std::uint32_t>(tree.ys[s]);
  if (!std::isfinite(tree.xs[s]) || !std::isfinite(tree.ys[s])) return;
  CoincidentRun run;
  run.first = s;
  for (std::uint32_t k = s; k < e; ++k) {
    if (std::bit_cast<std::uint32_t>(tree.xs[k]) != bx ||
        std::bit_cast<std::uint32_t>(tree.ys[k]) != by) {
      return;
    }
    const float m = tree.masses[k];
    run.negative += std::signbit(m) ? 1u : 0u;
    run.max_abs_charge = std::isfinite(m) && std::isfinite(run.max_abs_charge)
                             ? std::max(run.max_abs_charge, std::abs(m))
                             : std::numeric_limits<float>::quiet_NaN();
  }
  leaf.coincident = true;
  runs.push_back(run);
}

// Cell records and coincident runs of one subtree. Inner cells' `first` indexes `nodes`.
struct CellStore {
  std::vector<QuadNode> nodes;
  std::vector<CoincidentRun> runs;
};

// The four quadrant runs of the points [s, e) at `depth`: bounds[q] to bounds[q + 1].
std::array<std::uint32_t, 5> quadrant_bounds(std::span<const std::uint32_t> keys, std::uint32_t s,
                                             std::uint32_t e, std::uint32_t depth) {
  const auto* base = keys.data();
  auto cut = [&](std::uint32_t from, auto below) {
    return static_cast<std::uint32_t>(
        std::partition_point(base + from, base + e,
                             [&](std::uint32_t key) { return below(quadrant(key, depth)); }) -
        base);
  };
  const std::uint32_t b1 = cut(s, [](std::uint32_t q) { return q == 0; });
  const std::uint32_t b2 = cut(b1, [](std::uint32_t q) { return q < 2; });
  const std::uint32_t b3 = cut(b2, [](std::uint32_t q) { return q < 3; });
  return {s, b1, b2, b3, e};
}

bool is_leaf_range(std::uint32_t s, std::uint32_t e, std::uint32_t depth) {
  return e - s <= kLeafPoints || depth >= kMaxDepth;
}

QuadNode make_leaf(const Quadtree& tree, std::uint32_t s, std::uint32_t e, float x0, float y0,
                   float size, std::vector<CoincidentRun>& runs) {
  QuadNode cell;
  cell.x0 = x0;
  cell.y0 = y0;
  cell.size = size;
  const float cx = x0 + size / 2.0f;
  const float cy = y0 + size / 2.0f;
  float m = 0.0f;
  float sx = 0.0f;
  float sy = 0.0f;
  for (std::uint32_t k = s; k < e; ++k) {
    m += tree.masses[k];
    sx += tree.xs[k] * tree.masses[k];
    sy += tree.ys[k] * tree.masses[k];
  }
  cell.mass = m;
  cell.com_x = m > 0.0f ? sx / m : cx;
  cell.com_y = m > 0.0f ? sy / m : cy;
  cell.first = s;
  cell.count = e - s;
  cell.leaf = true;
  if (e - s > kLeafPoints) note_coincident(tree, cell, runs);
  return cell;
}

// An inner cell's charge and centre from its children, summed in quadrant order.
void sum_children(QuadNode& cell, const QuadNode* children) {
  float m = 0.0f;
  float sx = 0.0f;
  float sy = 0.0f;
  for (std::uint32_t c = 0; c < cell.count; ++c) {
    const QuadNode& child = children[c];
    m += child.mass;
    sx += child.mass * child.com_x;
    sy += child.mass * child.com_y;
  }
  cell.mass = m;
  cell.com_x = m > 0.0f ? sx / m : cell.x0 + cell.size / 2.0f;
  cell.com_y = m > 0.0f ? sy / m : cell.y0 + cell.size / 2.0f;
}

QuadNode build_into(const Quadtree& tree, std::span<const std::uint32_t> keys, std::uint32_t s,
                    std::uint32_t e, std::uint32_t depth, float x0, float y0, float size,
                    CellStore& store) {
  if (is_leaf_range(s, e, depth)) return make_leaf(tree, s, e, x0, y0, size, store.runs);
  const std::array<std::uint32_t, 5> bounds = quadrant_bounds(keys, s, e, depth);
  std::array<std::uint32_t, 4> quads{};
  std::uint32_t nq = 0;
  for (std::uint32_t q = 0; q < 4; ++q) {
    if (bounds[q + 1] > bounds[q]) quads[nq++] = q;
  }
  const auto first = static_cast<std::uint32_t>(store.nodes.size());
  store.nodes.resize(store.nodes.size() + nq);
  const float half = size / 2.0f;
  for (std::uint32_t c = 0; c < nq; ++c) {
    const std::uint32_t q = quads[c];
    const QuadNode child =
        build_into(tree, keys, bounds[q], bounds[q + 1], depth + 1, x0 + ((q & 1u) ? half : 0.0f),
                   y0 + ((q & 2u) ? half : 0.0f), half, store);
    store.nodes[first + c] = child;
  }
  QuadNode cell;
  cell.x0 = x0;
  cell.y0 = y0;
  cell.size = size;
  cell.first = first;
  cell.count = nq;
  cell.leaf = false;
  sum_children(cell, store.nodes.data() + first);
  return cell;
}

// Points of a subtree below which it is built by one task.
constexpr std::uint32_t kTaskPoints = 2048;

const CoincidentRun& run_of(const Quadtree& tree, std::uint32_t first) {
  return *std::lower_bound(tree.coincident.begin(), tree.coincident.end(), first,
                           [](const CoincidentRun& r, std::uint32_t f) { return r.first < f; });
}

// Adds the pushes of the other points of a coincident leaf on its point k, whose
// difference vectors are all +0: with finite factors every term is a signed zero, so
// the sums only change when they are zero. Returns false, changing nothing, when a
// factor could be infinite or NaN; the caller then sums point by point.
bool fold_coincident(const Quadtree& tree, const QuadNode& leaf, std::size_t k, float q,
                     float eps2, float& fx, float& fy) {
  const CoincidentRun& run = run_of(tree, leaf.first);
  if (!(eps2 > 0.0f) || !std::isfinite(eps2) || !std::isfinite(q) ||
      !std::isfinite(run.max_abs_charge) ||
      !std::isfinite(run.max_abs_charge * std::abs(q) / eps2)) {
    return false;
  }
  const std::uint32_t others = leaf.count - 1;
  if (others == 0) return true;
  const std::uint32_t others_negative = run.negative - (std::signbit(tree.masses[k]) ? 1u : 0u);
  // A term is -0 when the charge product is negative (eps2 > 0 keeps the sign).
  const bool all_negative = std::signbit(q) ? others_negative == 0 : others_negative == others;
  const auto fold = [&](float& f) {
    if (f == 0.0f) f = (std::signbit(f) && all_negative) ? -0.0f : 0.0f;
  };
  fold(fx);
  fold(fy);
  return true;
}

}  // namespace

std::uint32_t morton_key(float x, float y, float min_x, float min_y, float scale) {
  const std::uint32_t qx = quantise((x - min_x) * scale);
  const std::uint32_t qy = quantise((y - min_y) * scale);
  return spread_bits(qx) | (spread_bits(qy) << 1);
}

void gather(Quadtree& tree, std::span<const Position> positions, std::span<const float> charges) {
  const std::size_t n = tree.order.size();
  tree.xs.resize(n);
  tree.ys.resize(n);
  tree.masses.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 8192),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        const std::uint32_t i = tree.order[k];
                        tree.xs[k] = positions[i][0];
                        tree.ys[k] = positions[i][1];
                        tree.masses[k] = charges[i];
                      }
                    });
}

QuadNode build_cell(Quadtree& tree, std::span<const std::uint32_t> keys, std::uint32_t s,
                    std::uint32_t e, std::uint32_t depth, float x0, float y0, float size) {
  CellStore store{std::move(tree.nodes), std::move(tree.coincident)};
  const QuadNode cell = build_into(tree, keys, s, e, depth, x0, y0, size, store);
  tree.nodes = std::move(store.nodes);
  tree.coincident = std::move(store.runs);
  return cell;
}

namespace {

// The tree of build_cell, with the subtrees of at most kTaskPoints points built in
// parallel. The cells come out in another order in `nodes`, but every cell has the same
// children in the same order and the same sums, so every walk gives the same bits.
void build_cells_parallel(Quadtree& tree, float x0, float y0, float side) {
  const auto n = static_cast<std::uint32_t>(tree.keys.size());
  struct Task {
    std::uint32_t slot, s, e, depth;
    float x0, y0, size;
  };
  std::vector<Task> tasks;
  std::vector<std::uint32_t> inner;  // top cells split here, parents before children
  tree.nodes.assign(1, QuadNode{});
  // Top part: split every cell that holds more than kTaskPoints points.
  std::vector<Task> todo{{0, 0, n, 0, x0, y0, side}};
  while (!todo.empty()) {
    const Task t = todo.back();
    todo.pop_back();
    if (t.e - t.s <= kTaskPoints || is_leaf_range(t.s, t.e, t.depth)) {
      tasks.push_back(t);
      continue;
    }
    const std::array<std::uint32_t, 5> bounds = quadrant_bounds(tree.keys, t.s, t.e, t.depth);
    const auto first = static_cast<std::uint32_t>(tree.nodes.size());
    const float half = t.size / 2.0f;
    std::array<Task, 4> kids{};
    std::uint32_t nq = 0;
    for (std::uint32_t q = 0; q < 4; ++q) {
      if (bounds[q + 1] == bounds[q]) continue;
      kids[nq] = Task{first + nq, bounds[q], bounds[q + 1], t.depth + 1,
                      t.x0 + ((q & 1u) ? half : 0.0f), t.y0 + ((q & 2u) ? half : 0.0f), half};
      ++nq;
    }
    QuadNode& cell = tree.nodes[t.slot];
    cell.x0 = t.x0;
    cell.y0 = t.y0;
    cell.size = t.size;
    cell.leaf = false;
    cell.first = first;
    cell.count = nq;
    inner.push_back(t.slot);
    tree.nodes.resize(tree.nodes.size() + nq);
    // Reverse push: tasks pop in quadrant order, so they cover ascending point ranges.
    for (std::uint32_t c = nq; c-- > 0;) todo.push_back(kids[c]);
  }
  std::vector<CellStore> stores(tasks.size());
  std::vector<QuadNode> roots(tasks.size());
  tbb::parallel_for(std::size_t{0}, tasks.size(), [&](std::size_t i) {
    const Task& t = tasks[i];
    // About one cell per three points with leaves of up to eight.
    stores[i].nodes.reserve((t.e - t.s) / 2 + 8);
    roots[i] = build_into(tree, tree.keys, t.s, t.e, t.depth, t.x0, t.y0, t.size, stores[i]);
  });
  std::size_t total = tree.nodes.size();
  std::vector<std::size_t> base(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    base[i] = total;
    total += stores[i].nodes.size();
  }
  tree.nodes.resize(total);
  tbb::parallel_for(std::size_t{0}, tasks.size(), [&](std::size_t i) {
    const auto shift = static_cast<std::uint32_t>(base[i]);
    QuadNode* out = tree.nodes.data() + base[i];
    for (QuadNode c : stores[i].nodes) {
      if (!c.leaf) c.first += shift;
      *out++ = c;
    }
    QuadNode root = roots[i];
    if (!root.leaf) root.first += shift;
    tree.nodes[tasks[i].slot] = root;
  });
  for (const CellStore& st : stores) tree.coincident.insert(tree.coincident.end(), st.runs.begin(), st.runs.end());
  // Children of a top cell sit after it in `inner`, so the reverse walk sums them first.
  for (std::size_t i = inner.size(); i-- > 0;) {
    QuadNode& cell = tree.nodes[inner[i]];
    sum_children(cell, tree.nodes.data() + cell.first);
  }
}

}  // namespace

Quadtree build(std::span<const Position> positions, std::span<const float> charges) {
  const std::size_t n = positions.size();
  Quadtree tree;
  const geometry::Rect box = bounding_box(positions);
  float side = max_num(box.width(), box.height());
  side = max_num(side, 1e-6f) * 1.0001f;
  const float scale = 65535.0f / side;

  std::vector<std::uint64_t> pairs(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 8192),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        const std::uint32_t key =
                            morton_key(positions[i][0], positions[i][1], box.min_x, box.min_y, scale);
                        pairs[i] = (static_cast<std::uint64_t>(key) << 32) | i;
                      }
                    });
  // Key first, node index second: unique, so the order is fully determined.
  sort_pairs(pairs);

  tree.keys.resize(n);
  tree.order.resize(n);
  tree.xs.resize(n);
  tree.ys.resize(n);
  tree.masses.resize(n);
  // The gather of `gather`, in the same pass.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 8192),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t k = r.begin(); k != r.end(); ++k) {
                        const auto i = static_cast<std::uint32_t>(pairs[k]);
                        tree.keys[k] = static_cast<std::uint32_t>(pairs[k] >> 32);
                        tree.order[k] = i;
                        tree.xs[k] = positions[i][0];
                        tree.ys[k] = positions[i][1];
                        tree.masses[k] = charges[i];
                      }
                    });
  pairs = {};

  const float x0 = n == 0 ? 0.0f : box.min_x;
  const float y0 = n == 0 ? 0.0f : box.min_y;
  build_cells_parallel(tree, x0, y0, side);
  return tree;
}

PointForce accumulate(const Quadtree& tree, std::size_t k, float q, float theta, float eps2) {
  const std::uint32_t i = tree.order[k];
  const float px = tree.xs[k];
  const float py = tree.ys[k];
  const float theta2 = theta * theta;
  float fx = 0.0f;
  float fy = 0.0f;
  // Depth is bounded, so the stack never holds more than 1 + 3 * kMaxDepth cells.
  std::array<std::uint32_t, 64> stack;
  std::uint32_t top = 0;
  stack[top++] = 0;
  const QuadNode* nodes = tree.nodes.data();
  while (top > 0) {
    const QuadNode& c = nodes[stack[--top]];
    if (c.mass == 0.0f) continue;
    const bool outside = c.x0 > px || c.y0 > py || px > c.x0 + c.size || py > c.y0 + c.size;
    const float dx = px - c.com_x;
    const float dy = py - c.com_y;
    const float d2 = dx * dx + dy * dy;
    if (outside && theta2 * d2 > c.size * c.size) {
      const float f = c.mass * q / (d2 + eps2);
      fx += dx * f;
      fy += dy * f;
    } else if (!c.leaf) {
      for (std::uint32_t ch = 0; ch < c.count; ++ch) stack[top++] = c.first + ch;
    } else {
      if (c.coincident && k >= c.first && k - c.first < c.count &&
          fold_coincident(tree, c, k, q, eps2, fx, fy)) {
        continue;
      }
      const std::uint32_t end = c.first + c.count;
      for (std::uint32_t j = c.first; j < end; ++j) {
        if (tree.order[j] == i) continue;
        const float ex = px - tree.xs[j];
        const float ey = py - tree.ys[j];
        const float f = tree.masses[j] * q / (ex * ex + ey * ey + eps2);
        fx += ex * f;
        fy += ey * f;
      }
    }
  }
  return {i, fx, fy};
}

namespace {

// Eight lanes of f32 / i32 (GCC vector extensions: lane-wise IEEE arithmetic, so each
// lane computes exactly what the scalar walk computes, on SSE2 as on AVX).
constexpr std::uint32_t kLanes = 8;
typedef float Floats __attribute__((vector_size(4 * kLanes)));
typedef std::int32_t Ints __attribute__((vector_size(4 * kLanes)));

// OR of the eight lanes, by halving shuffles rather than one lane extract at a time.
#define ZORVA_LANE_OR_STEP(v, a, b, c, d, e, f, g, h) ((v) | __builtin_shufflevector((v), (v), a, b, c, d, e, f, g, h))

// A macro, not a function: passing 8-lane vectors by value to a function compiled for
// the baseline changes the ABI (clang refuses it), and the walk is cloned per target.
#define ZORVA_SELECT(mask, a, b) \
  reinterpret_cast<Floats>((reinterpret_cast<Ints>(a) & (mask)) | (reinterpret_cast<Ints>(b) & ~(mask)))

}  // namespace

// Built twice: for AVX2 machines and for the x86-64 baseline; both give the same bits.
__attribute__((target_clones("avx2", "default")))
void accumulate_group(const Quadtree& tree, std::size_t k0, std::uint32_t count,
                      std::span<const float> charges, float theta, float eps2, PointForce* out) {
  constexpr std::uint32_t G = kGroupPoints;
  constexpr std::uint32_t L = kLanes;
  constexpr std::uint32_t V = G / L;
  static_assert(G % L == 0 && G <= 32);
  // Lanes beyond `count` hold harmless values and are never active. A lane keeps its
  // old sum where it takes no part, so every lane's result is that of its own walk.
  Floats px[V], py[V], q[V], fx[V], fy[V];
  Ints id[V];
  for (std::uint32_t v = 0; v < V; ++v) {
    for (std::uint32_t l = 0; l < L; ++l) {
      const std::uint32_t p = L * v + l;
      const bool live = p < count;
      const std::uint32_t node = live ? tree.order[k0 + p] : 0xFFFFFFFFu;
      id[v][l] = static_cast<std::int32_t>(node);
      px[v][l] = live ? tree.xs[k0 + p] : 0.0f;
      py[v][l] = live ? tree.ys[k0 + p] : 0.0f;
      q[v][l] = live ? charges[node] : 0.0f;
    }
    fx[v] = Floats{};
    fy[v] = Floats{};
  }
  Ints lane_bit;
  for (std::uint32_t l = 0; l < L; ++l) lane_bit[l] = 1 << l;
  const float theta2 = theta * theta;
  // Each stack entry carries the points that still walk that cell; a point leaves the
  // walk of a subtree when it takes the cell as one body, exactly as on its own walk.
  struct Entry {
    std::uint32_t cell;
    std::uint32_t mask;
  };
  std::array<Entry, 64> stack;
  std::uint32_t top = 0;
  stack[top++] = {0, count >= 32 ? ~0u : (1u << count) - 1u};
  const QuadNode* nodes = tree.nodes.data();
  Ints opens[V];
  while (top > 0) {
    const Entry en = stack[--top];
    const QuadNode& c = nodes[en.cell];
    if (c.mass == 0.0f) continue;
    const float x0 = c.x0;
    const float y0 = c.y0;
    const float x1 = c.x0 + c.size;
    const float y1 = c.y0 + c.size;
    const float size2 = c.size * c.size;
    const float cx = c.com_x;
    const float cy = c.com_y;
    const float cm = c.mass;
    std::uint32_t open = 0;
    for (std::uint32_t v = 0; v < V; ++v) {
      const Ints active = (static_cast<std::int32_t>(en.mask >> (L * v)) & lane_bit) != 0;
      const Ints outside = (x0 > px[v]) | (y0 > py[v]) | (px[v] > x1) | (py[v] > y1);
      const Floats dx = px[v] - cx;
      const Floats dy = py[v] - cy;
      const Floats d2 = dx * dx + dy * dy;
      const Ints far = outside & (theta2 * d2 > size2);
      const Floats f = cm * q[v] / (d2 + eps2);
      const Ints take = active & far;
      fx[v] = ZORVA_SELECT(take, fx[v] + dx * f, fx[v]);
      fy[v] = ZORVA_SELECT(take, fy[v] + dy * f, fy[v]);
      opens[v] = active & ~far;
      const Ints bits = opens[v] & lane_bit;
      Ints any = ZORVA_LANE_OR_STEP(bits, 4, 5, 6, 7, 0, 1, 2, 3);
      any = ZORVA_LANE_OR_STEP(any, 2, 3, 0, 1, 6, 7, 4, 5);
      any = ZORVA_LANE_OR_STEP(any, 1, 0, 3, 2, 5, 4, 7, 6);
      open |= static_cast<std::uint32_t>(any[0]) << (L * v);
    }
    if (open == 0) continue;
    if (!c.leaf) {
      for (std::uint32_t ch = 0; ch < c.count; ++ch) stack[top++] = {c.first + ch, open};
      continue;
    }
    if (c.coincident) {
      // Lanes that sit in this leaf fold it at once; the others, if any, take the
      // point-by-point sum below.
      for (std::uint32_t p = 0; p < G; ++p) {
        const std::size_t k = k0 + p;
        if (!opens[p / L][p % L] || k < c.first || k - c.first >= c.count) continue;
        float ax = fx[p / L][p % L];
        float ay = fy[p / L][p % L];
        if (fold_coincident(tree, c, k, q[p / L][p % L], eps2, ax, ay)) {
          fx[p / L][p % L] = ax;
          fy[p / L][p % L] = ay;
          opens[p / L][p % L] = 0;
        }
      }
      std::int32_t any = 0;
      for (std::uint32_t p = 0; p < G; ++p) any |= opens[p / L][p % L];
      if (any == 0) continue;
    }
    // Points outer, receivers inner: each receiver still sums in point order.
    const std::uint32_t end = c.first + c.count;
    for (std::uint32_t j = c.first; j < end; ++j) {
      const float xj = tree.xs[j];
      const float yj = tree.ys[j];
      const float mj = tree.masses[j];
      const auto oj = static_cast<std::int32_t>(tree.order[j]);
      for (std::uint32_t v = 0; v < V; ++v) {
        const Floats ex = px[v] - xj;
        const Floats ey = py[v] - yj;
        const Floats f = mj * q[v] / (ex * ex + ey * ey + eps2);
        const Ints take = opens[v] & (id[v] != oj);
        fx[v] = ZORVA_SELECT(take, fx[v] + ex * f, fx[v]);
        fy[v] = ZORVA_SELECT(take, fy[v] + ey * f, fy[v]);
      }
    }
  }
  for (std::uint32_t p = 0; p < count; ++p) {
    out[p] = {static_cast<std::uint32_t>(id[p / L][p % L]), fx[p / L][p % L], fy[p / L][p % L]};
  }
}

}  // namespace zorva::layout::quadtree
