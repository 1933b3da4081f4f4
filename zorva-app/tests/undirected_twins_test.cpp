// An undirected graph answers the same whichever end of each edge its file wrote first: the
// graph, its twin with every edge's ends swapped and one with a random half swapped go
// through every view job, layer and text that reads edge directions, and each gives one
// answer; the counts, expectations and densities are networkx's. A directed graph keeps its
// sending and receiving sides.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/access_state.h"
#include "agent/host.h"
#include "canvas_gpu_fixture.h"
#include "image_export.h"
#include "inspect/inspector.h"
#include "kit_headless.h"
#include "views/layers.h"
#include "window/overlays.h"
#include "window_fixture.h"
#include "zorva/base/json.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/control/service/service.h"
#include "zorva/base/json/codec.h"
#include "zorva/analysis/query/links.h"
#include "zorva/analysis/view.h"
#include "zorva/layout/driver/driver.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/source.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/python.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/picking.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/arrange.h"
#include "zorva/workbench/views/communities.h"
#include "zorva/workbench/views/flows.h"
#include "../../zorva-workbench/tests/support/workbench_fixture.h"

namespace undirected_twins_test {

using namespace zorva;
namespace wj = workbench::jobs;
namespace wc = workbench::communities;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Communities A = 0..4 (a 5-clique), B = 5..9 (a 5-cycle and a chord), C = 10, 11; the
// boundary edges join A to B three times, A to C once and B to C once.
constexpr std::uint32_t kNodes = 12;
const std::vector<std::uint32_t> kCommunity{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2};
Pairs fixture_edges() {
  Pairs e;
  for (std::uint32_t a = 0; a < 5; ++a)
    for (std::uint32_t b = a + 1; b < 5; ++b) e.emplace_back(a, b);
  for (std::uint32_t k = 0; k < 5; ++k) e.emplace_back(5 + k, 5 + (k + 1) % 5);
  e.insert(e.end(), {{5, 7}, {10, 11}, {0, 5}, {1, 5}, {2, 6}, {4, 10}, {9, 11}});
  return e;
}

// Every edge's ends swapped, or a random half of them (the same half on every machine).
Pairs swapped(Pairs e, bool all) {
  std::mt19937 rng(5);
  for (auto& [s, t] : e)
    if (all || (rng() & 1u) != 0) std::swap(s, t);
  return e;
}

testkit::TestNodeProp categorical(std::string name, const std::vector<std::string>& values) {
  auto texts = std::make_shared<std::vector<std::string>>(values);
  testkit::TestNodeProp p{std::move(name), store::schema::PropType::of(store::schema::PropType::Kind::Categorical), {}, texts};
  for (const std::string& v : *texts) p.cells.push_back(store::props::PropValue::str(v));
  return p;
}

testkit::TestGraph graph(bool directed, Pairs edges) {
  testkit::TestGraph g = testkit::plain(kNodes, directed, std::move(edges));
  std::vector<std::string> community, kind;
  for (std::uint32_t v = 0; v < kNodes; ++v) {
    community.push_back("c" + std::to_string(kCommunity[v]));
    kind.push_back(v % 3 == 0 ? "x" : "y");
  }
  g.node_props = {categorical("community", community), categorical("kind", kind)};
  return g;
}

std::shared_ptr<render::scene::CategoryLookup> grouping() {
  auto g = std::make_shared<render::scene::CategoryLookup>();
  g->codes = kCommunity;
  g->labels = {"A", "B", "C"};
  for (const std::uint32_t c : g->codes) ++g->counts[c];
  return g;
}

std::shared_ptr<const render::community::MetaGraph> meta_graph(const store::dataset::Dataset& ds) {
  const std::vector<geometry::Position> at(kNodes, {0.0f, 0.0f});
  auto g = render::community::contract(ds, at, kCommunity, 1, 200);
  EXPECT_TRUE(g);
  return g ? std::make_shared<const render::community::MetaGraph>(std::move(*g)) : nullptr;
}

template <class M>
const M& message(DatasetResult<wj::JobMessage>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return std::get<M>(*r);
}

std::string join(const std::vector<std::uint64_t>& v) { return fmt::format("{}", fmt::join(v, " ")); }

// What each consumer answers for one dataset, written as text.
using Consumer = std::function<std::string(const store::dataset::DatasetHandle&)>;

std::string matrix(const store::dataset::DatasetHandle& ds) {
  const auto g = meta_graph(*ds);
  const bool directed = ds->directed();
  std::string out = join([&] {
    std::vector<std::uint64_t> c;
    for (const double x : wc::count_matrix(*g, 3, directed)) c.push_back(static_cast<std::uint64_t>(x));
    return c;
  }());
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) out += fmt::format(" {:.6f}", wc::expected(*g, r, c, directed));
  return out + " | " + wc::cell_tooltip("A", "B", 3, wc::expected(*g, 0, 1, directed), directed) +
         wc::caption(3, 3, directed);
}

