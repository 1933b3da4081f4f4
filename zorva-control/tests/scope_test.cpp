// Frozen scopes: edge choices and node lists resolved with their exact refusals, the
// scope's definition and counts, its graph view, and expiry after a day unused.
#include <gtest/gtest.h>

#include "bundle.h"
#include "zorva/control/scope/scope.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::control {
namespace {

using namespace std::chrono_literals;
// An explicit selection; absent parts stay none.
agent::EdgeChoice selector(std::optional<std::vector<std::string>> types = std::nullopt,
                           std::optional<std::string> from = std::nullopt, std::optional<std::string> to = std::nullopt,
                           std::optional<float> min_weight = std::nullopt) {
  // Fields are filled by position, so the argument order here has to match the member order of
  // `agent::EdgeSelector`.
  return {agent::EdgeSelector{std::move(types), std::move(from), std::move(to), min_weight}};
}

// Two datasets for every test: `roles_` declares edge types, weights and times, `plain_` declares
// none of them. The same selection can therefore be refused for a missing role on one and for a
// bad value on the other.
class Scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Spec g;
    g.n = 5;
    g.types = g.weights = g.times = true;
    // Some values are left out on purpose: the self-loop 2-2 has no weight, and 3-4 has neither
    // type nor time. The tests count on these exact edges.
    g.edges = {{0, 1, "knows", 1.0, 10},
               {1, 2, "likes", 2.0, 20},
               {2, 2, "knows", std::nullopt, 30},
               {3, 4, std::nullopt, 0.5, std::nullopt},
               {0, 4, "knows", 3.0, 40}};
    roles_ = testing::build(dir_ / "roles.zorva", g);
    // A fatal failure in SetUp keeps the test body from running, so the tests dereference both
    // handles without checking them again.
    ASSERT_TRUE(roles_);
    testing::Spec plain;
    plain.n = 3;
    plain.edges = {{0, 1}, {1, 2}};
    plain_ = testing::build(dir_ / "plain.zorva", plain);
    ASSERT_TRUE(plain_);
  }
  // Declared before the handles, so it is destroyed after them: the folder outlasts the datasets
  // built in it.
  testkit::TempDir dir_{"zorva-control-scope"};
  store::dataset::DatasetHandle roles_, plain_;
};

