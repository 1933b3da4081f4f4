/*
 * Endpoints are generated in chunks of kChunkSlots edge slots, run in parallel by edge_arrays()
 * once sizes are checked and memory is held. Each chunk seeds its own random stream from the seed
 * and its index and writes only its own slice, so the result does not depend on thread scheduling.
 * Inside a chunk the slots share that stream in order: adding, removing or reordering a draw
 * changes the edges after it. Weeks and times depend on the seed and slot number instead, so they
 * can be computed apart from the endpoints and still agree with them.
 */
#include "edges.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "zorva/base/rng.h"

namespace zorva::gen {

namespace {

using u64 = std::uint64_t;

// The two salts give the week and the time of a slot different seeds from each other and from the
// endpoint streams. Changing one changes the generated data.
constexpr u64 kTemporalSalt = 0x511CE;
constexpr u64 kTimeSalt = 0x71AE;
constexpr u64 kYearStart = 1735689600;  // 2025-01-01T00:00:00Z
constexpr u64 kYearSeconds = 31536000;
constexpr u64 kWeekSeconds = 604800;

// Truncation with negative values giving 0 and values past the range the largest word.
u64 to_u64(double v) {
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0)) return 0;
  // The bound is 2^64. Converting a double this large to a 64-bit integer is undefined, so the
  // test has to come before the cast.
  if (v >= 18446744073709551616.0) return std::numeric_limits<u64>::max();
  return static_cast<u64>(v);
}

// Adds the remainder test instead of b - 1 to a, which could overflow. 10 over 4 gives 2 + 1 = 3;
// b must not be 0.
u64 ceil_div(u64 a, u64 b) { return a / b + (a % b != 0); }

struct Edge {
  u64 source;
  u64 target;
};

// Everything a rule needs besides the stream, computed once per chunk.
struct Rule {
  const GeneratorParams& p;
  u64 n;

  // Edges use only the first `active` nodes: of 1000 nodes the last 50 stay isolated. About 1% of
  // slots repeat the previous edge, 2% reverse it and 0.1% are self-loops. `prev` is null in a
  // chunk's first slot, because the edge before it belongs to another chunk.
  Edge mixed(rng::Xoshiro256& s, const Edge* prev) const {
    const u64 active = std::max<u64>(n - n / 20, 1);
    const double u1 = s.uniform();
    if (prev) {
      if (u1 < 0.01) return *prev;
      if (u1 < 0.03) return {prev->target, prev->source};
    }
    const double u2 = s.uniform();
    const u64 src = u2 >= 0.7 ? skewed(s, active) : s.below(active);
    const double u3 = s.uniform();
    if (u3 >= 0.001) return {src, community_target(p.community_size, p.mixing, s, src, active)};
    return {src, src};
  }

  // Half of the targets fall among the first `hubs` nodes: one below 200000 nodes, two at 250000,
  // and at most 64.
  Edge hubs(rng::Xoshiro256& s) const {
    const u64 hubs = n < 100000 ? 1 : std::min<u64>(n / 100000, 64);
    const u64 src = s.below(n);
    const double v = s.uniform();
    return {src, v >= 0.5 ? s.below(n) : skewed(s, hubs)};
  }

  // The first n - 1 slots lay the path 0, 1, 2 and so on. Later slots jump 1 to 8 nodes ahead, the
  // top three bits of a draw giving 0 to 7, and wrap at n.
  Edge chain(rng::Xoshiro256& s, u64 f) const {
    if (f + 1 < n) return {f, f + 1};
    const u64 src = s.below(n);
    const u64 r = s.next() >> 61;
    return {src, (src + 1 + r) % n};
  }

