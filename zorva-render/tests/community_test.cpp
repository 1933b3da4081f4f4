// Group views: meta-graph, clusters, orderings, outlines and flows, against direct counts
// and hand-worked cases.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>

#include <fmt/core.h>

#include "zorva/render/community/flows.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/orderings.h"
#include "zorva/render/community/outlines.h"
#include "zorva/testkit/peer.h"
#include "zorva/testkit/graph_fixture.h"

namespace zorva::render::community {
namespace {

// Parallel arrays: edge k runs from s[k] to t[k].
struct Edges {
  std::vector<std::uint32_t> s, t;
  void add(std::uint32_t a, std::uint32_t b) {
    s.push_back(a);
    t.push_back(b);
  }
};

// A failed contraction is recorded as a test failure and yields an empty graph, so the caller can
// go on without reading a missing value.
MetaGraph contract_ok(const Edges& e, const std::vector<Position>& pos, const std::vector<std::uint32_t>& codes,
                      std::uint64_t min_members, std::uint64_t max_nodes) {
  auto r = contract(e.s, e.t, pos, codes, min_members, max_nodes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : MetaGraph{};
}

TEST(MetaGraph, CountsMatchADirectCountOnARandomGraph) {
  // A fixed seed keeps the random input the same from run to run.
  std::mt19937 rng(7);
  const std::uint32_t n = 3000;
  std::vector<std::uint32_t> codes(n);
  std::vector<Position> pos(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Sparse, large codes and some ungrouped nodes: compaction must not change results.
    const std::uint32_t r = rng() % 40;
    codes[i] = r == 39 ? kNoGroup : r * 100000u + 7u;
    pos[i] = {static_cast<float>(rng() % 1000), static_cast<float>(rng() % 1000)};
  }
  Edges e;
  // With random ends, self-loops and repeated edges can occur, and each copy has to be counted.
  for (int k = 0; k < 40000; ++k) e.add(rng() % n, rng() % n);
  const std::uint64_t min_members = 60, max_nodes = 30;

  std::map<std::uint32_t, std::uint64_t> size;
  for (std::uint32_t c : codes)
    if (c != kNoGroup) ++size[c];
  std::vector<std::pair<std::uint32_t, std::uint64_t>> kept(size.begin(), size.end());
  // The map hands groups over by ascending code and the stable sort keeps that order among equal
  // sizes, which is the tie rule expected of contract.
  std::stable_sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::erase_if(kept, [&](auto& p) { return p.second < min_members; });
  if (kept.size() > max_nodes) kept.resize(max_nodes);
  std::map<std::uint32_t, std::uint64_t> meta;
  for (std::size_t i = 0; i < kept.size(); ++i) meta[kept[i].first] = i;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> pairs;
  std::vector<std::uint64_t> internal(kept.size()), out(kept.size()), in(kept.size());
  for (std::size_t k = 0; k < e.s.size(); ++k) {
    // Dropped and ungrouped nodes are missing from meta. An edge with one shown end still counts
    // in that group's out or in, and an internal edge counts in out, in and internal alike.
    auto a = meta.find(codes[e.s[k]]), b = meta.find(codes[e.t[k]]);
    if (a != meta.end()) ++out[a->second];
    if (b != meta.end()) ++in[b->second];
    if (a == meta.end() || b == meta.end()) continue;
    if (a->second == b->second) ++internal[a->second];
    else ++pairs[{a->second, b->second}];
  }

  // The same expectations hold for one thread and for eight, so the result may not depend on how
  // the work is divided.
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const MetaGraph g = contract_ok(e, pos, codes, min_members, max_nodes);
    // Stops the test on a mismatch, because the loop below indexes both lists together.
    ASSERT_EQ(g.nodes.size(), kept.size());
    EXPECT_EQ(g.total_edges, e.s.size());
    std::uint64_t shown = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(g.nodes[i].group, kept[i].first);
      EXPECT_EQ(g.nodes[i].members, kept[i].second);
      EXPECT_EQ(g.nodes[i].internal_edges, internal[i]);
      EXPECT_EQ(g.nodes[i].out_edges, out[i]);
      EXPECT_EQ(g.nodes[i].in_edges, in[i]);
      shown += kept[i].second;
    }
    std::uint64_t grouped = 0;
    for (auto& [c, k] : size) grouped += k;
    // Covers members of groups that were too small or fell to the cap, but not nodes without a
    // group.
    EXPECT_EQ(g.unshown_members, grouped - shown);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < g.edges.size(); ++k) {
      const MetaEdge& m = g.edges[k];
      // Each pair is listed once with the smaller index first; forward counts a to b and backward
      // b to a. The lookups below insert a zero for a direction that has no edges, which leaves
      // the later sum unchanged.
      ASSERT_LT(m.a, m.b);
      EXPECT_EQ(m.forward, (pairs[{m.a, m.b}]));
      EXPECT_EQ(m.backward, (pairs[{m.b, m.a}]));
      total += m.forward + m.backward;
      if (k > 0) {
        const MetaEdge& p = g.edges[k - 1];
        // Heavier pairs come first, with ties by ascending a and then b. The comparison is strict,
        // so a repeated pair fails as well.
        ASSERT_TRUE(p.forward + p.backward > m.forward + m.backward ||
                    (p.forward + p.backward == m.forward + m.backward && (p.a < m.a || (p.a == m.a && p.b < m.b))));
      }
    }
    std::uint64_t expected_total = 0;
    for (auto& [k, c] : pairs) expected_total += c;
    // The loop above checks only the pairs that are listed; the equal totals show that none was
    // left out.
    EXPECT_EQ(total, expected_total);
  }
}