std::string flows(const store::dataset::DatasetHandle& ds) {
  auto r = wj::attribute_flows(wj::FlowsInput{"kind", "k", ds, grouping()}, wj::JobHandle::make("sankey"));
  const wj::FlowsResult& f = *message<wj::msg::AttributeFlows>(r).flows;
  const auto s = workbench::flows::sankey(f, 0, 600, 0, 400);
  std::string bands;
  for (const auto& b : s.bands) bands += fmt::format(" {:.3f},{:.3f},{:.3f},{:.3f}", b.y0, b.y1, b.w0, b.w1);
  return join(f.value_to_community) + " | " + join(f.community_to_value) + fmt::format(" | {} edges", s.edges) + bands;
}

std::string profile(const store::dataset::DatasetHandle& ds) {
  auto r = wj::community_profile(wj::ProfileInput{"prop:community", wj::ProfileNode{0}, ds, nullptr},
                                 wj::JobHandle::make("community profile"));
  const wj::CommunityProfileResult& p = *message<wj::msg::CommunityProfile>(r).profile;
  std::string out = fmt::format("{} {} {} {:.6f} {:.6f} {:.6f}", p.internal_edges, p.edges_out, p.edges_in,
                                p.internal_density, p.graph_density, p.conductance);
  for (const auto* list : {&p.out_to, &p.in_from})
    for (const auto& e : *list) out += fmt::format(" {}:{}", e.name, e.edges);
  for (const auto& s : p.sentences) out += " · " + s;
  return out + " | " + join({p.top_members.begin(), p.top_members.end()});
}

std::string arrangement(const store::dataset::DatasetHandle& ds, std::optional<std::vector<std::uint32_t>> nodes) {
  auto r = wj::collect_subgraph(wj::ArrangementInput{"key", ds, std::move(nodes), meta_graph(*ds), nullptr, nullptr},
                                wj::JobHandle::make("arrangement"));
  const wj::ArrangementResult& a = *message<wj::msg::ArrangementReady>(r).arrangement;
  std::string out = a.label;
  for (const auto& e : a.edges) out += fmt::format(" {}-{}x{}", e.from, e.to, e.weight);
  const auto hive = workbench::arrange::hive(a);
  const auto fabric = workbench::arrange::fabric(a);
  out += " | axes";
  for (std::size_t v = 0; v < hive.axis.size(); ++v) out += fmt::format(" {}@{:.3f}", hive.axis[v], hive.place[v]);
  out += " | rows";
  for (const auto row : fabric.row) out += fmt::format(" {}", row);
  return out;
}

std::string meta_nodes(const store::dataset::DatasetHandle& ds) {
  std::vector<std::shared_ptr<const analysis::view::BitSet>> members;
  for (const std::uint32_t c : {0u, 1u, 2u}) {
    auto set = std::make_shared<analysis::view::BitSet>(kNodes);
    for (std::uint32_t v = 0; v < kNodes; ++v)
      if (kCommunity[v] == c) set->set(v);
    members.push_back(std::move(set));
  }
  auto r = wj::group_edge_counts(wj::MetaNodeEdgesInput{ds, std::move(members), 1}, wj::JobHandle::make("meta-node edges"));
  const wj::MetaEdgeCounts& m = *message<wj::msg::MetaNodeEdges>(r).counts;
  std::string out = join(m.counts);
  for (std::size_t u = 0; u < m.k; ++u)
    for (std::size_t j = u + 1; j < m.k; ++j) {
      const std::uint64_t f = m.counts[u * m.k + j], b = m.counts[j * m.k + u];
      out += " | " + app::views::layer::pair_text(f, b, ds->directed()) +
             (ds->directed() && app::views::layer::net_arrow(f, b) ? " arrow" : "");
    }
  return out;
}

