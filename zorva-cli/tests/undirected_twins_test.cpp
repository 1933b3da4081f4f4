// An undirected graph imported three times, as written, with every edge's two ends
// swapped and with a random half swapped, goes through every report and kernel that
// counts by the ends of its edges: each must answer the same for all three. The same
// graph made directed must still tell its two orientations apart. Below, the same graph's
// files written seven ways go through every subcommand and every analysis.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_tree.h"
#include "headless_fixture.h"
#include "zorva/analysis/column.h"
#include "zorva/analysis/diff.h"
#include "zorva/analysis/query/focus.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/query/paths.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/run.h"
#include "zorva/base/base64.h"
#include "zorva/base/format.h"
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

zorva::testkit::ProcessRun run_program(const Versions& v, std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), ZORVA_PROGRAM);
  env.push_back("ZORVA_LOCK_DIR=" + (v.graph_path.parent_path() / "locks").string());
  return zorva::testkit::run_process(args, env);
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
  // Its answer is a picture whose bytes may lie this many steps apart: a reversed edge's
  // quad is rasterised from its other end, which may round a texel one step differently.
  int steps = 0;
};

// The largest difference between two answers' bytes; any when their lengths differ.
int most_apart(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    worst = std::max(worst, std::abs(int{static_cast<std::uint8_t>(a[i])} - int{static_cast<std::uint8_t>(b[i])}));
  return worst;
}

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
      {"the picture `render` draws with each edge's ink divided by degree",
       [](const Versions& v) {
         const fs::path script = v.graph_path.parent_path() / "by-degree.txt";
         const fs::path png = v.graph_path.parent_path() / (v.graph_path.stem().string() + "-by-degree.png");
         std::ofstream(script) << "edge-norm out-degree\nedge-alpha 0.8\nedge-width 2\n";
         const auto r = run_program(v, {"render", v.graph_path.string(), "--script", script.string(), "--no-legend",
                                        "--width", "200", "--height", "120", "--out", png.string()},
                                       {"ASAN_OPTIONS=detect_leaks=0"});  // the GPU driver is unloaded with its device
         if (r.status != 0) return "failed: " + r.err;
         const auto image = zorva::headless::testing::read_png(png);
         return std::string(image.bytes.begin(), image.bytes.end());
       },
       false, 1},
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
      {"hop distances and the focus, cut short by a node cap or a scan budget (as sets)",
       [](const Versions& v) {
         std::string out;
         using analysis::view::NeighbourDirection;
         const std::uint32_t seeds[] = {0, 41};
         for (const auto& [cap, budget] : {std::pair<std::uint64_t, std::uint64_t>{25, 1u << 20}, {1000, 60}}) {
           auto hops = analysis::query::hop_distances(*v.graph, seeds, NeighbourDirection::Both, 3, cap, budget);
           std::sort(hops->pairs.begin(), hops->pairs.end());
           out += fmt::format("{} | {} | {}\n", fmt::join(hops->pairs, " "), fmt::join(hops->edges, " "), hops->truncated);
         }
         analysis::query::FocusRequest r;
         r.seeds = {0};
         r.max_hops = 3;
         r.top_n = 10;
         r.node_cap = 25;
         r.rank = [&](std::uint32_t n) {
           return static_cast<double>(v.graph->out_index.row(n).size() + v.graph->in_index.row(n).size());
         };
         auto focus = analysis::query::neighbourhood(*v.graph, r);
         std::sort(focus->nodes.begin(), focus->nodes.end());
         return out + fmt::format("{} | {} | {} {}\n", fmt::join(focus->nodes, " "), fmt::join(focus->edges, " "),
                                  focus->visited, focus->truncated);
       },
       true},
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
    if (v.graph) zorva::headless::testing::save_layout(*v.graph, positions(), "twins");  // where pictures draw it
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
    for (const Versions* twin : {&swapped, &half}) {
      if (row.steps > 0) {
        EXPECT_LE(most_apart(row.answer(*twin), want), row.steps);
      } else {
        EXPECT_EQ(row.answer(*twin), want);
      }
    }
  }
}