  // Nodes fill rows of width d, so 10 nodes give d = 4 and a short last row. Slots 2x and 2x + 1
  // link node x to its right and lower neighbours; where there is none, the slot falls through to
  // the random local edge below.
  Edge grid(rng::Xoshiro256& s, u64 f) const {
    const u64 d = std::max<u64>(to_u64(std::ceil(std::sqrt(static_cast<double>(n)))), 1);
    const u64 x = (f / 2) % n;
    const u64 row = x / d;
    const u64 col = x % d;
    if (f < 2 * n) {
      if (f % 2 == 0 && col + 1 < d && x + 1 < n) return {x, x + 1};
      if (f % 2 == 1 && x + d < n) return {x, x + d};
    }
    const auto step = [&](u64 at) {
      const std::int64_t delta = static_cast<std::int64_t>(s.below(5)) - 2;
      const std::int64_t moved = static_cast<std::int64_t>(at) + delta;
      return static_cast<u64>(std::clamp<std::int64_t>(moved, 0, static_cast<std::int64_t>(d - 1)));
    };
    const u64 col2 = step(col);
    const u64 row2 = step(row);
    // The clamped cell can still lie past the last node when the last row is short, hence the
    // modulo.
    return {x, (col2 + row2 * d) % n};
  }

  Edge dense(rng::Xoshiro256& s) const {
    const u64 block = std::max<u64>(std::min(n, p.community_size), 2);
    if (s.uniform() >= 0.5) {
      const u64 src = s.below(n);
      return {src, s.below(n)};
    }
    // At most the first four blocks are made dense. With 1000 nodes and a community size of 50
    // they cover nodes 0 to 199.
    const u64 k = std::min<u64>(std::max<u64>(n / block, 1), 4);
    const u64 start = block * s.below(k);
    const u64 src = (start + s.below(block)) % n;
    return {src, (start + s.below(block)) % n};
  }

  // The target is always above the source, by at most 1000, so no cycle can form. The last node is
  // left out as a source because nothing follows it; a single node can only give a self-loop.
  Edge dag(rng::Xoshiro256& s) const {
    if (n < 2) return {0, 0};
    const u64 src = s.below(n - 1);
    return {src, src + 1 + s.below(std::min<u64>(n - 1 - src, 1000))};
  }

  // The first n slots close one ring per block: with 10 nodes and blocks of 4, slot 3 gives 3 to 0
  // and slot 9 gives 9 to 8. Later slots stay in the block or go to a later one. No edge goes back
  // to an earlier block, which would merge their components.
  Edge scc_chain(rng::Xoshiro256& s, u64 f) const {
    const u64 block = std::max<u64>(std::min(n, p.community_size), 1);
    const u64 blocks = ceil_div(n, block);
    const u64 x = f % n;
    const u64 j = x / block;
    const u64 start = j * block;
    const u64 end = std::min(n, (j + 1) * block);
    if (f < n) return {x, x + 1 < end ? x + 1 : start};
    const double u = s.uniform();
    if (j + 1 < blocks && u >= 0.8) {
      const u64 later = j + 1 + s.below(blocks - j - 1);
      // The last block may be short. In that example block 2 with offset 3 would be node 11, which
      // is cut to 9.
      return {x, std::min(n - 1, later * block + s.below(block))};
    }
    const u64 src = start + s.below(end - start);
    return {src, start + s.below(end - start)};
  }

  Edge isolates(rng::Xoshiro256& s) const {
    // Only the first tenth of the nodes, at least two if there are that many, gets edges; of 1000
    // nodes, 900 stay isolated.
    const u64 a = std::min<u64>(n, std::max<u64>(n / 10, 2));
    const u64 src = s.below(a);
    return {src, s.below(a)};
  }

  Edge core_periphery(rng::Xoshiro256& s) const {
    const u64 c0 = std::max<u64>(n / 40, 2);
    const u64 core = std::min(n, c0);
    const double u = s.uniform();
    if (c0 >= n || u >= 0.6) {
      const u64 src = s.below(core);
      u64 t = skewed(s, core);
      // Moves a self-loop to the next core node, wrapping to 0 at the end. A core of one node
      // keeps its self-loop.
      if (t == src) t = t + 1 == core ? 0 : t + 1;
      return {src, t};
    }
    const u64 y = s.next();
    const double v = s.uniform();
    // Of the edges from outside the core, 70% aim at its first hundredth. With 1000 nodes the core
    // is 25 and that part is node 0 alone.
    const u64 reach = v >= 0.7 ? core : std::max<u64>(core / 100, 1);
    const u64 src = core + rng::range_draw(y, n - core);
    return {src, skewed(s, reach)};
  }

