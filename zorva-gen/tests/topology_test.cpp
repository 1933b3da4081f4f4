/*
 * Builds endpoint arrays for each topology and checks the shape they promise, slot by slot. An
 * edge is a slot k, with its source in sources[k] and its target in targets[k]; several topologies
 * give their first slots to a fixed pattern and draw the later ones at random, so the tests treat
 * the two ranges separately. params() and arrays() are the common way in, while the size and
 * budget test calls edge_arrays() itself to see the errors. Fixed seeds keep the statistical
 * checks repeatable.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "edges.h"

namespace zorva::gen {
namespace {

GeneratorParams params(Topology t, std::uint64_t n, std::uint64_t m, std::uint64_t cs = 1000,
                       std::uint64_t seed = 1) {
  GeneratorParams p;
  p.topology = t;
  p.nodes = n;
  p.edges = m;
  p.community_size = cs;
  p.seed = seed;
  return p;
}

// On failure this records the error and returns empty arrays, so the caller goes on with sizes of
// 0.
EdgeArrays arrays(const GeneratorParams& p) {
  auto r = edge_arrays(p);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r ? std::move(*r) : EdgeArrays{};
}

// The loops over topologies run through this list, so a new topology has to be added here to be
// covered by them.
constexpr Topology kAll[] = {Topology::Mixed,    Topology::Sbm,           Topology::Hubs,   Topology::Chain,
                             Topology::Grid,     Topology::Dense,         Topology::Dag,    Topology::SccChain,
                             Topology::Isolates, Topology::CorePeriphery, Topology::BowTie, Topology::Bipartite,
                             Topology::Temporal};

TEST(Topology, EveryEndpointIsANodeAlsoOnTinyGraphs) {
  for (Topology t : kAll) {
    for (std::uint64_t n : {1, 2, 3, 4, 5, 17, 1000}) {
      // Below 10 nodes the community size drops to 2, so that from 3 nodes on even these graphs
      // have more than one community. 3000 edges go well past the fixed slots of the tiny graphs,
      // into the drawn ones.
      const EdgeArrays a = arrays(params(t, n, 3000, n < 10 ? 2 : 50));
      ASSERT_EQ(a.sources.size(), 3000u);
      for (std::size_t k = 0; k < a.sources.size(); ++k) {
        ASSERT_LT(a.sources[k], n) << topology_name(t) << " n=" << n << " slot " << k;
        ASSERT_LT(a.targets[k], n) << topology_name(t) << " n=" << n << " slot " << k;
      }
    }
  }
}

TEST(Topology, SameArraysOnOneThreadAndOnManyAndADifferentSeedDiffers) {
  for (Topology t : kAll) {
    // Several chunks, the last one short.
    const GeneratorParams p = params(t, 50000, 3 * kChunkSlots + 12345, 300);
    EdgeArrays one, many;
    {
      // The limit holds until the end of the block, so the one-thread and eight-thread runs do not
      // affect each other.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = arrays(p);
    }
    {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
      many = arrays(p);
    }
    EXPECT_EQ(one.sources, many.sources) << topology_name(t);
    EXPECT_EQ(one.targets, many.targets) << topology_name(t);
    GeneratorParams other = p;
    other.seed = 2;
    const EdgeArrays changed = arrays(other);
    // A different seed has to change at least one of the two arrays, not necessarily both.
    const bool same = changed.sources == one.sources && changed.targets == one.targets;
    // The chain's and grid's fixed slots cover the first n; later ones are drawn.
    EXPECT_FALSE(same) << topology_name(t);
  }
}

TEST(Topology, SizesAreCheckedInOrderBeforeAnythingIsAllocated) {
  struct Case {
    std::uint64_t n, m;
    DatasetError::Kind kind;
    const char* text;
  };
  // The third row breaks both limits and expects the message about nodes, which pins the order of
  // the checks.
  const Case cases[] = {
      {0, 1, DatasetError::Kind::Validation, "validation error: cannot generate edges without nodes"},
      {4294967296ull, 1, DatasetError::Kind::Limit, "limit exceeded: nodes = 4294967296 exceeds u32 range"},
      {4294967296ull, 4294967296ull, DatasetError::Kind::Limit, "limit exceeded: nodes = 4294967296 exceeds u32 range"},
      {10, 4294967296ull, DatasetError::Kind::Limit, "limit exceeded: edges = 4294967296 exceeds u32 range"},
  };
  for (const Case& c : cases) {
    auto r = edge_arrays(params(Topology::Mixed, c.n, c.m));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // Every index of 2^32 - 1 nodes and edge slots fits in 32 bits.
  EXPECT_TRUE(check_sizes(params(Topology::Mixed, 4294967295ull, 4294967295ull)).has_value());
  // No nodes is an error only together with edges; an empty graph gives empty arrays.
  auto empty = edge_arrays(params(Topology::Mixed, 0, 0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->sources.empty());
  // Arrays the budget cannot admit are refused, and the budget keeps nothing reserved.
  auto budget = budget::MemoryBudget::make(1000);
  // An edge takes two 4-byte endpoints, so 200 edges need 1600 bytes and do not fit into 1000.
  auto refused = edge_arrays(params(Topology::Mixed, 10, 200), budget);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DatasetError::Kind::Admission);
  EXPECT_NE(refused.error().text().find("endpoint arrays of 200 edges needs"), std::string::npos)
      << refused.error().text();
  EXPECT_EQ(budget->reserved(), 0u);
  auto admitted = edge_arrays(params(Topology::Mixed, 10, 100), budget);
  ASSERT_TRUE(admitted.has_value());
  // 100 edges at 8 bytes each, still reserved while `admitted` holds the arrays.
  EXPECT_EQ(budget->reserved(), 800u);
}

TEST(Topology, ChainIsOnePathThenShortHopsForward) {
  const std::uint64_t n = 500;
  const EdgeArrays a = arrays(params(Topology::Chain, n, 3 * n));
  // A path over n nodes has n - 1 edges, so slots 0 to 498 are fixed here and slot 499 is the
  // first drawn one.
  for (std::uint64_t k = 0; k + 1 < n; ++k) {
    ASSERT_EQ(a.sources[k], k);
    ASSERT_EQ(a.targets[k], k + 1);
  }
  for (std::uint64_t k = n - 1; k < 3 * n; ++k) {
    // Distance ahead on the ring of n nodes. Adding n first keeps the unsigned subtraction from
    // going below zero: source 498 and target 3 give (3 + 500 - 498) % 500 = 5.
    const std::uint64_t ahead = (a.targets[k] + n - a.sources[k]) % n;
    ASSERT_GE(ahead, 1u);
    ASSERT_LE(ahead, 8u);
  }
}

TEST(Topology, GridLinksRightAndDownNeighboursFirst) {
  // n = 9: side 3.
  const EdgeArrays a = arrays(params(Topology::Grid, 9, 40));
  // Slots 2x and 2x + 1 belong to node x, the even one for its right neighbour and the odd one for
  // the node below. On side 3, node 0 links to 1 and then to 3.
  EXPECT_EQ(a.sources[0], 0u);
  EXPECT_EQ(a.targets[0], 1u);
  EXPECT_EQ(a.sources[1], 0u);
  EXPECT_EQ(a.targets[1], 3u);
  EXPECT_EQ(a.sources[4], 2u);  // no right neighbour at the row's end: a nearby node
  EXPECT_EQ(a.sources[5], 2u);
  EXPECT_EQ(a.targets[5], 5u);
  // On a larger grid every fixed slot is a right or down neighbour, and drawn targets
  // are at most two rows and two columns away.
  const std::uint64_t n = 10000, d = 100;
  const EdgeArrays g = arrays(params(Topology::Grid, n, 4 * n));
  for (std::uint64_t f = 0; f < 4 * n; ++f) {
    const std::uint64_t x = g.sources[f], y = g.targets[f];
    // 4n slots at two per node pass over the nodes twice; only the first pass, below slot 2n, has
    // fixed targets.
    ASSERT_EQ(x, (f / 2) % n);
    // Holds for nodes outside the last column; the last column and the last row fall through to
    // the drawn case.
    if (f < 2 * n && f % 2 == 0 && x % d + 1 < d) {
      ASSERT_EQ(y, x + 1);
    } else if (f < 2 * n && f % 2 == 1 && x + d < n) {
      ASSERT_EQ(y, x + d);
    } else {
      // The larger value comes first because the coordinates are unsigned and a negative
      // difference would wrap.
      const auto gap = [](std::uint64_t p, std::uint64_t q) { return p > q ? p - q : q - p; };
      ASSERT_LE(gap(x % d, y % d), 2u) << f;
      ASSERT_LE(gap(x / d, y / d), 2u) << f;
    }
  }
}

TEST(Topology, DagPointsForwardAtMostAThousandAhead) {
  const EdgeArrays a = arrays(params(Topology::Dag, 5000, 100000));
  for (std::size_t k = 0; k < a.sources.size(); ++k) {
    // Strictly increasing node numbers along each edge are what rules out cycles and self-loops.
    ASSERT_LT(a.sources[k], a.targets[k]);
    ASSERT_LE(a.targets[k] - a.sources[k], 1000u);
  }
  // A lone node has nothing ahead of it, so its edges become loops from 0 to 0 instead of pointing
  // outside the graph.
  const EdgeArrays single = arrays(params(Topology::Dag, 1, 10));
  for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(single.sources[k] + single.targets[k], 0u);
}

TEST(Topology, SccChainRingsEachBlockThenLinksForward) {
  const EdgeArrays a = arrays(params(Topology::SccChain, 10, 2000, 4));
  // Blocks of 4 over 10 nodes are 0-3, 4-7 and the short block 8-9. The last node of each links
  // back to its first: 3 to 0, 7 to 4 and 9 to 8.
  const std::uint32_t ring_targets[] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 8};
  for (std::uint32_t x = 0; x < 10; ++x) {
    EXPECT_EQ(a.sources[x], x);
    EXPECT_EQ(a.targets[x], ring_targets[x]);
  }
  // Later edges stay in the block or go to a later one, never back.
  for (std::size_t k = 10; k < a.sources.size(); ++k) ASSERT_LE(a.sources[k] / 4, a.targets[k] / 4) << k;
}

TEST(Topology, BowTieRegionsAndTheirEdges) {
  const std::uint64_t n = 100;
  const BowTie b(n);
  // Regions 0 to 6 are the core, the in side, the out side, nodes hanging off the in side, nodes
  // leading to the out side, tubes and disconnected nodes. Region r spans start[r] up to start[r +
  // 1], so the eighth entry is n itself.
  const std::uint64_t starts[] = {0, 30, 50, 70, 77, 84, 90, 100};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(b.start[r], starts[r]) << r;
  const EdgeArrays a = arrays(params(Topology::BowTie, n, 2500));
  const auto region = [&](std::uint32_t x) { return b.region_of(x); };
  for (std::uint32_t f = 0; f < 30; ++f) {  // the core ring
    EXPECT_EQ(a.sources[f], f);
    EXPECT_EQ(a.targets[f], (f + 1) % 30);
  }
  // From here to slot 95 each node outside the core and the disconnected part gets its connecting
  // edge in a slot derived from its own number, which keeps it from being left without edges.
  for (std::uint32_t f = 30; f < 50; ++f) EXPECT_TRUE(a.sources[f] == f && region(a.targets[f]) == 0);
  for (std::uint32_t f = 50; f < 70; ++f) EXPECT_TRUE(region(a.sources[f]) == 0 && a.targets[f] == f);
  for (std::uint32_t f = 70; f < 77; ++f) EXPECT_TRUE(region(a.sources[f]) == 1 && a.targets[f] == f);
  for (std::uint32_t f = 77; f < 84; ++f) EXPECT_TRUE(a.sources[f] == f && region(a.targets[f]) == 2);
  for (std::uint32_t f = 84; f < 96; ++f) {  // tube paths in -> tube -> out
    // Six tubes with two slots each fill slots 84 to 95. Slot 87, for example, is odd from 84 on
    // and belongs to tube 85, so it leaves that tube for the out side.
    const std::uint32_t tube = 84 + (f - 84) / 2;
    if ((f - 84) % 2 == 0) {
      EXPECT_TRUE(region(a.sources[f]) == 1 && a.targets[f] == tube) << f;
    } else {
      EXPECT_TRUE(a.sources[f] == tube && region(a.targets[f]) == 2) << f;
    }
  }
  // The classes: nothing leaves the out side or enters the in side from the core, and the
  // disconnected nodes only link among themselves.
  const std::set<std::pair<int, int>> allowed = {{0, 0}, {1, 1}, {1, 0}, {0, 2}, {2, 2}, {1, 3},
                                                 {4, 2}, {3, 3}, {4, 4}, {6, 6}, {1, 5}, {5, 2}};
  // Reads each edge as a pair of source region and target region. Pairs such as {0, 1} and {2, 0}
  // are not in the set, so an edge from the core back to the in side, or from the out side to the
  // core, fails.
  for (std::size_t k = 0; k < a.sources.size(); ++k) {
    const std::pair<int, int> pair{region(a.sources[k]), region(a.targets[k])};
    ASSERT_TRUE(allowed.count(pair)) << "slot " << k << ": " << pair.first << " -> " << pair.second;
  }
}

TEST(Topology, SbmBlocksAndMixingRate) {
  const std::uint64_t n = 10000, cs = 100, m = 200000;
  GeneratorParams p = params(Topology::Sbm, n, m, cs);
  p.mixing = 0.2;
  const EdgeArrays a = arrays(p);
  std::vector<std::uint64_t> sizes(n / cs, 0);
  for (std::uint64_t x = 0; x < n; ++x) ++sizes[static_cast<std::size_t>(p.planted_block(x))];
  // 10000 nodes in 100 blocks must fill each block with exactly 100, with no short one.
  for (std::uint64_t s : sizes) EXPECT_EQ(s, cs);
  std::uint64_t crossing = 0;
  for (std::size_t k = 0; k < m; ++k) crossing += p.planted_block(a.sources[k]) != p.planted_block(a.targets[k]);
  // Leaving edges land in the source's own block about once in 100 blocks; the standard
  // error of the rate is about 0.001.
  const double rate = static_cast<double>(crossing) / m;
  // Expected 0.198: a fifth of the edges leave, and one in a hundred of those lands back in its
  // own block. The tolerance is about six standard errors.
  EXPECT_NEAR(rate, 0.2 * 0.99, 0.006);
}

TEST(Topology, BipartiteEdgesCrossFromLeftToRight) {
  const EdgeArrays a = arrays(params(Topology::Bipartite, 10, 1000));
  GeneratorParams p = params(Topology::Bipartite, 10, 1000);
  for (std::size_t k = 0; k < 1000; ++k) {
    // Of 10 nodes, 0 to 2 form the left side and 3 to 9 the right one, and planted_block() must
    // draw the line at the same place.
    ASSERT_LT(a.sources[k], 3u);
    ASSERT_GE(a.targets[k], 3u);
    ASSERT_EQ(p.planted_block(a.sources[k]), 0);
    ASSERT_EQ(p.planted_block(a.targets[k]), 1);
  }
}

TEST(Topology, IsolatesCorePeripheryAndMixedKeepTheirPromises) {
  const EdgeArrays iso = arrays(params(Topology::Isolates, 5, 500));
  // With 5 nodes the edges use nodes 0 and 1, so nodes 2 to 4 stay isolated.
  for (std::size_t k = 0; k < 500; ++k) ASSERT_TRUE(iso.sources[k] < 2 && iso.targets[k] < 2);

  const std::uint64_t n = 4000, core = 100;
  const EdgeArrays cp = arrays(params(Topology::CorePeriphery, n, 50000));
  for (std::size_t k = 0; k < cp.sources.size(); ++k) {
    ASSERT_LT(cp.targets[k], core);  // every edge ends in the core
    // A source outside the core cannot equal its target, which is in the core, so self-loops need
    // checking for core sources only.
    if (cp.sources[k] < core) {
      ASSERT_NE(cp.sources[k], cp.targets[k]);
    }
  }

  const std::uint64_t mn = 2000;
  const EdgeArrays mixed = arrays(params(Topology::Mixed, mn, kChunkSlots + 5000, 50));
  for (std::size_t k = 0; k < mixed.sources.size(); ++k) {
    // The last twentieth of the nodes stays isolated: of 2000 nodes, 1900 to 1999 appear in no
    // edge. The edge count runs into a second chunk, so the rule is checked there too.
    ASSERT_LT(mixed.sources[k], mn - mn / 20);
    ASSERT_LT(mixed.targets[k], mn - mn / 20);
  }
}

TEST(Topology, TemporalWeeksShapeTheCommunities) {
  const std::uint64_t n = 1000, cs = 100;
  const GeneratorParams p = params(Topology::Temporal, n, 100000, cs);
  const EdgeArrays a = arrays(p);
  const TemporalCommunities tc(n, cs);
  ASSERT_EQ(tc.size, 100u);
  ASSERT_EQ(tc.count, 10u);
  for (std::size_t k = 0; k < a.sources.size(); ++k) {
    // The week follows from the seed and the slot alone, so it can be recomputed here without
    // generating edge times.
    const std::uint64_t w = temporal_week(p.seed, k);
    // Communities are consecutive runs of 100 nodes: source 950 is in community 9.
    const std::uint64_t c = a.sources[k] / tc.size;
    if (w <= 3) {
      ASSERT_NE(c, 9u) << "the last community has not formed before week 4";
    }
    if (w >= 6) {
      ASSERT_NE(c, 8u) << "community 8 has dissolved from week 6";
    }
  }
}

}  // namespace
}  // namespace zorva::gen