TEST_F(UndirectedTwins, DirectedOrientationsStayApart) {
  const Versions as_written = version("written", true, Swap::None), swapped = version("swapped", true, Swap::All);
  ASSERT_TRUE(as_written.graph && swapped.graph);
  for (const Row& row : consumers()) {
    SCOPED_TRACE(row.consumer);
    if (row.ignores_direction) continue;
    EXPECT_GT(most_apart(row.answer(swapped), row.answer(as_written)), row.steps);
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

// ---- Every output of every subcommand and of every analysis, from twin files --------------
//
// One undirected graph written as files (a node table and an edge table) seven ways: as
// written, with every edge's ends swapped, half of them swapped, the rows shuffled, each
// with the nodes listed as the original lists them, and three more with the nodes listed in
// the order the rewritten rows first name them (as an edge list's import numbers them).
// Each twin is imported, given the same positions by ID, and every subcommand of the command
// tree and every analysis of the registry runs on it. Each output, read by node ID, must be
// the as-written twin's, or equal within the bound its row states where a seed, a sample or
// the order of a sum decides.
namespace twin_files {

namespace fs = std::filesystem;
namespace registry = zorva::analysis::registry;
using zorva::testkit::Ends;
using zorva::testkit::Rewriting;

// Three planted blocks of unequal sizes (so no category ties the legend's order), two
// components of two nodes, an isolated node, a parallel edge, a loop, times on whole days
// with a late burst at one node, and weights.
constexpr std::uint32_t kSizes[] = {25, 20, 15};
constexpr std::uint32_t kPlanted = 60, kAll = 65;
constexpr std::int64_t kDayUs = 86'400'000'000;

std::uint32_t block(std::uint32_t v) {
  std::uint32_t end = 0;
  for (std::uint32_t b = 0; b < std::size(kSizes); ++b)
    if (v < (end += kSizes[b])) return b;
  return v < 64 ? 3 : 4;
}

TestGraph original() {
  std::mt19937 gen(125);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::uniform_int_distribution<std::int64_t> day(0, 7);
  std::uniform_int_distribution<int> quarter(2, 12);
  TestGraph g;
  g.n = kAll;
  g.directed = false;
  g.times = true;
  g.weights = true;
  g.kind = zorva::store::semantics::WeightKind::Strength;
  const auto add = [&](std::uint32_t s, std::uint32_t t, std::int64_t at) {
    g.edges.push_back({s, t, {}, quarter(gen) * 0.25, at, {}});
  };
  for (std::uint32_t u = 0; u < kPlanted; ++u)
    for (std::uint32_t v = u + 1; v < kPlanted; ++v)
      if (coin(gen) < (block(u) == block(v) ? 0.3 : 0.04)) add(u, v, day(gen) * kDayUs);
  add(g.edges[3].s, g.edges[3].t, day(gen) * kDayUs);
  add(7, 7, day(gen) * kDayUs);
  for (std::uint32_t v = 30; v < 38; ++v) add(2, v, 9 * kDayUs);  // the late burst
  add(60, 61, 0);
  add(62, 63, 0);
  std::vector<std::optional<std::string>> labels;
  for (std::uint32_t v = 0; v < kAll; ++v) {
    labels.push_back(std::string(1, static_cast<char>('a' + block(v))));
    g.text_ids.push_back(fmt::format("n{:02}", v));
  }
  g.node_props.push_back(zorva::testkit::label_prop(labels));
  return g;
}

// The same positions for a node of any twin, by its ID.
std::pair<float, float> position_of(std::uint32_t v) {
  std::mt19937 gen(v * 7 + 1);
  std::uniform_real_distribution<float> at(-1.0f, 1.0f);
  const float cx = static_cast<float>(block(v)) * 3.0f;
  return {cx + at(gen), at(gen) + (block(v) == 1 ? 2.0f : 0.0f)};
}

struct TwinKind {
  const char* name;
  Rewriting how;
};
// The as-written file lists its nodes as its rows first name them; "alike" twins keep that
// list, the others list them as their own rows first name them.
const TwinKind kTwins[] = {
    {"as written", {}},
    {"every edge's ends swapped", {Ends::Swapped, false, false}},
    {"half the ends swapped", {Ends::HalfSwapped, false, false}},
    {"rows shuffled", {Ends::AsWritten, true, false}},
    {"ends swapped, nodes as first named", {Ends::Swapped, false, true}},
    {"rows shuffled, nodes as first named", {Ends::AsWritten, true, true}},
    {"half swapped and shuffled, nodes as first named", {Ends::HalfSwapped, true, true}},
};

// A twin's table set: nodes in its numbering, rows in its order.
void write_files(const fs::path& dir, const TestGraph& g, bool directed) {
  fs::create_directories(dir);
  std::ofstream nodes(dir / "nodes.csv"), edges(dir / "edges.csv");
  nodes << "id,label\n";
  for (std::uint32_t v = 0; v < g.n; ++v) nodes << g.text_ids[v] << ',' << g.node_props[0].cells[v].as_str() << '\n';
  edges << "source,target,time,weight\n";
  for (const TestEdge& e : g.edges)
    edges << g.text_ids[e.s] << ',' << g.text_ids[e.t] << ',' << *e.start << ',' << zorva::format::plain(*e.w) << '\n';
  std::ofstream(dir / "graph.json")
      << R"({"format":"property-graph-table-set","format_version":1,"directed":)" << (directed ? "true" : "false")
      << R"(,"nodes":{"path":"nodes.csv","format":"csv","id":{"field":"id","type":"utf8"},)"
         R"("properties":{"label":{"type":"categorical"}}},)"
         R"("edges":{"path":"edges.csv","format":"csv","source":"source","target":"target",)"
         R"("properties":{"time":{"type":"timestamp","unit":"us"},"weight":{"type":"float64"}}}})";
}

struct Twin {
  std::string name;
  TwinKind kind;
  fs::path files, bundle, positions, edited, directed_bundle, directed_edited;
};

class Programs {
 public:
  explicit Programs(fs::path dir) : dir_(std::move(dir)) {}
  zorva::testkit::ProcessRun run(std::vector<std::string> args) const {
    args.insert(args.begin(), ZORVA_PROGRAM);
    return zorva::testkit::run_process(args, {"ZORVA_LOCK_DIR=" + (dir_ / "locks").string(),
                                              "XDG_CACHE_HOME=" + (dir_ / "cache").string(), "HOME=" + dir_.string(),
                                              "ASAN_OPTIONS=detect_leaks=0"});  // the GPU driver keeps its own
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Imports the twin's files; the positions by ID as an "imported" layout.
bool make_twin(const Programs& p, Twin& t, const TestGraph& g, const TestGraph& edited) {
  write_files(t.files, g, false);
  write_files(t.files / "directed", g, true);
  write_files(t.files / "edited", edited, false);
  const std::vector<std::string> common{"--weight", "weight:strength", "--time", "time:event"};
  const auto import = [&](const fs::path& file, const fs::path& out, const char* direction) {
    std::vector<std::string> args{"import", file.string(), "--out", out.string(), direction};
    args.insert(args.end(), common.begin(), common.end());
    const auto r = p.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
  };
  std::ofstream pos(t.positions);
  pos << "id,x,y\n";
  for (std::uint32_t v = 0; v < kAll; ++v) {
    const auto [x, y] = position_of(v);
    pos << fmt::format("n{:02},{},{}\n", v, x, y);
  }
  pos.close();
  if (!import(t.files / "graph.json", t.bundle, "--undirected") ||
      !import(t.files / "edited" / "graph.json", t.edited, "--undirected") ||
      !import(t.files / "directed" / "graph.json", t.directed_bundle, "--directed") ||
      !import(t.files / "edited" / "graph.json", t.directed_edited, "--directed"))
    return false;
  for (const fs::path& b : {t.bundle, t.edited, t.directed_bundle, t.directed_edited}) {
    const auto r = p.run({"import-positions", b.string(), t.positions.string(), "--slot", "imported"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return false;
  }
  return true;
}

// ---- Reading outputs by node ID ----

// The text with the run's own names (its folders, each for a placeholder, dataset IDs and
// times taken) replaced.
std::string plain_text(std::string text, const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [from, to] : names)
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  static const std::regex dataset_id("[0-9a-f]{32}"), seconds("(\"(wall_)?seconds\": )[-0-9.e]+"),
      taken("[0-9]+\\.[0-9]+ ?m?s\\b"), rss("peak RSS [0-9.]+ GiB"), clock("\\[ *[0-9.]+s\\]");
  text = std::regex_replace(text, dataset_id, "<dataset>");
  text = std::regex_replace(text, std::regex("dataset [0-9a-f]{12}\\b"), "dataset <dataset>");
  text = std::regex_replace(text, seconds, "$1<t>");
  text = std::regex_replace(text, clock, "[<t>]");
  text = std::regex_replace(text, taken, "<t>");
  text = std::regex_replace(text, rss, "peak RSS <m>");
  return text;
}

// Elements `tag` of an XML text as sorted blocks (without their own `id` when asked): a file
// lists nodes and edges in the bundle's order, which a reader keys by ID.
std::string sorted_elements(std::string text, const std::string& tag, bool drop_id) {
  std::vector<std::string> blocks;
  std::size_t first = std::string::npos, last = 0;
  for (std::size_t at = text.find("<" + tag + " "); at != std::string::npos; at = text.find("<" + tag + " ", last)) {
    const std::size_t head = text.find('>', at);
    const std::size_t end = text[head - 1] == '/' ? head + 1 : text.find("</" + tag + ">", at) + tag.size() + 3;
    std::string b = text.substr(at, end - at);
    if (drop_id) b = std::regex_replace(b, std::regex("^(<" + tag + ") id=\"[^\"]*\""), "$1");
    blocks.push_back(b);
    if (first == std::string::npos) first = at;
    last = end;
  }
  if (blocks.empty()) return text;
  std::sort(blocks.begin(), blocks.end());
  std::string joined;
  for (const auto& b : blocks) joined += b + "\n";
  return text.substr(0, first) + joined + text.substr(last);
}

std::string sorted_lines(const std::string& text, std::size_t keep_first = 0) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin() + static_cast<std::ptrdiff_t>(std::min(keep_first, lines.size())), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A share's data: per node (by label) its position, colour and size; its edges as pairs of
// labels; the legend and the meta record as written.
std::string share_data(const fs::path& folder) {
  std::string js = slurp(folder / "data.js");
  const auto doc = zorva::json::parse(js.substr(js.find('{'), js.rfind('}') - js.find('{') + 1));
  if (!doc) return "unreadable data.js";
  const auto bytes = [&](const char* key) { return *zorva::base64::decode(doc->find(key)->as_string()); };
  const auto as = [](const std::vector<std::uint8_t>& b, std::size_t i, auto zero) {
    decltype(zero) v;
    std::memcpy(&v, b.data() + i * sizeof v, sizeof v);
    return v;
  };
  const auto& labels = doc->find("labels")->as_array();
  const auto colors = bytes("colors"), positions = bytes("positions"), sizes = bytes("sizes"), edges = bytes("edges");
  std::vector<std::string> rows, pairs;
  for (std::size_t v = 0; v < labels.size(); ++v)
    rows.push_back(fmt::format("{} {} {} {:08x} {}", labels[v].as_string(), as(positions, 2 * v, 0.0f),
                               as(positions, 2 * v + 1, 0.0f), as(colors, v, 0u), as(sizes, v, 0.0f)));
  for (std::size_t e = 0; 8 * e + 8 <= edges.size(); ++e) {
    std::string a = labels[as(edges, 2 * e, 0u)].as_string(), b = labels[as(edges, 2 * e + 1, 0u)].as_string();
    pairs.push_back(std::min(a, b) + "-" + std::max(a, b));
  }
  std::sort(rows.begin(), rows.end());
  std::sort(pairs.begin(), pairs.end());
  return fmt::format("{}\n{}\n{}\n{}", fmt::join(rows, "\n"), fmt::join(pairs, " "),
                     zorva::json::to_compact(*doc->find("legend")), zorva::json::to_compact(*doc->find("meta")));
}

std::string png_bytes(const fs::path& p) {
  if (!fs::exists(p)) return "no picture at " + p.filename().string();
  const auto image = zorva::headless::testing::read_png(p);
  return std::string(image.bytes.begin(), image.bytes.end());
}

// ---- How twins' answers compare ----

enum class Compare : std::uint8_t {
  Exact,        // byte for byte
  Within,       // numbers within `tolerance` (below), the rest byte for byte
  Pixels,       // picture bytes at most `tolerance` steps apart
  NotCompared,  // a value the run's own samples decide
};
struct Rule {
  Compare how = Compare::Exact;
  // Within: |a - b| <= tolerance x the larger of |a|, |b| and the largest magnitude of the
  // answer (one column, one table or one statistic of an analysis); Pixels: steps.
  double tolerance = 0.0;
  // Which twins answer alike: all; those numbered alike, where a seed or a walk decides by
  // node number; or those also with their rows as written, where draws go by edge row.
  enum class Among : std::uint8_t { All, NumberedAlike, RowsAlike } among = Among::All;
  const char* why = "";
};
using Among = Rule::Among;

// Whether a twin answers alike under a rule's `among`.
bool among(const TwinKind& t, Among a) {
  if (a == Among::All) return true;
  return !t.how.renumbered && (a == Among::NumberedAlike || !t.how.shuffled);
}

// Numbers (with sign, decimals, exponent) and what lies between them; digits within a name
// ("n05", "gamma_2") are part of the name.
std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out{""};
  const auto word = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < line.size();) {
    const bool sign = line[i] == '-' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1]));
    const bool starts = (std::isdigit(static_cast<unsigned char>(line[i])) || sign) && (i == 0 || !word(line[i - 1])) &&
                        (i == 0 || !std::isdigit(static_cast<unsigned char>(line[i - 1])));
    if (!starts) {
      out.back() += line[i++];
      continue;
    }
    std::size_t used = 0;
    (void)std::stod(line.substr(i), &used);
    out.push_back(line.substr(i, used));
    out.emplace_back();
    i += used;
  }
  return out;
}

// Empty when `got` answers as `want` does under the rule, else what differs.
std::string differs(const std::string& want, const std::string& got, const Rule& rule) {
  switch (rule.how) {
    case Compare::Exact:
      return got == want ? "" : "differs";
    case Compare::NotCompared:
      return "";
    case Compare::Pixels: {
      if (got.size() != want.size()) return "pictures of other sizes";
      int worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(int{static_cast<std::uint8_t>(want[i])} - int{static_cast<std::uint8_t>(got[i])}));
      return worst <= static_cast<int>(rule.tolerance) ? "" : fmt::format("pixels {} steps apart", worst);
    }
    case Compare::Within: {
      double scale = 0.0;
      const auto all = tokens(want);
      for (std::size_t i = 1; i < all.size(); i += 2) scale = std::max(scale, std::abs(std::stod(all[i])));
      std::istringstream a(want), b(got);
      for (std::string la, lb; std::getline(a, la);) {
        if (!std::getline(b, lb)) return "fewer lines";
        const auto ta = tokens(la), tb = tokens(lb);
        if (ta.size() != tb.size()) return "line differs: " + la + " | " + lb;
        for (std::size_t i = 0; i < ta.size(); ++i) {
          if (i % 2 == 0) {
            if (ta[i] != tb[i]) return "line differs: " + la + " | " + lb;
            continue;
          }
          const double x = std::stod(ta[i]), y = std::stod(tb[i]);
          if (std::abs(x - y) > rule.tolerance * std::max({std::abs(x), std::abs(y), scale}))
            return fmt::format("{} against {} in: {}", tb[i], ta[i], la.substr(0, 120));
        }
      }
      std::string rest;
      return std::getline(b, rest) ? "more lines" : "";
    }
  }
  return "unknown rule";
}


