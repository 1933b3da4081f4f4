// Weak and strong components: numbering rules, masks, the stored result, thread-count
// independence, cancellation, a Tarjan search far deeper than any thread stack, and
// igraph as the oracle on random multigraphs (networkx for the condensation's layering; both for reciprocity).
#include <gtest/gtest.h>

#include <numeric>

#include <fstream>
#include <map>
#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/analysis/structure/components.h"
#include "structure/condensation.h"
#include "structure/reciprocity.h"
#include "zorva/base/json.h"
#include "zorva/testkit/peer.h"

namespace zorva::analysis::components {
namespace {

using namespace testkit;  // NOLINT
namespace fs = std::filesystem;
using view::kNone;
using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The two steps of numbering are tried apart first: nonempty_labels picks the labels in use, then
// label_order sorts them. relabel_by_size is then checked as a whole.
TEST(ComponentNumbering, LabelsBySizeThenFirstMemberInIdOrder) {
  const std::vector<std::uint64_t> sizes{0, 3, 0, 3, 1};
  auto labels = nonempty_labels(sizes);
  // Labels 0 and 2 have size 0 and drop out, so an unused label never takes up a component number.
  EXPECT_EQ(labels, (std::vector<std::uint32_t>{1, 3, 4}));
  label_order(labels, sizes, std::vector<std::uint32_t>{0, 1, 2, 3, 4});
  EXPECT_EQ(labels, (std::vector<std::uint32_t>{1, 3, 4}));
  EXPECT_EQ(sizes_in_order(labels, sizes), (std::vector<std::uint64_t>{3, 3, 1}));
  // Labels 1 and 3 tie at size 3, so their places decide: 5 for label 3 beats 7 for label 1. Label
  // 4 has the lower place of 4 but stays last, because size is compared before place.
  label_order(labels, sizes, std::vector<std::uint32_t>{0, 7, 2, 5, 4});
  EXPECT_EQ(labels, (std::vector<std::uint32_t>{3, 1, 4}));

  // Nodes 1, 2, 6 and 3, 4, 7: the second set's first node in ID order comes first.
  const std::vector<std::uint32_t> rep{4, 3, 3, 1, 1, kNone, 3, 1};
  // The values in rep only say which nodes belong together and need not be members: label 3 stands
  // for {1, 2, 6}. The tie is broken by the place of the first member, 1 against 3, so {1, 2, 6}
  // gets number 0; ordering by label value would have put {3, 4, 7} first.
  Components c = relabel_by_size(rep, std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(c.component, (std::vector<std::uint32_t>{2, 0, 0, 1, 1, kNone, 0, 1}));
  EXPECT_EQ(c.sizes, (std::vector<std::uint64_t>{3, 3, 1}));
  // With the places reversed, node 7 has place 0 and node 6 place 1, so {3, 4, 7} now wins the
  // tie. Node 0 keeps number 2 because its set has only one node.
  c = relabel_by_size(rep, std::vector<std::uint32_t>{7, 6, 5, 4, 3, 2, 1, 0});
  EXPECT_EQ(c.component, (std::vector<std::uint32_t>{2, 1, 1, 0, 0, kNone, 1, 0}));
  EXPECT_TRUE(relabel_by_size({}, {}).sizes.empty());
}

// The table below fills this by position, so the order of the fields matters.
struct Case {
  const char* name;
  std::uint32_t n;
  bool directed;
  Pairs edges;
  // Component numbers indexed by node; the two size lists that follow are indexed by component
  // number.
  std::vector<std::uint32_t> weak, strong;
  std::vector<std::uint64_t> weak_sizes, strong_sizes;
};

TEST(Components, SmallGraphs) {
  // In "loops and parallels" weak components join 1 and 2, whose size of 2 puts them ahead of node
  // 0, hence {1, 0, 0}. Both links run from 1 to 2 with no way back, and a loop adds no member, so
  // the strong side has three single nodes numbered by index.
  const std::vector<Case> cases{
      {"cycle and tail", 4, true, {{0, 1}, {1, 2}, {2, 0}, {2, 3}}, {0, 0, 0, 0}, {0, 0, 0, 1}, {4}, {3, 1}},
      // Equal sizes: the component holding the smaller index comes first. The strong
      // representative of {3,4} is 3 and of {0,1} is 0.
      {"ties", 5, true, {{4, 3}, {3, 4}, {1, 0}, {0, 1}}, {0, 0, 2, 1, 1}, {0, 0, 2, 1, 1}, {2, 2, 1}, {2, 2, 1}},
      {"loops and parallels", 3, true, {{0, 0}, {1, 2}, {1, 2}}, {1, 0, 0}, {0, 1, 2}, {2, 1}, {1, 1, 1}},
      {"undirected", 5, false, {{0, 1}, {3, 2}, {4, 4}}, {0, 0, 1, 1, 2}, {0, 0, 1, 1, 2}, {2, 2, 1}, {2, 2, 1}},
      {"empty", 0, true, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case lets them all use the same bundle name.
    TempDir dir;
    auto ds = build_graph(dir / "g.zorva", plain(c.n, c.directed, c.edges));
    ASSERT_TRUE(ds);
    // The second argument is the cancel flag; null runs the search without one.
    auto w = weak(view::whole(ds), nullptr);
    auto s = strong(view::whole(ds), nullptr);
    ASSERT_TRUE(w && s);
    EXPECT_EQ(w->component, c.weak);
    EXPECT_EQ(w->sizes, c.weak_sizes);
    EXPECT_EQ(s->component, c.strong);
    EXPECT_EQ(s->sizes, c.strong_sizes);
  }
}

TEST(Components, NodesOutsideTheScopeHaveNoNumber) {
  TempDir dir;
  // 0->1->2->0 and 3->4; scoping out node 1 breaks the cycle and node 4 stays alone.
  auto ds = build_graph(dir / "g.zorva", plain(6, true, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {2, 5}}));
  ASSERT_TRUE(ds);
  // The mask has one bit for each node of the dataset and starts with none set, so node 1 is left
  // out by not being named.
  view::BitSet mask(6);
  for (std::uint32_t v : {0u, 2u, 3u, 4u, 5u}) mask.set(v);
  const auto v = view::with_node_scope(view::whole(ds), mask, "t");
  auto w = weak(v, nullptr);
  auto s = strong(v, nullptr);
  ASSERT_TRUE(w && s);
  // Without node 1, the links 2->0 and 2->5 still hold {0, 2, 5} together, and {3, 4} comes second
  // by size.
  EXPECT_EQ(w->component, (std::vector<std::uint32_t>{0, kNone, 0, 1, 1, 0}));
  EXPECT_EQ(w->sizes, (std::vector<std::uint64_t>{3, 2}));
  // No cycle is left, so the five nodes in scope are five components of size 1, numbered in index
  // order with the gap at node 1 skipped.
  EXPECT_EQ(s->component, (std::vector<std::uint32_t>{0, kNone, 1, 2, 3, 4}));

  const auto none = view::with_node_scope(view::whole(ds), view::BitSet(6), "none");
  auto empty = strong(none, nullptr);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sizes.empty());
  // The numbering keeps the dataset's length even when nothing is in scope, so callers can go on
  // indexing it by node.
  EXPECT_EQ(empty->component, std::vector<std::uint32_t>(6, kNone));
}

TEST(Components, StoredResultOfWccAndScc) {
  TempDir dir;
  // 1200 two-node strong components and one of three nodes.
  Pairs pairs{{0, 1}, {1, 2}, {2, 0}};
  // Step i links nodes 3 + 2i and 4 + 2i both ways: 3 and 4 for i = 0, 2401 and 2402 for i = 1199.
  // Both directions are needed for a pair to be strongly connected.
  for (std::uint32_t i = 0; i < 1200; ++i) pairs.insert(pairs.end(), {{3 + 2 * i, 4 + 2 * i}, {4 + 2 * i, 3 + 2 * i}});
  // The triangle and the pairs share no node, and each is connected both ways, so weak and strong
  // components agree with or without direction. That lets one set of numbers serve all four runs.
  for (bool directed : {true, false}) {
    auto ds = build_graph(dir / (directed ? "d.zorva" : "u.zorva"), plain(3 + 2400, directed, pairs));
    ASSERT_TRUE(ds);
    for (const char* id : {"wcc", "scc"}) {
      SCOPED_TRACE(std::string(id) + (directed ? " directed" : " undirected"));
      auto job = progress::JobHandle::make("t");
      auto r = registry::prepare_run(ds, registry::RunRequest::make(id), job, registry::default_budget());
      ASSERT_TRUE(r) << r.error().text();
      // Without direction, strong components are the weak ones, so scc then runs union-find too
      // and Tarjan's search is expected for one of the four combinations.
      const bool tarjan = directed && std::string_view(id) == "scc";
      EXPECT_EQ(r->meta.algorithm, tarjan ? "iterative-tarjan" : "parallel-union-find");
      EXPECT_EQ(r->meta.direction, std::string_view(id) == "wcc" ? "weak (direction ignored)"
                                   : directed                    ? "directed"
                                                                 : "undirected (equals WCC)");
      EXPECT_EQ(r->meta.stats.at("components").value, 1201);
      EXPECT_EQ(r->meta.stats.at("largest").value, 3);
      ASSERT_EQ(r->tables.size(), 1u);
      EXPECT_EQ(r->tables[0].columns, (std::vector<std::string>{"group", "size"}));
      // There are 1201 components, but the table stops at 1000 rows. Group 999 is therefore the
      // last one listed, and it is one of the pairs.
      ASSERT_EQ(r->tables[0].rows.size(), 1000u);
      EXPECT_EQ(r->tables[0].rows[999][0].number_as_f64(), 999);
      EXPECT_EQ(r->tables[0].rows[999][1].number_as_f64(), 2);
      ASSERT_EQ(r->meta.columns.size(), 1u);
      EXPECT_EQ(r->meta.columns[0].name, "component");
      // std::get throws if the column holds another type, so this line also checks how the column
      // is stored.
      const auto& comp = std::get<std::vector<std::uint32_t>>(r->data[0]);
      EXPECT_EQ(comp[0], 0u);
      EXPECT_EQ(comp[3], 1u);
      // The triangle is number 0 and pair i is number i + 1, so node 2402, in pair 1199, gets
      // 1200. The cut of the table at 1000 rows does not touch the column.
      EXPECT_EQ(comp[2402], 1200u);
    }
  }
}

TEST(Components, SameAtAnyThreadCount) {
  TempDir dir;
  // Many small components so the union phase races on many roots at once.
  auto ds = build_graph(dir / "g.zorva", random_multigraph(true, 200000, 150000, 3));
  ASSERT_TRUE(ds);
  // The run on one thread is the reference for the other two.
  std::optional<Components> first_w, first_s;
  for (int t : {1, 2, 8}) {
    determinism::ThreadPool pool(t);
    auto w = pool.run([&] { return weak(view::whole(ds), nullptr); });
    auto s = pool.run([&] { return strong(view::whole(ds), nullptr); });
    ASSERT_TRUE(w && s);
    if (!first_w) {
      first_w = std::move(*w);
      first_s = std::move(*s);
      // The results have just been moved from, so they must not reach the comparisons below.
      continue;
    }
    EXPECT_EQ(w->component, first_w->component) << t;
    EXPECT_EQ(w->sizes, first_w->sizes) << t;
    EXPECT_EQ(s->component, first_s->component) << t;
  }
}

TEST(Components, CancelledRunsWriteNothing) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(3, true, {{0, 1}, {1, 2}}));
  ASSERT_TRUE(ds);
  // The flag is set before either call, so the outcome does not hang on timing.
  std::atomic<bool> flag{true};
  auto w = weak(view::whole(ds), &flag);
  auto s = strong(view::whole(ds), &flag);
  ASSERT_FALSE(w);
  ASSERT_FALSE(s);
  EXPECT_EQ(w.error().text(), DatasetError::cancelled().text());
  EXPECT_EQ(s.error().text(), DatasetError::cancelled().text());
}

