#include "solvers/pmds.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "zorva/core/progress.h"

namespace zorva::layout::pmds {

namespace {

std::atomic_ref<std::uint32_t> cell(std::span<std::uint32_t> dist, std::uint32_t v) {
  return std::atomic_ref<std::uint32_t>(dist[v]);
}

using Best = std::pair<std::uint32_t, std::uint32_t>;  // value, index

// The larger value, the smaller index among equals: partial results combine the same
// way whatever the work split.
Best better(Best a, Best b) {
  return (b.first > a.first || (b.first == a.first && b.second < a.second)) ? b : a;
}

// Index of the largest value (unsigned), the smallest index among equals.
std::uint32_t argmax(std::span<const std::uint32_t> v) {
  const Best best = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, v.size(), 16384), Best{0, 0},
      [&](const tbb::blocked_range<std::size_t>& r, Best b) {
        for (std::size_t j = r.begin(); j != r.end(); ++j) b = better(b, Best{v[j], static_cast<std::uint32_t>(j)});
        return b;
      },
      better);
  return best.second;
}

// What one pass over a finished search yields.
struct RowPass {
  bool saturated = false;
  Best best{0, 0};
};

void fill_unvisited(std::span<std::uint32_t> dist) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, dist.size(), 65536),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      std::fill(dist.begin() + r.begin(), dist.begin() + r.end(), kUnvisited);
                    });
}

double min_num_d(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
double max_num_d(double a, double b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

struct Extent {
  double lo = std::numeric_limits<double>::quiet_NaN();
  double hi = std::numeric_limits<double>::quiet_NaN();
};

Extent extent(std::span<const Position64> p, int c) {
  Extent e;
  for (const auto& q : p) {
    e.lo = min_num_d(e.lo, q[c]);
    e.hi = max_num_d(e.hi, q[c]);
  }
  return e;
}

constexpr std::size_t kBlock = 4096;
// Nodes per centred sub-block: its rows (kSub x k doubles) stay in the core's cache while
// they are multiplied.
constexpr std::size_t kSub = 64;

using Pair = double __attribute__((vector_size(16)));

Pair load2(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store2(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

}  // namespace

void add_gram(const double* b, std::size_t len, std::size_t k, double* acc) {
  const std::size_t k4 = k - k % 4;
  for (std::size_t a = 0; a < k4; a += 4) {
    for (std::size_t c = a; c < k4; c += 4) {
      Pair s[4][2];
      for (std::size_t r = 0; r < 4; ++r) {
        s[r][0] = load2(acc + (a + r) * k + c);
        s[r][1] = load2(acc + (a + r) * k + c + 2);
      }
      for (std::size_t t = 0; t < len; ++t) {
        const double* bt = b + t * k;
        const Pair c0 = load2(bt + c);
        const Pair c1 = load2(bt + c + 2);
        for (std::size_t r = 0; r < 4; ++r) {
          const Pair x = {bt[a + r], bt[a + r]};
          s[r][0] += x * c0;
          s[r][1] += x * c1;
        }
      }
      for (std::size_t r = 0; r < 4; ++r) {
        store2(acc + (a + r) * k + c, s[r][0]);
        store2(acc + (a + r) * k + c + 2, s[r][1]);
      }
    }
  }
  // The last k % 4 columns (and their rows), element by element.
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t c = std::max(a, k4); c < k; ++c) {
      double v = acc[a * k + c];
      for (std::size_t t = 0; t < len; ++t) v += b[t * k + a] * b[t * k + c];
      acc[a * k + c] = v;
    }
  }
}

namespace {

// The graph relabelled in the visiting order of a search, so that the nodes of one level
// and their neighbours sit close together in memory; searches on it read far fewer cache
// lines than on a graph whose numbering is unrelated to its shape. Distances found on it
// are read back through `rank`, so every result stays in the caller's node order.
struct Reordered {
  LayoutGraph graph;
  std::vector<std::uint32_t> rank;  // caller's node -> node of `graph`
  std::vector<std::uint32_t> dist;  // search distances over the nodes of `graph`
};

// Adjacency entries whose two ends lie within kNearNodes of each other under the
// numbering `label` (none: the graph's own numbering).
std::uint64_t near_entries(const LayoutGraph& g, const std::uint32_t* label) {
  const std::size_t n = g.node_count();
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n, 4096), std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& rg, std::uint64_t count) {
        for (std::size_t u = rg.begin(); u != rg.end(); ++u) {
          const std::int64_t a = label != nullptr ? label[u] : static_cast<std::int64_t>(u);
          for (std::uint64_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
            const std::uint32_t t = g.targets[e];
            const std::int64_t b = label != nullptr ? label[t] : static_cast<std::int64_t>(t);
            count += (a > b ? a - b : b - a) < static_cast<std::int64_t>(kNearNodes) ? 1 : 0;
          }
        }
        return count;
      },
      std::plus<>());
}