// ---- The subcommands' outputs ----

// What a row reads of one twin: its own copy of the twin's bundle at `b`, and `out`, a
// folder for what it writes.
struct Call {
  const Programs& p;
  const Twin& twin;
  fs::path b, out;
  bool directed = false;  // `b` is the twin's directed import
  std::string bundle() const { return b.string(); }
  // The edited version, imported as this bundle was.
  std::string edited() const { return (directed ? twin.directed_edited : twin.edited).string(); }
  std::string at(const std::string& name) const { return (out / name).string(); }
  // A text with the row's, the twin's and the suite's folders named alike for every twin.
  std::string plain(const std::string& text) const {
    return plain_text(text, {{b.parent_path().string(), "<row>"},
                             {twin.bundle.parent_path().string(), "<twin>"},
                             {p.dir().string(), "<work>"}});
  }
  // The command's output stream, plain; a command that fails fails the test.
  std::string run(const std::vector<std::string>& args) const {
    const auto r = p.run(args);
    EXPECT_EQ(r.status, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n" << r.err;
    return plain(r.out);
  }
};

const Rule kExact{};

struct OutputRow {
  std::string command;  // the subcommand
  std::string output;   // the output argument it writes ("--out"), or "" for its stream
  std::string what;
  std::function<std::string(const Call&)> answer;
  Rule rule = kExact;
  bool direction_shows = false;  // a directed twin with its edges reversed answers otherwise