TEST(MetaGraph, SmallCases) {
  // Groups: 5 -> {0,1,2}, 2 -> {3,4,5}, 9 -> {6}; node 7 ungrouped.
  const std::vector<std::uint32_t> codes{5, 5, 5, 2, 2, 2, 9, kNoGroup};
  const std::vector<Position> pos{{0, 0}, {2, 0}, {1, 3}, {4, 4}, {4, 4}, {4, 4}, {9, 9}, {0, 0}};
  Edges e;
  e.add(0, 0);  // self-loop on a member
  e.add(0, 3);
  e.add(3, 0);
  e.add(1, 4);
  e.add(2, 7);  // to an ungrouped node: only out_edges
  e.add(6, 7);  // between dropped / ungrouped: nothing
  const MetaGraph g = contract_ok(e, pos, codes, 2, 10);
  ASSERT_EQ(g.nodes.size(), 2u);
  // Equal sizes: ascending code first.
  EXPECT_EQ(g.nodes[0].group, 2u);
  // Its three members average to (1, 1). Four edges leave it (0->0, 0->3, 1->4, 2->7) and two
  // enter it (0->0, 3->0); the self-loop counts on both sides and as internal.
  EXPECT_EQ(g.nodes[1].group, 5u);
  EXPECT_EQ(g.nodes[0].spread, 0.0f);  // all members on one point
  EXPECT_FLOAT_EQ(g.nodes[1].centroid[0], 1.0f);
  EXPECT_FLOAT_EQ(g.nodes[1].centroid[1], 1.0f);
  EXPECT_EQ(g.nodes[1].internal_edges, 1u);
  EXPECT_EQ(g.nodes[1].out_edges, 4u);
  EXPECT_EQ(g.nodes[1].in_edges, 2u);
  // Node 6, whose group of one is below the minimum of 2. Node 7 has no group and is not counted.
  EXPECT_EQ(g.unshown_members, 1u);
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].a, 0u);
  EXPECT_EQ(g.edges[0].b, 1u);
  EXPECT_EQ(g.edges[0].forward, 1u);   // 3 -> 0
  EXPECT_EQ(g.edges[0].backward, 2u);  // 0 -> 3, 1 -> 4
  // Counts the whole input, including edges that touch no shown group.
  EXPECT_EQ(g.total_edges, 6u);

  // min_members 0 takes every present group; the cap drops the smallest, largest code last.
  const MetaGraph capped = contract_ok(e, pos, codes, 0, 2);
  EXPECT_EQ(capped.nodes.size(), 2u);
  // The groups have 3, 3 and 1 members, so a cap of two leaves out the single member of code 9.
  EXPECT_EQ(capped.unshown_members, 1u);
  const MetaGraph all = contract_ok(e, pos, codes, 0, 100);
  EXPECT_EQ(all.nodes.size(), 3u);

  const std::vector<std::uint32_t> none(8, kNoGroup);
  // A grouping without groups is valid input and gives an empty graph, not an error.
  const MetaGraph empty = contract_ok(e, pos, none, 1, 10);
  EXPECT_TRUE(empty.nodes.empty());
  EXPECT_TRUE(empty.edges.empty());
  EXPECT_EQ(empty.unshown_members, 0u);
  EXPECT_EQ(empty.total_edges, 6u);
}

