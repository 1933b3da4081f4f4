/*
 * Scans small graph files and checks the summary that comes back: node and edge counts, positions,
 * edge IDs, direction and the column types resolved from the attributes. The same fixtures are
 * also read twice through the reader chosen for their kind, to show that the calls do not change
 * between reads. The remaining tests cover what surrounds a scan: which kinds have a reader, how a
 * reader's error gains the path and format name, and how marks on edges confirm or overrule a
 * declared direction.
 */
#include "graphfile/graphfile.h"

#include <gtest/gtest.h>

#include "graphfile/scan.h"
#include "graphfile_recorder.h"

namespace zorva::import::graphfile {
namespace {

using sources::InputKind;
using K = PropType::Kind;

std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(ZORVA_TEST_DATA) / "graphfiles" / name;
}

// Resolves the set in place with no attribute excluded, then flattens the columns to `name:type`
// so that a mismatch prints readably. The notes are dropped, and `word` is only passed on to
// resolve.
std::vector<std::string> resolved(AttrSet& s, const char* word) {
  std::vector<std::string> notes;
  s.resolve({}, notes, word);
  std::vector<std::string> out;
  for (const Column& c : s.columns()) out.push_back(c.name + ":" + std::string(type_name(c.type)));
  return out;
}

TEST(GraphFileScan, PeerToolFixtures) {
  struct F {
    const char* file;
    InputKind kind;
    std::uint64_t positioned;
    std::uint64_t with_id;
    std::vector<std::string> node_cols, edge_cols;
    std::pair<bool, std::string> direction;
  };
  // GraphML expects 0 positioned nodes because its x and y become ordinary float64 columns, while
  // the other three formats deliver real positions and no such columns. The direction text quotes
  // the file's own header where there is one; for Pajek it is derived from the edge marks.
  const F files[] = {
      {"trio.graphml", InputKind::GraphMl, 0, 2,
       {"y:float64", "x:float64", "color:utf8", "label:utf8"}, {"weight:float64"},
       {true, "edgedefault=\"directed\""}},
      {"trio.gexf", InputKind::Gexf, 3, 2,
       {"label:utf8", "color:utf8", "size:float64", "group:int64"},
       {"weight:float64", "since:utf8"}, {true, "defaultedgetype=\"directed\""}},
      {"trio.gml", InputKind::Gml, 3, 0, {"label:utf8", "color:utf8"}, {"weight:float64"},
       {true, "directed 1"}},
      {"trio.net", InputKind::Pajek, 3, 0, {"label:utf8"}, {"weight:float64"},
       {true, "the edges are marked directed"}},
  };
  for (const F& f : files) {
    SCOPED_TRACE(f.file);
    auto s = scan(fixture(f.file), f.kind, nullptr, sources::make_counter());
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->kind, f.kind);
    EXPECT_EQ(s->nodes, 3u);
    EXPECT_EQ(s->edges, 2u);
    EXPECT_EQ(s->positioned_nodes, f.positioned);
    EXPECT_EQ(s->edges_with_id, f.with_id);
    EXPECT_FALSE(s->edge_ids_repeat);
    EXPECT_TRUE(s->node_ids.canonical_flag());
    EXPECT_EQ(stated_direction(*s), f.direction);
    EXPECT_EQ(resolved(s->node_attrs, "node"), f.node_cols);
    EXPECT_EQ(resolved(s->edge_attrs, "edge"), f.edge_cols);
  }
}

// Column and ID types settled by one read can only be applied to a later read if both deliver the
// same calls in the same order.
TEST(GraphFileScan, SameCallsForEveryReadOfAFile) {
  for (auto [file, kind] : {std::pair{"trio.graphml", InputKind::GraphMl},
                            {"trio.gexf", InputKind::Gexf},
                            {"trio.gml", InputKind::Gml},
                            {"trio.net", InputKind::Pajek}}) {
    testing::Recorder a, b;
    ASSERT_TRUE(reader_for(kind)(fixture(file), sources::make_counter(), a));
    ASSERT_TRUE(reader_for(kind)(fixture(file), sources::make_counter(), b));
    EXPECT_EQ(a.calls, b.calls);
  }
}