// The copy in search order, or none when the graph's own numbering keeps more
// neighbours close together (graphs numbered by community, for instance).
std::optional<Reordered> reorder(const LayoutGraph& g, std::span<const std::uint32_t> order) {
  const std::size_t n = g.node_count();
  Reordered r;
  r.rank.resize(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 65536), [&](const tbb::blocked_range<std::size_t>& rg) {
    for (std::size_t p = rg.begin(); p != rg.end(); ++p) r.rank[order[p]] = static_cast<std::uint32_t>(p);
  });
  if (near_entries(g, r.rank.data()) <= near_entries(g, nullptr)) return std::nullopt;
  r.graph.mass.assign(n, 1.0f);  // the node count
  r.graph.offsets.resize(n + 1);
  r.graph.offsets[0] = 0;
  for (std::size_t p = 0; p < n; ++p) {
    r.graph.offsets[p + 1] = r.graph.offsets[p] + (g.offsets[order[p] + 1] - g.offsets[order[p]]);
  }
  r.graph.targets.resize(g.entry_count());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const tbb::blocked_range<std::size_t>& rg) {
    for (std::size_t p = rg.begin(); p != rg.end(); ++p) {
      std::uint64_t out = r.graph.offsets[p];
      for (std::uint64_t e = g.offsets[order[p]]; e < g.offsets[order[p] + 1]; ++e) {
        r.graph.targets[out++] = r.rank[g.targets[e]];
      }
    }
  });
  r.dist.assign(n, kUnvisited);
  return std::optional<Reordered>(std::move(r));
}

// Levels from `source` by a plain queue (the levels of the level search) and the order
// in which the nodes were reached, unreachable nodes last in index order; returns the
// largest level.
std::uint32_t search_order(const LayoutGraph& g, std::span<std::uint32_t> dist, std::uint32_t source,
                           std::vector<std::uint32_t>& order) {
  const std::size_t n = g.node_count();
  order.clear();
  order.reserve(n);
  dist[source] = 0;
  order.push_back(source);
  for (std::size_t h = 0; h < order.size(); ++h) {
    const std::uint32_t u = order[h];
    const std::uint32_t next = dist[u] + 1;
    for (std::uint64_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
      const std::uint32_t v = g.targets[e];
      if (dist[v] != kUnvisited) continue;
      dist[v] = next;
      order.push_back(v);
    }
  }
  const std::uint32_t ecc = dist[order.back()];
  for (std::size_t v = 0; v < n; ++v) {
    if (dist[v] == kUnvisited) order.push_back(static_cast<std::uint32_t>(v));
  }
  return ecc;
}

// The distance rows from the k pivots, chosen max-min: each pivot after the first is the
// node farthest from all pivots so far (the smallest index among equals). A row holds the
// hop distances capped at the cell's largest value; `saturated` tells whether one was.
template <class Cell>
struct PivotRows {
  std::vector<Cell> rows;  // k rows of n
  bool saturated = false;
};