TEST(MetaGraph, ManyMetaNodesCountPairsExactly) {
  // More meta-nodes than the dense pair square holds: the sorted-pair path.
  const std::uint32_t n = 4000;
  std::vector<std::uint32_t> codes(n);
  std::vector<Position> pos(n, {0, 0});
  // Nodes 2g and 2g + 1 form group g, so the edges i -> i + 2 lead from each group to the next:
  // 3998 edges over 1999 pairs, two per pair.
  for (std::uint32_t i = 0; i < n; ++i) codes[i] = i / 2;
  Edges e;
  for (std::uint32_t i = 0; i + 2 < n; ++i) e.add(i, i + 2);
  const MetaGraph g = contract_ok(e, pos, codes, 1, n);
  ASSERT_EQ(g.nodes.size(), 2000u);
  std::uint64_t total = 0;
  for (const MetaEdge& m : g.edges) total += m.forward + m.backward;
  EXPECT_EQ(total, e.s.size());
  EXPECT_EQ(g.edges.size(), 1999u);
}

TEST(MetaGraph, RefusesEdgesBeyondTheGroupingAndAnExhaustedBudget) {
  Edges e;
  // Node 5 lies beyond the two codes given.
  e.add(0, 5);
  const std::vector<std::uint32_t> codes{0, 0};
  const std::vector<Position> pos(2, {0, 0});
  EXPECT_FALSE(contract(e.s, e.t, pos, codes, 1, 10).has_value());
  auto tiny = budget::MemoryBudget::make(16);
  Edges ok;
  ok.add(0, 1);
  auto r = contract(ok.s, ok.t, pos, codes, 1, 10, tiny);
  // The error is read below, so the test must stop here if the call succeeded.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
}

// Builds a graph from internal edge counts and links alone. Every meta-node gets one member; the
// other fields keep their defaults.
MetaGraph chain_graph(std::vector<std::uint64_t> internal, std::vector<MetaEdge> edges) {
  MetaGraph g;
  for (std::uint64_t i : internal) g.nodes.push_back(MetaNode{.members = 1, .internal_edges = i});
  g.edges = std::move(edges);
  return g;
}

TEST(MetaGraphClusters, LabelPropagationCases) {
  using L = std::vector<std::uint64_t>;
  EXPECT_TRUE(cluster_meta_graph(MetaGraph{}, 20).empty());
  // Five edges link 0 with 1 and one links 1 with 2. With 20 as the second argument the three end
  // in one cluster; with 0 each keeps its own index as label.
  const MetaGraph chain = chain_graph({1, 10, 0}, {{0, 1, 3, 2}, {1, 2, 1, 0}});
  EXPECT_EQ(cluster_meta_graph(chain, 20), (L{0, 0, 0}));
  EXPECT_EQ(cluster_meta_graph(chain, 0), (L{0, 1, 2}));
  // A tie between own internal edges and the neighbour: the smaller label wins.
  const MetaGraph tie = chain_graph({4, 0}, {{0, 1, 2, 2}});
  // Meta-node 0 has 4 internal edges against 2 + 2 across the link.
  EXPECT_EQ(cluster_meta_graph(tie, 1), (L{0, 0}));
  // A lone meta-node stays a cluster of its own.
  const MetaGraph lone = chain_graph({0, 5, 0}, {{1, 2, 1, 0}});
  EXPECT_EQ(cluster_meta_graph(lone, 20), (L{0, 1, 1}));
}