  OutputRow(std::string c, std::string o, std::string w, std::function<std::string(const Call&)> a, Rule r = kExact,
            bool shows = false)
      : command(std::move(c)), output(std::move(o)), what(std::move(w)), answer(std::move(a)), rule(r),
        direction_shows(shows) {}
};
const Rule kAlike{Compare::Exact, 0.0, Among::NumberedAlike,
                  "its starting positions or random draws are taken per node number (as by a seed): twins numbered "
                  "otherwise are the same graph under another draw"};

const Rule kSampledQuality{Compare::Within, 1e-12, Among::NumberedAlike,
                           "its samples of nodes are drawn per node number, and a sum over the edges in row order "
                           "rounds at 2^-53 of its size per term"};

std::string render_picture(const Call& c, const std::string& file, const std::vector<std::string>& more) {
  std::vector<std::string> args{"render", c.bundle(), "--out", c.at(file), "--width", "240", "--height", "180"};
  args.insert(args.end(), more.begin(), more.end());
  const std::string stream = c.run(args);
  return stream + (file.ends_with(".svg") ? slurp(c.at(file)) : png_bytes(c.at(file)));
}

const std::vector<OutputRow>& output_rows() {
  static const std::vector<OutputRow> rows = {
      {"import", "", "the import's report",
       [](const Call& c) {
         return c.run({"import", (c.twin.files / "graph.json").string(), "--out", c.at("again.zorva"), "--undirected",
                       "--weight", "weight:strength", "--time", "time:event"});
       }},
      {"import", "--out", "the bundle it writes, as info and verify read it",
       [](const Call& c) { return c.run({"info", c.bundle()}) + c.run({"verify", c.bundle()}); }},
      {"info", "", "the summary", [](const Call& c) { return c.run({"info", c.bundle()}); }},
      {"verify", "", "the audit", [](const Call& c) { return c.run({"verify", c.bundle()}); }},
      {"layouts", "", "the layout list", [](const Call& c) { return c.run({"layouts", c.bundle()}); }},
      {"analyze", "", "the report of analyses without a seed",
       [](const Call& c) {
         return c.run({"analyze", c.bundle(), "--only", "degree,dist,wcc,cores,clustering,truss,triads,hyperball,closeness"});
       }},
      {"layout", "", "the positions it computes",
       [](const Call& c) {
         const std::string made = c.run({"layout", c.bundle(), "--algorithm", "multilevel"});
         const std::string listed = c.run({"export-positions", c.bundle(), "--out", c.at("p.csv")});
         return made + sorted_lines(slurp(c.at("p.csv")), 1);
       },
       kAlike},
      {"layout-quality", "", "its report",
       [](const Call& c) { return c.run({"layout-quality", c.bundle()}); },
       kSampledQuality},
      {"layout-quality", "--out", "its JSON file",
       [](const Call& c) {
         c.run({"layout-quality", c.bundle(), "--out", c.at("q.json")});
         return c.plain(slurp(c.at("q.json")));
       },
       kSampledQuality},
      {"import-positions", "", "its report and the layout it stores",
       [](const Call& c) {
         const std::string stored =
             c.run({"import-positions", c.bundle(), c.twin.positions.string(), "--slot", "again"});
         c.run({"export-positions", c.bundle(), "--layout", "again", "--out", c.at("p.csv")});
         return stored + sorted_lines(slurp(c.at("p.csv")), 1);
       }},
      {"export-positions", "--out", "the positions file, by ID, and its sidecar",
       [](const Call& c) {
         const std::string stream = c.run({"export-positions", c.bundle(), "--out", c.at("p.csv")});
         return stream + sorted_lines(slurp(c.at("p.csv")), 1) + c.plain(slurp(c.at("p.meta.json")));
       }},
      {"export", "--out", "GraphML, nodes and edges keyed by ID",
       [](const Call& c) {
         const std::string stream = c.run({"export", c.bundle(), "--out", c.at("g.graphml")});
         return stream + sorted_elements(sorted_elements(c.plain(slurp(c.at("g.graphml"))), "node", false), "edge", true);
       }},
      {"export", "--out", "GEXF, nodes and edges keyed by ID",
       [](const Call& c) {
         const std::string stream = c.run({"export", c.bundle(), "--out", c.at("g.gexf")});
         return stream + sorted_elements(sorted_elements(c.plain(slurp(c.at("g.gexf"))), "node", false), "edge", true);
       }},
      {"similar", "", "the nearest nodes in the embedding",
       [](const Call& c) {
         c.run({"analyze", c.bundle(), "--only", "fastrp"});
         return c.run({"similar", c.bundle(), "n05"});
       },
       {Compare::Exact, 0.0, Among::NumberedAlike, "the FastRP projection draws each node's random vector by its number"}},
      {"index", "", "the index and the nearest nodes it finds",
       [](const Call& c) {
         c.run({"analyze", c.bundle(), "--only", "fastrp"});
         return c.run({"index", c.bundle()}) + c.run({"similar", c.bundle(), "n05"});
       },
       {Compare::Exact, 0.0, Among::NumberedAlike, "the embedding is drawn per node number and the index inserts nodes in it"}},
      {"suggest", "", "the suggested links",
       [](const Call& c) { return c.run({"suggest", c.bundle(), "n05"}) + c.run({"suggest", c.bundle(), "n40"}); }},
      {"diff", "", "an edited version against this one, and this one against it",
       [](const Call& c) {
         return c.run({"diff", c.edited(), c.bundle()}) + c.run({"diff", c.bundle(), c.edited()});
       },
       kExact, true},
      {"diff", "", "the same file imported directed against this one, both ways",
       [](const Call& c) {
         return c.run({"diff", c.twin.directed_bundle.string(), c.bundle()}) +
                c.run({"diff", c.bundle(), c.twin.directed_bundle.string()});
       }},
      {"diff", "--json", "its JSON report",
       [](const Call& c) {
         c.run({"diff", c.edited(), c.bundle(), "--json", c.at("d.json")});
         return c.plain(slurp(c.at("d.json")));
       },
       kExact, true},
      {"share", "--out", "the share's data by node label, and its page",
       [](const Call& c) {
         const std::string stream = c.run({"share", c.bundle(), "--out", c.at("share")});
         return stream + c.plain(share_data(c.out / "share") + slurp(c.out / "share" / "index.html")) +
                slurp(c.out / "share" / "viewer.js");
       }},
      {"snapshot", "--out", "the picture",
       [](const Call& c) {
         const std::string stream = c.run({"snapshot", c.bundle(), "--out", c.at("s.png")});
         return stream + png_bytes(c.at("s.png"));
       }},
      {"compose", "--out", "the still, bent into lanes, and the composition saved",
       [](const Call& c) {
         const std::string stream = c.run({"compose", c.bundle(), "c", "--out", c.at("c.png"), "--canvas", "320x240"});
         std::string saved = c.plain(slurp(c.b / "renders" / "c.json"));
         saved = std::regex_replace(saved, std::regex("\"fingerprints\": \\{[^}]*\\}"), "\"fingerprints\": {}");
         return stream + png_bytes(c.at("c.png")) + saved;
       }},
      {"render", "--out", "the PNG, coloured by label",
       [](const Call& c) { return render_picture(c, "r.png", {"--color", "prop:label", "--node-px", "10"}); },
       {Compare::Pixels, 1.0, Among::All, "a reversed edge's quad is rasterised from its other end, which may round a texel one step"}},
      {"render", "--out", "the SVG, coloured by label",
       [](const Call& c) { return render_picture(c, "r.svg", {"--color", "prop:label", "--node-px", "10"}); },
       kExact, true},
      {"render", "--out", "the SVG, uncoloured",
       [](const Call& c) { return render_picture(c, "plain.svg", {}); }},
  };
  return rows;
}

// The subcommands no twin can tell apart, with what each reads instead.
const std::pair<const char*, const char*> kNoTwins[] = {
    {"gpu-report", "opens no graph"},
    {"generate", "writes a graph of its own"},
    {"preview", "describes a file's first rows and columns as written, before any graph is made of it"},
    {"knn", "makes its graph from a table of vectors, not from edges"},
    {"bench", "works on the graph it generates"},
    {"bench-view", "reports the times a camera path takes"},
};


// ---- The analyses' columns, tables and statistics ----

struct AnalysisRule {
  const char* name;
  std::vector<std::pair<std::string, std::string>> params;
  Rule rule;  // of every part without its own
  std::vector<std::pair<std::string, Rule>> parts;  // by the part's name ("stat x", "column y", "table z")
  bool direction_shows = false;
  // Node columns whose values are rows of nodes, read by the IDs of those nodes.
  std::vector<std::string> node_rows{};

