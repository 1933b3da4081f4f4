// An undirected graph imported three times, as written, with every edge's two ends
// swapped and with a random half swapped, goes through every report and kernel that
// counts by the ends of its edges: each must answer the same for all three. The same
// graph made directed must still tell its two orientations apart.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "zorva/analysis/column.h"
#include "zorva/analysis/diff.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/query/paths.h"
#include "zorva/analysis/run.h"
#include "zorva/base/json.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/community/flows.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/python.h"
#include "zorva/testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace analysis = zorva::analysis;
namespace rc = zorva::render::community;
namespace scene = zorva::render::scene;
using zorva::store::dataset::DatasetHandle;
using zorva::testkit::TestEdge;
using zorva::testkit::TestGraph;

constexpr std::uint32_t kNodes = 60, kBlocks = 3;
constexpr std::int64_t kDay = 86'400'000'000;

std::uint32_t block_of(std::uint32_t v) { return v * kBlocks / kNodes; }

// Three planted blocks (dense inside, sparse between), one parallel edge and one loop, each
// edge with a start time. The same list on every run.
std::vector<TestEdge> planted_edges() {
  std::mt19937 gen(117);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::uniform_int_distribution<std::int64_t> when(0, 6 * kDay);
  std::vector<TestEdge> edges;
  for (std::uint32_t u = 0; u < kNodes; ++u)
    for (std::uint32_t v = u + 1; v < kNodes; ++v)
      if (coin(gen) < (block_of(u) == block_of(v) ? 0.3 : 0.04)) edges.push_back({u, v, {}, {}, when(gen) / 1000 * 1000, {}});
  edges.push_back({edges[3].s, edges[3].t, {}, {}, when(gen) / 1000 * 1000, {}});
  edges.push_back({7, 7, {}, {}, when(gen) / 1000 * 1000, {}});
  return edges;
}

enum class Swap { None, All, Half };

TestGraph written(std::vector<TestEdge> edges, bool directed, Swap swap) {
  std::mt19937 gen(5);
  for (TestEdge& e : edges)
    if (swap == Swap::All || (swap == Swap::Half && gen() % 2 == 0)) std::swap(e.s, e.t);
  TestGraph g;
  g.n = kNodes;
  g.directed = directed;
  g.times = true;
  g.edges = std::move(edges);
  std::vector<std::optional<std::string>> labels;
  for (std::uint32_t v = 0; v < kNodes; ++v) labels.push_back(std::string(1, static_cast<char>('a' + block_of(v))));
  g.node_props.push_back(zorva::testkit::label_prop(labels));
  return g;
}

// The same graph with 8 of its edges gone and 2 pairs it lacked, written as given.
TestGraph edited(bool directed) {
  std::vector<TestEdge> edges = planted_edges();
  edges.erase(edges.begin() + 10, edges.begin() + 18);
  edges.push_back({0, 59, {}, {}, 0, {}});
  edges.push_back({20, 58, {}, {}, 0, {}});
  return written(std::move(edges), directed, Swap::None);
}

std::vector<zorva::geometry::Position> positions() {
  std::vector<zorva::geometry::Position> p;
  std::mt19937 gen(9);
  std::uniform_real_distribution<float> at(-1.0f, 1.0f);
  for (std::uint32_t v = 0; v < kNodes; ++v) {
    const float cx = static_cast<float>(block_of(v)) * 3.0f;
    p.push_back({cx + at(gen), at(gen)});
  }
  return p;
}

std::vector<std::uint32_t> blocks() {
  std::vector<std::uint32_t> codes;
  for (std::uint32_t v = 0; v < kNodes; ++v) codes.push_back(block_of(v));
  return codes;
}

struct Versions {
  DatasetHandle graph, edited;
  fs::path graph_path, edited_path;
};

using Consumer = std::function<std::string(const Versions&)>;

std::string diff_text(const analysis::diff::RevisionDiff& d) {
  std::string out = fmt::format("nodes {} {} +{} -{} pairs {} {} +{} -{} kept", d.older_nodes, d.newer_nodes,
                                d.nodes_added, d.nodes_removed, d.older_pairs, d.newer_pairs, d.pairs_added,
                                d.pairs_removed);
  for (std::uint64_t e = 0; e < d.kept_edges.len; ++e) out += d.kept_edges.test(e) ? '1' : '0';
  for (const auto* list : {&d.rising, &d.falling})
    for (const auto& c : *list) out += fmt::format(" {}:{:.12g}:{}:{}", c.node, c.delta_z, c.older_in_degree, c.newer_in_degree);
  return out;
}

