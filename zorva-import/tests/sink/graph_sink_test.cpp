/*
 * Writes small graphs through GraphSink into temporary directories, then reads the finished bundle
 * back or compares its bytes. Edges go in by ID, by node row or as bulk rows, and finish() takes
 * the sink as an rvalue and yields the bundle. Two helpers push one set of rows along two routes,
 * key by key and in pieces, and the first route is the reference for the second. Both rely on the
 * same numbering: nodes are numbered as they first appear, source before target within a row.
 */
#include "sink/graph_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "bundle_bytes.h"
#include "values/convert.h"
#include "test_files.h"
#include "zorva/store/dataset.h"

namespace zorva::import::graphsink {
namespace {

using testing::TempDir;

// Gives the key bytes under which the sink stores an ID. Text is its own key; an integer is parsed
// and written as 8 bytes by append_i64_key. An integer ID must not be empty or non-numeric,
// because std::stoll throws on it.
std::string key_of(std::string_view id, decl::IdType t) {
  if (t == decl::IdType::Utf8) return std::string(id);
  std::string k;
  convert::append_i64_key(k, std::stoll(std::string(id)));
  return k;
}

SinkSetup graph_file_setup(decl::IdType ids = decl::IdType::Utf8) {
  SinkSetup s;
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

// Turns a bundle into plain strings for comparison. If it can't be opened, the failure is recorded
// and an empty Graph comes back, so the caller still runs on.
Graph open_graph(const std::filesystem::path& p) {
  Graph g;
  auto ds = store::dataset::open(p);
  EXPECT_TRUE(ds.has_value()) << (ds ? "" : ds.error().text());
  if (!ds) return g;
  std::vector<std::uint64_t> rows;
  for (std::uint32_t i = 0; i < ds->node_count(); ++i) {
    g.nodes.push_back(store::ids::node_id_text(*ds, i));
    rows.push_back(i);
  }
  // src and dst hold node rows, so the nodes must be read first: with a and b in rows 0 and 1, the
  // pair (0, 1) becomes "a>b".
  for (std::size_t e = 0; e < ds->edge_count(); ++e)
    g.edges.push_back(g.nodes[ds->src.values()[e]] + ">" + g.nodes[ds->dst.values()[e]]);
  if (!ds->node_props.fields.empty()) {
    auto v = store::props::read_values(ds->node_props, 0, rows);
    if (v)
      for (auto& [r, t] : *v) g.labels.push_back(t.value_or("-"));
  }
  return g;
}

// Nodes declared by the input take the first rows, and an ID still undeclared at finish() goes
// after them. ghost is therefore row 3, behind c, although its edges came before c was declared.
// Its three edges share one placeholder.
TEST(GraphSink, PendingEndpointsMeetLaterNodesOrBecomePlaceholders) {
  TempDir dir;
  auto sink = GraphSink::create(dir.path() / "g.zorva", graph_file_setup());
  ASSERT_TRUE(sink.has_value()) << sink.error().text();
  const PropValue w[] = {1.5};
  // An edge before its nodes, then three edges to an ID no node declares.
  ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, w));
  const PropValue la[] = {std::string("A")};
  ASSERT_TRUE(convert::node_id_cell(*sink, "a", la, geometry::Position{1, 2}));
  ASSERT_TRUE(convert::node_id_cell(*sink, "b", la, std::nullopt));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sink->push_edge_by_id("ghost", "a", std::nullopt, w));
  ASSERT_TRUE(convert::node_id_cell(*sink, "c", la, std::nullopt));
  auto done = std::move(*sink).finish({});
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(done->placeholders, 1u);
  ASSERT_TRUE(done->positions.has_value());
  // The positions cover the placeholder too, so there are 4. A node without a position holds NaN,
  // which equals nothing, hence the isnan checks.
  ASSERT_EQ(done->positions->size(), 4u);
  EXPECT_EQ((*done->positions)[0][0], 1.0f);
  EXPECT_TRUE(std::isnan((*done->positions)[1][0]) && std::isnan((*done->positions)[1][1]));
  EXPECT_TRUE(std::isnan((*done->positions)[3][0]));
  auto g = open_graph(done->bundle);
  EXPECT_EQ(g.nodes, (std::vector<std::string>{"a", "b", "c", "ghost"}));
  EXPECT_EQ(g.edges, (std::vector<std::string>{"a>b", "ghost>a", "ghost>a", "ghost>a"}));
  EXPECT_EQ(g.labels, (std::vector<std::string>{"A", "A", "A", "-"}));
}

