// Graph views, edge selectors and bit sets against a direct computation from the edge list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/analysis/view.h"

namespace zorva::analysis::view {
namespace {

using namespace testkit;  // NOLINT

// Checks graph views by building small datasets, asking the library for a view and comparing the
// answer with one worked out by hand or by a plain scan of the edge list. The randomised tests
// share a fixture: `rich_graph` makes the edges, `build_graph` stores them, and `selected` decides
// edge by edge what a selector should keep, without calling the view code. The later tests use
// graphs or bit sets of a few elements and pin exact orders, error texts, JSON and bit patterns.
// An edge is identified throughout by its position in `TestGraph::edges`, so expected results
// depend on that order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Types a/b/c or none, weights with NaN, starts with nulls, ends with nulls and ends
// before starts; self-loops and parallel edges included.
TestGraph rich_graph(std::uint32_t n, std::uint32_t m, unsigned seed) {
  std::mt19937 rng(seed);
  // Takes the remainder of the raw generator output instead of a standard distribution, whose
  // results differ between libraries, so a seed gives the same graph everywhere. Draws are
  // consumed in sequence, some of them conditionally: adding or moving one changes every edge
  // after it.
  auto pick = [&](std::uint32_t k) { return static_cast<std::uint32_t>(rng() % k); };
  TestGraph g;
  g.n = n;
  // Declares all the roles up front, since a selector that names a role the dataset lacks is
  // refused with an error.
  g.types = g.weights = g.times = g.end_times = true;
  const char* names[] = {"a", "b", "c"};
  for (std::uint32_t i = 0; i < m; ++i) {
    TestEdge e;
    e.s = pick(n);
    // About one edge in ten is forced to be a self-loop; the other draws may still hit the start
    // node by chance.
    e.t = pick(10) == 0 ? e.s : pick(n);
    if (pick(8) != 0) e.type = names[pick(3)];
    // Gives -1.0 to 3.0 in steps of 0.5. These values are exact in float as well as double, so
    // comparing them with a float threshold involves no rounding.
    if (pick(8) != 0) e.w = static_cast<double>(pick(9)) * 0.5 - 1.0;
    if (pick(8) != 0) e.start = pick(100);
    // Ends run from -5 to 104 against starts of 0 to 99, so some fall before their own start.
    // About a third of the edges get no end.
    if (pick(3) != 0) e.end = static_cast<std::int64_t>(pick(110)) - 5;
    g.edges.push_back(e);
  }
  return g;
}

// Whether edge row i of g passes the selector, written from the selector's definition.
bool selected(const TestGraph& g, std::size_t i, const EdgeSelector& s) {
  const TestEdge& e = g.edges[i];
  // A list that is present but empty differs from an absent one: no name can match, so every edge
  // is rejected.
  if (s.types) {
    if (!e.type) return false;
    bool any = false;
    for (const auto& t : *s.types) any |= t == *e.type;
    if (!any) return false;
  }
  if (s.window) {
    if (!e.start) return false;
    // An edge without an end is treated as a single moment at its start.
    const std::int64_t t0 = *e.start, t1 = e.end ? *e.end : t0;
    // The window is half-open, but an edge ending exactly at its beginning still counts. For [20,
    // 40), an edge from 10 to 20 passes, one starting at 40 does not, and one with start 30 and
    // end 5 fails because 5 < 20.
    if (!(t0 < (*s.window)[1] && t1 >= (*s.window)[0])) return false;
  }
  if (s.min_weight) {
    if (!e.w) return false;
    // Compares in float, the type of the threshold. The negated form also rejects NaN, for which
    // `>=` is false.
    if (!(static_cast<float>(*e.w) >= *s.min_weight)) return false;
  }
  return true;
}

class ViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ = rich_graph(60, 400, 3);
    ds_ = build_graph(dir_ / "g.zorva", g_);
    ASSERT_TRUE(ds_);
  }
  TempDir dir_;
  TestGraph g_;
  // Declared after `dir_`, so the handle is destroyed before the directory object that holds its
  // file.
  DatasetHandle ds_;
};

