// Placement of the community discs: pieces of the community graph, sparse stress descent
// per piece, overlap removal, the focus-and-context map and the packing of the pieces.
#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>

#include "zorva/base/determinism.h"
#include "zorva/base/rng.h"
#include "community/community.h"
#include "solvers/pack.h"

namespace zorva::layout::community {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Bounds the work of a piece: one shortest-path run for each pivot and at most 48 distance terms
// for each member, however large the piece is.
constexpr std::uint32_t kMaxPivots = 48;
constexpr std::uint32_t kOverlapRounds = 60;
// Discs closer than touching by less than this share of their radii count as touching,
// and overlapping pairs are pushed this share past touching: otherwise rounding leaves
// pairs overlapping by an ulp round after round and removal never settles.
constexpr float kSlack = 1e-5f;

float norm(float x, float y) { return std::sqrt(x * x + y * y); }

// Needs ascending members. The sentinel 0xFFFFFFFF means that the community is not in this piece,
// and callers test for it before indexing.
std::uint32_t local_of(std::span<const std::uint32_t> members, std::uint32_t c) {
  const auto it = std::lower_bound(members.begin(), members.end(), c);
  return it != members.end() && *it == c ? static_cast<std::uint32_t>(it - members.begin()) : 0xFFFFFFFFu;
}

// floor(v / s) as a signed 64-bit cell coordinate, saturating; NaN gives 0.
std::int64_t cell_of(float v, float s) {
  // Floor, not truncation, keeps cells equally wide on both sides of zero: -0.5 with a cell of 2
  // falls into cell -1, not 0.
  const double q = std::floor(static_cast<double>(v) / static_cast<double>(s));
  if (std::isnan(q)) return 0;
  // The bound lies just below 2^63, because casting a double outside the 64-bit range is
  // undefined.
  if (q >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (q <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(q);
}

// Moves a and b apart until their discs touch; false when they did not overlap.
bool resolve(std::span<Position> p, std::span<const float> r, std::uint32_t a, std::uint32_t b,
             std::uint64_t angle_index) {
  const float dx = p[b][0] - p[a][0];
  const float dy = p[b][1] - p[a][1];
  const float dist = norm(dx, dy);
  const float sum = r[a] + r[b];
  // Pairs within the slack count as settled, which lets a whole round pass without a move and ends
  // the removal.
  if (dist >= sum * (1.0f - kSlack)) return false;
  float ux, uy;
  if (dist > 1e-6f) {
    ux = dx / dist;
    uy = dy / dist;
  } else {
    // Coinciding centres give no direction, so the index is read as an angle in radians. It comes
    // from the pair's numbers, which keeps the push repeatable.
    const float q = static_cast<float>(angle_index);
    ux = std::cos(q);
    uy = std::sin(q);
  }
  const float ra2 = r[a] * r[a];
  const float rb2 = r[b] * r[b];
  // Each disc moves by the other's share of the squared radii. Radii 3 and 4 at distance 5 give w
  // = 16 / 25 = 0.64 and a gap of about 2, so the smaller disc moves 1.28 and the larger 0.72.
  const float w = rb2 / (ra2 + rb2);
  const float gap = sum * (1.0f + kSlack) - dist;
  p[a][0] -= w * gap * ux;
  p[a][1] -= w * gap * uy;
  p[b][0] += (1.0f - w) * gap * ux;
  p[b][1] += (1.0f - w) * gap * uy;
  return true;
}

// max(|p| + r) over the members, NaN skipped, starting from 0.
float reach(std::span<const Position> p, std::span<const float> r) {
  // Measures from the origin, so callers centre the piece first if they want its true extent.
  float best = 0.0f;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const float v = norm(p[k][0], p[k][1]) + r[k];
    if (!std::isnan(v)) best = std::max(best, v);
  }
  return best;
}

}  // namespace

float disc_radius(double size, float spread) {
  const float root = static_cast<float>(std::sqrt(size / 3.141592653589793));
  // NaN is caught first and gets the minimum. One member gives about 0.56, just above the floor of
  // 0.5, and 100 members about 5.64, each then multiplied by `spread`.
  const float base = std::isnan(root) ? 0.5f : std::max(root, 0.5f);
  return base * spread;
}

// Groups the communities by union-find over the arcs. An arc joins its two ends whichever of them
// lists it, and a community without arcs forms a piece of its own.
std::vector<std::vector<std::uint32_t>> pieces(const CommunityGraph& g) {
  const std::size_t C = g.count();
  std::vector<std::uint32_t> parent(C);
  std::iota(parent.begin(), parent.end(), 0u);
  const auto root = [&](std::uint32_t x) {
    while (parent[x] != x) {
      // Shortens the path by pointing x at its grandparent on the way up, which keeps later
      // lookups short.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (std::uint32_t c = 0; c < C; ++c) {
    for (const std::uint32_t d : g.row(c)) {
      const std::uint32_t a = root(c);
      const std::uint32_t b = root(d);
      // The smaller root wins, so a root is the lowest community of its group. Equal roots match
      // neither test and are left alone, which also covers a community that lists itself.
      if (a < b) parent[b] = a;
      if (b < a) parent[a] = b;
    }
  }
  // Roots are the smallest members, so numbering groups by first appearance keeps pieces
  // in ascending order of their first community before the sort.
  std::vector<std::uint32_t> slot(C, 0xFFFFFFFFu);
  std::vector<std::vector<std::uint32_t>> out;
  for (std::uint32_t c = 0; c < C; ++c) {
    const std::uint32_t r = root(c);
    if (slot[r] == 0xFFFFFFFFu) {
      slot[r] = static_cast<std::uint32_t>(out.size());
      out.emplace_back();
    }
    out[slot[r]].push_back(c);
  }
  std::vector<double> sum(out.size(), 0.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const std::uint32_t c : out[i]) sum[i] += g.size[c];
  }
  std::vector<std::uint32_t> order(out.size());
  std::iota(order.begin(), order.end(), 0u);
  // Equal sums keep their order of first community. The resulting rank matters beyond the drawing
  // order, since `stress_piece` mixes it into its seed.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return sum[a] > sum[b]; });
  std::vector<std::vector<std::uint32_t>> sorted;
  sorted.reserve(out.size());
  for (const std::uint32_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// Dijkstra's search from one member. Along a chain of discs with radii 1, 2 and 3 the distances
// from the first are 0, 3 and 8, the middle disc being crossed in full.
std::vector<float> piece_distances(const CommunityGraph& g, std::uint32_t source,
                                   std::span<const std::uint32_t> members) {
  std::vector<float> dist(members.size(), kInf);
  using Item = std::pair<float, std::uint32_t>;  // (distance, local index)
  // Smallest distance first; equal distances: the larger community first.
  const auto later = [&](const Item& a, const Item& b) {
    // The tie compares community numbers, not member counts, which fixes the order in which equal
    // distances leave the queue.
    return a.first > b.first || (a.first == b.first && members[a.second] < members[b.second]);
  };
  std::priority_queue<Item, std::vector<Item>, decltype(later)> queue(later);
  dist[source] = 0.0f;
  queue.emplace(0.0f, source);
  while (!queue.empty()) {
    const auto [d, k] = queue.top();
    queue.pop();
    // A shorter path found later adds a second entry and leaves the old one in the queue; the
    // outdated entry is dropped here.
    if (d > dist[k]) continue;
    const std::uint32_t c = members[k];
    for (const std::uint32_t b : g.row(c)) {
      const std::uint32_t l = local_of(members, b);
      if (l == 0xFFFFFFFFu) continue;
      const float cand = (g.radius[c] + d) + g.radius[b];
      // The strict test queues a member again on real improvement alone, so an arc from a
      // community to itself, which adds twice its positive radius, changes nothing.
      if (cand < dist[l]) {
        dist[l] = cand;
        queue.emplace(cand, l);
      }
    }
  }
  return dist;
}

std::uint32_t remove_overlaps(std::span<Position> p, std::span<const float> r) {
  const std::size_t v = p.size();
  if (v < 2) return 0;
  std::vector<double> sorted(r.begin(), r.end());
  // The cell is as wide as the disc diameter at the 90th percentile: of 20 discs, the one at
  // ascending index 18. Two discs no wider than a cell can overlap only if their cells are the
  // same or adjacent. The floor avoids division by a zero cell.
  const float cell = std::max(2.0f * static_cast<float>(determinism::select_total_order(sorted, 9 * v / 10)), 0.001f);
  std::vector<std::uint32_t> big, small;
  // Discs wider than a cell could reach past the adjacent cells, so they stay out of the grid and
  // are compared with every other disc.
  for (std::uint32_t k = 0; k < v; ++k) (2.0f * r[k] > cell ? big : small).push_back(k);
  struct Entry {
    std::int64_t x, y;
    std::uint32_t k;
  };
  std::vector<Entry> grid(small.size());
  const auto key_less = [](const Entry& a, const Entry& b) { return std::tie(a.x, a.y) < std::tie(b.x, b.y); };
  // Every pair that can overlap, once: pairs of grid members in the same or adjacent cells
  // (keys from the visit's start), then each big disc with every other disc. `visit(a, b)`
  // tells whether it moved the pair.
  const auto visit_pairs = [&](auto&& visit) {
    bool moved = false;
    // The keys are rebuilt at each visit because the round before may have moved the discs. Within
    // a visit they stay fixed while positions change; an overlap created that way is left to the
    // next round.
    for (std::size_t i = 0; i < small.size(); ++i) {
      const std::uint32_t k = small[i];
      grid[i] = Entry{cell_of(p[k][0], cell), cell_of(p[k][1], cell), k};
    }
    // Cells in ascending (x, y) order, members of a cell in ascending index: the visit
    // order is fixed, whatever the machine.
    std::sort(grid.begin(), grid.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.x, a.y, a.k) < std::tie(b.x, b.y, b.k);
    });
    for (std::size_t start = 0; start < grid.size();) {
      std::size_t end = start + 1;
      while (end < grid.size() && grid[end].x == grid[start].x && grid[end].y == grid[start].y) ++end;
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
          // No neighbour beyond the saturated keys.
          constexpr std::int64_t lo_key = std::numeric_limits<std::int64_t>::min();
          constexpr std::int64_t hi_key = std::numeric_limits<std::int64_t>::max();
          if ((dx < 0 && grid[start].x == lo_key) || (dx > 0 && grid[start].x == hi_key) ||
              (dy < 0 && grid[start].y == lo_key) || (dy > 0 && grid[start].y == hi_key)) {
            continue;
          }
          // The comparison for this search ignores `k`, so the two bounds enclose all members of
          // the probed cell, or nothing if the cell is empty.
          const Entry probe{grid[start].x + dx, grid[start].y + dy, 0};
          const auto lo = std::lower_bound(grid.begin(), grid.end(), probe, key_less);
          const auto hi = std::upper_bound(lo, grid.end(), probe, key_less);
          for (std::size_t i = start; i < end; ++i) {
            for (auto it = lo; it != hi; ++it) {
              const std::uint32_t a = grid[i].k;
              const std::uint32_t b = it->k;
              // Two adjacent cells find the same pair from both sides, and within a cell each pair
              // turns up twice; a < b lets one of these through.
              if (a < b && visit(a, b)) moved = true;
            }
          }
        }
      }
      start = end;
    }
    for (const std::uint32_t a : big) {
      for (std::uint32_t k = 0; k < v; ++k) {
        if (k == a) continue;
        const bool k_big = 2.0f * r[k] > cell;
        // A pair of big discs is taken from its lower index. A small partner is accepted at any
        // index, because small discs do not start comparisons in this loop.
        if ((k > a || !k_big) && visit(a, k)) moved = true;
      }
    }
    return moved;
  };
  std::uint32_t rounds = 0;
  bool moved = true;
  // Stops after the first round without a move, and that round is counted: two discs already apart
  // return 1.
  while (moved && rounds < kOverlapRounds) {
    ++rounds;
    moved = visit_pairs([&](std::uint32_t a, std::uint32_t b) { return resolve(p, r, a, b, 7ull * a + 13ull * b); });
  }
  if (moved) {
    // Still overlapping after the last round (a dense heap of discs): spreading the whole
    // drawing by the largest overlap ratio separates every pair and keeps its shape.
    float factor = 1.0f;
    // This visit measures and moves nothing, hence the constant false. A pair at distance 4 whose
    // radii add up to 6 asks for a factor of about 1.5. The test d > 0 keeps the ratio finite.
    visit_pairs([&](std::uint32_t a, std::uint32_t b) {
      const float d = norm(p[b][0] - p[a][0], p[b][1] - p[a][1]);
      const float sum = r[a] + r[b];
      if (d > 0.0f && d < sum * (1.0f - kSlack)) factor = std::max(factor, sum * (1.0f + kSlack) / d);
      return false;
    });
    for (Position& q : p) q = Position{q[0] * factor, q[1] * factor};
  }
  return rounds;
}