TEST(GraphSink, PlaceholderModeCreatesNodesAtOnce) {
  TempDir dir;
  auto setup = graph_file_setup();
  setup.placeholders_at_once = true;
  auto sink = GraphSink::create(dir.path() / "g.zorva", setup);
  ASSERT_TRUE(sink.has_value());
  const PropValue w[] = {Null{}};
  ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, w));
  EXPECT_EQ(sink->node_count(), 2u);
  ASSERT_TRUE(sink->push_edge_by_id("b", "c", std::nullopt, w));
  auto done = std::move(*sink).finish({});
  ASSERT_TRUE(done.has_value());
  // Nodes made at once don't count as placeholders here: the count stays 0 although no node was
  // declared.
  EXPECT_EQ(done->placeholders, 0u);
  auto g = open_graph(done->bundle);
  EXPECT_EQ(g.nodes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(g.edges, (std::vector<std::string>{"a>b", "b>c"}));
}

// The message must show a readable ID. For -42 the sink is given 8 key bytes, so they have to be
// turned back into text.
TEST(GraphSink, NodeDeclaredTwiceNamesTheId) {
  for (auto [ids, id] : {std::pair{decl::IdType::Utf8, "n1"}, std::pair{decl::IdType::I64, "-42"}}) {
    TempDir dir;
    auto sink = GraphSink::create(dir.path() / "g.zorva", graph_file_setup(ids));
    ASSERT_TRUE(sink.has_value());
    const PropValue la[] = {Null{}};
    ASSERT_TRUE(convert::node_id_cell(*sink, key_of(id, ids), la));
    auto again = convert::node_id_cell(*sink, key_of(id, ids), la);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().text(), std::string("validation error: node ID `") + id + "` is declared twice");
  }
}

TEST(GraphSink, TextCellsAreConvertedToTheColumnType) {
  TempDir dir;
  auto setup = graph_file_setup();
  setup.edge_props = {{"n", PropType::of(PropType::Kind::U64), true, "n"}};
  auto sink = GraphSink::create(dir.path() / "g.zorva", setup);
  ASSERT_TRUE(sink.has_value());
  // The largest 64-bit unsigned value, 2^64 - 1, with blanks around it that the conversion must
  // ignore. A conversion that wrapped would turn the -1 below into this same value instead of
  // refusing it.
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
    // The inner scope destroys the sink before the directory is checked. finish() isn't called, so
    // neither a bundle nor a temporary file may remain.
    auto sink = GraphSink::create(dir.path() / "g.zorva", graph_file_setup());
    ASSERT_TRUE(sink.has_value());
    const PropValue w[] = {2.0};
    ASSERT_TRUE(sink->push_edge_by_id("a", "b", std::nullopt, w));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Edge-list rows: source, target ("" for a row that only declares its source), cells.
struct Row {
  std::string source, target;
  std::vector<PropValue> cells;
};

// Creates nodes at once, which push_rows requires. A weighted setup puts w in column 0 and gives
// it the weight role, so further columns and their cells must come after it.
SinkSetup edge_list_setup(decl::IdType ids, bool weighted) {
  SinkSetup s;
  s.name = "g";
  s.id_type = ids;
  s.placeholders_at_once = true;
  if (weighted) {
    s.edge_props = {{"w", PropType::of(PropType::Kind::F64), true, "w"}};
    s.roles.weight = store::roles::WeightDecl{"w", store::semantics::WeightKind::Distance};
  }
  return s;
}

// The rows pushed key by key, as the edge-list reader used to.
std::filesystem::path push_one_by_one(const std::filesystem::path& dest, const SinkSetup& setup,
                                      const std::vector<Row>& rows) {
  auto sink = GraphSink::create(dest, setup);
  EXPECT_TRUE(sink.has_value());
  auto node = [&](const std::string& id) {
    // insert() hands out the next number and push_node adds the next row. A new key must be
    // followed by its push_node straight away, or n would no longer be the node's row.
    auto [existing, n] = sink->index().insert(key_of(id, setup.id_type));
    if (!existing) {
      EXPECT_TRUE(sink->push_node(key_of(id, setup.id_type), std::nullopt));
    }
    return n;
  };
  for (const auto& r : rows) {
    auto s = node(r.source);
    if (r.target.empty()) continue;
    auto t = node(r.target);
    auto pushed = sink->push_edge(s, t, r.cells);
    EXPECT_TRUE(pushed.has_value()) << (pushed ? "" : pushed.error().text());
  }
  auto done = std::move(*sink).finish({});
  EXPECT_TRUE(done.has_value()) << done.error().text();
  return done->bundle;
}

// The same rows in bulk, cut into pieces of `piece_rows`, `pieces_per_call` at a time.
DatasetResult<std::filesystem::path> push_in_bulk(const std::filesystem::path& dest, const SinkSetup& setup,
                                                  const std::vector<Row>& rows, std::size_t piece_rows,
                                                  std::size_t pieces_per_call) {
  auto sink = GraphSink::create(dest, setup);
  if (!sink) return fail(std::move(sink.error()));
  const std::size_t columns = setup.edge_props.size();
  struct Piece {
    std::string keys;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint64_t> hashes;
    std::vector<PropValue> cells;
  };
  std::vector<Piece> pieces;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // piece_rows must be above 0, as it is a divisor. With 97, rows 0, 97 and 194 each open a
    // piece.
    if (r % piece_rows == 0) pieces.emplace_back();
    Piece& p = pieces.back();
    // Each row adds two keys, source then target, so a piece has twice as many ends and hashes as
    // rows. A missing target adds no bytes: integer IDs "1" and "" give the ends 8 and 8.
    for (const std::string* id : {&rows[r].source, &rows[r].target}) {
      const std::string key = id->empty() ? "" : key_of(*id, setup.id_type);
      p.keys += key;
      p.ends.push_back(static_cast<std::uint32_t>(p.keys.size()));
      p.hashes.push_back(key.empty() ? 0 : resolve::NodeIndex::hash(key));
    }
    std::vector<PropValue> cells = rows[r].cells;
    // Cells lie row after row in one flat vector. Without the padding, a short row would shift the
    // cells of the rows after it into the wrong columns.
    cells.resize(columns, Null{});
    p.cells.insert(p.cells.end(), cells.begin(), cells.end());
  }
  // pieces_per_call must be above 0, or the loop wouldn't advance. The last call takes what is
  // left: 207 pieces at 5 a time end with a call of 2.
  for (std::size_t i = 0; i < pieces.size(); i += pieces_per_call) {
    std::vector<KeyedRows> call;
    for (std::size_t j = i; j < std::min(pieces.size(), i + pieces_per_call); ++j)
      call.push_back({pieces[j].keys, pieces[j].ends, pieces[j].hashes, pieces[j].cells});
    if (auto r = sink->push_rows(call, columns); !r) return fail(std::move(r.error()));
  }
  auto done = std::move(*sink).finish({});
  if (!done) return fail(std::move(done.error()));
  return done->bundle;
}