template <class Cell>
DatasetResult<PivotRows<Cell>> pivot_rows(const LayoutGraph& g, std::size_t k, const std::atomic<bool>* cancel,
                                          std::span<std::uint32_t> dist, std::uint32_t first_pivot, Reordered* ro) {
  const std::size_t n = g.node_count();
  constexpr std::uint32_t cap = std::numeric_limits<Cell>::max();
  PivotRows<Cell> out;
  out.rows.assign(k * n, 0);
  std::vector<std::uint32_t> nearest(n, kUnvisited);

  std::uint32_t pivot = first_pivot;
  fill_unvisited(dist);
  for (std::size_t i = 0; i < k; ++i) {
    if (progress::cancelled(cancel)) {
      return fail(DatasetError::cancelled());
    }
    if (ro != nullptr) {
      bfs_levels(ro->graph, ro->dist, ro->rank[pivot]);
    } else {
      bfs_levels(g, dist, pivot);
    }
    Cell* row = out.rows.data() + i * n;
    // Row, saturation, nearest distance and the next pivot in one pass; the search
    // distances are reset for the next search.
    const RowPass pass = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, 16384), RowPass{},
        [&](const tbb::blocked_range<std::size_t>& r, RowPass acc) {
          for (std::size_t j = r.begin(); j != r.end(); ++j) {
            std::uint32_t d;
            if (ro != nullptr) {
              d = ro->dist[ro->rank[j]];
            } else {
              d = dist[j];
              dist[j] = kUnvisited;
            }
            row[j] = static_cast<Cell>(std::min(d, cap));
            acc.saturated = acc.saturated || d > cap;
            const std::uint32_t near = std::min(nearest[j], d);
            nearest[j] = near;
            acc.best = better(acc.best, Best{near, static_cast<std::uint32_t>(j)});
          }
          return acc;
        },
        [](RowPass a, const RowPass& b) {
          a.saturated = a.saturated || b.saturated;
          a.best = better(a.best, b.best);
          return a;
        });
    if (ro != nullptr) fill_unvisited(ro->dist);
    out.saturated = out.saturated || pass.saturated;
    pivot = pass.best.second;
  }
  return out;
}

// The double centring of the squared distances: the row means and their grand mean, and
// the centred values B of a block of nodes.
template <class Cell>
struct Centring {
  const std::vector<Cell>& rows;
  std::size_t k = 0, n = 0;
  std::vector<double> rmean;
  double grand = 0.0;

  // B's rows for nodes [j0, j0 + len), one row of k values per node, into b (len x k). The
  // rows are read along their length and each value is summed in the order of the one-node
  // formula, so the bits do not depend on the sub-block size.
  void block(std::size_t j0, std::size_t len, double* b, double* cj) const {
    std::fill(cj, cj + len, 0.0);
    for (std::size_t i = 0; i < k; ++i) {
      const Cell* row = rows.data() + i * n + j0;
      for (std::size_t t = 0; t < len; ++t) {
        const double c = row[t];
        b[t * k + i] = c * c;
        cj[t] += c * c;
      }
    }
    for (std::size_t t = 0; t < len; ++t) {
      const double c = cj[t] / static_cast<double>(k);
      double* bt = b + t * k;
      for (std::size_t i = 0; i < k; ++i) bt[i] = -0.5 * (bt[i] - c - rmean[i] + grand);
    }
  }
};

template <class Cell>
Centring<Cell> centring(const std::vector<Cell>& rows, std::size_t k, std::size_t n) {
  Centring<Cell> cen{rows, k, n, std::vector<double>(k), 0.0};
  tbb::parallel_for(std::size_t{0}, k, [&](std::size_t i) {
    const Cell* row = rows.data() + i * n;
    double s = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double c = row[j];
      s += c * c;
    }
    cen.rmean[i] = s / static_cast<double>(n);
  });
  for (double r : cen.rmean) cen.grand += r;
  cen.grand /= static_cast<double>(k);
  return cen;
}