std::string meta_graph_text(const rc::MetaGraph& g) {
  std::string out;
  for (const rc::MetaNode& m : g.nodes)
    out += fmt::format("node {} members {} internal {} out {} in {}\n", m.group, m.members, m.internal_edges,
                       m.out_edges, m.in_edges);
  for (const rc::MetaEdge& e : g.edges)
    out += fmt::format("pair {} {} forward {} backward {}\n", g.nodes[e.a].group, g.nodes[e.b].group, e.forward,
                       e.backward);
  return out;
}

std::string aggregate_text(const zorva::render::spatial::AggregatedEdges& agg) {
  std::string out = fmt::format("depth {} internal {} cross {}:", agg.depth, agg.internal_total, agg.cross_total);
  for (const auto& p : agg.pairs) out += fmt::format(" {}-{}x{}", p.from, p.to, p.count);
  if (agg.split)
    for (const auto& s : *agg.split) out += fmt::format(" {}/{}", s.baseline, s.current);
  std::vector<std::pair<std::uint32_t, std::uint64_t>> inside(agg.internal.begin(), agg.internal.end());
  std::sort(inside.begin(), inside.end());
  for (const auto& [cell, n] : inside) out += fmt::format(" [{}]{}", cell, n);
  return out + "\n";
}

std::string analysis_text(const Versions& v, const std::string& name,
                          std::vector<std::pair<std::string, std::string>> params) {
  auto request = analysis::registry::RunRequest::make(name);
  request.params = std::move(params);
  auto job = analysis::progress::JobHandle::make("twins");
  auto r = analysis::registry::prepare_run(v.graph, request, job, analysis::registry::default_budget());
  if (!r) return "failed: " + r.error().text();
  std::string out = zorva::json::to_compact(r->meta.stats) + "\n";
  for (const auto& t : r->tables) out += zorva::json::to_compact(t) + "\n";
  for (std::size_t c = 0; c < r->data.size(); ++c) {
    out += r->meta.columns[c].name + ":";
    for (double x : analysis::column::to_f64_vec(r->data[c])) out += fmt::format(" {:.12g}", x);
    out += "\n";
  }
  return out;
}

zorva::testkit::ProcessRun run_program(const Versions& v, std::vector<std::string> args) {
  args.insert(args.begin(), ZORVA_PROGRAM);
  return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + (v.graph_path.parent_path() / "locks").string()});
}

rc::Classification classes(std::span<const std::uint32_t> codes, std::uint64_t mapped) {
  rc::Classification c{codes, {}, mapped + 1};
  for (std::uint32_t k = 0; k < mapped; ++k) c.bucket_of[k] = k;
  return c;
}

struct Row {
  const char* consumer;
  Consumer answer;
  bool ignores_direction = false;  // its answer is the same for reversed directed edges too
};

