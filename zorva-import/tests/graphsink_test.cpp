/*
 * Tests the sink that turns pushed nodes and edges into a dataset bundle on disk. Edges name their
 * ends by ID and may come before their nodes; `finish` settles what is still open and gives up the
 * sink, after which the bundle is opened again to compare its contents. Other tests cover refused
 * rows and a sink that is destroyed without `finish`.
 */
#include "zorva/import/graphsink.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_files.h"
#include "zorva/import/convert.h"
#include "zorva/store/dataset.h"

namespace zorva::import::graphsink {
namespace {

using testing::TempDir;

// Text IDs are their own key, while integer IDs are encoded by `append_i64_key`. An `I64` ID has
// to be a number, because `stoll` throws otherwise.
std::string key_of(std::string_view id, spec::IdTypeName t) {
  if (t == spec::IdTypeName::Utf8) return std::string(id);
  std::string k;
  convert::append_i64_key(k, std::stoll(std::string(id)));
  return k;
}

// There is one node property and one edge property, so every row in these tests passes exactly one
// cell.
SinkSpec graph_file_spec(spec::IdTypeName ids = spec::IdTypeName::Utf8) {
  SinkSpec s;
  s.name = "g";
  s.node_props = {{"label", PropType::of(PropType::Kind::Utf8), true, "label"}};
  s.edge_props = {{"w", PropType::of(PropType::Kind::F64), true, "w"}};
  s.id_type = ids;
  s.keep_positions = true;
  return s;
}

struct Graph {
  std::vector<std::string> nodes;
  std::vector<std::string> edges;
  std::vector<std::string> labels;
};

// Edges are stored as pairs of node rows, so the node names are read first and then used to spell
// each edge as "source>target". A missing label is shown as "-".
Graph open_graph(const std::filesystem::path& p) {
  Graph g;
  auto ds = store::dataset::open(p);
  EXPECT_TRUE(ds.has_value()) << (ds ? "" : ds.error().text());
  // `EXPECT_TRUE` does not stop the function, so it returns here before a dataset that failed to
  // open is used.
  if (!ds) return g;
  std::vector<std::uint64_t> rows;
  for (std::uint32_t i = 0; i < ds->node_count(); ++i) {
    g.nodes.push_back(store::ids::node_id_text(*ds, i));
    rows.push_back(i);
  }
  for (std::size_t e = 0; e < ds->edge_count(); ++e)
    g.edges.push_back(g.nodes[ds->src.values()[e]] + ">" + g.nodes[ds->dst.values()[e]]);
  if (!ds->node_props.fields.empty()) {
    auto v = store::props::read_values(ds->node_props, 0, rows);
    if (v)
      for (auto& [r, t] : *v) g.labels.push_back(t.value_or("-"));
  }
  return g;
}

TEST(GraphSink, PendingEndpointsMeetLaterNodesOrBecomePlaceholders) {
  TempDir dir;
  auto sink = GraphSink::create(dir.path() / "g.zorva", graph_file_spec());
  ASSERT_TRUE(sink.has_value()) << sink.error().text();
  const PropValue w[] = {1.5};
  // An edge before its nodes, then three edges to an ID no node declares.
  ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, w));
  const PropValue la[] = {std::string("A")};
  ASSERT_TRUE(convert::node_id_cell(*sink, "a", la, Position{1, 2}));
  ASSERT_TRUE(convert::node_id_cell(*sink, "b", la, std::nullopt));
  // All three edges share one undeclared ID and must share one placeholder, so the count below is
  // 1, not 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->push_edge_by_id("ghost", "a", std::nullopt, w));
  ASSERT_TRUE(convert::node_id_cell(*sink, "c", la, std::nullopt));
  // The placeholder is added after the declared nodes, as row 3, with no label. The edges keep the
  // order in which they were pushed, including the first one, whose ends were unknown at the time.
  auto done = std::move(*sink).finish({});
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(done->placeholders, 1u);
  ASSERT_TRUE(done->positions.has_value());
  ASSERT_EQ(done->positions->size(), 4u);
  EXPECT_EQ((*done->positions)[0].x, 1.0f);
  // Positions have one entry per node, and NaN marks a node without one, so the rows stay aligned.
  EXPECT_TRUE(std::isnan((*done->positions)[1].x) && std::isnan((*done->positions)[1].y));
  EXPECT_TRUE(std::isnan((*done->positions)[3].x));
  auto g = open_graph(done->bundle);
  EXPECT_EQ(g.nodes, (std::vector<std::string>{"a", "b", "c", "ghost"}));
  EXPECT_EQ(g.edges, (std::vector<std::string>{"a>b", "ghost>a", "ghost>a", "ghost>a"}));
  EXPECT_EQ(g.labels, (std::vector<std::string>{"A", "A", "A", "-"}));
}