std::string member_matrix(const store::dataset::DatasetHandle& ds) {
  auto r = wj::group_matrix(wj::MatrixInput{ds, grouping(), 1}, wj::JobHandle::make("community matrix"));
  const wj::MatrixResult& m = *message<wj::msg::CommunityMatrix>(r).matrix;
  std::string cells;
  for (std::size_t i = 3; i < m.pixels.size(); i += 4) cells += m.pixels[i] == 0 ? '.' : '#';
  return join({m.members.begin(), m.members.end()}) + fmt::format(" {} ", m.edge_count) + cells;
}

// The histogram of the in-degree column and the out-degree by in-degree scatterplot, both of
// which read an undirected node's one degree.
std::string charts(const store::dataset::DatasetHandle& ds) {
  std::string out;
  for (const auto kind : {wj::ChartKind::Histogram, wj::ChartKind::Scatterplot}) {
    wj::ChartInput input{ds, {{"in-degree", false}, {"out-degree", false}}, nullptr, nullptr, "k", kind};
    if (kind == wj::ChartKind::Histogram) input.columns.pop_back();
    auto r = wj::bin_columns(input, wj::JobHandle::make("chart"));
    const wj::ChartResult& c = *message<wj::msg::Chart>(r).chart;
    out += join(c.counts) + " |";
    for (const double e : c.edges) out += fmt::format(" {}", e);
    out += " |";
  }
  return out;
}

// Node 0's, 5's and 10's neighbours asked for along out-edges, in-edges and both, in pages of
// two, with each page's total.
std::string neighbour_pages(const store::dataset::DatasetHandle& ds) {
  using analysis::query::NeighbourDirection;
  std::string out;
  for (const std::uint32_t v : {0u, 5u, 10u})
    for (const auto dir : {NeighbourDirection::Out, NeighbourDirection::In, NeighbourDirection::Both})
      for (std::uint64_t start = 0; start < 8; start += 2) {
        auto page = analysis::query::neighbours_page(*ds, v, dir, start, 2);
        if (!page) return page.error().text();
        out += fmt::format(" {}:", page->total);
        for (const auto& e : page->entries) out += fmt::format("{}/{}{}", e.neighbour, e.edge, e.outgoing ? ">" : "<");
      }
  return out;
}

// The community-first layout with the out-share role pulling each member to its radius.
std::string out_share_layout(const store::dataset::DatasetHandle& ds) {
  layout::LayoutParams p = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::CommunityFirst);
  auto& community = std::get<layout::CommunityParams>(p.algorithm);
  community.partition = "prop:community";
  community.radial = layout::RadialRole::OutShare;
  community.radial_strength = 1.0f;
  auto r = layout::run(*ds, p, layout::LayoutRunContext{});
  if (!r) return r.error().text();
  std::string out;
  for (const auto& [x, y] : r->positions) out += fmt::format(" {:.4f},{:.4f}", x, y);
  return out;
}

struct Row {
  const char* consumer;
  Consumer answer;
};

const std::vector<Row>& consumers() {
  static const std::vector<Row> rows{
      {"community matrix", matrix},
      {"attribute flows", flows},
      {"community profile", profile},
      {"arrangement of nodes", [](const auto& ds) { return arrangement(ds, std::vector<std::uint32_t>{0, 1, 2, 5, 6, 10}); }},
      {"arrangement of communities", [](const auto& ds) { return arrangement(ds, std::nullopt); }},
      {"meta-node edges", meta_nodes},
      {"member matrix", member_matrix},
      {"charts", charts},
      {"neighbour pages", neighbour_pages},
      {"out-share layout", out_share_layout},
  };
  return rows;
}