const std::vector<Row>& consumers() {
  static const std::vector<Row> rows = {
      {"diff: an edited version against this one",
       [](const Versions& v) { return diff_text(*analysis::diff::compare_revisions(*v.edited, *v.graph, nullptr)); }},
      {"diff: this one against an edited version",
       [](const Versions& v) { return diff_text(*analysis::diff::compare_revisions(*v.graph, *v.edited, nullptr)); }},
      {"the diff command's report",
       [](const Versions& v) {
         const auto r = run_program(v, {"diff", v.edited_path.string(), v.graph_path.string()});
         return fmt::format("{}\n{}", r.status, r.out);
       }},
      {"community meta-graph",
       [](const Versions& v) {
         const std::vector<std::uint32_t> codes = blocks();
         return meta_graph_text(*rc::contract(*v.graph, positions(), codes, 0, 5000));
       }},
      {"attribute flows, each edge from both ends (a cell plus the other matrix's transposed cell)",
       [](const Versions& v) {
         const std::vector<std::uint32_t> codes = blocks();
         std::vector<std::uint32_t> other;
         for (std::uint32_t n = 0; n < kNodes; ++n) other.push_back(n % 4);
         const auto f = rc::count_flows(*v.graph, classes(codes, kBlocks), classes(other, 3), 0,
                                        v.graph->edge_count(), 1);
         const std::uint64_t na = f->attribute_buckets, nb = f->community_buckets;
         std::vector<std::uint64_t> both;
         for (std::uint64_t a = 0; a < na; ++a)
           for (std::uint64_t b = 0; b < nb; ++b) both.push_back(f->source_attribute[a * nb + b] + f->source_community[b * na + a]);
         return fmt::format("{}", fmt::join(both, " "));
       },
       true},
      {"aggregated connections at every depth, and with a baseline",
       [](const Versions& v) {
         const scene::SceneIndex ix =
             scene::build_spatial_index(1, v.graph, std::make_shared<const std::vector<zorva::geometry::Position>>(positions()));
         std::string out;
         (void)scene::aggregated_edges(ix, 4, std::nullopt);
         for (std::uint8_t d = 0; d <= 4; ++d) out += aggregate_text(*scene::cached_aggregated_edges(ix, d, std::nullopt));
         zorva::render::filter::WindowSelection sel;
         sel.generation = 1;
         auto edges = std::make_shared<analysis::view::BitSet>(analysis::view::BitSet::full(v.graph->edge_count()));
         auto base = std::make_shared<analysis::view::BitSet>(analysis::view::BitSet::full(v.graph->edge_count()));
         for (std::uint64_t e = 0; e < v.graph->edge_count(); e += 3) edges->reset(e);
         for (std::uint64_t e = 1; e < v.graph->edge_count(); e += 4) base->reset(e);
         sel.edges = edges;
         sel.baseline = base;
         return out + aggregate_text(*scene::aggregated_edges(ix, 3, sel));
       }},
      {"the canvas's ink share per node",
       [](const Versions& v) { return fmt::format("{}", fmt::join(zorva::render::renderer::inverse_out_degrees(*v.graph), " ")); }},
      {"temporal analysis: rising nodes, in-degree spread, time order of two-step paths, MIDAS-R",
       [](const Versions& v) { return analysis_text(v, "temporal", {{"slice", "2d"}, {"bootstrap", "1"}, {"min-size", "5"}}); }},
      {"a node's neighbours asked by direction (as a set: pages list the stored out-list first)",
       [](const Versions& v) {
         std::string out;
         using analysis::view::NeighbourDirection;
         for (const NeighbourDirection dir : {NeighbourDirection::Out, NeighbourDirection::In}) {
           const auto page = analysis::query::neighbours_page(*v.graph, 7, dir, 0, 1000);
           std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
           for (const auto& e : page->entries) got.emplace_back(e.neighbour, e.edge);
           std::sort(got.begin(), got.end());
           out += fmt::format("{}: {}\n", page->total, fmt::join(got, " "));
         }
         return out;
       }},
      {"hop distances by direction (as a set)",
       [](const Versions& v) {
         std::string out;
         using analysis::view::NeighbourDirection;
         const std::uint32_t seeds[] = {0, 41};
         for (const NeighbourDirection dir : {NeighbourDirection::Out, NeighbourDirection::In}) {
           auto hops = analysis::query::hop_distances(*v.graph, seeds, dir, 2, 1000, 1u << 20);
           std::sort(hops->pairs.begin(), hops->pairs.end());
           out += fmt::format("{} | {}\n", fmt::join(hops->pairs, " "), fmt::join(hops->edges, " "));
         }
         return out;
       }},
      {"mixing of the blocks", [](const Versions& v) { return analysis_text(v, "mixing", {{"groups", "label"}}); }},
      {"participation roles", [](const Versions& v) { return analysis_text(v, "roles", {{"partition", "label"}}); }},
      {"degree", [](const Versions& v) { return analysis_text(v, "degree", {}); }},
  };
  return rows;
}

class UndirectedTwins : public ::testing::Test {
 protected:
  Versions version(const std::string& name, bool directed, Swap swap) const {
    Versions v;
    v.graph_path = dir_ / (name + ".zorva");
    v.edited_path = dir_ / (name + "-edited.zorva");
    v.graph = zorva::testkit::build_graph(v.graph_path, written(planted_edges(), directed, swap));
    v.edited = zorva::testkit::build_graph(v.edited_path, edited(directed));
    return v;
  }

