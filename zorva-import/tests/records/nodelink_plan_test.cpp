/*
 * Checks node-link JSON import in two steps: scan_node_link reads a document and plans its ID
 * type, direction, columns, roles and notes, and a full import then builds a bundle from it. The
 * plan tests compare the plan or the refusal text without writing a bundle. The import tests go
 * through import_doc and read the bundle back, covering document shapes, gzip, repeated keys,
 * non-finite numbers and both joins. Many expectations are exact positions, so changing the
 * spacing of a test document changes its expected column. The last test covers a separate probe
 * that looks for link IDs.
 */
#include "records/nodelink_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tableimport_fixture.h"

namespace zorva::import::pipeline {
namespace {

using ::testing::ElementsAre;
using testing::BundleView;
using testing::TempDir;

// Joins name and type as in age:int64, so one comparison covers the columns, their types and their
// order.
std::vector<std::string> column_names(const TableSource& t) {
  std::vector<std::string> out;
  for (const auto& c : t.columns) out.push_back(c.name + ":" + std::string(type_name(c.type)));
  return out;
}

TEST(NodeLinkPlan, IdsDirectionAndNotes) {
  // A document, the direction asked for by the caller and the plan that must result. An empty
  // requested leaves the direction to the document.
  struct Case {
    std::string name;
    std::string doc;
    std::optional<bool> requested;
    decl::IdType ids;
    bool by_index;
    bool ids_as_text;
    std::vector<std::string> notes;
  };
  const std::string unsaid = "the file does not say; networkx reads that as undirected";
  // A direction asked for by the caller beats the one in the document, and null counts as not
  // stated. One text endpoint is enough to turn integer node IDs into text, since both sides must
  // compare as the same type. A document without nodes falls back to text. Repeated keys are
  // reported for the document first, then nodes, then links, and keys inside properties are
  // reported along with those of the record itself.
  const std::vector<Case> cases = {
      {"integer ids", R"({"nodes":[{"id":1},{"id":2}],"links":[{"source":1,"target":2}]})", std::nullopt,
       decl::IdType::I64, false, false, {"node-link JSON: undirected graph (" + unsaid + ")"}},
      {"stated direction", R"({"directed":true,"multigraph":true,"nodes":[{"id":1}],"links":[]})", std::nullopt,
       decl::IdType::I64, false, false, {"node-link JSON: directed graph (the file says so), multigraph"}},
      {"requested direction", R"({"directed":true,"nodes":[{"id":1}]})", false, decl::IdType::I64, false, false,
       {"node-link JSON: undirected graph (as requested)"}},
      {"null direction is unstated", R"({"directed":null,"nodes":[{"id":1}]})", std::nullopt, decl::IdType::I64,
       false, false, {"node-link JSON: undirected graph (" + unsaid + ")"}},
      {"a text endpoint makes text ids", R"({"nodes":[{"id":1},{"id":2}],"links":[{"source":"1","target":2}]})",
       std::nullopt, decl::IdType::Utf8, false, true, {"node-link JSON: undirected graph (" + unsaid + ")"}},
      {"nodes by index", R"({"nodes":[{"a":1},{}],"links":[{"source":0,"target":1}]})", std::nullopt,
       decl::IdType::I64, true, false,
       {"node-link JSON: undirected graph (" + unsaid + ")", "nodes have no `id`: links refer to them by index",
        "node attributes: a"}},
      {"no nodes at all", R"({"nodes":[]})", std::nullopt, decl::IdType::Utf8, false, true,
       {"node-link JSON: undirected graph (" + unsaid + ")"}},
      {"empty other array is ignored", R"({"nodes":[{"id":"a"}],"connections":[]})", std::nullopt,
       decl::IdType::Utf8, false, true, {"node-link JSON: undirected graph (" + unsaid + ")"}},
      // A key given twice in one object keeps its last value, and the report says so.
      {"repeated keys", R"({"directed":false,"directed":true,"nodes":[{"id":1,"w":1,"w":2},{"id":2}],
                            "links":[{"source":1,"target":2,"properties":{"w":1,"w":3}},{"source":2,"target":2,"id":"e","id":"f"}]})",
       std::nullopt, decl::IdType::I64, false, false,
       {"node-link JSON: directed graph (the file says so)", "node attributes: w", "edge attributes: w",
        "repeated key `directed` in the document: the last value is kept",
        "repeated key `w` in a node: the last value is kept", "repeated key `id` in a link: the last value is kept",
        "repeated key `w` in a link: the last value is kept"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.write("g.json", c.doc);
    ImportOptions o;
    o.directed = c.requested;
    auto plan = scan_node_link(path, o);
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(plan->node_id_type, c.ids);
    EXPECT_EQ(plan->read_settings.nodes_by_index, c.by_index);
    // In these rows the flag is set exactly when the planned ID type is text.
    EXPECT_EQ(plan->read_settings.ids_as_text, c.ids_as_text);
    EXPECT_EQ(plan->notes, c.notes);
    // The name is the file name without its extension.
    EXPECT_EQ(plan->name, "g");
    // Edge IDs are planned as text even when no link carries one.
    EXPECT_EQ(plan->edge_id_type, decl::IdType::Utf8);
  }
}

TEST(NodeLinkPlan, RefusesWhatItCannotImport) {
  struct Case {
    std::string doc;
    std::string error;  // "{}" stands for the path
  };
  // IDs are a matter of all nodes or none: one node without an ID among three is refused, while a
  // document with none is read by index. An unknown array that holds something is refused because
  // its edges would otherwise be lost unnoticed. The schema version has to be the integer 1; the
  // text "1" and the float 1.0 are refused and quoted as the file spells them.
  const std::vector<Case> cases = {
      {R"({"links":[]})", "validation error: {}: a node-link object needs a `nodes` array"},
      {R"({"nodes":[{"id":1},{"id":2},{}]})", "validation error: {}: 1 of 3 nodes have no `id`"},
      {R"({"nodes":[],"connections":[[1,2]],"pairs":[1]})",
       "validation error: {}: no `links` or `edges` array, but `connections`, `pairs` holds an array; rename it to "
       "`links` or `edges` to import its edges"},
      {R"({"nodes":[],"links":[],"edges":[]})",
       "validation error: {}: the object has both `links` and `edges`; keep one edge array"},
      {R"({"nodes":[],"schema_version":2})", "unsupported: node-link schema_version 2 (this version reads 1)"},
      {R"({"nodes":[],"schema_version":"1"})", "unsupported: node-link schema_version \"1\" (this version reads 1)"},
      {R"({"nodes":[],"schema_version":1.0})", "unsupported: node-link schema_version 1.0 (this version reads 1)"},
      {R"({"nodes":[],"property_types":{"nodes":{"x":{"type":"decimal"}}}})", "unsupported: property type `decimal`"},
      {R"({"nodes":[],"property_types":{"nodes":null}})",
       "validation error: property_types: invalid type: null, expected a map"},
      {R"({"nodes":[],"property_types":{"edge_roles":null}})",
       "validation error: property_types.edge_roles: invalid type: null, expected struct EdgeRoles"},
      {R"({"nodes":[],"directed":"yes"})", "validation error: {}: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    TempDir dir;
    auto path = dir.write("g.json", c.doc);
    auto plan = scan_node_link(path, {});
    ASSERT_FALSE(plan);
    std::string want = c.error;
    // Some messages carry no path, so the placeholder is replaced just where it occurs.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, path.string());
    EXPECT_EQ(plan.error().text(), want);
  }
  TempDir dir;
  // The one accepted schema version, to show that the refusals above come from the value and not
  // from the key being there.
  auto ok = scan_node_link(dir.write("g.json", R"({"nodes":[],"schema_version":1})"), {});
  EXPECT_TRUE(ok) << ok.error().text();
}

TEST(NodeLinkPlan, PropertiesLabelAndWeight) {
  TempDir dir;
  auto path = dir.write("g.json", R"({"nodes":[
      {"id":"a","title":"T","name":"N","label":3,"score":1,"properties":{"score":2.5,"tags":[1,2]}},
      {"id":"b","title":"U","name":"M","label":4,"score":3,"nothing":null}],
    "links":[{"source":"a","target":"b","weight":2,"kind":"x"}],
    "property_types":{"nodes":{"age":{"type":"int64"}},"other":5}})");
  auto plan = scan_node_link(path, {});
  ASSERT_TRUE(plan) << plan.error().text();
  // The types come from all values of a property: score has 1, 3 and 2.5 and becomes float64, and
  // the array in tags is kept as text. The age column exists because it is declared, though no
  // node has it, and nothing gets no column because its one value is null. Columns are in name
  // order.
  EXPECT_THAT(column_names(plan->nodes), ElementsAre("age:int64", "label:int64", "name:utf8", "score:float64",
                                                     "tags:utf8", "title:utf8"));
  EXPECT_THAT(column_names(plan->edges), ElementsAre("kind:utf8", "weight:int64"));
  // The structural fields come first and the properties follow in column order.
  EXPECT_THAT(plan->nodes.declared_fields, ElementsAre("id", "age", "label", "name", "score", "tags", "title"));
  EXPECT_THAT(plan->edges.declared_fields, ElementsAre("source", "target", "id", "kind", "weight"));
  EXPECT_EQ(plan->nodes.label, "name") << "label holds numbers, so name comes next";
  // No role is declared here, so the numeric link property named weight is taken as the edge
  // weight.
  ASSERT_TRUE(plan->roles.weight);
  EXPECT_EQ(plan->roles.weight->field, "weight");
  EXPECT_EQ(plan->roles.weight->kind, decl::WeightKind::Strength);
  EXPECT_THAT(plan->notes, ElementsAre("node-link JSON: undirected graph (the file does not say; networkx reads that "
                                       "as undirected)",
                                       "node attributes: age, label, name, score, tags, title",
                                       "edge attributes: kind, weight", "edge weight: `weight`"));
  // Inferred text properties are kept per entity.
  EXPECT_THAT(plan->read_settings.node_text_properties, ElementsAre("name", "tags", "title"));
  EXPECT_THAT(plan->read_settings.link_text_properties, ElementsAre("kind"));