class UndirectedTwins : public workbench::testing::WindowTest {
 protected:
  struct Twin {
    const char* name;
    std::filesystem::path bundle;
    store::dataset::DatasetHandle ds;
  };
  std::vector<Twin> twins(bool directed) {
    std::vector<Twin> out;
    for (const auto& [name, edges] : std::vector<std::pair<const char*, Pairs>>{
             {"as written", fixture_edges()},
             {"every edge swapped", swapped(fixture_edges(), true)},
             {"half swapped", swapped(fixture_edges(), false)}}) {
      const std::filesystem::path bundle = dir_ / fmt::format("{}-{}.zorva", directed ? "d" : "u", out.size());
      auto ds = testkit::build_graph(bundle, graph(directed, edges));
      if (!ds) return {};
      out.push_back({name, bundle, std::move(ds)});
    }
    return out;
  }
  // The focus the window builds around node 0 when asked for its out-neighbourhood, its
  // in-neighbourhood and the degree-of-interest focus along out-edges.
  std::string focus(const std::filesystem::path& bundle) {
    open(bundle);
    if (!state_->view) return {};
    std::string out;
    const auto described = [&] {
      auto entries = state_->view->focus->entries;
      auto edges = state_->view->focus->edges;
      std::sort(entries.begin(), entries.end());
      std::sort(edges.begin(), edges.end());
      out += state_->view->focus->description;
      for (const auto& [n, h] : entries) out += fmt::format(" {}@{}", n, h);
      out += " |";
    };
    for (const auto dir : {workbench::window::Direction::Out, workbench::window::Direction::In}) {
      workbench::state::focus_neighbourhood(*state_, 0, dir, 1);
      described();
    }
    workbench::state::set_focus(*state_, 5, workbench::window::Direction::Out, 2, 300, {});
    described();
    // The degree column an agent reads of the view's colour and size sources.
    app::agent::Access access;
    app::agent::WindowHost host(*state_, access);
    for (const char* source : {"in-degree", "out-degree"}) {
      state_->view->style.color.source = render::style::Source::parse(source);
      const auto view = host.describe_view();
      const auto* degree = view && view->style.color.column
                               ? std::get_if<zorva::agent::DegreeColumn>(&*view->style.color.column)
                               : nullptr;
      out += degree ? fmt::format(" {}", static_cast<int>(degree->direction)) : std::string(" none");
    }
    return out;
  }
  // What the inspector shows of node 0 and of node 5: its degrees, explore choices and
  // neighbour list.
  std::string inspected(const std::filesystem::path& bundle) {
    open(bundle);
    if (!state_->view) return {};
    std::string out;
    for (const std::uint32_t v : {0u, 5u}) {
      workbench::state::select(*state_, workbench::window::selection::Node{v});
      // From its sections on: the caption names the bundle.
      out += inspector_from("Properties") + " |";
    }
    return out;
  }
  // The inspector's text of the selection from the section `first` on, once the labels and
  // neighbour pages it fetches between frames are in.
  std::string inspector_from(const char* first) {
    app::inspect::InspectorMemory memory;
    const auto body = [&] { app::inspect::inspector(*state_, memory); };
    for (int i = 0; i < 3; ++i) {
      ui_.shown_text(body);
      settle();
    }
    const std::string shown = ui_.shown_text(body);
    return shown.substr(std::min(shown.find(first), shown.size()));
  }
  testkit::TempDir dir_{"zorva-undirected-twins"};
  app::testing::Headless ui_{{320.0f, 1400.0f}};
};