TEST_F(ViewFixture, SelectorsAndScopesMatchADirectComputation) {
  // Fields are types, window, minimum weight. The zero-width window [40, 40) is not empty in
  // effect: an edge from 35 to 45 passes, while a single moment at 40 does not. The threshold -1.0
  // equals the smallest generated weight, so it drops just the edges without one.
  std::vector<EdgeSelector> selectors = {
      {},
      {std::vector<std::string>{"a"}, std::nullopt, std::nullopt},
      {std::vector<std::string>{"c", "a"}, std::nullopt, std::nullopt},
      {std::vector<std::string>{}, std::nullopt, std::nullopt},
      {std::nullopt, std::array<std::int64_t, 2>{20, 40}, std::nullopt},
      {std::nullopt, std::array<std::int64_t, 2>{30, 31}, std::nullopt},
      {std::nullopt, std::array<std::int64_t, 2>{40, 40}, std::nullopt},
      {std::nullopt, std::nullopt, 1.0f},
      {std::nullopt, std::nullopt, -1.0f},
      {std::vector<std::string>{"b"}, std::array<std::int64_t, 2>{0, 60}, 0.5f},
  };
  // One generator serves all selectors, so each scoped pass gets a different mask, keeping about
  // two thirds of the nodes.
  std::mt19937 rng(5);
  for (std::size_t k = 0; k < selectors.size(); ++k) {
    const EdgeSelector& sel = selectors[k];
    auto v = from_edge_selector(ds_, sel);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->scope_label, "full graph");
    EXPECT_EQ(v->edge_mask.has_value(), !sel.selects_all());
    // Each selector with and without a random node scope.
    for (int scoped = 0; scoped < 2; ++scoped) {
      GraphView view = *v;
      std::vector<bool> in(g_.n, true);
      if (scoped) {
        BitSet mask(g_.n);
        for (std::uint32_t i = 0; i < g_.n; ++i)
          if (rng() % 3 != 0) mask.set(i);
          else in[i] = false;
        view = with_node_scope(view, mask, "scope");
        EXPECT_EQ(view.scope_label, "scope");
      }
      // A node scope keeps an edge when both of its ends are in scope; one end is not enough.
      auto edge_in = [&](std::size_t e) {
        return selected(g_, e, sel) && in[g_.edges[e].s] && in[g_.edges[e].t];
      };
      for (std::uint32_t e = 0; e < g_.edges.size(); ++e)
        ASSERT_EQ(contains_edge(view, e), edge_in(e)) << "selector " << k << " edge " << e;
      std::vector<std::uint32_t> want_nodes;
      for (std::uint32_t u = 0; u < g_.n; ++u) {
        ASSERT_EQ(contains_node(view, u), in[u]);
        if (in[u]) want_nodes.push_back(u);
        // Out-, in- and incident edges in CSR (= edge index) order, with degrees.
        std::vector<EdgePair> want_out, want_in, want_inc;
        std::vector<std::uint32_t> want_nl_both;
        for (std::uint32_t e = 0; e < g_.edges.size(); ++e) {
          if (!in[u] || !edge_in(e)) continue;
          // Two independent tests rather than an else: a self-loop belongs to both lists. Each
          // pair holds the neighbour first, then the edge index.
          if (g_.edges[e].s == u) want_out.push_back({g_.edges[e].t, e});
          if (g_.edges[e].t == u) want_in.push_back({g_.edges[e].s, e});
        }
        // Incident edges are expected as all outgoing ones followed by all incoming ones, which
        // makes a self-loop appear twice.
        want_inc = want_out;
        want_inc.insert(want_inc.end(), want_in.begin(), want_in.end());
        // Drops loops but does not remove duplicates, so parallel edges repeat their neighbour.
        for (auto [w, e] : want_inc)
          if (w != u) want_nl_both.push_back(w);
        std::vector<EdgePair> got_out, got_in, got_inc;
        for (auto p : out_edges(view, u)) got_out.push_back(p);
        for (auto p : in_edges(view, u)) got_in.push_back(p);
        auto inc = incident_edges(view, u);
        while (auto p = inc.next()) got_inc.push_back(*p);
        std::vector<std::uint32_t> got_nl;
        // The loop below tests the optional, not the id inside it, so neighbour 0 does not end it
        // early.
        auto nl = neighbours_without_loops(view, u, NeighbourDirection::Both);
        while (auto w = nl.next()) got_nl.push_back(*w);
        ASSERT_EQ(got_out, want_out) << "selector " << k << " node " << u;
        ASSERT_EQ(got_in, want_in);
        ASSERT_EQ(got_inc, want_inc);
        ASSERT_EQ(got_nl, want_nl_both);
        ASSERT_EQ(out_degree(view, u), want_out.size());
        ASSERT_EQ(in_degree(view, u), want_in.size());
        if (want_inc.size() > 2) {
          // Needs a new iterator because the earlier one has been run to its end. `nth` counts
          // from zero, so 2 means the third edge.
          auto again = incident_edges(view, u);
          EXPECT_EQ(again.nth(2), want_inc[2]);
        }
      }
      EXPECT_EQ(nodes_in_view(view, 0, g_.n), want_nodes);
      // The range is half-open: 5 to 15 gives ten entries, and entry i describes node 5 + i.
      auto flags = node_flags(view, 5, 15);
      auto ind = node_indicator(view, 5, 15);
      for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(flags[i] != 0, in[5 + i]);
        EXPECT_EQ(ind[i], in[5 + i] ? 1.0 : 0.0);
      }
    }
  }
}