TEST(MetaGraphClusters, CentresWeighByMembers) {
  MetaGraph g;
  g.nodes.push_back(MetaNode{.members = 3, .centroid = {0, 0}});
  g.nodes.push_back(MetaNode{.members = 1, .centroid = {4, 8}});
  g.nodes.push_back(MetaNode{.members = 0, .centroid = {7, 7}});
  // Nodes 0 and 1 share label 0, with centre (3 * 0 + 1 * 4) / 4 = 1 and (3 * 0 + 1 * 8) / 4 = 2.
  // The largest label is 3, so four centres come back.
  const std::vector<std::uint64_t> labels{0, 0, 1, 3};  // a label past the nodes widens k only
  const auto c = cluster_centres(g, labels);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_FLOAT_EQ(c[0][0], 1.0f);
  EXPECT_FLOAT_EQ(c[0][1], 2.0f);
  // A cluster whose members sum to zero gets the origin instead of a division by zero, and so does
  // a label that no node carries.
  EXPECT_EQ(c[1], (Position{0, 0}));
  EXPECT_EQ(c[3], (Position{0, 0}));
  EXPECT_TRUE(cluster_centres(g, {}).empty());
}

TEST(MatrixOrderings, SpectralCases) {
  using O = std::vector<std::uint64_t>;
  // Builds a dense matrix row by row, cell (i, k) at i * n + k. Most cases fill one direction
  // only, so the order must also follow one-way weights.
  auto weights = [](std::uint64_t n, std::vector<std::tuple<int, int, double>> cells) {
    std::vector<double> w(n * n, 0.0);
    for (auto [i, k, v] : cells) w[i * n + k] = v;
    return w;
  };
  EXPECT_EQ(spectral_order({}, 0).order, O{});
  EXPECT_EQ(spectral_order(std::vector<double>{5.0}, 1).order, O{0});
  // An order and its reverse place the same neighbours together, yet these cases pin one exact
  // result, including the direction and the place of isolated entries.
  EXPECT_EQ(spectral_order(weights(2, {{0, 1, 3}}), 2).order, (O{0, 1}));
  EXPECT_EQ(spectral_order(weights(4, {}), 4).order, (O{0, 1, 3, 2}));
  // The links form the path 0-3-1-4-2, and the expected order walks along it.
  EXPECT_EQ(spectral_order(weights(5, {{0, 3, 5}, {3, 1, 5}, {1, 4, 5}, {4, 2, 5}}), 5).order, (O{0, 3, 1, 4, 2}));
  EXPECT_EQ(spectral_order(weights(4, {{0, 2, 10}, {2, 0, 10}, {1, 3, 10}, {3, 1, 10}, {0, 1, 1}}), 4).order,
            (O{3, 1, 0, 2}));
  EXPECT_EQ(spectral_order(weights(5, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}}), 5).order, (O{0, 1, 4, 2, 3}));
}

TEST(MatrixOrderings, SpectralSeparatesTwoBlocks) {
  // Two dense blocks, interleaved in index order, joined by one weak link.
  const std::uint64_t n = 20;
  std::vector<double> w(n * n, 0.0);
  for (std::uint64_t i = 0; i < n; ++i)
    for (std::uint64_t k = 0; k < n; ++k)
      if (i != k && i % 2 == k % 2) w[i * n + k] = 5.0;
  w[0 * n + 1] = 1.0;
  const Ordering o = spectral_order(w, n);
  EXPECT_FALSE(o.fell_back);
  // Either block may come first: the parity of the first entry decides which parity the first ten
  // positions must have.
  for (std::uint64_t p = 0; p < n; ++p) EXPECT_EQ(o.order[p] % 2, o.order[0] % 2 == 0 ? (p < 10 ? 0u : 1u) : (p < 10 ? 1u : 0u)) << p;
}