TEST_F(UndirectedTwins, EveryConsumerAnswersTheSameForEachWayTheEdgesWereWritten) {
  const auto twins = this->twins(false);
  ASSERT_EQ(twins.size(), 3u);
  for (const Row& row : consumers()) {
    const std::string first = row.answer(twins[0].ds);
    for (const auto& twin : twins) EXPECT_EQ(row.answer(twin.ds), first) << row.consumer << ", " << twin.name;
  }
  const std::string first = focus(twins[0].bundle);
  EXPECT_EQ(first.find("Out"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with(" 2 2")) << first;  // both sources map the total degree
  for (const auto& twin : twins) EXPECT_EQ(focus(twin.bundle), first) << "focus, " << twin.name;
  const std::string shown = inspected(twins[0].bundle);
  for (const char* side : {"Outgoing", "Incoming", "→", "←", "Out-degree"})
    EXPECT_EQ(shown.find(side), std::string::npos) << side << " in " << shown;
  EXPECT_NE(shown.find("Degree 5"), std::string::npos) << shown;  // node 0: four in A, one to B
  EXPECT_NE(shown.find("1–5 of 5"), std::string::npos) << shown;
  for (const auto& twin : twins) EXPECT_EQ(inspected(twin.bundle), shown) << "inspector, " << twin.name;
}

// The matrix cells and expectations, the profile's densities and boundary, and the one count
// per meta-node pair, against networkx on the same graph.
TEST_F(UndirectedTwins, CountsExpectationsAndDensitiesAreNetworkxs) {
  const auto twins = this->twins(false);
  ASSERT_EQ(twins.size(), 3u);
  std::vector<std::string> edges;
  for (const auto& [s, t] : swapped(fixture_edges(), false)) edges.push_back(fmt::format("[{},{}]", s, t));
  const testkit::ProcessRun peer = testkit::run_python_code(
      "import json, sys, networkx as nx\n"
      "g = nx.Graph(); g.add_nodes_from(range(12)); g.add_edges_from(json.loads(sys.argv[1]))\n"
      "part = [list(range(0, 5)), list(range(5, 10)), [10, 11]]\n"
      "m = g.number_of_edges(); vol = [sum(d for _, d in g.degree(p)) for p in part]\n"
      "between = [[sum(1 for u, v in g.edges() if (u in part[i] and v in part[j]) or (u in part[j] and v in part[i]))\n"
      "            if i != j else g.subgraph(part[i]).number_of_edges() for j in range(3)] for i in range(3)]\n"
      "expected = [[vol[i] * vol[j] / (2 * m) / (2 if i == j else 1) for j in range(3)] for i in range(3)]\n"
      "print(json.dumps({'between': between, 'expected': expected, 'density': nx.density(g.subgraph(part[0])),\n"
      "                  'graph_density': nx.density(g), 'boundary': nx.cut_size(g, part[0]),\n"
      "                  'conductance': nx.conductance(g, part[0])}))\n",
      {fmt::format("[{}]", fmt::join(edges, ","))});
  ASSERT_EQ(peer.status, 0) << peer.err;
  const auto want = json::parse(peer.out);
  ASSERT_TRUE(want) << peer.out;

  const auto& ds = twins[2].ds;
  const auto g = meta_graph(*ds);
  const auto counts = wc::count_matrix(*g, 3, false);
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(counts[r * 3 + c], want->find("between")->as_array()[r].as_array()[c].number_as_f64()) << r << c;
      const double e = want->find("expected")->as_array()[r].as_array()[c].number_as_f64();
      EXPECT_NEAR(wc::expected(*g, r, c, false), e, 1e-12 * e) << r << c;
    }
  auto r = wj::community_profile(wj::ProfileInput{"prop:community", wj::ProfileNode{0}, ds, nullptr},
                                 wj::JobHandle::make("community profile"));
  const wj::CommunityProfileResult& p = *message<wj::msg::CommunityProfile>(r).profile;
  EXPECT_DOUBLE_EQ(p.internal_density, want->find("density")->number_as_f64());
  EXPECT_DOUBLE_EQ(p.graph_density, want->find("graph_density")->number_as_f64());
  EXPECT_DOUBLE_EQ(p.conductance, want->find("conductance")->number_as_f64());
  EXPECT_EQ(p.edges_out, want->find("boundary")->number_as_f64());
  EXPECT_EQ(p.edges_in, 0u);
  EXPECT_EQ(meta_nodes(ds).substr(meta_nodes(ds).find('|')), "| 3 | 1 | 1");
}