// A path of n nodes, closed into a cycle when `cycle`: the search goes n frames deep. In the
// Release lane; the search runs under the sanitizers in the Components cases.
TEST(TarjanAtScale, TenMillionNodeChainWithoutRecursion) {
  // At one call frame a node, a recursive search of this depth would overflow its stack, so the
  // search has to keep its frames elsewhere.
  constexpr std::uint32_t n = 10'000'000;
  // Row i runs from offsets[i] to offsets[i + 1], so n rows need n + 1 offsets. Here each row but
  // perhaps the last holds just the edge at position i.
  std::vector<std::uint64_t> offsets(n + 1);
  std::vector<std::uint32_t> nbrs(n), eids(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    offsets[i] = i;
    // The last node points back to 0; whether that edge counts is decided by the last offset
    // below.
    nbrs[i] = i + 1 == n ? 0 : i + 1;
    eids[i] = i;
  }
  for (bool cycle : {false, true}) {
    // With n - 1 the last row is [n - 1, n - 1), which is empty, and the graph is a path. With n
    // the row takes in the edge back to 0 and closes the cycle, so both shapes share the same
    // arrays.
    offsets[n] = cycle ? n : n - 1;
    auto rep = tarjan(Rows{offsets, nbrs, eids}, nullptr, nullptr);
    ASSERT_TRUE(rep);
    if (cycle) {
      // The whole cycle must fall into one component, represented by node 0.
      EXPECT_EQ(std::count(rep->begin(), rep->end(), 0u), n);
    } else {
      // On the path each node is its own component. The stride samples 11 nodes, from 0 to
      // 9999830.
      for (std::uint32_t i = 0; i < n; i += 999'983) ASSERT_EQ((*rep)[i], i);
      std::vector<std::uint32_t> place(n);
      std::iota(place.begin(), place.end(), 0u);
      // All sizes are 1, so the order rests on the tie-break alone, and places equal to the
      // indices must leave the numbers unchanged.
      Components c = relabel_by_size(*rep, place);
      EXPECT_EQ(c.sizes.size(), n);
      EXPECT_EQ(c.component[n - 1], n - 1);
    }
  }
}

// The peer's membership and ours must describe the same partition.
void expect_same_partition(const std::vector<std::uint32_t>& ours, const json::Value& theirs) {
  const auto& arr = theirs.as_array();
  ASSERT_EQ(arr.size(), ours.size());
  std::map<std::uint32_t, std::uint32_t> fwd, back;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const auto t = static_cast<std::uint32_t>(arr[i].number_as_f64());
    // emplace keeps an entry that is already there, so f and b point at the first pairing seen,
    // and later nodes are held to it.
    auto [f, fnew] = fwd.emplace(t, ours[i]);
    auto [b, bnew] = back.emplace(ours[i], t);
    ASSERT_EQ(f->second, ours[i]) << "node " << i;
    ASSERT_EQ(b->second, t) << "node " << i;
  }
}