  AnalysisRule(const char* n, std::vector<std::pair<std::string, std::string>> p, Rule r,
               std::vector<std::pair<std::string, Rule>> own = {}, bool shows = false,
               std::vector<std::string> rows = {})
      : name(n), params(std::move(p)), rule(r), parts(std::move(own)), direction_shows(shows), node_rows(std::move(rows)) {}
};

const Rule kSummed{Compare::Within, 1e-12, Among::All,
                   "a sum of a few hundred terms taken in another order: each rounding moves it by 2^-53 of its size"};
const Rule kByRows{Compare::Exact, 0.0, Among::RowsAlike,
                   "seeded draws over the edge rows (time shuffle, bootstrap subsamples): rows in another order "
                   "are another draw"};
const Rule kRounds{Compare::NotCompared, 0.0, Among::All,
                   "the step at which a change falls below the tolerance: sums rounded otherwise may stop one step apart"};

// Analyses not listed run with their defaults and must answer exactly alike.
const std::vector<AnalysisRule>& analysis_rules() {
  static const std::vector<AnalysisRule> rules = {
      {"degree", {}, kExact, {}, true},
      {"decompose", {}, kExact, {}, false, {"leaf_hub"}},
      {"clustering", {}, kSummed},
      {"oddball", {}, kSummed},
      // Stops when the L1 change is below 1e-8; damping 0.85 keeps each twin within
      // 1e-8 x 0.85 / 0.15 of the fixed point, so twins lie 1.2e-7 apart, under 1e-5 of the
      // largest score (above 1/65).
      {"pagerank",
       {},
       {Compare::Within, 1e-5, Among::All, "converged to an L1 change of 1e-8 under damping 0.85"},
       {{"stat iterations", kRounds}, {"summary", kRounds}},
       true},
      // Stops at a relative L1 change of 1e-9 with alpha 0.85 / lambda_max: twins lie within
      // 2 x 1e-9 x 0.85 / 0.15 of the L1 norm, at most 65 times the largest score.
      {"katz",
       {},
       {Compare::Within, 1e-6, Among::All, "converged to a relative L1 change of 1e-9 under alpha 0.85 / lambda_max"},
       {{"stat iterations", kRounds}}},
      // A residual of 1e-9 per node over a spectral gap above 1 here.
      {"eigenvector",
       {},
       {Compare::Within, 1e-6, Among::All, "converged to a residual of 1e-9 per node; the planted blocks' spectral gap exceeds 1"},
       {{"stat iterations", kRounds}, {"stat products", kRounds}, {"stat restarts", kRounds}}},
      // Local push leaves a residual below epsilon x degree at every node: a twin's vector
      // lies within epsilon x 2m (1e-7 x 2 x 270) in L1 of the exact one; the largest score
      // is above 0.05.
      {"ppr",
       {{"seeds", "n05,n40"}},
       {Compare::Within, 2e-3, Among::All, "local push to a residual of 1e-7 per unit of degree"},
       {{"stat pushes", {Compare::NotCompared, 0.0, Among::All, "the pushes a queue order takes"}}}},
      // Every value within epsilon of its truth with probability 1 - delta: two twins lie
      // 2 x 0.002 apart at most (probability above 1 - 2e-4), under 0.08 of the largest value
      // (above 0.05). The top table lists every positive node, compared as a set.
      {"betweenness",
       {{"epsilon", "0.002"}, {"delta", "0.0001"}},
       {Compare::Within, 0.08, Among::All, "an adaptive sample of shortest paths, each value within epsilon 0.002"},
       {{"stat samples", {Compare::NotCompared, 0.0, Among::All, "the sampler stops when its bound is met"}},
        {"stat bound_met", kExact},
        {"stat epsilon", kExact},
        {"stat delta", kExact}}},
      {"densest",
       {},
       kExact,
       {{"table passes", {Compare::Exact, 0.0, Among::NumberedAlike, "each pass peels the least loaded node first, equal loads in node "
                                                       "number; the densest set found is the same"}}}},
      {"fastrp", {}, kAlike},
      {"cands", {{"property", "label"}}, kAlike},
      {"leiden", {}, {Compare::Exact, 0.0, Among::NumberedAlike, "its seed orders the node visits by number"}},
      {"leiden_ladder", {}, {Compare::Exact, 0.0, Among::NumberedAlike, "its seed orders the node visits by number"}},
      {"leiden_stability", {}, {Compare::Exact, 0.0, Among::NumberedAlike, "its seeds order the node visits by number"}},
      {"louvain", {}, {Compare::Exact, 0.0, Among::NumberedAlike, "its seed orders the node visits by number"}},
      {"infomap", {}, {Compare::Exact, 0.0, Among::NumberedAlike, "its seed orders the node visits by number"}},
      {"null", {}, {Compare::Exact, 0.0, Among::NumberedAlike, "its replicas swap edges by seeded draws over node numbers"}},
      {"temporal",
       {{"slice", "1d"}, {"min-size", "5"}},
       {Compare::Exact, 0.0, Among::NumberedAlike, "each slice's Leiden and the bootstrap's draws follow node numbers"},
       {{"column midas", kExact},
        {"table rising", kSummed},
        {"table change_points", kExact},
        {"stat ordered_two_path_share", kExact},
        {"stat ordered_two_path_share_shuffled", kByRows},
        {"table events", kByRows},
        {"stat change_points", kExact}},
       true},
      {"roles", {{"partition", "label"}}, kSummed},
      {"mixing",
       {{"groups", "label"}},
       kExact,
       {{"column local", kSummed},
        {"column local_smoothed",
         {Compare::Within, 1e-9, Among::All, "local assortativity smoothed over neighbours: sums in another order"}}}},
  };
  return rules;
}

const AnalysisRule* rule_of(std::string_view analysis) {
  for (const AnalysisRule& r : analysis_rules())
    if (r.name == analysis) return &r;
  return nullptr;
}

// An edge of any twin by its two ends' IDs (in order), its time and weight.
std::string edge_key(const zorva::store::dataset::Dataset& ds, std::uint32_t e) {
  std::string a = zorva::store::ids::node_id_text(ds, ds.src[e]), b = zorva::store::ids::node_id_text(ds, ds.dst[e]);
  if (!ds.directed() && b < a) std::swap(a, b);
  return fmt::format("{}-{}@{}/{}", a, b, ds.t0 ? (*ds.t0)[e] : 0, ds.weight ? (*ds.weight)[e] : 0.0f);
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// A run's result read by node ID, as named parts; or one part "failed" with the error.
Parts analysis_parts(const DatasetHandle& ds, const registry::AnalysisInterface& a, const AnalysisRule* rule) {
  auto request = registry::RunRequest::make(a.name);
  if (rule) request.params = rule->params;
  auto r = registry::prepare_run(ds, request, analysis::progress::JobHandle::make("twins"), registry::default_budget());
  if (!r) return {{"failed", r.error().text()}};
  Parts parts;
  for (const auto& [name, stat] : r->meta.stats) parts.emplace_back("stat " + name, zorva::json::to_compact(stat));
  if (!r->meta.summary.is_null()) parts.emplace_back("summary", zorva::json::to_compact(r->meta.summary));
  const std::uint64_t n = ds->node_count(), m = ds->edge_count();
  for (std::size_t c = 0; c < r->data.size(); ++c) {
    const auto& meta = r->meta.columns[c];
    const std::vector<double> values = analysis::column::to_f64_vec(r->data[c]);
    std::vector<std::string> cells;
    const bool rows = rule && std::find(rule->node_rows.begin(), rule->node_rows.end(), meta.name) != rule->node_rows.end();
    if (meta.entity == analysis::result::EntityKind::Node && values.size() == n) {
      for (std::uint32_t v = 0; v < n; ++v) {
        const std::string id = zorva::store::ids::node_id_text(*ds, v);
        if (rows && values[v] >= 0 && values[v] < static_cast<double>(n)) {
          cells.push_back(id + "=" + zorva::store::ids::node_id_text(*ds, static_cast<std::uint32_t>(values[v])));
        } else {
          cells.push_back(fmt::format("{}={:.17g}", id, values[v]));
        }
      }
    } else if (meta.entity == analysis::result::EntityKind::Edge && values.size() == m) {
      for (std::uint32_t e = 0; e < m; ++e) cells.push_back(fmt::format("{}={:.17g}", edge_key(*ds, e), values[e]));
    } else {
      for (const double x : values) cells.push_back(fmt::format("{:.17g}", x));
    }
    if (meta.entity != analysis::result::EntityKind::Other) std::sort(cells.begin(), cells.end());
    parts.emplace_back("column " + meta.name, fmt::format("{}", fmt::join(cells, " ")));
  }
  for (const auto& t : r->tables) {
    // A `node` column beside an `id` column is the node's row in this bundle, named by the ID.
    const auto id_at = std::find(t.columns.begin(), t.columns.end(), "id");
    const auto node_at = std::find(t.columns.begin(), t.columns.end(), "node");
    const bool drop = id_at != t.columns.end() && node_at != t.columns.end();
    std::vector<std::string> lines;
    for (auto row : t.rows) {
      if (drop && static_cast<std::size_t>(node_at - t.columns.begin()) < row.size())
        row.erase(row.begin() + (node_at - t.columns.begin()));
      lines.push_back(zorva::json::to_compact(zorva::json::Value::array(std::move(row))));
    }
    if (a.name == "betweenness") std::sort(lines.begin(), lines.end());  // every positive node: a set
    parts.emplace_back("table " + t.name, fmt::format("{}", fmt::join(lines, "\n")));
  }
  return parts;
}

const Rule& part_rule(const AnalysisRule* rule, const std::string& part) {
  if (!rule) return kExact;
  for (const auto& [name, r] : rule->parts)
    if (part == name) return r;
  return rule->rule;
}

// ---- The suite: the twins made once ----

class UndirectedTwinFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new zorva::testkit::TempDir("zorva-twin-files");
    programs_ = new Programs(tmp_->path());
    const TestGraph base = original();
    // As an edge list's import numbers them: in the order the rows first name the nodes.
    const TestGraph written = zorva::testkit::rewritten(base, {Ends::AsWritten, false, true}).graph;
    TestGraph edited = written;
    edited.edges.erase(edited.edges.begin() + 10, edited.edges.begin() + 18);
    edited.edges.push_back({0, 59, {}, 1.0, 0, {}});
    twins_ = new std::vector<Twin>();
    for (std::size_t i = 0; i < std::size(kTwins); ++i) {
      Twin t;
      t.name = kTwins[i].name;
      t.kind = kTwins[i];
      const fs::path root = tmp_->path() / fmt::format("t{}", i);
      t.files = root / "files";
      t.bundle = root / "g.zorva";
      t.edited = root / "edited.zorva";
      t.directed_bundle = root / "directed.zorva";
      t.directed_edited = root / "directed-edited.zorva";
      t.positions = root / "positions.csv";
      fs::create_directories(root);
      ASSERT_TRUE(make_twin(*programs_, t, zorva::testkit::rewritten(written, kTwins[i].how).graph, edited)) << t.name;
      twins_->push_back(std::move(t));
    }
  }
  static void TearDownTestSuite() {
    delete twins_;
    delete programs_;
    delete tmp_;
    twins_ = nullptr;
    programs_ = nullptr;
    tmp_ = nullptr;
  }