// A directed graph keeps its sides: rows send and columns receive, the expectation is
// out-volume times in-volume over m, the profile splits its boundary and the hive has
// senders and receivers; swapping every edge turns each answer round.
TEST_F(UndirectedTwins, ADirectedGraphKeepsItsSendingAndReceivingSides) {
  const auto twins = this->twins(true);
  ASSERT_EQ(twins.size(), 3u);
  const auto& ds = twins[0].ds;
  const auto g = meta_graph(*ds);
  // A -> B: 0->5, 1->5, 2->6, none back; A's out-volume is 14 (10 inside), B's in-volume 9.
  EXPECT_EQ(wc::count_matrix(*g, 3, true)[0 * 3 + 1], 3.0);
  EXPECT_EQ(wc::count_matrix(*g, 3, true)[1 * 3 + 0], 0.0);
  EXPECT_DOUBLE_EQ(wc::expected(*g, 0, 1, true), 14.0 * 9.0 / 22.0);
  EXPECT_EQ(profile(ds).substr(0, 8), "10 4 0 0");
  EXPECT_EQ(meta_nodes(ds).substr(meta_nodes(ds).find('|')), "| 3 → · ← 0 arrow | 1 → · ← 0 arrow | 1 → · ← 0 arrow");
  EXPECT_NE(arrangement(ds, std::nullopt).find(" 0@"), std::string::npos);  // A only sends
  const std::string focused = focus(twins[0].bundle);
  EXPECT_NE(focused.find("1-hop Out neighborhood of 0"), std::string::npos) << focused;
  EXPECT_TRUE(focused.ends_with(" 0 1")) << focused;  // in-degree, out-degree
  // Node 0 sends its five edges and receives none; its inspector offers both sides.
  const std::string shown = inspected(twins[0].bundle);
  for (const char* text : {"Outgoing", "Incoming", "→", "Out-degree 5", "In-degree 0", "1–5 of 5"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " missing in " << shown;
  EXPECT_EQ(shown.find("←"), std::string::npos) << shown;
  for (const Row& row : consumers()) {
    EXPECT_NE(row.answer(twins[1].ds), row.answer(ds)) << row.consumer;
  }
}

// What the window names of the 12-node fixture rewritten as an edge list would be: ends
// swapped, rows shuffled, nodes numbered as the rows first name them. The hover text and the
// inspector name an edge's ends in ID order, the 2-hop neighbourhood stacks its nodes (draws
// them in turn) by hop and ID, and the highlighted path among equal ones is the one whose IDs
// come first: each the same for every twin, read by ID.
class RenumberedTwins : public UndirectedTwins {
 protected:
  std::string seen(const testkit::Twin& twin, const std::string& name) {
    open(app_test::ring_bundle(dir_.path() / name, twin.graph));
    if (!state_->view) return "no view";
    const auto& ds = *state_->view->dataset;
    const auto id = [&](std::uint32_t v) { return store::ids::node_id_text(ds, v); };
    const auto node = [&](std::uint32_t original) { return twin.index_of[original]; };
    std::string out;
    // The edge between nodes 0 and 5, whichever row holds it.
    for (std::uint32_t e = 0; e < ds.edge_count(); ++e) {
      const std::set<std::uint32_t> ends{ds.src[e], ds.dst[e]};
      if (ends != std::set<std::uint32_t>{node(0), node(5)}) continue;
      // After "edge e{row}": the row is the edge's own name in its file.
      const std::string hover = app::ui::hover_text(*state_, {workbench::state::PickHit::Kind::Edge, e});
      out += hover.substr(hover.find('\n') + 1) + " |";
      workbench::state::select(*state_, workbench::window::selection::Edge{e});
      out += inspector_from("Endpoints") + " |";
    }
    workbench::state::focus_neighbourhood(*state_, node(0), workbench::window::Direction::Out, 2);
    for (const auto& [v, hops] : state_->view->focus->entries) out += fmt::format(" {}@{}", id(v), hops);
    out += " |";
    // From node 3 to node 5: two equal paths, through 0 and through 1.
    workbench::state::start_path_job(*state_, node(3), id(node(5)));
    settle();
    if (state_->view->focus)
      for (const auto& [v, at] : state_->view->focus->entries) out += " " + id(v);
    return out;
  }
};

TEST_F(RenumberedTwins, TheWindowNamesTheSameNodesInTheSameOrder) {
  using testkit::Ends;
  testkit::TestGraph g = graph(false, fixture_edges());
  std::vector<std::string> ids;
  for (std::uint32_t v = 0; v < kNodes; ++v) ids.push_back(fmt::format("v{:02}", v));
  g.text_ids = ids;
  const std::string first = seen(testkit::rewritten(g, {}), "w");
  EXPECT_NE(first.find("v00 – v05 |"), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with(" v03 v00 v05")) << first;
  EXPECT_NE(first.find("One end"), std::string::npos) << first;
  EXPECT_EQ(first.find("Source"), std::string::npos) << first;
  for (const testkit::Rewriting how : {testkit::Rewriting{Ends::Swapped, false, true}, testkit::Rewriting{Ends::HalfSwapped, true, true},
                                        testkit::Rewriting{Ends::Swapped, true, false}}) {
    EXPECT_EQ(seen(testkit::rewritten(g, how), fmt::format("t{}{}{}", static_cast<int>(how.ends), how.shuffled, how.renumbered)),
              first);
  }
}

// The view's picture with each edge's ink divided by degree, as the window exports it: for
// every way an undirected graph's edges were written the same, but for the one step a
// reversed edge's quad may round a texel to; a directed graph's fans follow their sources.
class UndirectedTwinsCanvas : public app::testing::CanvasGpuTest {
 protected:
  // The view exported as a picture (the packet drawn at once, without a crossfade).
  std::vector<std::uint8_t> picture(bool directed, const Pairs& edges, const std::string& name) {
    open(app_test::ring_bundle(dir_.path() / name, graph(directed, edges)));
    if (!state_->view || !state_->view->positions) return {};
    auto& v = *state_->view;
    state_->canvas_size = state_->visible_size = {64.0f, 64.0f};
    v.camera.center = {0.0, 0.0};
    v.camera.zoom = 0.25;
    v.style.show_edges = true;
    upload();
    const auto params = [this](float scale) {
      render::renderer::DrawParams p = plain_params(scale);
      p.edge_norm = render::style::EdgeNorm::OutDegree, p.edge_alpha = 0.8f, p.edge_px = scale;
      p.directed = state_->view->dataset->directed();
      return p;
    };
    const std::filesystem::path png = dir_.path() / (name + ".png");
    workbench::state::export_image(*state_, png);
    if (auto out = std::exchange(state_->pending_export, nullptr))
      app::image_export::export_image({ctx_, *renderer_, *canvas_gpu_, format_, params}, *state_, *out);
    return app_test::read_png(png).rgba;
  }
  testkit::TempDir dir_{"zorva-undirected-canvas"};
};

TEST_F(UndirectedTwinsCanvas, DegreeWeightedEdgesDrawTheSameWhicheverWayTheyWereWritten) {
  for (const bool directed : {false, true}) {
    SCOPED_TRACE(directed ? "directed" : "undirected");
    const std::string d = directed ? "d" : "u";
    const auto written = picture(directed, fixture_edges(), d + "0");
    const auto all = picture(directed, swapped(fixture_edges(), true), d + "1");
    const auto half = picture(directed, swapped(fixture_edges(), false), d + "2");
    ASSERT_FALSE(written.empty());
    EXPECT_GT(std::count_if(written.begin(), written.end(), [](std::uint8_t b) { return b > 0 && b < 255; }), 2000);
    for (const auto* twin : {&all, &half}) {
      ASSERT_EQ(twin->size(), written.size());
      int worst = 0;
      for (std::size_t i = 0; i < written.size(); ++i) worst = std::max(worst, std::abs(int{(*twin)[i]} - int{written[i]}));
      if (directed) {
        EXPECT_GT(worst, 8);
      } else {
        EXPECT_LE(worst, 1);
      }
    }
  }
}

}  // namespace undirected_twins_test