// Columns beside the weight: texts kept as they are, values as read, and texts the sink
// converts.
std::vector<SinkField> columns_of_every_kind() {
  using K = PropType::Kind;
  // cells_of_every_kind must keep to this order, and the refusal test reaches into it by number: 3
  // is when, 4 is n.
  return {{"label", PropType::of(K::Utf8), true, "label"},
          {"kind", PropType::of(K::Categorical), true, "kind"},
          {"seen", PropType::of(K::Bool), true, "seen"},
          {"when", PropType::timestamp("s"), true, "when"},
          {"n", PropType::of(K::U64), true, "n"}};
}

std::vector<PropValue> cells_of_every_kind(std::uint64_t x, int i) {
  auto maybe = [&](int bit, PropValue v) { return (x >> bit) % 9 == 0 ? PropValue{Null{}} : v; };
  return {maybe(3, std::string("https://example.org/item/") + std::to_string(i)),
          maybe(5, "kind" + std::to_string((x >> 7) % 4)),
          maybe(9, (x >> 11) % 2 == 0),
          maybe(13, static_cast<std::int64_t>(1'704'067'200 + (x >> 15) % 100'000)),
          maybe(17, std::to_string((x >> 19) % 1000))};
}

TEST(GraphSink, RowsInBulkMakeTheSameBundleAsKeyByKey) {
  struct Case {
    const char* name;
    decl::IdType ids;
    bool weighted;
    bool every_kind;
  } cases[] = {{"integer IDs", decl::IdType::I64, false, false},
               {"text IDs and weights", decl::IdType::Utf8, true, false},
               {"columns of every kind", decl::IdType::I64, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = edge_list_setup(c.ids, c.weighted);
    if (c.every_kind) {
      auto more = columns_of_every_kind();
      setup.edge_props.insert(setup.edge_props.end(), more.begin(), more.end());
    }
    std::vector<Row> rows;
    std::uint64_t x = 99;
    for (int i = 0; i < 20'000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      // Sources run from -1000 to 1999 and targets from 0 to 2999, which gives negative IDs, many
      // repeats and IDs seen on both sides. About one row in fifty has no target.
      const std::string s = std::to_string(static_cast<std::int64_t>((x >> 33) % 3000) - 1000);
      const std::string t = (x >> 20) % 50 == 0 ? "" : std::to_string((x >> 13) % 3000);
      std::vector<PropValue> cells;
      if (c.weighted) cells.push_back((x >> 40) % 7 == 0 ? PropValue{Null{}} : PropValue{double((x >> 40) % 100)});
      if (c.every_kind) {
        auto more = cells_of_every_kind(x, i);
        cells.insert(cells.end(), more.begin(), more.end());
      }
      rows.push_back({s, t, cells});
    }
    TempDir dir;
    auto want = testing::bundle_bytes(push_one_by_one(dir.path() / "one.zorva", setup, rows));
    // Cuts the 20,000 rows in three ways: one row to a call; 207 pieces of up to 97 rows, 5 to a
    // call; and 5 pieces of up to 4,096 rows in a single call. Where the cuts fall must not show
    // in the bundle.
    for (auto [piece_rows, per_call] : {std::pair<std::size_t, std::size_t>{1, 1}, {97, 5}, {4096, 64}}) {
      auto dest = dir.path() / ("bulk" + std::to_string(piece_rows) + ".zorva");
      auto bulk = push_in_bulk(dest, setup, rows, piece_rows, per_call);
      ASSERT_TRUE(bulk.has_value()) << bulk.error().text();
      auto got = testing::bundle_bytes(*bulk);
      ASSERT_EQ(got.size(), want.size());
      for (const auto& [name, bytes] : want) EXPECT_TRUE(got.at(name) == bytes) << name << " with pieces of " << piece_rows;
    }
  }
}

// A cell that does not convert stops the rows in bulk with the refusal the rows one by
// one give, wherever it falls among the pieces of a call.
TEST(GraphSink, RowsInBulkRefuseTheFirstCellThatDoesNotConvert) {
  auto setup = edge_list_setup(decl::IdType::I64, false);
  setup.edge_props = columns_of_every_kind();
  // Pieces hold 64 rows and calls 8 pieces. Rows 150 and 250 fall in neighbouring pieces of one
  // call, so the earlier row must win whichever piece is converted first. Row 1999 is the last,
  // with no later failure.
  for (int bad : {0, 150, 1999}) {
    SCOPED_TRACE(bad);
    std::vector<Row> rows;
    std::uint64_t x = 5;
    for (int i = 0; i < 2000; ++i) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      auto cells = cells_of_every_kind(x, i);
      // The earlier failure is in column 4 and the later one in column 3, so row order has to
      // count before column order.
      if (i == bad) cells[4] = std::string("-1");
      if (i == bad + 100) cells[3] = std::string("soon");  // a later failure is not the one named
      rows.push_back({std::to_string(i % 300), std::to_string((i * 7) % 300), cells});
    }
    TempDir dir;
    auto r = push_in_bulk(dir.path() / "g.zorva", setup, rows, 64, 8);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "validation error: column `n`: `-1` is not an unsigned integer");
  }
}