  // The row's answer for one twin, on a copy of its bundle (or of its directed import).
  static std::string answer(const OutputRow& row, std::size_t twin, std::size_t at, bool directed = false) {
    const Twin& t = (*twins_)[twin];
    const fs::path root = t.bundle.parent_path() / fmt::format("r{}{}", at, directed ? "d" : "");
    fs::remove_all(root);
    fs::create_directories(root / "out");
    fs::copy(directed ? t.directed_bundle : t.bundle, root / "g.zorva", fs::copy_options::recursive);
    return row.answer(Call{*programs_, t, root / "g.zorva", root / "out", directed});
  }

  static inline zorva::testkit::TempDir* tmp_ = nullptr;
  static inline Programs* programs_ = nullptr;
  static inline std::vector<Twin>* twins_ = nullptr;
};

TEST_F(UndirectedTwinFiles, EverySubcommandAnswersAsTheFileAsWrittenDoes) {
  const auto& rows = output_rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const OutputRow& row = rows[r];
    SCOPED_TRACE(row.command + " " + row.output + ": " + row.what);
    const std::string want = answer(row, 0, r);
    for (std::size_t i = 1; i < twins_->size(); ++i) {
      if (!among((*twins_)[i].kind, row.rule.among)) continue;
      const std::string got = answer(row, i, r);
      const std::string why = differs(want, got, row.rule);
      EXPECT_EQ(why, "") << (*twins_)[i].name << "\n" << got.substr(0, 20000) << "\n-- as written --\n" << want.substr(0, 20000);
    }
  }
}