TEST(MatrixOrderings, RcmCasesAndLimits) {
  using O = std::vector<std::uint64_t>;
  using A = std::vector<std::vector<std::uint64_t>>;
  // A path stays a path, listed from its far end.
  EXPECT_EQ(rcm_order(A{{1}, {0, 2}, {1, 3}, {2}}).order, (O{3, 2, 1, 0}));
  // Neighbours listed twice must not put a node into the order twice.
  EXPECT_EQ(rcm_order(A{{1, 1}, {0, 0}}).order, (O{1, 0}));
  // A star around 0 with node 5 on its own; the isolated node must still appear.
  EXPECT_EQ(rcm_order(A{{1, 2, 3, 4}, {0}, {0}, {0}, {0}, {}}).order, (O{4, 3, 2, 0, 1, 5}));
  EXPECT_TRUE(rcm_order(A{}).order.empty());
  // Above the limit the order falls back but still holds one entry per node, so callers can use it
  // as usual.
  const Ordering big = rcm_order(A(kRcmOrderLimit + 1));
  EXPECT_TRUE(big.fell_back);
  EXPECT_EQ(big.order.size(), kRcmOrderLimit + 1);
  // The weights are empty although n is large, so the fallback has to be decided from n before any
  // cell is read.
  const Ordering wide = spectral_order(std::vector<double>{}, kSpectralOrderLimit + 1);
  EXPECT_TRUE(wide.fell_back);
  EXPECT_EQ(wide.order.size(), kSpectralOrderLimit + 1);
}

TEST(RegionOutlines, SmoothingAndTracing) {
  const std::uint64_t cols = 7, rows = 7;
  auto mask = [&](std::vector<std::pair<int, int>> ones) {
    std::vector<float> f(cols * rows, 0.0f);
    for (auto [c, r] : ones) f[c + cols * r] = 1.0f;
    return f;
  };
  const auto single = smooth_mask(mask({{3, 3}}), cols, rows);
  // The mean over a 3 by 3 window. At the border only cells inside the grid count: a corner has 4
  // and gives 1/4, a side has 6 and gives 1/6.
  EXPECT_FLOAT_EQ(single[3 + cols * 3], 1.0f / 9.0f);
  EXPECT_FLOAT_EQ(smooth_mask(mask({{0, 0}}), cols, rows)[0], 0.25f);
  EXPECT_FLOAT_EQ(smooth_mask(mask({{0, 3}}), cols, rows)[cols * 3], 1.0f / 6.0f);
  // The peak of 1/9 stays under the level, so a lone cell leaves no outline. The 2 by 2 block
  // below reaches 4/9 and vanishes as well.
  EXPECT_TRUE(marching_squares(single, cols, rows, 0.5f).empty());
  const auto block2 = smooth_mask(mask({{2, 2}, {3, 2}, {2, 3}, {3, 3}}), cols, rows);
  EXPECT_TRUE(marching_squares(block2, cols, rows, 0.5f).empty());

  std::vector<std::pair<int, int>> nine;
  for (int c = 2; c <= 4; ++c)
    for (int r = 2; r <= 4; ++r) nine.emplace_back(c, r);
  // A 3 by 3 block smooths to 1 in the middle, 6/9 at the sides and 4/9 at its corners, so the
  // level 0.5 runs round it.
  const auto ring = marching_squares(smooth_mask(mask(nine), cols, rows), cols, rows, 0.5f);
  ASSERT_FALSE(ring.empty());
  // Closed: every end point is shared by exactly two segments; the ring encloses (3.5, 3.5).
  auto ends_at = [&](float x, float y) {
    int n = 0;
    for (const Segment& t : ring)
      n += (std::abs(t[0] - x) < 1e-5f && std::abs(t[1] - y) < 1e-5f) + (std::abs(t[2] - x) < 1e-5f && std::abs(t[3] - y) < 1e-5f);
    return n;
  };
  for (const Segment& s : ring) {
    EXPECT_EQ(ends_at(s[0], s[1]), 2);
    EXPECT_EQ(ends_at(s[2], s[3]), 2);
    // Sample (3, 3) sits at (3.5, 3.5). To its right the values 6/9 at 4.5 and 3/9 at 5.5 cross
    // the level at 5.0, a distance of 1.5, between the two limits.
    EXPECT_GT(std::hypot((s[0] + s[2]) / 2 - 3.5f, (s[1] + s[3]) / 2 - 3.5f), 0.5f);
    EXPECT_LT(std::hypot((s[0] + s[2]) / 2 - 3.5f, (s[1] + s[3]) / 2 - 3.5f), 2.5f);
  }
  // A field wholly above the level gives no segments, so outlines are not closed along the grid's
  // border. A single row has no 2 by 2 cell to trace.
  EXPECT_TRUE(marching_squares(std::vector<float>(cols * rows, 1.0f), cols, rows, 0.5f).empty());
  EXPECT_TRUE(marching_squares(std::vector<float>(cols * rows, 0.0f), cols, rows, 0.5f).empty());
  EXPECT_TRUE(marching_squares(std::vector<float>{1, 0, 1}, 3, 1, 0.5f).empty());

  // Saddles: the mean decides whether the high corners join.
  const auto high = marching_squares(std::vector<float>{1, 0, 0, 1}, 2, 2, 0.5f);
  // The mean of the corners is 0.5, equal to the level, and that counts as high: the two high
  // corners join and each segment cuts off a low one.
  ASSERT_EQ(high.size(), 2u);
  EXPECT_EQ(high[0], (Segment{0.5f, 1.0f, 1.0f, 1.5f}));  // left to bottom
  EXPECT_EQ(high[1], (Segment{1.0f, 0.5f, 1.5f, 1.0f}));  // top to right
  const auto low = marching_squares(std::vector<float>{0.6f, 0.0f, 0.0f, 0.6f}, 2, 2, 0.5f);
  // Here the mean is 0.3, below the level, so the segments cut off the high corners instead.
  ASSERT_EQ(low.size(), 2u);
  EXPECT_FLOAT_EQ(low[0][0], 0.5f);  // left to top
  EXPECT_FLOAT_EQ(low[0][3], 0.5f);
}