  // This document also has a weight property. Declaring any edge role, here a time role, switches
  // the inference off, so no weight role may appear. The links name nodes that do not exist, which
  // the scan does not refuse.
  auto roles = scan_node_link(
      dir.write("r.json", R"({"nodes":[],"links":[{"source":1,"target":2,"weight":1.5,"t":1}],
        "property_types":{"edge_roles":{"time":{"start":"t","semantics":"event"}}}})"),
      {});
  ASSERT_TRUE(roles) << roles.error().text();
  EXPECT_FALSE(roles->roles.weight) << "declared roles replace the inference";
  ASSERT_TRUE(roles->roles.time);
  EXPECT_EQ(roles->roles.time->start, "t");
}

DatasetResult<ImportReport> import_doc(const std::filesystem::path& path, const std::filesystem::path& dest,
                                       ImportOptions options = {}) {
  return run(NodeLinkSource{path}, dest, options, testing::record_readers());
}

TEST(NodeLinkImport, PropertiesOfNodesAndLinksAreTypedApart) {
  // `value` holds numbers on nodes and text on links: each entity keeps its own type.
  TempDir dir;
  // Both places for a property are used: name stands inside properties for one node and directly
  // on the other, and both must land in the same column.
  auto path = dir.write("g.json", R"({"directed":true,"nodes":[
      {"id":"a","value":1,"properties":{"name":"Ann"}},{"id":"b","value":2,"name":"Bob"}],
    "links":[{"source":"a","target":"b","value":"x","id":7},{"source":"b","target":"a","value":"y","id":"e2"}]})");
  auto report = import_doc(path, dir.path() / "out");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->format, "node-link JSON");
  // No join was asked for, and this small document is joined by hash.
  EXPECT_EQ(report->join, JoinMode::Hash);
  BundleView v = testing::view_bundle(report->dataset);
  EXPECT_TRUE(v.directed);
  EXPECT_THAT(v.nodes, ElementsAre("a", "b"));
  EXPECT_THAT(v.node_props, ElementsAre("name=Ann,value=1", "name=Bob,value=2"));
  EXPECT_THAT(v.edges, ElementsAre("a>b", "b>a"));
  EXPECT_THAT(v.edge_props, ElementsAre("value=x", "value=y"));
  // The number 7 is stored as text, because the edge ID column is text and also has to hold e2.
  EXPECT_THAT(v.edge_ids, ElementsAre("7", "e2"));
}