// Hands the script the same edges the bundle was built from, with direction as a "1" or "0"
// argument.
json::Value peer(const fs::path& dir, const TestGraph& g) {
  const fs::path edges = write_peer_edges(dir / "edges.txt", g);
  return testkit::run_python_json(std::string(ZORVA_TEST_DATA) + "/structure_peer.py",
                                  {edges.string(), g.directed ? "1" : "0"});
}

TEST(ComponentsPeer, MatchIgraph) {
  struct Shape {
    bool directed;
    std::uint32_t n, m;
  };
  // The shapes go from sparse, 70 edges on 60 nodes, to dense, 500 on 40, which favours one large
  // strong component. The undirected one skips the block on layers and reciprocity.
  for (Shape sh : {Shape{true, 60, 70}, Shape{true, 40, 500}, Shape{true, 3000, 4200}, Shape{false, 3000, 2000}}) {
    SCOPED_TRACE(sh.n);
    TempDir dir;
    // The seed is n + m, 130 for the first shape, so each shape draws from a seed of its own.
    TestGraph g = random_multigraph(sh.directed, sh.n, sh.m, sh.n + sh.m);
    auto ds = build_graph(dir / "g.zorva", g);
    ASSERT_TRUE(ds);
    json::Value want = peer(dir.path(), g);
    // Stops here if the script gave no object, before the lookups below dereference what they
    // find.
    ASSERT_TRUE(want.is_object());
    auto w = weak(view::whole(ds), nullptr);
    auto s = strong(view::whole(ds), nullptr);
    ASSERT_TRUE(w && s);
    expect_same_partition(w->component, *want.find("weak"));
    expect_same_partition(s->component, *want.find("strong"));
    if (sh.directed) {
      expect_same_partition(s->component, *want.find("nx_strong"));
      const auto k = static_cast<std::uint32_t>(s->sizes.size());
      // The last argument picks the direction: true counts levels from the sources, false from the
      // sinks.
      const auto depth = condensation::layers(view::whole(ds), s->component, k, true);
      const auto height = condensation::layers(view::whole(ds), s->component, k, false);
      const auto& want_depth = want.find("depth")->as_array();
      const auto& want_height = want.find("height")->as_array();
      for (std::uint32_t i = 0; i < g.n; ++i) {
        // layers gives one value per component while the peer gives one per node, so ours is
        // looked up through the node's component number.
        ASSERT_EQ(depth[s->component[i]], want_depth[i].number_as_f64()) << "node " << i;
        ASSERT_EQ(height[s->component[i]], want_height[i].number_as_f64()) << "node " << i;
      }
      // Reciprocity r against both peers, and rho by its formula.
      const auto nl = reciprocity::node_links(view::whole(ds));
      // The per-node counts are added up first, since the global figure is taken from the totals.
      const double links = reciprocity::sum_mutual(nl.links);
      const auto glob = reciprocity::global(links, reciprocity::sum_mutual(nl.mutual), g.n);
      EXPECT_NEAR(glob.r, want.find("reciprocity_nx")->number_as_f64(), 1e-12);
      EXPECT_NEAR(glob.r, want.find("reciprocity_ig")->number_as_f64(), 1e-12);
      // The share of possible links that exist, out of n(n - 1) ordered pairs of distinct nodes:
      // 3540 for 60 nodes. The cast to double keeps the division from being done in integers.
      const double d = links / (double(g.n) * (g.n - 1));
      EXPECT_NEAR(glob.rho, (glob.r - d) / (1 - d), 1e-12);
    }
    // The partition check ignores numbering, so the order by size is checked here. Starting at 1
    // keeps i - 1 from wrapping round.
    for (std::size_t i = 1; i < s->sizes.size(); ++i) ASSERT_GE(s->sizes[i - 1], s->sizes[i]);
  }
}

}  // namespace
}  // namespace zorva::analysis::components
