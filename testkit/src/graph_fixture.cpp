/*
 * Builds small graphs for tests, stores them through the store's builder and opens the result as a
 * dataset. A TestGraph is made by hand, by plain or by random_multigraph; build_graph writes it
 * and reopens it through open_graph. rewritten makes the same graph with its edges turned,
 * reordered or its nodes renumbered, along with the map from old to new numbers. The write_peer
 * functions put edges and values in plain text files.
 */
#include "zorva/testkit/graph_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "zorva/store/builder.h"

namespace zorva::testkit {

namespace b = store::builder;

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A missing value takes an empty string in `texts` and a null cell, so both keep one entry per
// node. All strings are in place before the first cell is made from them, and the property holds
// on to the vector, so they neither move nor vanish while it lives.
TestNodeProp text_prop(std::string name, store::schema::PropType::Kind kind,
                       const std::vector<std::optional<std::string>>& values) {
  auto texts = std::make_shared<std::vector<std::string>>();
  for (const auto& v : values) texts->push_back(v.value_or(""));
  TestNodeProp p{std::move(name), store::schema::PropType::of(kind), {}, texts};
  for (std::size_t i = 0; i < values.size(); ++i)
    p.cells.push_back(values[i] ? store::props::PropValue::str((*texts)[i]) : store::props::PropValue::null());
  return p;
}

TestNodeProp label_prop(const std::vector<std::optional<std::string>>& values) {
  return text_prop("label", store::schema::PropType::Kind::Categorical, values);
}

fs::path write_peer_edges(const fs::path& file, const TestGraph& g, bool weighted) {
  std::ofstream f(file);
  // 17 significant digits bring a double back exactly when it is read again.
  f.precision(17);
  // The node count comes first because nodes without edges appear nowhere else in the file.
  f << g.n << "\n";
  for (const auto& e : g.edges) {
    f << e.s << " " << e.t;
    if (weighted) f << " " << e.w.value_or(1.0);
    f << "\n";
  }
  return file;
}

fs::path write_peer_values(const fs::path& file, const std::vector<std::uint32_t>& values) {
  std::ofstream f(file);
  for (std::uint32_t v : values) f << v << "\n";
  return file;
}

// Gives m + 2 edges: after the m random ones come a repeat of the first and a loop at the source
// of the second, so parallel edges and a self-loop are always there. Both n and m must be at least
// 1. The same seed gives the same graph with the same standard library.
TestGraph random_multigraph(bool directed, std::uint32_t n, std::uint32_t m, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::uint32_t> pick(0, n - 1);
  TestGraph g;
  g.n = n;
  g.directed = directed;
  for (std::uint32_t i = 0; i < m; ++i) g.edges.push_back({pick(rng), pick(rng)});
  g.edges.push_back(g.edges.front());
  g.edges.push_back({g.edges[1].s, g.edges[1].s});
  return g;
}

// Returns null, with the test marked failed, when the dataset can't be created, finished or
// opened. A rejected role, node or edge also fails the test, but building goes on.
store::dataset::DatasetHandle build_graph(const fs::path& dest, const TestGraph& g) {
  using schema = store::schema::PropType;
  using K = schema::Kind;
  // Without text ids, a node's id is its index as a 64-bit integer.
  b::EntityDecl nodes{{}, g.label_field,
                      g.text_ids.empty() ? store::schema::IdType::I64 : store::schema::IdType::Utf8};
  b::EntityDecl edges{{}, std::nullopt, store::schema::IdType::I64};
  for (const TestNodeProp& p : g.node_props) nodes.fields.push_back({p.name, p.type, true});
  store::roles::EdgeRoles roles;
  if (g.types) {
    edges.fields.push_back({"kind", schema::of(K::Categorical), true});
    roles.type = "kind";
  }
  if (g.weights) {
    edges.fields.push_back({"w", schema::of(K::F64), true});
    roles.weight = store::roles::WeightDecl{"w", g.kind};
  }
  if (g.times) {
    edges.fields.push_back({"start", schema::timestamp("us"), true});
    if (g.end_times) edges.fields.push_back({"end", schema::timestamp("us"), true});
    roles.time = store::roles::TimeDecl{"start", g.end_times ? std::optional<std::string>("end") : std::nullopt,
                                        g.semantics};
  }
  auto bld = b::create(dest, "test", g.directed, nodes, edges, true);
  EXPECT_TRUE(bld) << bld.error().text();
  if (!bld) return nullptr;
  if (!store::roles::empty(roles)) {
    auto r = b::declare_edge_roles(*bld, roles);
    EXPECT_TRUE(r) << r.error().text();
  }
  for (std::uint32_t i = 0; i < g.n; ++i) {
    std::vector<store::props::PropValue> cells;
    // at() throws when a property has fewer cells than the graph has nodes.
    for (const TestNodeProp& p : g.node_props) cells.push_back(p.cells.at(i));
    const auto id = g.text_ids.empty() ? store::ids::IdRef::i64(i) : store::ids::IdRef::str(g.text_ids.at(i));
    auto r = b::push_node(*bld, id, cells);
    EXPECT_TRUE(r) << r.error().text();
  }
  // Endpoints are node indices, handed over only at finish; entry i belongs to the i-th edge
  // pushed.
  std::vector<std::uint32_t> src, dst;
  using store::props::PropValue;
  auto opt_i64 = [](const std::optional<std::int64_t>& v) { return v ? PropValue::i64(*v) : PropValue::null(); };
  for (const TestEdge& e : g.edges) {
    // Cells must follow the order in which the edge fields were declared: kind, w, start, end,
    // each under the same condition as its field.
    std::vector<PropValue> cells;
    if (g.types) cells.push_back(e.type ? PropValue::str(*e.type) : PropValue::null());
    if (g.weights) cells.push_back(e.w ? PropValue::f64(*e.w) : PropValue::null());
    if (g.times) cells.push_back(opt_i64(e.start));
    if (g.times && g.end_times) cells.push_back(opt_i64(e.end));
    auto r = b::push_edge(*bld, std::nullopt, cells);
    EXPECT_TRUE(r) << r.error().text();
    src.push_back(e.s);
    dst.push_back(e.t);
  }
  store::manifest::Provenance prov;
  prov.tool = "zorva-analysis tests";
  auto done = b::finish(std::move(*bld), src, dst, prov);
  EXPECT_TRUE(done) << done.error().text();
  if (!done) return nullptr;
  return open_graph(dest);
}

store::dataset::DatasetHandle open_graph(const fs::path& path) {
  auto ds = store::dataset::open(path);
  EXPECT_TRUE(ds) << path << ": " << ds.error().text();
  if (!ds) return nullptr;
  return std::make_shared<const store::dataset::Dataset>(std::move(*ds));
}

// Ends are swapped first, then edges shuffled, then nodes numbered, so the numbering follows the
// new edge order.
Twin rewritten(const TestGraph& g, Rewriting how, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<TestEdge> edges = g.edges;
  for (TestEdge& e : edges)
    if (how.ends == Ends::Swapped || (how.ends == Ends::HalfSwapped && (rng() & 1u) != 0)) std::swap(e.s, e.t);
  if (how.shuffled) std::shuffle(edges.begin(), edges.end(), rng);
  Twin twin;
  // g.n can't be a node's index, so it marks a node not numbered yet.
  twin.index_of.assign(g.n, g.n);
  std::uint32_t next = 0;
  const auto name = [&](std::uint32_t v) {
    if (v < g.n && twin.index_of[v] == g.n) twin.index_of[v] = next++;
  };
  // Numbers go by first appearance: with four nodes and edges 2-0 and 0-1, node 2 becomes 0, 0
  // becomes 1 and 1 becomes 2.
  if (how.renumbered) {
    for (const TestEdge& e : edges) {
      name(e.s);
      name(e.t);
    }
  }
  // Nodes no edge has named take the numbers left, in ascending order. Without renumbering nothing
  // is named before this, and each node keeps its index.
  for (std::uint32_t v = 0; v < g.n; ++v) name(v);
  TestGraph& t = twin.graph;
  t = g;
  t.edges = std::move(edges);
  for (TestEdge& e : t.edges) {
    e.s = twin.index_of[e.s];
    e.t = twin.index_of[e.t];
  }
  // Each node takes its old id along, so results on both graphs can be matched by id. A graph
  // without text ids gets its old indices as text: node 7 is "7" wherever it lands.
  std::vector<std::string> ids;
  for (std::uint32_t v = 0; v < g.n; ++v) ids.push_back(g.text_ids.empty() ? std::to_string(v) : g.text_ids[v]);
  t.text_ids = twin.moved(ids);
  for (TestNodeProp& p : t.node_props) p.cells = twin.moved(p.cells);
  return twin;
}

TestGraph plain(std::uint32_t n, bool directed, std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  TestGraph g;
  g.n = n;
  g.directed = directed;
  for (auto [s, t] : pairs) g.edges.push_back({s, t});
  return g;
}

}  // namespace zorva::testkit