// M = B^T B (k x k, both halves filled) over blocks of nodes. The split is fixed
// (deterministic reduce), so M does not depend on the thread count.
template <class Cell>
std::vector<double> gram(const Centring<Cell>& cen) {
  const std::size_t k = cen.k, n = cen.n;
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  std::vector<double> m = tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, blocks, 4), std::vector<double>(),
      [&](const tbb::blocked_range<std::size_t>& r, std::vector<double> acc) {
        if (acc.empty()) acc.assign(k * k, 0.0);
        std::vector<double> b(kSub * k);
        std::vector<double> cj(kSub);
        for (std::size_t blk = r.begin(); blk != r.end(); ++blk) {
          const std::size_t end = std::min(n, (blk + 1) * kBlock);
          for (std::size_t j0 = blk * kBlock; j0 < end; j0 += kSub) {
            const std::size_t len = std::min(kSub, end - j0);
            cen.block(j0, len, b.data(), cj.data());
            add_gram(b.data(), len, k, acc.data());
          }
        }
        return acc;
      },
      [](std::vector<double> x, const std::vector<double>& y) {
        if (x.empty()) return y;
        for (std::size_t t = 0; t < y.size(); ++t) x[t] += y[t];
        return x;
      });
  if (m.empty()) m.assign(k * k, 0.0);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = a + 1; b < k; ++b) m[b * k + a] = m[a * k + b];
  }
  return m;
}

// Cyclic Jacobi rotations of M (k x k), which ends (nearly) diagonal; returns V transposed
// (row a holds eigenvector a), so each rotation of its columns runs along two contiguous
// rows; the arithmetic per element is unchanged.
std::vector<double> rotate_to_diagonal(std::vector<double>& m, std::size_t k) {
  std::vector<double> vt(k * k, 0.0);
  for (std::size_t a = 0; a < k; ++a) vt[a * k + a] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    double diag = 0.0;
    for (std::size_t a = 0; a < k; ++a) {
      for (std::size_t b = 0; b < k; ++b) {
        const double x = m[a * k + b];
        (a == b ? diag : off) += x * x;
      }
    }
    if (off <= std::max(diag, 1e-300) * 1e-22) break;
    for (std::size_t p = 0; p + 1 < k; ++p) {
      for (std::size_t q = p + 1; q < k; ++q) {
        const double apq = m[p * k + q];
        if (std::abs(apq) < 1e-300) continue;
        const double theta = (m[q * k + q] - m[p * k + p]) / (2.0 * apq);
        const double t = theta != 0.0
                             ? std::copysign(1.0, theta) / (std::abs(theta) + std::sqrt(theta * theta + 1.0))
                             : 1.0;
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (std::size_t r = 0; r < k; ++r) {
          const double mp = m[r * k + p];
          const double mq = m[r * k + q];
          m[r * k + p] = c * mp - s * mq;
          m[r * k + q] = s * mp + c * mq;
        }
        for (std::size_t r = 0; r < k; ++r) {
          const double mp = m[p * k + r];
          const double mq = m[q * k + r];
          m[p * k + r] = c * mp - s * mq;
          m[q * k + r] = s * mp + c * mq;
        }
        double* vp_row = vt.data() + p * k;
        double* vq_row = vt.data() + q * k;
        for (std::size_t r = 0; r < k; ++r) {
          const double vp = vp_row[r];
          const double vq = vq_row[r];
          vp_row[r] = c * vp - s * vq;
          vq_row[r] = s * vp + c * vq;
        }
      }
    }
  }
  return vt;
}

// Every node's coordinates on the two leading eigenvectors: its row of B times each.
template <class Cell>
std::vector<Position64> project(const Centring<Cell>& cen, std::span<const double> phi1, std::span<const double> phi2) {
  const std::size_t k = cen.k;
  std::vector<Position64> positions(cen.n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cen.n, kBlock),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      std::vector<double> b(kSub * k);
                      std::vector<double> cj(kSub);
                      for (std::size_t j0 = r.begin(); j0 < r.end(); j0 += kSub) {
                        const std::size_t len = std::min(kSub, r.end() - j0);
                        cen.block(j0, len, b.data(), cj.data());
                        for (std::size_t t = 0; t < len; ++t) {
                          const double* bt = b.data() + t * k;
                          double x = 0.0;
                          double y = 0.0;
                          for (std::size_t i = 0; i < k; ++i) {
                            x += bt[i] * phi1[i];
                            y += bt[i] * phi2[i];
                          }
                          positions[j0 + t] = {x, y};
                        }
                      }
                    });
  return positions;
}