TEST(AttributeFlows, CountsEveryEdgeOnceInEachMatrix) {
  std::mt19937 rng(3);
  const std::uint32_t n = 500;
  std::vector<std::uint32_t> attr(n), comm(n);
  for (std::uint32_t v = 0; v < n; ++v) {
    attr[v] = rng() % 6;     // 5 is not in the map: the rest bucket
    comm[v] = rng() % 4;
  }
  Edges e;
  for (int k = 0; k < 100000; ++k) e.add(rng() % n, rng() % n);
  // Ensures at least one self-loop among the edges.
  e.add(7, 7);
  Classification a{attr, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 6};
  Classification c{comm, {}, 3};  // empty map: everything in the last bucket
  // Both matrices have 18 cells: 6 attribute buckets by 3 community buckets, and 3 by 6.
  std::vector<std::uint64_t> sa(18, 0), sc(18, 0);
  for (std::size_t k = 0; k < e.s.size(); ++k) {
    // Rows belong to the source and columns to the target. Communities fall into the last bucket,
    // 2, because their map is empty; attribute 5 is unmapped and lands in its own last bucket.
    ++sa[std::min<std::uint32_t>(attr[e.s[k]], 5) * 3 + 2];
    ++sc[2 * 6 + std::min<std::uint32_t>(attr[e.t[k]], 5)];
  }
  // Thread count and piece size, from 0 to more than the number of edges, must not change the
  // counts.
  for (int threads : {1, 8})
    for (std::uint64_t piece : {0ull, 16384ull, 1000000ull}) {
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      auto f = count_flows(e.s, e.t, a, c, 0, e.s.size(), piece);
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->source_attribute, sa);
      EXPECT_EQ(f->source_community, sc);
    }
  // An empty range succeeds and returns matrices of full size filled with zeros.
  auto none = count_flows(e.s, e.t, a, c, 10, 10, 1);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->source_attribute, std::vector<std::uint64_t>(18, 0));
}