// A key given twice in one object: its last value is imported, as the report says, and
// the direction the document gives last is the graph's.
TEST(NodeLinkImport, ARepeatedKeyImportsItsLastValue) {
  TempDir dir;
  // The repeats sit at three levels: the document, a node and the properties of a link.
  auto path = dir.write("g.json", R"({"directed":true,"directed":false,"nodes":[{"id":"a","w":1,"w":2},{"id":"b","w":5}],
    "links":[{"source":"a","target":"b","properties":{"w":1,"w":3}}]})");
  auto report = import_doc(path, dir.path() / "out");
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_THAT(report->notes, ::testing::Contains("repeated key `w` in a node: the last value is kept"));
  BundleView v = testing::view_bundle(report->dataset);
  EXPECT_FALSE(v.directed);
  EXPECT_THAT(v.node_props, ElementsAre("w=2", "w=5"));
  EXPECT_THAT(v.edge_props, ElementsAre("w=3"));
}

// Python's json module writes the floats that are not finite as NaN, Infinity and
// -Infinity; such documents import with those values.
TEST(NodeLinkImport, PythonNonFiniteFloats) {
  TempDir dir;
  // The bare words NaN and Infinity are not valid JSON, so the reader has to accept them as an
  // extension.
  auto path = dir.write("g.json", R"({"directed":true,"nodes":[{"id":"a","x":NaN},{"id":"b","x":Infinity},
    {"id":"c","x":-Infinity},{"id":"d","x":1.5}],"links":[{"source":"a","target":"b","w":-Infinity}]})");
  auto report = import_doc(path, dir.path() / "out");
  ASSERT_TRUE(report) << report.error().text();
  BundleView v = testing::view_bundle(report->dataset);
  EXPECT_THAT(v.node_props, ElementsAre("x=NaN", "x=inf", "x=-inf", "x=1.5"));
  EXPECT_THAT(v.edge_props, ElementsAre("w=-inf"));
}