TEST_F(UndirectedTwinFiles, EveryAnalysisAnswersAsTheFileAsWrittenDoes) {
  std::vector<DatasetHandle> opened;
  for (const Twin& t : *twins_) {
    auto ds = zorva::store::dataset::open(t.bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    opened.push_back(std::make_shared<const zorva::store::dataset::Dataset>(std::move(*ds)));
  }
  for (const registry::AnalysisInterface* a : registry::all()) {
    SCOPED_TRACE(std::string(a->name));
    const AnalysisRule* rule = rule_of(a->name);
    const Parts want = analysis_parts(opened[0], *a, rule);
    const bool refused = std::find(a->required_features.begin(), a->required_features.end(),
                                   registry::GraphFeature::Directed) != a->required_features.end();
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want.front().first == "failed", refused) << want.front().second;
    for (std::size_t i = 1; i < opened.size(); ++i) {
      const Parts got = analysis_parts(opened[i], *a, rule);
      ASSERT_EQ(got.size(), want.size()) << (*twins_)[i].name;
      for (std::size_t k = 0; k < want.size(); ++k) {
        const Rule& how = part_rule(rule, want[k].first);
        if (!among((*twins_)[i].kind, how.among)) continue;
        EXPECT_EQ(got[k].first, want[k].first);
        EXPECT_EQ(differs(want[k].second, got[k].second, how), "")
            << (*twins_)[i].name << ", " << want[k].first << "\n" << got[k].second.substr(0, 1500) << "\n-- as written --\n"
            << want[k].second.substr(0, 1500);
      }
    }
  }
}