// The radii are filled in before the early returns, so the caller gets them for pieces of one disc
// too. All random draws come from a single stream, start positions first and shuffles after, so
// adding or reordering a draw changes every layout.
PieceLayout stress_piece(const CommunityGraph& g, std::uint32_t sgd_epochs, std::uint64_t seed,
                         std::uint64_t index, std::span<const std::uint32_t> members) {
  const std::size_t v = members.size();
  PieceLayout out;
  out.radii.resize(v);
  for (std::size_t k = 0; k < v; ++k) out.radii[k] = g.radius[members[k]];
  if (v == 0) return out;
  if (v == 1) {
    out.positions = {Position{0.0f, 0.0f}};
    return out;
  }
  rng::Xoshiro256 stream(rng::mix_seed(seed, index));

  // Pivots: the largest community first, then each time the member farthest from all
  // pivots chosen so far (ties: the later member).
  const std::uint32_t P = static_cast<std::uint32_t>(std::min<std::size_t>(v, kMaxPivots));
  std::uint32_t first = 0;
  for (std::uint32_t k = 1; k < v; ++k) {
    // The negated comparison lets a later member replace an equal one, so the last of the largest
    // communities becomes the first pivot.
    if (!determinism::total_less(g.size[members[k]], g.size[members[first]])) first = k;
  }
  std::vector<std::uint32_t> pivots{first};
  std::vector<std::vector<float>> dists{piece_distances(g, first, members)};
  // Holds each member's distance to its closest pivot so far. Taking the maximum of it spreads the
  // pivots over the piece.
  std::vector<float> nearest = dists[0];
  while (pivots.size() < P) {
    std::uint32_t cand = 0xFFFFFFFFu;
    for (std::uint32_t k = 0; k < v; ++k) {
      if (!std::isfinite(nearest[k])) continue;
      if (cand == 0xFFFFFFFFu || nearest[k] >= nearest[cand]) cand = k;
    }
    // If the farthest member is itself a pivot, another run would add nothing new, and the search
    // ends with fewer than P pivots.
    if (cand == 0xFFFFFFFFu || std::find(pivots.begin(), pivots.end(), cand) != pivots.end()) break;
    pivots.push_back(cand);
    dists.push_back(piece_distances(g, cand, members));
    const std::vector<float>& d = dists.back();
    for (std::size_t k = 0; k < v; ++k) {
      if (!std::isnan(d[k])) nearest[k] = std::min(nearest[k], d[k]);
    }
  }

  std::vector<Position>& pos = out.positions;
  pos.resize(v);
  for (std::size_t k = 0; k < v; ++k) {
    const float u = static_cast<float>(stream.uniform());
    const float w = static_cast<float>(stream.uniform());
    const float second = dists.size() > 1 ? dists[1][k] : 0.0f;
    // The distances to the first two pivots serve as x and y, giving the descent a start that
    // already reflects the graph. The random offset of up to half a unit separates members with
    // equal distances.
    pos[k] = Position{dists[0][k] + (u - 0.5f), (w - 0.5f) + second};
  }

  struct Term {
    std::uint32_t i, j;
    float d;
  };
  std::vector<Term> terms;
  for (std::uint32_t k = 0; k < v; ++k) {
    for (const std::uint32_t b : g.row(members[k])) {
      const std::uint32_t l = local_of(members, b);
      // Each arc is taken from its lower end, which also drops arcs from a community to itself.
      // The wanted distance is that of two touching discs.
      if (l != 0xFFFFFFFFu && l > k) terms.push_back(Term{k, l, g.radius[members[k]] + g.radius[b]});
    }
  }
  for (std::size_t q = 0; q < pivots.size(); ++q) {
    const std::uint32_t p = pivots[q];
    for (std::uint32_t k = 0; k < v; ++k) {
      const float d = dists[q][k];
      // Zero and infinite distances are left out, since the descent divides by the square of d.
      // Two pivots contribute their common pair once each, so a pair can occur more than once in
      // `terms`.
      if (k != p && d > 0.0f && d < kInf) terms.push_back(Term{p, k, d});
    }
  }

  // With 0 epochs the start positions go straight to the overlap removal.
  if (sgd_epochs > 0) {
    float w_max = -kInf, w_min = kInf;
    for (const Term& t : terms) {
      const float w = 1.0f / (t.d * t.d);
      if (std::isnan(w)) continue;
      w_max = std::max(w_max, w);
      w_min = std::min(w_min, w);
    }
    w_max = std::max(w_max, 1e-12f);
    w_min = std::max(w_min, 1e-12f);
    // The step starts where the longest term is corrected in full and ends where the shortest is
    // corrected by one hundredth. Distances from 2 to 10 give weights from 0.25 to 0.01 and steps
    // from 100 down to 0.04.
    const float eta_max = 1.0f / w_min;
    const float eta_min = 0.01f / w_max;
    // Counts the intervals between epochs, so that the last epoch lands on `eta_min`. Treating one
    // epoch as two avoids a division by zero, and that single epoch runs at `eta_max`.
    const float span = static_cast<float>(std::max<std::uint32_t>(sgd_epochs, 2) - 1);
    const float lambda = std::log(eta_max / eta_min) / span;
    for (std::uint32_t t = 0; t < sgd_epochs; ++t) {
      const float eta = eta_max * std::exp(-lambda * static_cast<float>(t));
      // Fisher-Yates shuffle of the terms in each epoch, so that no pair has the last word every
      // time.
      for (std::size_t j = terms.size(); j-- > 1;) std::swap(terms[j], terms[stream.below(j + 1)]);
      // Each term sees the moves of those before it, so the result depends on their order and the
      // loop cannot be split over threads without changing it.
      for (const Term& term : terms) {
        const float dx = pos[term.i][0] - pos[term.j][0];
        const float dy = pos[term.i][1] - pos[term.j][1];
        const float dist = std::max(norm(dx, dy), 1e-6f);
        // The cap at 1 stops a pair from overshooting its distance. For a pair at 6 that wants 4,
        // s = 2 / 12, and each end moves 1 towards the other, which meets the target exactly.
        const float mu = std::min(eta / (term.d * term.d), 1.0f);
        const float s = (dist - term.d) * mu / (2.0f * dist);
        pos[term.i][0] -= s * dx;
        pos[term.i][1] -= s * dy;
        pos[term.j][0] += s * dx;
        pos[term.j][1] += s * dy;
      }
    }
  }
  // Comes last because the descent treats the discs as points and may leave them overlapping.
  remove_overlaps(pos, out.radii);
  return out;
}