// A row with an error must be refused with exactly that text; the other rows are compared with the
// bundle that was written.
TEST(NodeLinkImport, ShapesOfDocuments) {
  struct Case {
    std::string name;
    std::string doc;
    bool gzip = false;
    std::string error;
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
    bool edge_ids = false;
  };
  // Nodes without IDs are named by their position, 0, 1 and 2. A numeric endpoint 12 finds the
  // node "12" because both are compared as text. The two messages for a missing node differ by
  // path: links that come before the nodes have to wait for them and report "references missing
  // node ID", while links read after the nodes report "missing endpoint node ID". Columns count
  // from 1 and point at the opening byte of the record.
  const std::vector<Case> cases = {
      {"by index", R"({"nodes":[{"c":"x"},{"c":"y"},{}],"links":[{"source":0,"target":2},{"source":1,"target":1}]})",
       false, "", {"0", "1", "2"}, {"0>2", "1>1"}, false},
      {"integer and text ids name one node", R"({"nodes":[{"id":"12"},{"id":"x"}],"links":[{"source":12,"target":"x"}]})",
       true, "", {"12", "x"}, {"12>x"}, false},
      {"links first are resolved after parsing",
       R"({"links":[{"source":2,"target":1}],"nodes":[{"id":1},{"id":2}]})", false, "", {"1", "2"}, {"2>1"}, false},
      {"links first with a missing node",
       R"({"links":[{"source":1,"target":1},{"source":1,"target":9}],"nodes":[{"id":1}]})", false,
       "validation error: edge record at {doc} line 1 column 35: references missing node ID 9", {}, {}, false},
      {"missing node", R"({"nodes":[{"id":1}],"links":[{"source":1,"target":9}]})", false,
       "validation error: edge record at {doc} line 1 column 30: missing endpoint node ID 9", {}, {}, false},
      {"record that is no object", R"({"nodes":[{"id":1}],"links":[3]})", false,
       "validation error: edge record at {doc} line 1 column 30: record is not an object", {}, {}, false},
      {"null link ids carry no id", R"({"nodes":[{"id":1}],"links":[{"source":1,"target":1,"id":null}]})", false, "",
       {"1"}, {"1>1"}, false},
      // IDs beyond 64 bits keep their digits as text: two of them never become one float.
      {"integers beyond 64 bits", R"({"nodes":[{"id":18446744073709551616},{"id":18446744073709551617},{"id":-9223372036854775809}],
         "links":[{"source":18446744073709551616,"target":18446744073709551617}]})",
       false, "", {"18446744073709551616", "18446744073709551617", "-9223372036854775809"},
       {"18446744073709551616>18446744073709551617"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.write(c.gzip ? "doc.json.gz" : "doc.json", c.gzip ? testing::gzip(c.doc) : c.doc);
    auto report = import_doc(path, dir.path() / "out");
    // Checked before the branch, so refused imports have to clean up too.
    EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
    if (!c.error.empty()) {
      ASSERT_FALSE(report);
      std::string want = c.error;
      if (auto at = want.find("{doc}"); at != std::string::npos) want.replace(at, 5, path.string());
      EXPECT_EQ(report.error().text(), want);
      // A refused import may not leave a partly written destination.
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
      continue;
    }
    ASSERT_TRUE(report) << report.error().text();
    BundleView v = testing::view_bundle(report->dataset);
    // Both endings are removed from doc.json.gz, so the plain and the compressed file get the same
    // name.
    EXPECT_EQ(v.name, "doc");
    EXPECT_EQ(v.nodes, c.nodes);
    EXPECT_EQ(v.edges, c.edges);
    // A link ID of null counts as no ID, so the bundle then lists no edge IDs at all.
    EXPECT_EQ(v.edge_ids.empty(), !c.edge_ids);
    if (c.gzip) {
      // The text after the prefix is left open, since just the mention of gzip matters here.
      EXPECT_THAT(report->notes.front(), ::testing::StartsWith("node-link JSON, gzip: "));
    }
  }
}