TEST_F(Scopes, EdgeChoicesResolvedAgainstTheRoles) {
  EXPECT_TRUE(scope::resolve_edge_choice(*plain_, agent::EdgeChoice{agent::AllEdges{}}, std::nullopt)->selects_all());
  EXPECT_TRUE(scope::resolve_edge_choice(*plain_, selector(), std::nullopt)->selects_all());
  // The view's own selection comes back unchanged and is not held against the dataset's roles:
  // `plain_` has neither times nor weights, yet the window and minimum weight pass.
  scope::EdgeSelector view;
  view.window = std::array<std::int64_t, 2>{5, 6};
  view.min_weight = 0.5f;
  EXPECT_EQ(scope::resolve_edge_choice(*plain_, agent::EdgeChoice{agent::DisplayEdges{}}, view).value(), view);
  // The two ends may be written differently: the RFC 3339 time is 15 µs after the epoch and "+25"
  // is plain microseconds with a sign, which gives the window {15, 25}.
  auto ok = scope::resolve_edge_choice(
      *roles_, selector(std::vector<std::string>{"knows"}, "1970-01-01T00:00:00.000015Z", "+25", 1.0f), std::nullopt);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok->window, (std::array<std::int64_t, 2>{15, 25}));
  // An empty type list is a valid choice where a type role exists; the table below has the same
  // list refused on `plain_`. A negative minimum weight passes too, as the refusal there concerns
  // numbers that are not finite.
  EXPECT_TRUE(scope::resolve_edge_choice(*roles_, selector(std::vector<std::string>{}), std::nullopt));
  EXPECT_TRUE(
      scope::resolve_edge_choice(*roles_, selector(std::nullopt, std::nullopt, std::nullopt, -1.0f), std::nullopt));

  struct Case {
    const store::dataset::Dataset* ds;
    agent::EdgeChoice choice;
    agent::ErrorCode code;
    std::string path, message;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Type names are case-sensitive, and only the first unknown one is named ("Knows", not "x"). A
  // window with one end missing is reported at `edges.window_from`, whichever end was given.
  // "99999999999999999999" does not fit in 64 bits, and 5 to 5 is empty because windows are
  // half-open.
  const Case cases[] = {
      {plain_.get(), agent::EdgeChoice{agent::DisplayEdges{}}, agent::ErrorCode::NotReady, "edges",
       "the view has no edge selection yet"},
      {plain_.get(), selector(std::vector<std::string>{}), agent::ErrorCode::UnsupportedCapability, "edges.types",
       "this dataset declares no edge type role"},
      {roles_.get(), selector(std::vector<std::string>{"Knows", "x"}), agent::ErrorCode::InvalidArgument, "edges.types",
       "unknown edge type `Knows` (known: knows, likes)"},
      {roles_.get(), selector(std::nullopt, std::nullopt, "10"), agent::ErrorCode::InvalidArgument, "edges.window_from",
       "give both window_from and window_to"},
      {roles_.get(), selector(std::nullopt, "10"), agent::ErrorCode::InvalidArgument, "edges.window_from",
       "give both window_from and window_to"},
      {plain_.get(), selector(std::nullopt, "1", "2"), agent::ErrorCode::UnsupportedCapability, "edges.window_from",
       "this dataset declares no time role"},
      {roles_.get(), selector(std::nullopt, "1.5", "2"), agent::ErrorCode::InvalidArgument, "edges.window_from",
       "`1.5` is not a time (RFC 3339 or µs)"},
      {roles_.get(), selector(std::nullopt, "1", " 2"), agent::ErrorCode::InvalidArgument, "edges.window_to",
       "` 2` is not a time (RFC 3339 or µs)"},
      {roles_.get(), selector(std::nullopt, "", "2"), agent::ErrorCode::InvalidArgument, "edges.window_from",
       "`` is not a time (RFC 3339 or µs)"},
      {roles_.get(), selector(std::nullopt, "99999999999999999999", "2"), agent::ErrorCode::InvalidArgument,
       "edges.window_from", "`99999999999999999999` is not a time (RFC 3339 or µs)"},
      {roles_.get(), selector(std::nullopt, "5", "5"), agent::ErrorCode::InvalidArgument, "edges.window_to",
       "the window is empty: window_to must be after window_from"},
      {roles_.get(), selector(std::nullopt, std::nullopt, std::nullopt, inf), agent::ErrorCode::InvalidArgument,
       "edges.min_weight", "not a finite number"},
      {plain_.get(), selector(std::nullopt, std::nullopt, std::nullopt, 1.0f), agent::ErrorCode::UnsupportedCapability,
       "edges.min_weight", "this dataset declares no weight role"},
  };
  for (const auto& c : cases) {
    // No view selection is passed, which is what makes the DisplayEdges case fail as NotReady.
    auto r = scope::resolve_edge_choice(*c.ds, c.choice, std::nullopt);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, c.code) << c.message;
    EXPECT_EQ(r.error().field_path, c.path) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().retryable, c.code == agent::ErrorCode::NotReady);
  }
}

TEST_F(Scopes, NodeListsResolveExactly) {
  // Duplicates collapse: three entries give two nodes.
  auto set = scope::resolve_node_ids(*plain_, {"2", "0", "2"}, "source.ids");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->count(), 2u);
  EXPECT_TRUE(set->test(2));
  auto empty = scope::resolve_node_ids(*plain_, {}, "source.ids");
  EXPECT_EQ(empty.error().message, "give at least one node ID");
  // The limit counts list entries, not distinct nodes: 10000 copies of "1" pass although they name
  // a single node, and one more copy is refused.
  std::vector<std::string> many(10000, "1");
  EXPECT_TRUE(scope::resolve_node_ids(*plain_, many, "target.ids"));
  many.push_back("1");
  auto over = scope::resolve_node_ids(*plain_, many, "target.ids");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, agent::ErrorCode::ResourceLimit);
  EXPECT_FALSE(over.error().retryable);
  EXPECT_EQ(over.error().message, "at most 10000 node IDs per list");
  EXPECT_EQ(over.error().field_path, "target.ids");
  std::vector<std::string> unknown;
  for (int i = 0; i < 25; ++i) unknown.push_back("x" + std::to_string(i));
  // A known ID among the unknown ones must not show up in the message.
  unknown.insert(unknown.begin() + 3, "1");
  auto bad = scope::resolve_node_ids(*plain_, unknown, "source.ids");
  ASSERT_FALSE(bad);
  // Of the 25 unknown IDs the first 20, x0 to x19, are listed in input order; x20 to x24 are left
  // out without a mark.
  std::string want = "unknown node IDs: x0, x1, x2";
  for (int i = 3; i < 20; ++i) want += ", x" + std::to_string(i);
  EXPECT_EQ(bad.error().message, want);
  EXPECT_EQ(bad.error().recovery, "IDs are exact original identifiers; use zorva_query `node` with `label` to search.");
}