TEST(GraphFileScan, ReaderErrorsNameThePathAndKind) {
  testing::TempDir dir;
  auto p = dir.write("x.gml", "graph [ node [ label \"a\" ] ]");
  auto s = scan(p, InputKind::Gml, nullptr, sources::make_counter());
  ASSERT_FALSE(s);
  // The path appears twice: the reader's message already starts with path and line, and the
  // wrapper puts path and format name before it.
  EXPECT_EQ(s.error().text(), "format error: " + p.string() + " (read as GML): " + p.string() +
                                  ":1: a node has no `id`");

  auto q = dir.write("y.net", "*Vertices 1\n1\n*Matrix\n");
  auto u = scan(q, InputKind::Pajek, nullptr, sources::make_counter());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind(), DatasetError::Kind::Unsupported);
  // An unsupported feature is passed through unwrapped, so the path appears once and there is no
  // `(read as Pajek)`.
  EXPECT_EQ(u.error().message(), q.string() + ":3: Pajek section *matrix is not supported");

  auto e = dir.write("z.graphml", "<graphml><graph><node/></graph></graphml>");
  auto v = scan(e, InputKind::GraphMl, nullptr, sources::make_counter());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(),
            "validation error: " + e.string() + " (read as GraphML): node 1 has no ID");

  auto m = scan(dir.path() / "missing.gexf", InputKind::Gexf, nullptr, sources::make_counter());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), DatasetError::Kind::Io);
}

TEST(GraphFileScan, OtherKindsAreNotGraphFiles) {
  EXPECT_EQ(reader_for(InputKind::EdgeList), nullptr);
  EXPECT_FALSE(is_graph_file_kind(InputKind::NodeLinkJson));
  EXPECT_TRUE(is_graph_file_kind(InputKind::Pajek));
  // Scanning another kind is a programming error that ends the process, not an error value, so the
  // kind has to be checked beforehand.
  EXPECT_DEATH((void)scan("x", InputKind::EdgeList, nullptr, sources::make_counter()),
               "internal error: entered unreachable code: not a graph-file kind");
}

TEST(ReadError, WrapsOnlyFormatAndValidation) {
  EXPECT_EQ(read_error("a.gexf", InputKind::Gexf, DatasetError::format("bad")).text(),
            "format error: a.gexf (read as GEXF): bad");
  EXPECT_EQ(read_error("a.net", InputKind::Pajek, DatasetError::validation("bad")).text(),
            "validation error: a.net (read as Pajek): bad");
  EXPECT_EQ(read_error("a.net", InputKind::Pajek, DatasetError::cancelled()).text(), "cancelled");
  EXPECT_EQ(read_error("a.net", InputKind::Pajek, DatasetError::limit("x")).text(),
            "limit exceeded: x");
}

// A declared direction yields only when every edge is marked the other way: 5 of 5 directed marks
// overrule `undirected`, 4 of 5 do not. Without a declaration, marks of one sort are enough even
// if some edges are unmarked (2 of 4), while mixed marks or none give no answer. With no edges, 0
// marks out of 0 must not count as every edge.
TEST(DirectionFromMarks, Table) {
  using D = std::optional<std::pair<bool, std::string>>;
  // The made-up reason text shows whether the declaration was kept as it was or replaced.
  const D undirected = std::pair<bool, std::string>{false, "said undirected"};
  const D directed = std::pair<bool, std::string>{true, "said directed"};
  struct C {
    D declared;
    std::uint64_t dir, undir, edges;
    D want;
  };
  const C cases[] = {
      {std::nullopt, 3, 0, 3, std::pair<bool, std::string>{true, "the edges are marked directed"}},
      {std::nullopt, 0, 2, 4, std::pair<bool, std::string>{false, "the edges are marked undirected"}},
      {std::nullopt, 3, 1, 4, std::nullopt},
      {std::nullopt, 0, 0, 4, std::nullopt},
      {undirected, 5, 0, 5, std::pair<bool, std::string>{true, "every edge is marked directed"}},
      {undirected, 4, 0, 5, undirected},
      {undirected, 4, 1, 5, undirected},
      {undirected, 0, 0, 0, undirected},
      {directed, 0, 5, 5, std::pair<bool, std::string>{false, "every edge is marked undirected"}},
      {directed, 1, 4, 5, directed},
      {directed, 0, 0, 0, directed},
  };
  for (const C& c : cases) EXPECT_EQ(direction_from_marks(c.declared, c.dir, c.undir, c.edges), c.want);
}

}  // namespace
}  // namespace zorva::import::graphfile