TEST(GraphSink, PlaceholderModeCreatesNodesAtOnce) {
  TempDir dir;
  auto spec = graph_file_spec();
  spec.placeholders_at_once = true;
  auto sink = GraphSink::create(dir.path() / "g.zorva", spec);
  ASSERT_TRUE(sink.has_value());
  const PropValue w[] = {Null{}};
  ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, w));
  // Both ends exist as soon as the edge is pushed. Nodes made this way are not counted as
  // placeholders at the end.
  EXPECT_EQ(sink->node_count(), 2u);
  ASSERT_TRUE(sink->push_edge_by_id("b", "c", std::nullopt, w));
  auto done = std::move(*sink).finish({});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->placeholders, 0u);
  auto g = open_graph(done->bundle);
  EXPECT_EQ(g.nodes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(g.edges, (std::vector<std::string>{"a>b", "b>c"}));
}

TEST(GraphSink, NodeDeclaredTwiceNamesTheId) {
  for (auto [ids, id] : {std::pair{spec::IdTypeName::Utf8, "n1"}, std::pair{spec::IdTypeName::I64, "-42"}}) {
    TempDir dir;
    auto sink = GraphSink::create(dir.path() / "g.zorva", graph_file_spec(ids));
    ASSERT_TRUE(sink.has_value());
    const PropValue la[] = {Null{}};
    ASSERT_TRUE(convert::node_id_cell(*sink, key_of(id, ids), la));
    auto again = convert::node_id_cell(*sink, key_of(id, ids), la);
    ASSERT_FALSE(again.has_value());
    // The message shows the ID as written. For the integer case that means turning the encoded key
    // back into `-42`.
    EXPECT_EQ(again.error().text(), std::string("validation error: node ID `") + id + "` is declared twice");
  }
}

TEST(GraphSink, TextCellsAreConvertedToTheColumnType) {
  TempDir dir;
  auto spec = graph_file_spec();
  spec.edge_props = {{"n", PropType::of(PropType::Kind::U64), true, "n"}};
  auto sink = GraphSink::create(dir.path() / "g.zorva", spec);
  ASSERT_TRUE(sink.has_value());
  // This is the largest 64-bit unsigned value, with spaces around it. It checks that the text is
  // trimmed and that the full range is accepted.
  const PropValue ok[] = {std::string(" 18446744073709551615 ")};
  ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, ok));
  const PropValue bad[] = {std::string("-1")};
  auto r = sink->push_edge_by_id("a", "b", std::nullopt, bad);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "validation error: column `n`: `-1` is not an unsigned integer");
}

TEST(GraphSink, DroppedSinkLeavesNothing) {
  TempDir dir;
  {
    auto sink = GraphSink::create(dir.path() / "g.zorva", graph_file_spec());
    ASSERT_TRUE(sink.has_value());
    const PropValue w[] = {2.0};
    ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, w));
  }
  // Checked after the block, because it is the sink's destructor that removes the unfinished
  // output.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace zorva::import::graphsink