  // The slots below e4 wire one node each: region 0 becomes a ring, region 1 leads into it, region
  // 2 is reached from it, region 3 hangs off region 1, and region 4 leads into region 2. Slots
  // after the fixed wiring draw random pairs.
  Edge bow_tie(rng::Xoshiro256& s, const BowTie& b, u64 f) const {
    const u64 e0 = b.start[1], e1 = b.start[2], e2 = b.start[3], e3 = b.start[4], e4 = b.start[5],
              e5 = b.start[6];
    // The floor of 1 keeps the draw ranges nonzero when a small graph leaves a region empty.
    const u64 cmax = std::max<u64>(e0, 1);
    const u64 imax = std::max<u64>(e1 - e0, 1);
    const u64 omax = std::max<u64>(e2 - e1, 1);
    if (f < e0) return {f, f + 1 < e0 ? f + 1 : 0};
    if (f < e1) return {f, s.below(cmax)};
    if (f < e2) return {s.below(cmax), f};
    if (f < e3) return {e0 + s.below(imax), f};
    if (f < e4) return {f, e1 + s.below(omax)};
    // Each node of region 5 takes two slots, one in from region 1 and one out to region 2. With
    // 100 nodes the region is 84 to 89, so slots 84 and 85 both wire node 84.
    if (f < e4 + 2 * (e5 - e4)) {
      const u64 p = f - e4;
      const u64 tube = e4 + p / 2;
      if (p % 2 == 0) return {e0 + s.below(imax), tube};
      return {tube, e1 + s.below(omax)};
    }
    // (upper bound of u, source region, target region)
    static constexpr struct {
      // No row enters region 1 from outside or leaves region 2 for another region. A row that did
      // could draw them into the core's cycle.
      double below;
      int from;
      int to;
    } kPairs[] = {{0.40, 0, 0}, {0.50, 1, 1}, {0.60, 1, 0}, {0.70, 0, 2}, {0.80, 2, 2},
                  {0.84, 1, 3}, {0.88, 4, 2}, {0.92, 3, 3}, {0.95, 4, 4}, {2.0, 6, 6}};
    const double u = s.uniform();
    // Picks the first row whose bound is above u: 0.65 gives the 0.70 row, region 0 to region 2.
    // The last bound of 2.0 ends the scan without an index check.
    const auto* pick = kPairs;
    while (u >= pick->below) ++pick;
    if (b.size(pick->from) > 0 && b.size(pick->to) > 0) {
      const u64 src = b.start[pick->from] + s.below(b.size(pick->from));
      return {src, b.start[pick->to] + s.below(b.size(pick->to))};
    }
    const u64 x = s.below(cmax);
    return {x, x};
  }

  Edge bipartite(rng::Xoshiro256& s) const {
    // Sources lie below `left` and targets start at it, so edges run one way between the sides.
    // With 10 nodes the sides are 0 to 2 and 3 to 9.
    const u64 left = std::min<u64>(n - 1, std::max<u64>(n / 3, 1));
    const u64 src = s.below(left);
    return {src, left + skewed(s, n - left)};
  }

  Edge temporal(rng::Xoshiro256& s, const TemporalCommunities& tc, u64 f) const {
    const u64 S = tc.size, J = tc.count;
    const u64 w = temporal_week(p.seed, f);
    const auto lo = [&](u64 j) { return std::min(n, j * S); };
    // Communities past the last node (graphs under four nodes) never take part.
    const auto active = [&](u64 j) {
      if (lo(j) >= n) return false;
      // The last community appears only from week 4, and the one before it is gone from week 6.
      return !((w <= 3 && j == J - 1) || (w >= 6 && j == J - 2));
    };
    const auto draw_active = [&] {
      // Drawing again until one is active must end: there are at least four communities, so
      // community 0 is never among those ruled out.
      u64 c = s.below(J);
      while (!active(c)) c = s.below(J);
      return c;
    };
    if (w == 6) {
      const double u = s.uniform();
      const u64 h = J / 2;
      const u64 a = lo(h), b = lo(h + 1), e = lo(h + 2);
      // In week 6, about 5% of edges form a burst from up to 20 nodes of the middle community to
      // up to 5 nodes of the next.
      if (u < 0.05 && b > a && e > b) {
        const u64 src = a + s.below(std::min<u64>(b - a, 20));
        return {src, b + s.below(std::min<u64>(e - b, 5))};
      }
    }
    const u64 c = draw_active();
    const u64 a = lo(c), b = lo(c + 1);
    const u64 size = b - a;
    const u64 src = a + s.below(std::max<u64>(size, 1));
    if (s.uniform() < p.mixing) {
      const u64 c2 = draw_active();
      return {src, lo(c2) + s.below(std::max<u64>(lo(c2 + 1) - lo(c2), 1))};
    }
    // From week 3 the first two communities act as one, with targets drawn across both.
    if (w >= 3 && c < 2) return {src, s.below(std::max<u64>(std::min(n, 2 * S), 1))};
    // From week 5 community 2 splits: each source keeps to targets in its own half.
    if (w >= 5 && c == 2) {
      const u64 half = size / 2;
      const u64 mid = a + half;
      if (src < mid) return {src, a + s.below(std::max<u64>(half, 1))};
      return {src, mid + s.below(std::max<u64>(b - mid, 1))};
    }
    return {src, a + s.below(std::max<u64>(size, 1))};
  }
};

}  // namespace