// The same files imported directed: where direction matters, edges half reversed answer
// otherwise.
TEST_F(UndirectedTwinFiles, DirectedTwinsDifferWhereDirectionShows) {
  const auto& rows = output_rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].direction_shows) continue;
    SCOPED_TRACE(rows[r].command + ": " + rows[r].what);
    EXPECT_NE(answer(rows[r], 2, r, true), answer(rows[r], 0, r, true));
  }
  std::vector<DatasetHandle> opened;
  for (const std::size_t i : {0u, 2u}) {
    auto ds = zorva::store::dataset::open((*twins_)[i].directed_bundle);
    ASSERT_TRUE(ds) << ds.error().text();
    opened.push_back(std::make_shared<const zorva::store::dataset::Dataset>(std::move(*ds)));
  }
  for (const AnalysisRule& rule : analysis_rules()) {
    if (!rule.direction_shows) continue;
    SCOPED_TRACE(rule.name);
    const auto* a = registry::find_analysis(rule.name);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(analysis_parts(opened[1], *a, &rule), analysis_parts(opened[0], *a, &rule));
  }
}

}  // namespace twin_files

// The table holds every subcommand of the command tree (each output it declares too), or
// says why no twin can tell; its analysis rules name registered analyses, and every rule
// that is not exact says why.
TEST(UndirectedTwinTable, HoldsEverySubcommandAndOutputOrSaysWhyNot) {
  using namespace twin_files;
  std::set<std::string> named;
  for (const zorva::cli::Command& sub : zorva::cli::Cli().subcommands) {
    SCOPED_TRACE(sub.name);
    named.insert(sub.name);
    const bool exempt = std::any_of(std::begin(kNoTwins), std::end(kNoTwins), [&](const auto& e) { return sub.name == e.first; });
    std::set<std::string> covered;
    bool any = false;
    for (const OutputRow& row : output_rows())
      if (row.command == sub.name) {
        any = true;
        covered.insert(row.output);
      }
    EXPECT_NE(any, exempt);
    if (exempt) continue;
    for (const zorva::cli::Arg& a : sub.args)
      if (!a.output.empty()) { EXPECT_TRUE(covered.count("--" + a.long_name)) << "--" << a.long_name; }
  }
  for (const OutputRow& row : output_rows()) {
    EXPECT_TRUE(named.count(row.command)) << row.command;
    if (row.rule.how != Compare::Exact || row.rule.among != Among::All) {
      EXPECT_STRNE(row.rule.why, "") << row.command << ": " << row.what;
    }
  }
  for (const auto& [name, why] : kNoTwins) EXPECT_TRUE(named.count(name)) << name;
  for (const AnalysisRule& rule : analysis_rules()) {
    EXPECT_NE(registry::find_analysis(rule.name), nullptr) << rule.name;
    EXPECT_TRUE((rule.rule.how == Compare::Exact && rule.rule.among == Among::All) || *rule.rule.why) << rule.name;
    for (const auto& [part, r] : rule.parts)
      EXPECT_TRUE((r.how == Compare::Exact && r.among == Among::All) || *r.why) << rule.name << " " << part;
  }
}