  zorva::testkit::TempDir tmp_{"zorva-twins"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(UndirectedTwins, EveryConsumerAnswersTheSameWhicheverWayTheEdgesWereWritten) {
  const Versions as_written = version("written", false, Swap::None), swapped = version("swapped", false, Swap::All),
                 half = version("half", false, Swap::Half);
  ASSERT_TRUE(as_written.graph && swapped.graph && half.graph && as_written.edited);
  for (const Row& row : consumers()) {
    SCOPED_TRACE(row.consumer);
    const std::string want = row.answer(as_written);
    EXPECT_FALSE(want.starts_with("failed")) << want;
    EXPECT_EQ(row.answer(swapped), want);
    EXPECT_EQ(row.answer(half), want);
  }
}

TEST_F(UndirectedTwins, DirectedOrientationsStayApart) {
  const Versions as_written = version("written", true, Swap::None), swapped = version("swapped", true, Swap::All);
  ASSERT_TRUE(as_written.graph && swapped.graph);
  for (const Row& row : consumers()) {
    SCOPED_TRACE(row.consumer);
    if (row.ignores_direction) continue;
    EXPECT_NE(row.answer(swapped), row.answer(as_written));
  }
  // Reversed, every pair of the edited version is one the other lacks.
  const auto d = analysis::diff::compare_revisions(*swapped.edited, *swapped.graph, nullptr);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pairs_added, d->newer_pairs - 1);  // the loop is its own reverse
  // The meta-graph of the reversed edges is the other's with the two directions exchanged.
  const std::vector<std::uint32_t> codes = blocks();
  const auto a = rc::contract(*as_written.graph, positions(), codes, 0, 5000);
  const auto b = rc::contract(*swapped.graph, positions(), codes, 0, 5000);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->edges.size(), b->edges.size());
  for (std::size_t i = 0; i < a->nodes.size(); ++i) {
    EXPECT_EQ(a->nodes[i].out_edges, b->nodes[i].in_edges);
    EXPECT_EQ(a->nodes[i].in_edges, b->nodes[i].out_edges);
  }
  for (std::size_t i = 0; i < a->edges.size(); ++i) {
    EXPECT_EQ(a->edges[i].forward, b->edges[i].backward);
    EXPECT_EQ(a->edges[i].backward, b->edges[i].forward);
  }
}

// Edge counts between and inside the blocks, their volumes and the pairs the diff
// compares, by networkx on the same edge list.
TEST_F(UndirectedTwins, CountsMatchNetworkx) {
  const Versions v = version("half", false, Swap::Half);
  ASSERT_TRUE(v.graph && v.edited);
  const fs::path edges = zorva::testkit::write_peer_edges(dir_ / "edges.txt", written(planted_edges(), false, Swap::Half));
  const fs::path before = zorva::testkit::write_peer_edges(dir_ / "edited.txt", edited(false));
  const fs::path groups = zorva::testkit::write_peer_values(dir_ / "blocks.txt", blocks());
  const auto py = zorva::testkit::run_python_code(R"(
import sys, networkx as nx
def read(path):
    lines = open(path).read().split("\n")
    g = nx.MultiGraph()
    g.add_nodes_from(range(int(lines[0])))
    for line in lines[1:]:
        if line.strip():
            s, t = line.split()[:2]
            g.add_edge(int(s), int(t))
    return g
g, e = read(sys.argv[1]), read(sys.argv[2])
codes = [int(x) for x in open(sys.argv[3]).read().split()]
sets = {}
for v, c in enumerate(codes):
    sets.setdefault(c, set()).add(v)
for c in sorted(sets):
    print("group", c, nx.volume(g, sets[c]), g.subgraph(sets[c]).number_of_edges())
for a in sorted(sets):
    for b in sorted(sets):
        if a < b:
            print("between", a, b, nx.cut_size(g, sets[a], sets[b]))
older, newer = nx.Graph(e), nx.Graph(g)
common = nx.intersection(older, newer).number_of_edges()
print("pairs", older.number_of_edges(), newer.number_of_edges(), newer.number_of_edges() - common,
      older.number_of_edges() - common)
)",
                                                  {edges.string(), before.string(), groups.string()});
  ASSERT_EQ(py.status, 0) << py.err;

  const std::vector<std::uint32_t> codes = blocks();
  const auto g = rc::contract(*v.graph, positions(), codes, 0, 5000);
  ASSERT_TRUE(g);
  std::vector<const rc::MetaNode*> by_group(kBlocks);
  for (const rc::MetaNode& m : g->nodes) by_group[m.group] = &m;
  std::string ours;
  for (std::uint32_t c = 0; c < kBlocks; ++c)
    ours += fmt::format("group {} {} {}\n", c, by_group[c]->out_edges + by_group[c]->in_edges, by_group[c]->internal_edges);
  std::vector<std::string> between;
  for (const rc::MetaEdge& e : g->edges) {
    const std::uint32_t a = g->nodes[e.a].group, b = g->nodes[e.b].group;
    between.push_back(fmt::format("between {} {} {}\n", std::min(a, b), std::max(a, b), e.forward + e.backward));
  }
  std::sort(between.begin(), between.end());
  for (const auto& line : between) ours += line;
  const auto d = analysis::diff::compare_revisions(*v.edited, *v.graph, nullptr);
  ASSERT_TRUE(d);
  ours += fmt::format("pairs {} {} {} {}\n", d->older_pairs, d->newer_pairs, d->pairs_added, d->pairs_removed);
  EXPECT_EQ(ours, py.out);
  // The edit removed 8 pairs and added 2: the graph against it has them the other way.
  EXPECT_EQ(d->pairs_added, 8u);
  EXPECT_EQ(d->pairs_removed, 2u);
}

}  // namespace