// A one-dimensional drawing gets a seeded jitter of a thousandth of its length across.
void spread_flat(std::span<Position64> positions, std::uint64_t seed) {
  const Extent ex = extent(positions, 0);
  const double reach = max_num_d(ex.hi - ex.lo, 1.0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, positions.size(), kBlock),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t j = r.begin(); j != r.end(); ++j) {
                        const double u = static_cast<double>(rng::mix_seed(seed ^ 29u, j) >> 11) * 0x1p-53;
                        positions[j][1] = (u - 0.5) * 0.001 * reach;
                      }
                    });
}

// The drawing moved and scaled into the unit square by its longer side.
void fit_unit_square(std::span<Position64> positions) {
  const Extent ex = extent(positions, 0);
  const Extent ey = extent(positions, 1);
  const double s = max_num_d(ex.hi - ex.lo, ey.hi - ey.lo);
  if (std::isfinite(s) && s > 0.0) {
    for (auto& p : positions) p = {(p[0] - ex.lo) / s, (p[1] - ey.lo) / s};
  }
}

template <class Cell>
DatasetResult<std::optional<PmdsLayout>> run(const LayoutGraph& g, std::size_t k,
                                             std::uint64_t seed, const std::atomic<bool>* cancel,
                                             std::span<std::uint32_t> dist, std::uint32_t bits,
                                             std::uint32_t first_pivot, Reordered* ro,
                                             std::chrono::steady_clock::time_point start) {
  auto pivots = pivot_rows<Cell>(g, k, cancel, dist, first_pivot, ro);
  if (!pivots) return fail(std::move(pivots.error()));
  const Centring<Cell> cen = centring(pivots->rows, k, g.node_count());
  std::vector<double> m = gram(cen);
  const std::vector<double> vt = rotate_to_diagonal(m, k);

  const std::vector<double> lambda = diagonal(m, k, 0, k);
  const std::vector<std::size_t> order = eigen_order(lambda);
  const double l1 = lambda[order[0]];
  if (!(l1 > 0.0)) return std::optional<PmdsLayout>();
  const double l2 = lambda[order[1]];
  const std::vector<double> phi1(vt.begin() + order[0] * k, vt.begin() + (order[0] + 1) * k);
  const std::vector<double> phi2(vt.begin() + order[1] * k, vt.begin() + (order[1] + 1) * k);

  PmdsLayout out;
  out.positions = project(cen, phi1, phi2);
  const bool one_dim = l2 <= l1 * 1e-9 || std::isnan(l2);
  if (one_dim) spread_flat(out.positions, seed);
  fit_unit_square(out.positions);

  out.report.pivots = k;
  out.report.distance_bits = bits;
  out.report.one_dimensional = one_dim;
  out.report.saturated = pivots->saturated;
  out.report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::optional<PmdsLayout>(std::move(out));
}

}  // namespace

void expand_frontier_chunk(const LayoutGraph& g, std::span<std::uint32_t> dist,
                           std::span<const std::uint32_t> part, std::uint32_t level,
                           std::vector<std::uint32_t>& out) {
  for (const std::uint32_t u : part) {
    for (std::uint64_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
      const std::uint32_t v = g.targets[e];
      auto d = cell(dist, v);
      std::uint32_t expected = d.load(std::memory_order_relaxed);
      if (expected != kUnvisited) continue;
      if (d.compare_exchange_strong(expected, level, std::memory_order_relaxed)) out.push_back(v);
    }
  }
}

std::vector<std::uint32_t> expand_frontier(const LayoutGraph& g, std::span<std::uint32_t> dist,
                                           std::span<const std::uint32_t> frontier,
                                           std::uint32_t level) {
  std::vector<std::uint32_t> out;
  expand_frontier_chunk(g, dist, frontier, level, out);
  return out;
}