TEST_F(ViewFixture, MasksThatKeepEverythingOrNothing) {
  GraphView bare = whole(ds_);
  GraphView all = with_edge_mask(bare, BitSet::full(ds_->edge_count()));
  GraphView none = with_edge_mask(bare, BitSet(ds_->edge_count()));
  for (std::uint32_t u = 0; u < g_.n; ++u) {
    // Unmasked degrees are CSR row lengths, loops and parallel edges counted.
    EXPECT_EQ(out_degree(bare, u), ds_->out_index.degree(u));
    EXPECT_EQ(out_degree(all, u), out_degree(bare, u));
    EXPECT_EQ(in_degree(all, u), in_degree(bare, u));
    EXPECT_EQ(out_degree(none, u) + in_degree(none, u), 0u);
  }
  // Masking out every edge leaves the nodes in the view, now isolated.
  EXPECT_EQ(nodes_in_view(none, 0, g_.n).size(), g_.n);
  // A new node scope replaces the earlier one.
  BitSet first(g_.n), second(g_.n);
  first.set(1);
  second.set(2);
  // The two scopes share no node, so intersecting them would give an empty list; getting node 2
  // shows that the second scope took over.
  GraphView twice = with_node_scope(with_node_scope(bare, first, "one"), second, "two");
  EXPECT_EQ(nodes_in_view(twice, 0, g_.n), std::vector<std::uint32_t>{2});
}

TEST(ViewSelfLoop, MetOncePerSideTwiceIncidentNeverWithoutLoops) {
  TempDir dir;
  auto ds = build_graph(dir / "g.zorva", plain(2, true, {{0, 0}, {0, 1}}));
  ASSERT_TRUE(ds);
  GraphView v = whole(ds);
  std::vector<EdgePair> out, in;
  for (auto p : out_edges(v, 0)) out.push_back(p);
  for (auto p : in_edges(v, 0)) in.push_back(p);
  EXPECT_EQ(out, (std::vector<EdgePair>{{0, 0}, {1, 1}}));
  EXPECT_EQ(in, (std::vector<EdgePair>{{0, 0}}));
  // Outgoing neighbours 0 and 1 come first, then 0 again from the incoming side of the loop.
  EXPECT_EQ(incident_neighbours(v, 0), (std::vector<std::uint32_t>{0, 1, 0}));
  auto nl = neighbours_without_loops(v, 0, NeighbourDirection::Both);
  EXPECT_EQ(nl.next(), 1u);
  EXPECT_EQ(nl.next(), std::nullopt);
  auto oe = out_edges(v, 0);
  // Nothing has been taken from this iterator yet. The upper bound is the row length of 2, while
  // the lower bound stays 0.
  EXPECT_EQ(oe.size_hint(), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
}

TEST(ViewSelectorErrors, NameTheMissingRoleOrType) {
  TempDir dir;
  auto bare = build_graph(dir / "bare.zorva", plain(2, true, {{0, 1}}));
  TestGraph typed = plain(2, true, {{0, 1}});
  typed.types = true;
  // The capital matters: a case below selects `likes` and expects it to be unknown.
  typed.edges[0].type = "Likes";
  auto with_types = build_graph(dir / "typed.zorva", typed);
  ASSERT_TRUE(bare && with_types);
  struct Case {
    DatasetHandle ds;
    EdgeSelector sel;
    std::string text;
  };
  const std::array<std::int64_t, 2> w{0, 1};
  // The first case asks for types and a window from a dataset with neither role, which fixes that
  // the missing type role is reported first.
  std::vector<Case> cases = {
      {bare, {std::vector<std::string>{"x"}, w, std::nullopt},
       "validation error: edge types were selected, but this dataset declares no type role"},
      {bare, {std::nullopt, w, std::nullopt},
       "validation error: a time window was selected, but this dataset declares no time role"},
      {bare, {std::nullopt, std::nullopt, 1.0f},
       "validation error: a minimum weight was selected, but this dataset declares no weight role"},
      {with_types, {std::vector<std::string>{"likes"}, std::nullopt, std::nullopt},
       "validation error: unknown edge type `likes`"},
      // The type is checked before the window.
      {with_types, {std::vector<std::string>{"Likes", "nope"}, w, std::nullopt},
       "validation error: unknown edge type `nope`"},
      // Selectors that can select nothing sensible are refused whatever the dataset holds.
      {bare, {std::nullopt, std::array<std::int64_t, 2>{10, 5}, std::nullopt},
       "validation error: the time window [10, 5) µs is reversed: its end comes before its start"},
      {bare, {std::nullopt, std::nullopt, std::numeric_limits<float>::quiet_NaN()},
       "validation error: `min_weight` must be a finite number, got NaN"},
  };
  // The reversed window is tried on a dataset without a time role and must still be reported as
  // reversed, so that check has to come before the role check. The whole text is compared, so
  // rewording a message means editing the table.
  for (const Case& c : cases) {
    auto v = from_edge_selector(c.ds, c.sel);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().text(), c.text);
  }
}