// Expects the piece centred on the origin. With a reach of 10, h is 5: a centre at distance 5
// moves to about 7.6, since tanh(1) is 0.76, and its radius shrinks to 0.42 of itself. The floor
// of 0.02 keeps far discs from vanishing.
void focus_and_context(std::span<Position> p, std::span<float> r) {
  const float R = std::max(reach(p, r), 1e-6f);
  const float h = 0.5f * R;
  for (std::size_t k = 0; k < p.size(); ++k) {
    const float d = norm(p[k][0], p[k][1]);
    const float t = std::tanh(d / h);
    if (d > 1e-9f) {
      const float f = R * t / d;
      p[k] = Position{p[k][0] * f, p[k][1] * f};
    } else {
      p[k] = Position{0.0f, 0.0f};
    }
    r[k] *= std::max(1.0f - t * t, 0.02f);
  }
}

DiscPlacement place_communities(const CommunityGraph& g, std::uint32_t sgd_epochs, bool hyperbolic,
                                std::uint64_t seed, progress::ProgressState* progress) {
  const std::vector<std::vector<std::uint32_t>> list = pieces(g);
  const std::size_t count = list.size();
  if (progress != nullptr) {
    progress->set_stage(fmt::format("stress layout of {} community-graph pieces", count), std::nullopt, "");
  }
  std::vector<PieceLayout> laid(count);
  // Each piece has its own slot and a seed derived from its rank, so the pieces can run in
  // parallel with the same result.
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) { laid[i] = stress_piece(g, sgd_epochs, seed, i, list[i]); });

  DiscPlacement out;
  out.centres.assign(g.count(), Position{0.0f, 0.0f});
  out.radii = g.radius;
  out.pieces = count;
  std::vector<float> extent(count, 1.0f);
  for (std::size_t i = 0; i < count; ++i) {
    PieceLayout& pl = laid[i];
    const std::size_t v = pl.positions.size();
    if (v == 0) continue;
    float sx = 0.0f, sy = 0.0f;
    for (const Position& q : pl.positions) {
      sx += q[0];
      sy += q[1];
    }
    const float mx = sx / static_cast<float>(v);
    const float my = sy / static_cast<float>(v);
    // Centring precedes both the map and the extent, as both measure from the origin.
    for (Position& q : pl.positions) q = Position{q[0] - mx, q[1] - my};
    if (hyperbolic && v >= 3) focus_and_context(pl.positions, pl.radii);
    // Taken after the map, which changes centres and radii; the extra unit leaves a margin around
    // the piece.
    extent[i] = reach(pl.positions, pl.radii) + 1.0f;
    for (std::size_t k = 0; k < v; ++k) {
      out.centres[list[i][k]] = pl.positions[k];
      out.radii[list[i][k]] = pl.radii[k];
    }
  }
  const auto packed = pack::pack_components(extent, 1.0f, 2.5f);
  for (std::size_t i = 0; i < count; ++i) {
    for (const std::uint32_t c : list[i]) {
      // The whole piece shifts by one offset, so the distances inside it, and with them the
      // separation of its discs, are kept.
      out.centres[c][0] += packed[i][0];
      out.centres[c][1] += packed[i][1];
    }
  }
  return out;
}

}  // namespace zorva::layout::community