namespace {

std::uint64_t degree_sum(const LayoutGraph& g, std::span<const std::uint32_t> nodes) {
  std::uint64_t sum = 0;
  for (const std::uint32_t u : nodes) sum += g.offsets[u + 1] - g.offsets[u];
  return sum;
}

// One level claimed from the other side: every unvisited node looks for a neighbour on
// the previous level (a bit of `previous`) and takes the level at the first one found.
// The levels are those of the frontier expansion (a node is at distance L exactly when a
// neighbour is at L - 1); only the order of the nodes inside the returned frontier
// differs. The claimed nodes' bits are set in `claimed`, which each task clears and
// fills for its own nodes only (tasks cover whole 64-bit words).
std::vector<std::uint32_t> claim_from_unvisited(const LayoutGraph& g, std::span<std::uint32_t> dist,
                                                std::uint32_t level, std::span<const std::uint64_t> previous,
                                                std::span<std::uint64_t> claimed, std::uint64_t& frontier_edges) {
  static_assert(kBottomUpChunk % 64 == 0);
  const std::size_t n = g.node_count();
  const std::size_t chunks = (n + kBottomUpChunk - 1) / kBottomUpChunk;
  std::vector<std::vector<std::uint32_t>> parts(chunks);
  std::vector<std::uint64_t> edges(chunks, 0);
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
    const std::size_t begin = c * kBottomUpChunk;
    const std::size_t end = std::min(n, begin + kBottomUpChunk);
    std::fill(claimed.begin() + begin / 64, claimed.begin() + (end + 63) / 64, 0);
    auto& out = parts[c];
    std::uint64_t e_sum = 0;
    for (std::size_t v = begin; v < end; ++v) {
      if (dist[v] != kUnvisited) continue;
      const std::uint64_t b = g.offsets[v];
      const std::uint64_t e = g.offsets[v + 1];
      for (std::uint64_t x = b; x < e; ++x) {
        const std::uint32_t t = g.targets[x];
        if ((previous[t >> 6] >> (t & 63)) & 1) {
          dist[v] = level;
          claimed[v >> 6] |= std::uint64_t{1} << (v & 63);
          out.push_back(static_cast<std::uint32_t>(v));
          e_sum += e - b;
          break;
        }
      }
    }
    edges[c] = e_sum;
  });
  std::size_t total = 0;
  frontier_edges = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    total += parts[c].size();
    frontier_edges += edges[c];
  }
  std::vector<std::uint32_t> next;
  next.reserve(total);
  for (const auto& part : parts) next.insert(next.end(), part.begin(), part.end());
  return next;
}

}  // namespace

std::uint32_t bfs_levels(const LayoutGraph& g, std::span<std::uint32_t> dist,
                         std::uint32_t source) {
  const std::size_t n = g.node_count();
  dist[source] = 0;
  std::vector<std::uint32_t> frontier{source};
  std::uint32_t level = 0;
  std::vector<std::vector<std::uint32_t>> parts;
  std::vector<std::uint64_t> part_edges;
  // Adjacency entries leaving the frontier and those of the nodes not reached yet.
  std::uint64_t frontier_edges = degree_sum(g, frontier);
  std::uint64_t unexplored = g.entry_count() - frontier_edges;
  // Bit sets of the frontier for the steps that claim from the unvisited side.
  std::vector<std::uint64_t> previous, claimed;
  bool previous_is_frontier = false;
  while (!frontier.empty()) {
    ++level;
    // Each claim from the unvisited side reads every node once, so it pays only for a
    // frontier that is large in itself (a 24th of the nodes) and whose entries outweigh a
    // fourteenth of those not reached yet (in graphs of long paths, such as neighbour
    // graphs of clustered points, the frontier stays small and the expansion wins).
    const bool from_unvisited = n >= kBottomUpMinNodes && frontier.size() * 24 >= n && frontier_edges * 14 > unexplored;
    if (from_unvisited) {
      if (previous.empty()) {
        previous.resize((n + 63) / 64);
        claimed.resize(previous.size());
      }
      if (!previous_is_frontier) {
        std::fill(previous.begin(), previous.end(), 0);
        for (const std::uint32_t u : frontier) previous[u >> 6] |= std::uint64_t{1} << (u & 63);
      }
      frontier = claim_from_unvisited(g, dist, level, previous, claimed, frontier_edges);
      unexplored -= std::min(unexplored, frontier_edges);
      previous.swap(claimed);
      previous_is_frontier = true;
      continue;
    }
    previous_is_frontier = false;
    if (frontier.size() <= kSequentialFrontier) {
      frontier = expand_frontier(g, dist, frontier, level);
      frontier_edges = degree_sum(g, frontier);
      unexplored -= std::min(unexplored, frontier_edges);
      continue;
    }
    const std::size_t chunks = (frontier.size() + kFrontierChunk - 1) / kFrontierChunk;
    parts.assign(chunks, {});
    part_edges.assign(chunks, 0);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
      const std::size_t a = c * kFrontierChunk;
      const std::size_t len = std::min(kFrontierChunk, frontier.size() - a);
      expand_frontier_chunk(g, dist, std::span<const std::uint32_t>(frontier).subspan(a, len),
                            level, parts[c]);
      part_edges[c] = degree_sum(g, parts[c]);
    });
    std::vector<std::uint32_t> next;
    std::size_t total = 0;
    frontier_edges = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      total += parts[c].size();
      frontier_edges += part_edges[c];
    }
    unexplored -= std::min(unexplored, frontier_edges);
    next.reserve(total);
    for (const auto& p : parts) next.insert(next.end(), p.begin(), p.end());
    frontier = std::move(next);
  }
  return level - 1;
}