// networkx writes a node-link document on one line: a refused record is named by the
// line and column of its first byte, whether it is refused while the records are read or
// only once every endpoint is sorted.
TEST(NodeLinkImport, RefusedRecordsNamedByLineAndColumn) {
  // As json.dumps writes it; the first node starts at column 122.
  auto one_line = [](std::string_view nodes, std::string_view links) {
    // The age column is declared as int64, so a text age is refused as a mismatch instead of
    // widening the column to text.
    return R"({"directed": false, "multigraph": false, "graph": {}, "property_types": {"nodes": {"age": {"type": "int64"}}}, "nodes": [)" +
           std::string(nodes) + R"(], "links": [)" + std::string(links) + "]}";
  };
  // Each node takes 19 columns, each link 26, and ", " between them: with two nodes the
  // first link starts at column 175.
  const std::string two_nodes = R"({"id": 0, "age": 1}, {"id": 1, "age": 2})";
  // The middle link is the bad one. It starts at 175 + 26 + 2 = 203, which shows that the reported
  // position is that of the record and not of the array or its end.
  const std::string to_seven = R"({"source": 0, "target": 1}, {"source": 1, "target": 7}, {"source": 1, "target": 0})";
  // As json.dumps(indent=2) writes it: node 1 starts on line 17, link 1 on line 27.
  auto pretty = [](std::string_view age1, std::string_view target1) {
    // Doubled braces are literal ones for fmt. The two single pairs take the age of node 1 and the
    // target of link 1, passed as raw JSON so that a caller can supply a quoted text.
    return fmt::format(R"({{
  "directed": false,
  "multigraph": false,
  "graph": {{}},
  "property_types": {{
    "nodes": {{
      "age": {{
        "type": "int64"
      }}
    }}
  }},
  "nodes": [
    {{
      "id": 0,
      "age": 1
    }},
    {{
      "id": 1,
      "age": {}
    }}
  ],
  "links": [
    {{
      "source": 0,
      "target": 1
    }},
    {{
      "source": 1,
      "target": {}
    }}
  ]
}})",
                       age1, target1);
  };
  // 40,000 nodes and links of fixed width, more than one batch of each: node k starts at
  // column 12 + 15k, link k at 600,023 + 36k.
  auto wide = [](std::uint32_t missing_link, std::uint32_t repeated_node) {
    // Each ID has five digits, from 10,000 to 49,999 with 99,999 as the missing one, which keeps
    // the record widths fixed and the columns easy to compute.
    std::string doc = R"({"nodes": [)";
    for (std::uint32_t k = 0; k < 40'000; ++k) {
      // A repeated_node of 0 changes nothing, as node 0 has the ID 10,000 anyway. With 39,999 the
      // last node repeats the ID of the first.
      doc += fmt::format(R"({}{{"id": {}}})", k ? ", " : "", k == repeated_node ? 10'000 : 10'000 + k);
    }
    doc += R"(], "links": [)";
    for (std::uint32_t k = 0; k < 40'000; ++k) {
      // The targets wrap within the 40,000 nodes, so missing_link is the one bad link. Passing
      // 40,000 lies past the last link and leaves them all valid.
      doc += fmt::format(R"({}{{"source": {}, "target": {}}})", k ? ", " : "", 10'000 + k,
                         k == missing_link ? 99'999 : 10'000 + (k * 7) % 40'000);
    }
    return doc + "]}";
  };
  // The end of the message shared by the rows with a text age.
  const std::string old = "field `age`: JSON string does not match declared type I64";
  // Unlike the table above, each row here must be refused, so there are no fields for a finished
  // bundle.
  struct Case {
    std::string name;
    std::string doc;
    JoinMode join;
    std::string error;  // {doc} stands for the document's path
    bool gzip = false;
  };
  // Most faults appear under both joins because they are found at different times. The hash join
  // meets a duplicate while reading and can name the row where the ID was first seen; the external
  // join finds it after sorting and names just the later record. For the later batches the columns
  // follow from the widths: link 35,000 starts at 600,023 + 36 * 35,000 = 1,860,023, and node
  // 39,999 at 12 + 15 * 39,999 = 599,997.
  const std::vector<Case> cases = {
      {"one line, value of a middle node", one_line(R"({"id": 0, "age": 1}, {"id": 1, "age": "old"}, {"id": 2, "age": 3})", ""),
       JoinMode::Hash, "node record at {doc} line 1 column 143: " + old},
      {"one line, value of the first node", one_line(R"({"id": 0, "age": "old"}, {"id": 1, "age": 2})", ""),
       JoinMode::Hash, "node record at {doc} line 1 column 122: " + old},
      {"one line, properties of the last node", one_line(R"({"id": 0, "age": 1}, {"id": 1, "properties": 5})", ""),
       JoinMode::Hash, "node record at {doc} line 1 column 143: `properties` must be an object"},
      {"one line, duplicate last node", one_line(two_nodes + R"(, {"id": 0, "age": 3})", ""), JoinMode::Hash,
       "node record at {doc} line 1 column 164: duplicate node ID 0 (first seen at row 0)"},
      {"one line, duplicate last node after the sort", one_line(two_nodes + R"(, {"id": 0, "age": 3})", ""),
       JoinMode::External, "node record at {doc} line 1 column 164: duplicate node ID 0"},
      {"one line, first link no object", one_line(two_nodes, R"(3, {"source": 0, "target": 1})"), JoinMode::Hash,
       "edge record at {doc} line 1 column 175: record is not an object"},
      {"one line, middle link to a missing node", one_line(two_nodes, to_seven), JoinMode::Hash,
       "edge record at {doc} line 1 column 203: missing endpoint node ID 7"},
      {"one line, middle link to a missing node after the sort", one_line(two_nodes, to_seven), JoinMode::External,
       "edge record at {doc} line 1 column 203: references missing node ID 7"},
      {"one line gzip, middle link after the sort", one_line(two_nodes, to_seven), JoinMode::External,
       "edge record at {doc} line 1 column 203: references missing node ID 7", true},
      {"links first, resolved after the nodes", R"({"links": [{"source": 0, "target": 9}], "nodes": [{"id": 0}]})",
       JoinMode::Hash, "edge record at {doc} line 1 column 12: references missing node ID 9"},
      {"pretty, value of the last node", pretty(R"("old")", "1"), JoinMode::Hash,
       "node record at {doc} line 17 column 5: " + old},
      {"pretty, last link to a missing node", pretty("2", "7"), JoinMode::Hash,
       "edge record at {doc} line 27 column 5: missing endpoint node ID 7"},
      {"pretty, last link after the sort", pretty("2", "7"), JoinMode::External,
       "edge record at {doc} line 27 column 5: references missing node ID 7"},
      {"later batch, link to a missing node", wide(35'000, 0), JoinMode::Hash,
       "edge record at {doc} line 1 column 1860023: missing endpoint node ID 99999"},
      {"later batch, link after the sort", wide(35'000, 0), JoinMode::External,
       "edge record at {doc} line 1 column 1860023: references missing node ID 99999"},
      {"later batch, duplicate last node", wide(40'000, 39'999), JoinMode::Hash,
       "node record at {doc} line 1 column 599997: duplicate node ID 10000 (first seen at row 0)"},
      {"later batch, duplicate last node after the sort", wide(40'000, 39'999), JoinMode::External,
       "node record at {doc} line 1 column 599997: duplicate node ID 10000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The gzip row expects the same column as its plain twin, so positions refer to the
    // uncompressed text.
    auto path = dir.write(c.gzip ? "nl.json.gz" : "nl.json", c.gzip ? testing::gzip(c.doc) : c.doc);
    ImportOptions o;
    o.join = c.join;
    // 4096 bytes cannot hold 40,000 records, so the wide documents have to spill and merge, and
    // the position must survive that.
    if (c.join == JoinMode::External) o.sort_memory = 4096;
    auto report = import_doc(path, dir.path() / "out", o);
    ASSERT_FALSE(report);
    std::string want = "validation error: " + c.error;
    // Each row contains the placeholder. Without it find would return npos and replace would throw
    // std::out_of_range.
    want.replace(want.find("{doc}"), 5, path.string());
    EXPECT_EQ(report.error().text(), want);
  }
}

TEST(NodeLinkImport, ExternalJoinMatchesHash) {
  TempDir dir;
  std::string doc = R"({"nodes":[)";
  // 101 is prime, so the 50 IDs (i * 37) % 101 are distinct, and they come out of order: 0, 37,
  // 74, 10 and so on. The sort therefore has real work to do.
  for (int i = 0; i < 50; ++i) doc += (i ? "," : "") + std::string(R"({"id":)") + std::to_string((i * 37) % 101) + "}";
  doc += R"(],"links":[)";
  for (int i = 0; i < 120; ++i) {
    // Taking i modulo 50 before the multiplication keeps both endpoints among the existing nodes.
    // For i = 52 the source is 2 * 37 = 74 and the target is 5 * 37 = 185, which wraps to 84.
    doc += (i ? "," : "") + std::string(R"({"source":)") + std::to_string((i % 50 * 37) % 101) +
           R"(,"target":)" + std::to_string(((i + 3) % 50 * 37) % 101) + R"(,"w":)" + std::to_string(i) + "}";
  }
  doc += "]}";
  auto path = dir.write("g.json", doc);
  auto hash = import_doc(path, dir.path() / "a");
  ImportOptions o;
  o.join = JoinMode::External;
  // Far too little for 50 nodes and 120 links, so the sorted data has to go through several runs.
  o.sort_memory = 100;
  auto ext = import_doc(path, dir.path() / "b", o);
  ASSERT_TRUE(hash) << hash.error().text();
  ASSERT_TRUE(ext) << ext.error().text();
  EXPECT_EQ(ext->join, JoinMode::External);
  // The files must agree, not just the counts, so the external join has to restore the input order
  // of nodes and links.
  EXPECT_EQ(testing::bundle_files(hash->dataset), testing::bundle_files(ext->dataset));
}

// The probe answers from the first element of the edge array. An ID on a later link does not
// count, and an ID of null counts as none, as it does in the import.
TEST(NodeLinkImport, LinkIdProbeLooksAtTheFirstLinkOnly) {
  struct Case {
    std::string doc;
    bool ids;
  };
  // The first document puts a closing bracket inside a string and an escaped quote inside an ID
  // ahead of the edge array, so skipping the earlier members has to respect strings and nesting. A
  // top level that is not an object gives false rather than an error. The last document breaks off
  // after its first link and still gives true.
  for (const Case& c : std::vector<Case>{
           {R"({"graph":{"a":[1,{"b":"]"}]},"nodes":[{"id":"x\"]"}],"edges":[{"id":1},{"source":2}]})", true},
           {R"({"links":[{"id":null}]})", false},
           {R"({"links":[{"source":1},{"id":"e"}]})", false},
           {R"({"links":[]})", false},
           {R"({"nodes":[]})", false},
           {R"([1])", false},
           {R"({"links":[{"id":"e"})", true},  // only the first element is read
       }) {
    SCOPED_TRACE(c.doc);
    TempDir dir;
    EXPECT_EQ(links_carry_ids(dir.write("g.json", c.doc)), c.ids);
  }
}

}  // namespace
}  // namespace zorva::import::pipeline