// Turns shares into cumulative starts, each capped at n because rounding can overshoot. For 100
// nodes they are 0, 30, 50, 70, 77, 84, 90 and 100; the last region takes what is left.
BowTie::BowTie(u64 n) {
  const double nf = static_cast<double>(n);
  const auto part = [&](double share) { return to_u64(std::round(share * nf)); };
  const u64 g = part(0.2), t = part(0.07);
  start[0] = 0;
  start[1] = std::min(n, part(0.3));
  start[2] = std::min(n, start[1] + g);
  start[3] = std::min(n, start[2] + g);
  start[4] = std::min(n, start[3] + t);
  start[5] = std::min(n, start[4] + t);
  start[6] = std::min(n, start[5] + part(0.06));
  start[7] = n;
}

// An empty region shares its start with the next and is stepped over. With 100 nodes, x = 77 gives
// region 4.
int BowTie::region_of(u64 x) const {
  int r = 0;
  while (r < 6 && x >= start[r + 1]) ++r;
  return r;
}

TemporalCommunities::TemporalCommunities(u64 n, u64 cs) {
  // Capped at a quarter of the nodes so that four communities fit: 1000 nodes with a wanted size
  // of 300 give four of 250.
  size = std::min<u64>(std::max<u64>(n / 4, 1), std::max<u64>(cs, 2));
  count = std::max<u64>(n / size, 4);
}

// A community is the set of nodes with the same remainder modulo `blocks`, not a range. With n =
// 10 and cs = 3 there are 3 blocks, so source 7 gets a target from 1, 4 and 7. With probability
// `mixing` the community is ignored.
u64 community_target(u64 cs, double mixing, rng::Xoshiro256& s, u64 source, u64 n) {
  const u64 blocks = std::max<u64>(n / std::max<u64>(cs, 1), 1);
  if (s.uniform() < mixing) {
    const double v = s.uniform();
    return v >= 0.5 ? skewed(s, n) : s.below(n);
  }
  const u64 b = source % blocks;
  return b + blocks * s.below(ceil_div(n - b, blocks));
}

// Takes the slot's number in the whole graph, not in its chunk. The temporal rule and edge_time()
// both call it, which keeps an edge's endpoints and timestamp in the same week, 0 to 7.
u64 temporal_week(u64 seed, u64 k) { return rng::mix_seed(seed ^ kTemporalSalt, k) % 8; }

u64 edge_time(u64 seed, Topology topology, u64 k) {
  // The first output of the stream of the slot's own seed.
  const u64 r = rng::Xoshiro256(rng::mix_seed(seed ^ kTimeSalt, k)).next();
  if (topology != Topology::Temporal) return kYearStart + rng::range_draw(r, kYearSeconds);
  return kYearStart + kWeekSeconds * temporal_week(seed, k) + rng::range_draw(r, kWeekSeconds);
}

// The node limit is what lets generate_edges() narrow node numbers to 32 bits. An empty graph
// passes.
DatasetResult<void> check_sizes(const GeneratorParams& p) {
  if (p.nodes == 0 && p.edges > 0) return fail(DatasetError::validation("cannot generate edges without nodes"));
  if (p.nodes > kMaxCount) return fail(DatasetError::limit(fmt::format("{} = {} exceeds u32 range", "nodes", p.nodes)));
  if (p.edges > kMaxCount) return fail(DatasetError::limit(fmt::format("{} = {} exceeds u32 range", "edges", p.edges)));
  return {};
}