TEST(GraphSink, RowsInBulkNeedAnEdgeListSinkOfTheirOwn) {
  TempDir dir;
  const std::vector<Row> rows = {{"1", "2", {}}};
  // Graph files leave endpoints pending: no bulk rows there.
  auto setup = edge_list_setup(decl::IdType::I64, false);
  setup.placeholders_at_once = false;
  auto r = push_in_bulk(dir.path() / "a.zorva", setup, rows, 1, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("rows pushed in bulk"), std::string::npos);
  // Nor after keys went into index() one by one.
  auto sink = GraphSink::create(dir.path() / "b.zorva", edge_list_setup(decl::IdType::I64, false));
  ASSERT_TRUE(sink.has_value());
  sink->index().insert(key_of("5", decl::IdType::I64));
  ASSERT_TRUE(sink->push_node(key_of("5", decl::IdType::I64), std::nullopt));
  // One row: a source key that ends at byte 8 and a target with the same end, hence no target.
  const std::uint32_t ends[] = {8, 8};
  const std::uint64_t hashes[] = {0, 0};
  const auto key = key_of("5", decl::IdType::I64);
  const KeyedRows piece[] = {{key, ends, hashes, {}}};
  EXPECT_FALSE(sink->push_rows(piece, 0).has_value());
}

}  // namespace
}  // namespace zorva::import::graphsink