TEST(AttributeFlows, RefusesMalformedInput) {
  Edges e;
  e.add(0, 9);
  const std::vector<std::uint32_t> codes{0, 1};
  Classification a{codes, {}, 2}, c{codes, {}, 2};
  EXPECT_FALSE(count_flows(e.s, e.t, a, c, 0, 1, 1).has_value());   // node 9 has no code
  EXPECT_FALSE(count_flows(e.s, e.t, a, c, 0, 2, 1).has_value());   // range past the edges
  // This case and the next pass no edges, so the classification itself has to be checked and not
  // just the codes that are met.
  Classification bad{codes, {{0, 5}}, 2};
  EXPECT_FALSE(count_flows({}, {}, bad, c, 0, 0, 1).has_value());   // bucket beyond the count
  Classification empty{codes, {}, 0};
  EXPECT_FALSE(count_flows({}, {}, empty, c, 0, 0, 1).has_value());
}

}  // namespace
}  // namespace zorva::render::community

namespace zorva::render::community {
namespace {

using testkit::TempDir;

// The largest distance between the two ends of an edge after reordering. order must be a
// permutation, since it is inverted into pos; the larger position is put first because the values
// are unsigned.
std::uint64_t bandwidth(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& edges,
                        const std::vector<std::uint64_t>& order) {
  std::vector<std::uint64_t> pos(order.size());
  for (std::size_t p = 0; p < order.size(); ++p) pos[order[p]] = p;
  std::uint64_t w = 0;
  for (auto [a, b] : edges) w = std::max(w, pos[a] > pos[b] ? pos[a] - pos[b] : pos[b] - pos[a]);
  return w;
}

TEST(MatrixOrderingsPeer, RcmBandwidthIsCloseToScipys) {
  std::mt19937 rng(11);
  TempDir dir;
  std::vector<std::string> args;
  std::vector<std::uint64_t> ours, unordered;
  for (std::uint64_t n : {30u, 120u, 400u}) {
    // A banded matrix (bandwidth 4) under a random relabelling.
    std::vector<std::uint64_t> label(n);
    std::iota(label.begin(), label.end(), 0u);
    std::shuffle(label.begin(), label.end(), rng);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> edges;
    // Links i to the next four positions, dropping about a third at random. Distance 1 is kept
    // without exception, so the graph stays connected.
    for (std::uint64_t i = 0; i < n; ++i)
      for (std::uint64_t d = 1; d <= 4 && i + d < n; ++d)
        if (rng() % 3 != 0 || d == 1) edges.emplace_back(label[i], label[i + d]);
    // rcm_order receives both directions of each edge, whereas the file for the peer lists an edge
    // once.
    std::vector<std::vector<std::uint64_t>> adjacency(n);
    for (auto [a, b] : edges) {
      adjacency[a].push_back(b);
      adjacency[b].push_back(a);
    }
    const auto file = dir.path() / fmt::format("edges-{}.txt", n);
    // Declared inside the loop so that the file is flushed and closed before the script reads it.
    std::ofstream f(file);
    f << n << "\n";
    for (auto [a, b] : edges) f << a << " " << b << "\n";
    args.push_back(file.string());
    ours.push_back(bandwidth(edges, rcm_order(adjacency).order));
    std::vector<std::uint64_t> identity(n);
    std::iota(identity.begin(), identity.end(), 0u);
    unordered.push_back(bandwidth(edges, identity));
  }
  // One argument per case; the script's output is read as one number per case in the same order.
  const auto run = testkit::run_python(std::string(ZORVA_TEST_DATA) + "/rcm_peer.py", args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  for (std::size_t k = 0; k < ours.size(); ++k) {
    std::uint64_t theirs = 0;
    ASSERT_TRUE(lines >> theirs);
    // The two need not agree exactly, as ties can be broken differently: a peer bandwidth of 4
    // allows up to 10. The result must also beat the shuffled numbering.
    EXPECT_LE(ours[k], 2 * theirs + 2) << "case " << k << ": scipy " << theirs;
    EXPECT_LT(ours[k], unordered[k]) << "case " << k;
  }
}

}  // namespace
}  // namespace zorva::render::community
