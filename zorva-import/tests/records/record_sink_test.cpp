/*
 * Checks the step between the table readers and the store builder. `prepare_node` and
 * `prepare_edge` turn the cells of one record into typed values or a failure text, without
 * touching shared state. `RecordSink` takes batches of records, applies the drop sets and
 * policies, and leaves its results in the `RecordImport` it was given: rows in the builder,
 * endpoint positions in `sources` and `targets`, and faults in the diagnostics. The last test
 * feeds the same files through the staged and the record-by-record path and demands equal results.
 */
#include "records/record_sink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "test_files.h"

namespace zorva::import::pipeline {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using table::Cell;
using testing::TempDir;

// Fields are nullable unless told otherwise, which decides whether a bad value can be nulled or
// fails its row.
store::schema::FieldDef field(std::string name, PropType::Kind kind, bool nullable = true) {
  return store::schema::FieldDef{std::move(name), PropType::of(kind), nullable};
}

// Cells follow a fixed order: for a node the ID and then the columns, for an edge the source, the
// target, an edge ID if one is declared, and then the columns. `s` is the one strict column here.
RecordsPlan small_plan() {
  RecordsPlan p;
  p.node_id_type = decl::IdType::I64;
  p.nodes.columns = {field("n", PropType::Kind::I64), field("s", PropType::Kind::Utf8, false)};
  p.edges.columns = {field("w", PropType::Kind::F64)};
  return p;
}

table::RecordEntry entry(std::vector<Cell> cells, std::uint64_t ordinal = 0, std::uint64_t line = 2) {
  table::RecordEntry e;
  e.cells = std::move(cells);
  e.ordinal = ordinal;
  e.location = line;
  return e;
}

TEST(RecordSink, RowPreparationNamesTheFailingPart) {
  RecordsPlan plan = small_plan();
  struct NodeCase {
    std::string name;
    table::RecordEntry record;
    std::string failure_prefix;  // empty: converts
  };
  // This record has an error and no cells, so the error must be looked at before any cell is read.
  // Its text becomes the failure as it stands, with no prefix.
  table::RecordEntry broken;
  broken.error = "record has 3 fields, header has 2";
  const std::vector<NodeCase> nodes = {
      {"reader error", broken, "record has 3 fields, header has 2"},
      {"bad id", entry({Cell::of_text("x"), Cell::of_text("1"), Cell::of_text("a")}), "id: "},
      {"bad value", entry({Cell::of_text("1"), Cell::of_text("y"), Cell::of_text("a")}), "field `n`: "},
      {"fine", entry({Cell::of_text("-1"), Cell::of_text("5"), Cell::of_text("a")}), ""},
  };
  for (const auto& c : nodes) {
    SCOPED_TRACE(c.name);
    NodeRow row = prepare_node(plan, c.record);
    if (c.failure_prefix.empty()) {
      ASSERT_FALSE(row.failure) << *row.failure;
      // The ID is kept apart from the values, so the first value belongs to the first column.
      EXPECT_EQ(row.values, (std::vector<PropValue>{std::int64_t{5}, std::string("a")}));
    } else {
      ASSERT_TRUE(row.failure);
      EXPECT_THAT(*row.failure, StartsWith(c.failure_prefix));
    }
  }

  // Under null-value a nullable property is nulled with a note; a strict one fails the row.
  plan.invalid_record_policy = decl::RecordPolicy::NullValue;
  // The text `y` is no integer, but `n` is nullable, so the row survives with a null and a note
  // that starts with the column name.
  NodeRow nulled = prepare_node(plan, entry({Cell::of_text("1"), Cell::of_text("y"), Cell::of_text("a")}));
  EXPECT_FALSE(nulled.failure);
  ASSERT_EQ(nulled.notes.size(), 1u);
  EXPECT_THAT(nulled.notes[0], StartsWith("n: "));
  EXPECT_TRUE(std::holds_alternative<Null>(nulled.values[0]));
  // The missing cell belongs to `s`, which can't be null, so even the null-value policy has to
  // fail the row.
  NodeRow strict = prepare_node(plan, entry({Cell::of_text("1"), Cell::of_text("2"), Cell::missing()}));
  ASSERT_TRUE(strict.failure);
  EXPECT_THAT(*strict.failure, StartsWith("field `s`: "));

  // From here on the plan declares integer edge IDs, so edge records have the ID as their third
  // cell. The `e` in that place is a bad ID, which fails the row only when IDs are asked for.
  plan.edge_id_type = decl::IdType::I64;
  auto edge = entry({Cell::of_text("1"), Cell::of_text("2"), Cell::of_text("e"), Cell::of_text("0.5")});
  EdgeRow with_ids = prepare_edge(plan, true, edge);
  ASSERT_TRUE(with_ids.failure);
  EXPECT_THAT(*with_ids.failure, StartsWith("edge id: "));
  EdgeRow without_ids = prepare_edge(plan, false, edge);
  ASSERT_FALSE(without_ids.failure) << *without_ids.failure;
  EXPECT_FALSE(without_ids.id) << "the ID cell is skipped, the property follows it";
  EXPECT_EQ(without_ids.values, (std::vector<PropValue>{0.5}));
  EXPECT_THAT(*prepare_edge(plan, false, entry({Cell::of_text("q"), Cell::of_text("2")})).failure,
              StartsWith("source: "));
  EXPECT_THAT(*prepare_edge(plan, false, entry({Cell::of_text("1"), Cell::of_text("q")})).failure,
              StartsWith("target: "));
}

// Node record 1 is both broken and in the drop set, and is reported as a duplicate, not as
// invalid. Node record 2 is not listed, so its bad integer falls to the record policy. Edge 0 is
// in the drop set and counts as missing an endpoint. That leaves node `a` at position 0 and one
// edge from it to itself.
TEST(RecordSink, DropSetsComeBeforeEveryOtherPolicy) {
  TempDir dir;
  auto plan = std::make_shared<RecordsPlan>();
  plan->nodes.columns = {field("n", PropType::Kind::I64)};
  plan->invalid_record_policy = decl::RecordPolicy::Drop;
  auto b = store::builder::create(dir.path() / "out", "t", true, {plan->nodes.columns, std::nullopt, store::schema::IdType::Utf8}, {}, true);
  ASSERT_TRUE(b) << b.error().text();
  RecordImport s(std::move(*b));
  s.plan = plan;
  s.node_drops = std::make_shared<OrdinalSet>(OrdinalSet{1});
  s.edge_drops = std::make_shared<OrdinalSet>(OrdinalSet{0});
  // With all nodes known, endpoints are resolved as the edges arrive; without this they would be
  // put off, as in the next test.
  s.nodes_complete = true;
  RecordSink sink(s);

  table::RecordEntry broken;
  broken.error = "bad";
  broken.ordinal = 1;
  broken.location = 3;
  std::vector<table::RecordEntry> nodes = {entry({Cell::of_text("a"), Cell::of_text("1")}, 0, 2), broken,
                                           entry({Cell::of_text("b"), Cell::of_text("x")}, 2, 4)};
  ASSERT_TRUE(sink.push_nodes(nodes));
  std::vector<table::RecordEntry> edges = {entry({Cell::of_text("a"), Cell::of_text("zz")}, 0, 2),
                                           entry({Cell::of_text("a"), Cell::of_text("a")}, 1, 3)};
  ASSERT_TRUE(sink.push_edges(edges));
  // The reader of node-link documents says `links`, but the count is kept under `edges`.
  // Undeclared fields appear in the counts and not in the samples, so the list below has just
  // three entries.
  sink.note_undeclared_field("nodes", "extra", 2);
  sink.note_undeclared_field("links", "extra", 1);

  std::vector<std::string> kinds;
  for (const auto& d : s.diagnostics.samples()) kinds.push_back(d.entity + "." + d.kind + "@" + std::to_string(d.location));
  EXPECT_THAT(kinds, ElementsAre("nodes.duplicate_dropped@3", "nodes.invalid_dropped@4",
                                 "edges.missing_endpoint_dropped@2"));
  EXPECT_EQ(s.diagnostics.counts().at("nodes.undeclared_field_ignored:extra"), 2u);
  EXPECT_EQ(s.diagnostics.counts().at("edges.undeclared_field_ignored:extra"), 1u);
  EXPECT_EQ(s.builder.node_count(), 1u);
  EXPECT_THAT(s.sources, ElementsAre(0u));
  EXPECT_THAT(s.targets, ElementsAre(0u));
}

// Here `nodes_complete` is left unset, so no endpoint can be looked up yet. The edges already
// enter the builder, with `kUnresolved` in place of their positions, and the sorter holds one
// entry per end: 2 edges * 2 ends = 4. No node is made at this point.
TEST(RecordSink, DeferredEdgesWaitInTheEndpointSorter) {
  TempDir dir;
  auto plan = std::make_shared<RecordsPlan>();
  auto b = store::builder::create(dir.path() / "out", "t", true, {}, {}, true);
  ASSERT_TRUE(b) << b.error().text();
  RecordImport s(std::move(*b));
  s.plan = plan;
  // The endpoint sorter is made when the first edge has to wait, and it needs a scratch folder by
  // then.
  s.scratch = dir.path();
  RecordSink sink(s);
  std::vector<table::RecordEntry> edges = {entry({Cell::of_text("a"), Cell::of_text("b")}, 0, 1),
                                           entry({Cell::of_text("b"), Cell::of_text("b")}, 1, 2)};
  ASSERT_TRUE(sink.push_edges(edges));
  EXPECT_THAT(s.sources, ElementsAre(kUnresolved, kUnresolved));
  ASSERT_TRUE(s.endpoint_sorter);
  EXPECT_EQ(s.endpoint_sorter->pending(), 4u);
  EXPECT_EQ(s.builder.edge_count(), 2u);
  EXPECT_EQ(s.builder.node_count(), 0u);
}

// What a sink made of a nodes and an edges table, or the error it stopped with.
struct SinkOutcome {
  std::string error;
  // The node positions of the edges that were kept, one in each list per edge, so both lists stay
  // the same length.
  std::vector<std::uint32_t> sources, targets;
  std::string diagnostics;
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t nodes = 0, edges = 0;
  bool operator==(const SinkOutcome&) const = default;
};

SinkOutcome run_sink(const std::shared_ptr<RecordsPlan>& plan, const std::filesystem::path& dir, bool staged) {
  // Each run has its own output folder, so the two runs of a case can't meet on disk.
  TempDir out;
  // The ID type declared to the store must agree with `node_id_type` in the plan, which the caller
  // sets to I64 as well.
  store::builder::EntityDecl nodes{plan->nodes.columns, std::nullopt, store::schema::IdType::I64};
  store::builder::EntityDecl edges{plan->edges.columns, std::nullopt, store::schema::IdType::Utf8};
  auto b = store::builder::create(out.path() / "out", "t", true, nodes, edges, true);
  EXPECT_TRUE(b) << b.error().text();
  RecordImport s(std::move(*b));
  s.plan = plan;
  s.scratch = out.path();
  // The tables bring about 70,000 nodes, so this capacity is a starting size and no limit.
  s.index = resolve::NodeIndex::with_capacity(16);
  RecordSink sink(s);
  auto read = [&](const char* file, std::vector<std::string> fields, table::Entity entity) {
    table::TableRead t;
    t.path = dir / file;
    t.fields = std::move(fields);
    t.entity = entity;
    // The staged reader gets the sink itself, while the cast leaves the plain reader nothing but
    // the `RecordReceiver` interface. This is the one difference between the two runs.
    return staged ? table::read_delimited_staged(t, ',', sink)
                  : table::read_delimited(t, ',', static_cast<table::RecordReceiver&>(sink));
  };
  SinkOutcome o;
  auto r = read("n.csv", {"id", "age"}, table::Entity::Nodes);
  // This has to come after the nodes table and before the edges table, or every endpoint would be
  // deferred. After a failure in the nodes table the edges are not read at all.
  s.nodes_complete = true;
  if (r) r = read("e.csv", {"s", "t", "w"}, table::Entity::Edges);
  // The state is gathered even after an error, so that the runs can also be compared at the point
  // where they stopped.
  if (!r) o.error = r.error().text();
  o.sources = s.sources;
  o.targets = s.targets;
  o.diagnostics = s.diagnostics.take_text();
  o.counts = s.diagnostics.counts();
  o.nodes = s.builder.node_count();
  o.edges = s.builder.edge_count();
  return o;
}

TEST(RecordSink, StagedTablesGiveWhatRecordByRecordDeliveryGives) {
  // Several batches of each table, with faults spread over them, so that rows are
  // converted and endpoints looked up ahead of earlier batches being applied.
  TempDir dir;
  std::string nodes = "id,age\n", edges = "s,t,w\n";
  std::map<std::int64_t, std::uint32_t> node_of;  // first record of each ID, counted as kept
  for (int i = 0; i < 70'000; ++i) {
    // Rows 4,321 and 54,321 repeat ID 7, so the IDs 4,321 and 54,321 do not exist and edges to or
    // from them miss an endpoint.
    const int id = i % 50'000 == 4'321 ? 7 : i;
    // The size is taken before the insertion, so a new ID gets the next free position; a repeated
    // one changes nothing. Thus ID 4,322 stands at position 4,321.
    node_of.emplace(id, static_cast<std::uint32_t>(node_of.size()));
    nodes += std::to_string(id) + "," + (i % 9'999 == 5 ? "x" : std::to_string(i % 90)) + "\n";
  }
  std::vector<std::uint32_t> kept_sources, kept_targets;  // under drop-edge
  for (int i = 0; i < 100'000; ++i) {
    // The products go past 32 bits (99,999 * 104,729 is over 10 billion), hence the 64-bit factor.
    // The multipliers scatter the endpoints over the whole node table, so lookups don't follow the
    // order of the rows.
    std::int64_t src = (std::int64_t{i} * 7919) % 70'000, dst = (std::int64_t{i} * 104'729) % 70'000;
    if (i % 12'345 == 77) dst = 90'000 + i;  // not a node
    // A bad weight leaves its edge in the kept lists below: those describe the null-value case,
    // where the weight becomes null and the edge stays.
    edges += std::to_string(src) + "," + std::to_string(dst) + "," + (i % 23'456 == 1 ? "w" : "0.5") + "\n";
    if (node_of.contains(src) && node_of.contains(dst)) {
      kept_sources.push_back(node_of[src]);
      kept_targets.push_back(node_of[dst]);
    }
  }
  dir.write("n.csv", nodes);
  dir.write("e.csv", edges);

  struct Case {
    const char* name;
    decl::RecordPolicy invalid;
    decl::EndpointPolicy missing;
    decl::DuplicatePolicy duplicate;
    bool expect_error;
  };
  const std::vector<Case> cases = {
      {"repairs", decl::RecordPolicy::NullValue, decl::EndpointPolicy::DropEdge, decl::DuplicatePolicy::KeepFirst,
       false},
      {"placeholders", decl::RecordPolicy::Drop, decl::EndpointPolicy::Placeholder, decl::DuplicatePolicy::KeepFirst,
       false},
      {"missing endpoint rejected", decl::RecordPolicy::Drop, decl::EndpointPolicy::Reject,
       decl::DuplicatePolicy::KeepFirst, true},
      {"invalid rejected", decl::RecordPolicy::Reject, decl::EndpointPolicy::DropEdge,
       decl::DuplicatePolicy::KeepFirst, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = std::make_shared<RecordsPlan>();
    plan->node_id_type = decl::IdType::I64;
    plan->nodes.columns = {field("age", PropType::Kind::I64)};
    plan->edges.columns = {field("w", PropType::Kind::F64)};
    plan->invalid_record_policy = c.invalid;
    plan->missing_endpoint_policy = c.missing;
    plan->duplicate_id_policy = c.duplicate;
    // The record-by-record run is the reference, and the staged run has to match it in every
    // field.
    const SinkOutcome plain = run_sink(plan, dir.path(), false);
    const SinkOutcome staged = run_sink(plan, dir.path(), true);
    EXPECT_EQ(plain.error.empty(), !c.expect_error) << plain.error;
    // Equal texts mean that both paths stop at the same fault, even if a later batch with faults
    // of its own has already been converted.
    EXPECT_EQ(staged.error, plain.error);
    EXPECT_EQ(staged.diagnostics, plain.diagnostics);
    EXPECT_EQ(staged.counts, plain.counts);
    // In the failing cases these counts also show that no row prepared ahead of the failure was
    // applied.
    EXPECT_EQ(staged.nodes, plain.nodes);
    EXPECT_EQ(staged.edges, plain.edges);
    EXPECT_TRUE(staged.sources == plain.sources && staged.targets == plain.targets);
    if (!c.expect_error) {
      EXPECT_GT(plain.counts.size(), 1u) << "the faults reached the diagnostics";
    }
    // The predicted lists hold for the first case alone. Placeholders would add nodes, and
    // dropping invalid records would remove nodes with a bad age and so change the positions.
    if (c.missing == decl::EndpointPolicy::DropEdge && !c.expect_error) {
      EXPECT_TRUE(staged.sources == kept_sources && staged.targets == kept_targets);
    }
  }
}

}  // namespace
}  // namespace zorva::import::pipeline
