// Peers as oracles: networkx (Debian's python3-networkx) computes shortest path lengths
// (single_source_shortest_path_length / shortest_path_length) and, of all shortest paths
// (all_shortest_paths), the one whose nodes come first, hop distances with a cutoff,
// and the Adamic–Adar and resource-allocation indices (adamic_adar_index,
// resource_allocation_index) on the same small graphs; our queries must agree.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/query/paths.h"
#include "zorva/base/json.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis::query {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;

constexpr std::uint32_t kHops = 2;

json::Value peer(const fs::path& dir, const TestGraph& g) {
  const fs::path edges = write_peer_edges(dir / "edges.txt", g);
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/query_peer.py",
                                  {edges.string(), g.directed ? "1" : "0", std::to_string(kHops)});
}

class QueryPeer : public ::testing::TestWithParam<bool> {};

TEST_P(QueryPeer, ShortestPathsHopsAndLinkScoresMatchNetworkx) {
  const bool directed = GetParam();
  TempDir dir;
  TestGraph g = random_multigraph(directed, 40, 70, directed ? 7 : 11);
  auto ds = build_graph(dir / "g.zorva", g);
  ASSERT_TRUE(ds);
  json::Value want = peer(dir.path(), g);
  ASSERT_TRUE(want.is_object());

  // Shortest paths: same length, made of real edges in the right direction, and of several
  // the one whose node IDs come first.
  const json::Value& paths = *want.find("paths");
  const json::Value& first = *want.find("first");
  for (std::uint32_t s = 0; s < g.n; ++s) {
    for (std::uint32_t t = 0; t < g.n; ++t) {
      const json::Value& len = *paths.find(std::to_string(s) + " " + std::to_string(t));
      auto got = shortest_path(*ds, s, t, 1'000'000);
      ASSERT_TRUE(got);
      if (len.is_null()) {
        EXPECT_TRUE(std::holds_alternative<NoPath>(*got)) << s << "->" << t;
        continue;
      }
      const auto* found = std::get_if<PathFound>(&*got);
      ASSERT_NE(found, nullptr) << s << "->" << t;
      EXPECT_EQ(found->edges.size(), static_cast<std::size_t>(len.number_as_f64())) << s << "->" << t;
      ASSERT_EQ(found->nodes.size(), found->edges.size() + 1);
      EXPECT_EQ(found->nodes.front(), s);
      EXPECT_EQ(found->nodes.back(), t);
      std::vector<std::uint32_t> theirs;
      for (const json::Value& v : first.find(std::to_string(s) + " " + std::to_string(t))->as_array())
        theirs.push_back(static_cast<std::uint32_t>(v.number_as_f64()));
      EXPECT_EQ(found->nodes, theirs) << s << "->" << t;
      for (std::size_t i = 0; i < found->edges.size(); ++i) {
        const std::uint32_t e = found->edges[i], a = found->nodes[i], b = found->nodes[i + 1];
        const bool forward = ds->src[e] == a && ds->dst[e] == b;
        const bool backward = ds->src[e] == b && ds->dst[e] == a;
        EXPECT_TRUE(forward || (!directed && backward)) << "edge " << e << " on " << s << "->" << t;
      }
    }
  }

  // Hop distances from every node, in each direction networkx can mirror.
  std::vector<std::pair<const char*, NeighbourDirection>> dirs = {{"both", NeighbourDirection::Both}};
  if (directed) {
    dirs.push_back({"out", NeighbourDirection::Out});
    dirs.push_back({"in", NeighbourDirection::In});
  }
  for (auto [name, dir_] : dirs) {
    const json::Value& table = *want.find("hops")->find(name);
    for (std::uint32_t s = 0; s < g.n; ++s) {
      std::vector<std::uint32_t> seeds{s};
      auto got = hop_distances(*ds, seeds, dir_, kHops, 1'000'000, 1'000'000);
      ASSERT_TRUE(got);
      EXPECT_FALSE(got->truncated);
      std::map<std::string, std::uint32_t> ours;
      for (auto [v, h] : got->pairs) ours[std::to_string(v)] = h;
      std::map<std::string, std::uint32_t> theirs;
      for (const auto& [k, v] : table.find(std::to_string(s))->as_object())
        theirs[k] = static_cast<std::uint32_t>(v.number_as_f64());
      EXPECT_EQ(ours, theirs) << name << " from " << s;
      // Every edge among the reached nodes, once.
      std::vector<std::uint32_t> among;
      for (std::uint32_t e = 0; e < ds->edge_count(); ++e)
        if (ours.count(std::to_string(ds->src[e])) && ours.count(std::to_string(ds->dst[e]))) among.push_back(e);
      EXPECT_EQ(got->edges, among) << name << " from " << s;
    }
  }

  // Link candidates: every networkx candidate with its two scores and common count.
  const json::Value& links = *want.find("links");
  std::size_t compared = 0;
  for (std::uint32_t u = 0; u < g.n; ++u) {
    auto got = two_hop_candidates(*ds, u, 1'000'000, 50'000'000);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->truncated);
    const auto& theirs = links.find(std::to_string(u))->as_object();
    ASSERT_EQ(got->candidates.size(), theirs.size()) << "node " << u;
    compared += theirs.size();
    for (std::size_t i = 0; i < got->candidates.size(); ++i) {
      const LinkCandidate& c = got->candidates[i];
      const json::Value* t = links.find(std::to_string(u))->find(std::to_string(c.node));
      ASSERT_NE(t, nullptr) << u << " -> " << c.node;
      const auto& arr = t->as_array();
      EXPECT_NEAR(c.adamic_adar, arr[0].number_as_f64(), 1e-12);
      EXPECT_NEAR(c.resource_allocation, arr[1].number_as_f64(), 1e-12);
      EXPECT_EQ(c.common, static_cast<std::uint32_t>(arr[2].number_as_f64()));
      if (i > 0) {
        const LinkCandidate& p = got->candidates[i - 1];
        EXPECT_TRUE(p.adamic_adar > c.adamic_adar || (p.adamic_adar == c.adamic_adar && p.node < c.node));
      }
    }
  }
  EXPECT_GT(compared, 100u);  // the graph is dense enough to test the scores
}

INSTANTIATE_TEST_SUITE_P(Graphs, QueryPeer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "directed" : "undirected"; });

}  // namespace
}  // namespace zorva::analysis::query