TEST_F(Scopes, DefinitionCountsAndViews) {
  // No node set means every node, and a default selector keeps every edge, including those without
  // a type, weight or time.
  auto all = scope::create_scope(
      *roles_, {"scp_a", "ses_1", "fp_1", std::nullopt, {}, "all", "the whole dataset", std::nullopt});
  ASSERT_TRUE(all);
  const agent::ScopeDefinition& d = (*all)->definition;
  EXPECT_EQ(d.nodes, 5u);
  EXPECT_EQ(d.edges, 5u);
  EXPECT_EQ(d.edge_selection, "all edges");
  EXPECT_EQ(d.edge_semantics,
            "node-induced: an edge is in scope when the edge selection keeps it and both endpoints are in scope; "
            "time windows are half-open [from, to)");
  EXPECT_EQ(d.dataset_fingerprint, "fp_1");
  EXPECT_FALSE(d.captured_view_revision);
  EXPECT_EQ(scope::node_indices(**all, *roles_), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  // An unrestricted scope is labelled "full graph" instead of with its own description; the
  // restricted one below shows its description and scope ID.
  EXPECT_EQ(scope::graph_view(**all, roles_)->scope_label, "full graph");

  scope::BitSet nodes(5);
  for (std::uint32_t i : {0u, 1u, 2u}) nodes.set(i);
  scope::EdgeSelector sel;
  sel.types = std::vector<std::string>{"knows"};
  auto part = scope::create_scope(*roles_, {"scp_p", "ses_1", "fp_1", nodes, sel, "nodes", "3 listed nodes", 7});
  ASSERT_TRUE(part);
  // knows 0-1 and the self-loop 2-2 are in; likes 1-2 is dropped by type, 0-4 by node.
  EXPECT_EQ((*part)->definition.nodes, 3u);
  // 3-4 is out as well, since neither endpoint is listed.
  EXPECT_EQ((*part)->definition.edges, 2u);
  EXPECT_EQ((*part)->definition.edge_selection, "types knows");
  EXPECT_EQ((*part)->definition.captured_view_revision, 7u);
  auto view = scope::graph_view(**part, roles_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->scope_label, "3 listed nodes [scp_p]");
  EXPECT_EQ(view->node_mask->count(), 3u);

  // A set with no bits is not the same as no set: it gives a valid scope of zero nodes, and so
  // zero edges.
  scope::BitSet none(5);
  auto empty = scope::create_scope(*roles_, {"scp_e", "s", "f", none, {}, "nodes", "0", std::nullopt});
  EXPECT_EQ((*empty)->definition.nodes, 0u);
  EXPECT_EQ((*empty)->definition.edges, 0u);
  // Likewise an empty type list keeps nothing, not even the untyped 3-4, whereas an absent list
  // does not filter by type.
  scope::EdgeSelector no_types;
  no_types.types = std::vector<std::string>{};
  auto typeless = scope::create_scope(*roles_, {"scp_t", "s", "f", std::nullopt, no_types, "all", "a", std::nullopt});
  EXPECT_EQ((*typeless)->definition.edges, 0u);
  // `create_scope` checks the selector itself, so one that never went through
  // `resolve_edge_choice` is still refused, here with the path `edges` and not `edges.types`.
  scope::EdgeSelector unknown;
  unknown.types = std::vector<std::string>{"nope"};
  auto refused = scope::create_scope(*roles_, {"scp_u", "s", "f", std::nullopt, unknown, "all", "a", std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().field_path, "edges");
  // `rfind` with position 0 tests the prefix only.
  EXPECT_EQ(refused.error().message.rfind("validation error: ", 0), 0u);
}

TEST_F(Scopes, ScopesExpireAfterADayUnused) {
  auto now = std::chrono::steady_clock::time_point{} + 1000h;
  // The clock reads `now` by reference, so adding to `now` moves the table's time without
  // sleeping.
  scope::ScopeTable table([&] { return now; });
  auto a = scope::create_scope(*plain_, {"scp_a", "s", "f", std::nullopt, {}, "all", "a", std::nullopt});
  auto b = scope::create_scope(*plain_, {"scp_b", "s", "f", std::nullopt, {}, "all", "a", std::nullopt});
  table.insert(*a);
  table.insert(*b);
  now += 23h;
  EXPECT_TRUE(table.find("scp_a"));  // used: its day starts again
  now += 2h;
  EXPECT_FALSE(table.find("scp_b"));  // 25 h unused
  // Last used 2 h ago, at 23 h; this lookup renews it once more.
  EXPECT_TRUE(table.find("scp_a"));
  // Exactly 24 h after the last use already counts as expired.
  now += 24h;
  EXPECT_FALSE(table.find("scp_a"));
  // Expired scopes no longer count towards the size.
  EXPECT_EQ(table.size(), 0u);
  // A scope dropped from the table stays valid for whoever holds it.
  EXPECT_EQ((*a)->scope_id, "scp_a");
}

}  // namespace
}  // namespace zorva::control