std::vector<double> diagonal(std::span<const double> matrix, std::size_t k, std::size_t a,
                             std::size_t b) {
  std::vector<double> out;
  for (std::size_t i = a; i < b; ++i) out.push_back(matrix[i * (k + 1)]);
  return out;
}

std::vector<double> column(std::span<const double> matrix, std::size_t stride,
                           std::span<const std::size_t> order, std::size_t which, std::size_t a,
                           std::size_t b) {
  std::vector<double> out;
  const std::size_t col = order[which];
  for (std::size_t i = a; i < b; ++i) out.push_back(matrix[i * stride + col]);
  return out;
}

std::vector<std::size_t> eigen_order(std::span<const double> eigenvalues) {
  std::vector<std::size_t> idx(eigenvalues.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
    return determinism::total_less(eigenvalues[b], eigenvalues[a]);
  });
  return idx;
}

DatasetResult<std::optional<PmdsLayout>> distance_rows(const LayoutGraph& g, std::uint64_t pivots,
                                                       std::uint64_t seed,
                                                       const std::atomic<bool>* cancel,
                                                       const budget::SharedBudget& budget) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t n = g.node_count();
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(pivots, n));
  if (k <= 2) return std::optional<PmdsLayout>();

  const auto s0 = static_cast<std::uint32_t>(rng::splitmix_step(seed ^ 0xFE35E2A5BFFF3350ull) % n);
  std::vector<std::uint32_t> dist(n, kUnvisited);
  std::vector<std::uint32_t> order;
  const bool relabel = n >= kReorderMinNodes;
  const std::uint32_t ecc = relabel ? search_order(g, dist, s0, order) : bfs_levels(g, dist, s0);
  const std::uint32_t bits = ecc > 127 ? 16 : 8;

  // The distance rows, the two per-node arrays, and the k x k accumulators of the
  // deterministic reduce (one per leaf range of four blocks, plus the result).
  const std::uint64_t leaves = ((n + kBlock - 1) / kBlock + 3) / 4 + 1;
  const std::uint64_t bytes =
      static_cast<std::uint64_t>(n) * k * (bits / 8) + 8ull * n + leaves * static_cast<std::uint64_t>(k) * k * 8;
  auto reservation = budget::MemoryBudget::admit(budget, bytes, "PivotMDS distance rows");
  if (!reservation) return fail(reservation.error());

  const std::uint32_t first = argmax(dist);
  // The relabelled copy takes about the room of the entry list that the caller allocates
  // only after this call.
  std::optional<Reordered> ro;
  if (relabel) ro = reorder(g, order);
  order = {};
  Reordered* rp = ro ? &*ro : nullptr;
  if (bits == 16) return run<std::uint16_t>(g, k, seed, cancel, dist, bits, first, rp, start);
  return run<std::uint8_t>(g, k, seed, cancel, dist, bits, first, rp, start);
}

json::Value report_json(const PmdsReport& r) {
  return json::Value::object({{"pivots", r.pivots},
                              {"distance_bits", r.distance_bits},
                              {"one_dimensional", r.one_dimensional},
                              {"saturated", r.saturated},
                              {"seconds", std::isfinite(r.seconds) ? json::Value(r.seconds) : json::Value()}});
}

}  // namespace zorva::layout::pmds