TEST(ViewSelectorText, DescribesThePresentParts) {
  using A = std::array<std::int64_t, 2>;
  using T = std::vector<std::string>;
  struct Case {
    EdgeSelector sel;
    const char* text;
  };
  // An empty type list prints as `types ` with its trailing space, distinct from `all edges`.
  // Weights appear as short decimals without an exponent: 1e-7f becomes 0.0000001, and 0.1f stays
  // 0.1 instead of showing the digits of its double value.
  const Case cases[] = {
      {{}, "all edges"},
      {{T{}, std::nullopt, std::nullopt}, "types "},
      {{T{"a", "b"}, A{5, 10}, 0.5f}, "types a,b; window [5, 10) µs; weight ≥ 0.5"},
      {{std::nullopt, A{-3, 7}, std::nullopt}, "window [-3, 7) µs"},
      {{std::nullopt, std::nullopt, 2.0f}, "weight ≥ 2"},
      {{std::nullopt, std::nullopt, 1e-7f}, "weight ≥ 0.0000001"},
      {{std::nullopt, std::nullopt, 0.1f}, "weight ≥ 0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(query::describe_edge_selector(c.sel), c.text);
}

TEST(ViewSelectorJson, WritesPresentKeysAndReadsBothForms) {
  EdgeSelector only_window{std::nullopt, std::array<std::int64_t, 2>{5, 10}, std::nullopt};
  EXPECT_EQ(json::to_compact(only_window), R"({"window":[5,10]})");
  EXPECT_EQ(json::to_compact(EdgeSelector{}), "{}");
  EXPECT_EQ(json::to_compact(EdgeSelector{std::vector<std::string>{"a"}, std::nullopt, 0.1f}),
            R"({"types":["a"],"min_weight":0.1})");
  // JSON has no NaN, so a threshold that is present but NaN is written as null rather than left
  // out.
  EXPECT_EQ(json::to_compact(EdgeSelector{std::nullopt, std::nullopt, std::numeric_limits<float>::quiet_NaN()}),
            R"({"min_weight":null})");
  struct Case {
    const char* text;
    std::optional<EdgeSelector> want;
    const char* error;
  };
  // In the object form null means absent and unknown keys are ignored. The array form is
  // positional, and missing trailing entries count as absent. With `window` given twice, the bad
  // length of the first value is reported before the repeated key.
  const Case cases[] = {
      {R"({"window":[5,10]})", only_window, ""},
      {R"({"types":null,"window":[5,10],"other":1})", only_window, ""},
      {R"([null,[5,10]])", only_window, ""},
      {R"([["a"]])", EdgeSelector{std::vector<std::string>{"a"}, std::nullopt, std::nullopt}, ""},
      {R"({"min_weight":0.1})", EdgeSelector{std::nullopt, std::nullopt, 0.1f}, ""},
      {R"({"window":[1],"window":[1,2]})", std::nullopt, "invalid length 1, expected an array of length 2"},
      {R"({"types":["a"],"types":["b"]})", std::nullopt, "duplicate field `types`"},
      {R"("all")", std::nullopt, "expected struct EdgeSelector"},
  };
  for (const Case& c : cases) {
    auto r = json::from_text<EdgeSelector>(c.text);
    if (c.want) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().text();
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      // Looks for the expected words anywhere in the message, so any surrounding text may change
      // freely.
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
}

TEST(BitSets, CombineWordByWordAndKeepTheTailClear) {
  // 65 bits take two words, with bit 64 as the lowest bit of the second; this exercises both a
  // full word and a nearly empty one.
  BitSet a(65), b(65);
  a.set(0);
  a.set(64);
  b.set(64);
  b.set(3);
  BitSet u = bitset_op(a, b, BitOp::Union);
  BitSet i = bitset_op(a, b, BitOp::Intersection);
  BitSet d = bitset_op(a, b, BitOp::Difference);
  EXPECT_EQ(u.words, (std::vector<std::uint64_t>{0b1001, 1}));
  EXPECT_EQ(i.words, (std::vector<std::uint64_t>{0, 1}));
  // Bit 64 is in both sets, so the difference clears it and keeps bit 0 alone.
  EXPECT_EQ(d.words, (std::vector<std::uint64_t>{1, 0}));
  // The complement-like difference must not leak bits past len.
  BitSet full = BitSet::full(65);
  EXPECT_EQ(full.words[1], 1u);
  EXPECT_EQ(bitset_op(full, BitSet(65), BitOp::Difference).words[1], 1u);
  EXPECT_EQ(bitset_op(BitSet(0), BitSet(0), BitOp::Union).words.size(), 0u);
  // Lengths 3 and 4 both fit in one word, so the check must compare lengths, not word counts. The
  // mismatch ends the process, hence a death test.
  EXPECT_DEATH(bitset_op(BitSet(3), BitSet(4), BitOp::Union), "bit sets of different length");
}

TEST(ColumnMasks, NaNCountsAsNonZeroAndEqualsNothing) {
  const std::vector<double> vals = {0.0, 1.0, kNaN, -0.0, 2.0, 0.0};
  auto at = [&](std::uint64_t i) { return vals[i]; };
  BitSet nonzero = mask_from_values(vals.size(), at, std::nullopt);
  BitSet zero = mask_from_values(vals.size(), at, 0.0);
  BitSet nan = mask_from_values(vals.size(), at, kNaN);
  // Bit 0 is the rightmost digit: bits 1, 2 and 4 stand for 1.0, NaN and 2.0.
  EXPECT_EQ(nonzero.words[0], 0b010110u);
  // Bits 0, 3 and 5 are set; -0.0 at index 3 compares equal to 0.0.
  EXPECT_EQ(zero.words[0], 0b101001u);
  EXPECT_EQ(nan.count(), 0u);
}

TEST(WalkWeights, KeepStoredValuesAndRefuseDistances) {
  TempDir dir;
  TestGraph g = plain(3, true, {{0, 1}, {1, 2}, {2, 0}});
  g.weights = true;
  g.edges[0].w = -2.5;
  g.edges[2].w = 4.0;  // edge 1 has no weight
  auto counts = build_graph(dir / "c.zorva", g);
  // Changed after the first build, so the two datasets have the same edges and weights and differ
  // in the weight kind alone.
  g.kind = store::semantics::WeightKind::Distance;
  auto dist = build_graph(dir / "d.zorva", g);
  auto none = build_graph(dir / "n.zorva", plain(2, true, {{0, 1}}));
  ASSERT_TRUE(counts && dist && none);

  // The result has two layers: the outer one reports errors, and the inner optional is empty when
  // no weighting was asked for.
  auto off = walk_weights(whole(counts), false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  auto w = walk_weights(whole(counts), true);
  ASSERT_TRUE(w && w->has_value());
  // The negative weight comes back as stored, and the missing one reads as NaN; finding them is
  // left to `first_unusable_weight`.
  EXPECT_EQ((**w)[0], -2.5);
  EXPECT_TRUE(std::isnan((**w)[1]));
  EXPECT_EQ((**w)[2], 4.0);
  EXPECT_EQ(first_unusable_weight(whole(counts), **w), 0u);
  // Hides edges 0 and 1 with their negative and missing weights. What remains is 4.0, so no
  // unusable weight is found: edges outside the view do not count.
  BitSet keep_last(3);
  keep_last.set(2);
  EXPECT_EQ(first_unusable_weight(with_edge_mask(whole(counts), keep_last), **w), std::nullopt);

  EXPECT_EQ(walk_weights(whole(dist), true).error().text(),
            "validation error: the weight role `w` is a Distance, not a tie strength; it cannot weight a random walk");
  EXPECT_EQ(walk_weights(whole(none), true).error().text(),
            "validation error: weighted=true needs a weight role; this dataset declares none");
}

}  // namespace
}  // namespace zorva::analysis::view