// Needs at least one node and two spans of equal length; `chunk` sets both the stream and the
// first slot number.
void generate_edges(const GeneratorParams& p, u64 chunk, std::span<std::uint32_t> sources,
                    std::span<std::uint32_t> targets) {
  rng::Xoshiro256 s(rng::mix_seed(p.seed, chunk));
  const Rule rule{p, p.nodes};
  const u64 first = chunk * kChunkSlots;
  const BowTie bow(p.topology == Topology::BowTie ? p.nodes : 0);
  const TemporalCommunities tc(p.nodes, p.community_size);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const u64 f = first + i;
    Edge e{};
    switch (p.topology) {
      case Topology::Mixed: {
        // The previous edge is read back from the output. In the first slot index 0 only keeps the
        // read in bounds, and the rule gets null.
        const Edge prev{sources[i ? i - 1 : 0], targets[i ? i - 1 : 0]};
        e = rule.mixed(s, i ? &prev : nullptr);
        break;
      }
      case Topology::Sbm: {
        const u64 src = s.below(p.nodes);
        e = {src, community_target(p.community_size, p.mixing, s, src, p.nodes)};
        break;
      }
      case Topology::Hubs: e = rule.hubs(s); break;
      case Topology::Chain: e = rule.chain(s, f); break;
      case Topology::Grid: e = rule.grid(s, f); break;
      case Topology::Dense: e = rule.dense(s); break;
      case Topology::Dag: e = rule.dag(s); break;
      case Topology::SccChain: e = rule.scc_chain(s, f); break;
      case Topology::Isolates: e = rule.isolates(s); break;
      case Topology::CorePeriphery: e = rule.core_periphery(s); break;
      case Topology::BowTie: e = rule.bow_tie(s, bow, f); break;
      case Topology::Bipartite: e = rule.bipartite(s); break;
      case Topology::Temporal: e = rule.temporal(s, tc, f); break;
    }
    sources[i] = static_cast<std::uint32_t>(e.source);
    targets[i] = static_cast<std::uint32_t>(e.target);
  }
}

DatasetResult<std::uint64_t> edge_array_bytes(const GeneratorParams& p) {
  return budget::checked_bytes(p.edges, 2 * sizeof(std::uint32_t), "endpoint arrays");
}

// Reserves the memory before allocating, from a default budget if none is given. A graph without
// edges returns early with no reservation.
DatasetResult<EdgeArrays> edge_arrays(const GeneratorParams& p, const budget::SharedBudget& budget) {
  if (auto ok = check_sizes(p); !ok) return fail(ok.error());
  if (p.edges == 0) return EdgeArrays{};
  auto bytes = edge_array_bytes(p);
  if (!bytes) return fail(bytes.error());
  const budget::SharedBudget account = budget ? budget : budget::MemoryBudget::make_default();
  auto reserved = budget::MemoryBudget::admit(account, *bytes, fmt::format("endpoint arrays of {} edges", p.edges));
  if (!reserved) return fail(reserved.error());
  return edge_arrays(p, std::move(*reserved));
}

DatasetResult<EdgeArrays> edge_arrays(const GeneratorParams& p, budget::Reservation held) {
  if (auto ok = check_sizes(p); !ok) return fail(ok.error());
  EdgeArrays out;
  // Kept in the result so that the reservation lasts as long as the arrays it accounts for.
  out.reservation = std::move(held);
  const u64 m = p.edges;
  if (m == 0) return out;
  out.sources.assign(m, 0);
  out.targets.assign(m, 0);
  const u64 chunks = ceil_div(m, kChunkSlots);
  tbb::parallel_for(tbb::blocked_range<u64>(0, chunks, 1), [&](const tbb::blocked_range<u64>& r) {
    for (u64 c = r.begin(); c < r.end(); ++c) {
      const u64 begin = c * kChunkSlots;
      // The last chunk may be shorter than kChunkSlots.
      const std::size_t len = static_cast<std::size_t>(std::min(m, begin + kChunkSlots) - begin);
      generate_edges(p, c, std::span(out.sources).subspan(begin, len), std::span(out.targets).subspan(begin, len));
    }
  });
  return out;
}

}  // namespace zorva::gen
