/*
 * Imports graph files into bundles with build_topology, opens the result again and checks both the
 * report and what was stored: IDs, edges, properties, weights, roles and the imported layout.
 * open_bundle and Opened turn a bundle into plain text values, and import_text wraps writing,
 * importing and opening. Other tests feed a scan by hand through ScanSink and call decide, to
 * check choices such as direction and ID type without any file. Further ones cover cancelling,
 * memory budgets, inspect, and a round trip through the exporters. Failing imports must leave the
 * folder with nothing but the input.
 */
#include "graphfile/graphfile_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "test_files.h"
#include "zorva/import/export.h"
#include "zorva/import/import.h"
#include "zorva/import/xml_writer.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::import::graphfile {
namespace {

using pipeline::ImportOptions;
using pipeline::ImportReport;
using sources::InputKind;
using testing::TempDir;
using K = PropType::Kind;

// ZORVA_TEST_DATA is a macro that the build has to define as the test data folder.
std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(ZORVA_TEST_DATA) / "graphfiles" / name;
}

using zorva::testkit::slurp;

// Looks for a whole line, not a part of one, so the expected notes must be complete.
bool has(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The graph as text, independent of node order: IDs, edges "s>t", one property by name.
struct Opened {
  store::dataset::Dataset ds;
  // ids[i] belongs to node index i of the dataset. The methods below index it with ds.src and
  // ds.dst, so the order must not change.
  std::vector<std::string> ids;

  std::vector<std::string> edges() const {
    std::vector<std::string> out;
    // Edges come in stored order and are not sorted, so a comparison with this list also checks
    // that the order of the file was kept.
    for (std::size_t e = 0; e < ds.edge_count(); ++e) out.push_back(ids[ds.src[e]] + ">" + ids[ds.dst[e]]);
    return out;
  }
  // node ID -> text of the node property `field` ("-" for null).
  std::map<std::string, std::string> node_prop(std::string_view field) const {
    std::map<std::string, std::string> out;
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      auto row = store::props::row_values(ds.node_props, i);
      EXPECT_TRUE(row);
      if (!row) continue;
      for (auto& [name, text] : *row) {
        // A null becomes "-", while a name that is no column leaves the map empty. The two cases
        // can thus be told apart.
        if (name == field) out[ids[i]] = text.value_or("-");
      }
    }
    return out;
  }
  std::vector<std::string> node_fields() const {
    std::vector<std::string> out;
    for (const auto& f : ds.manifest.nodes.fields) out.push_back(f.name);
    return out;
  }
  std::optional<std::string> active_slot() const {
    auto p = layout::slot::layout_dir(ds) / "active.json";
    // No active.json simply means that no layout is active. A file that exists but does not parse
    // is recorded as a failure too, although the result is also nullopt.
    if (!std::filesystem::exists(p)) return std::nullopt;
    auto a = layout::meta::Active::from_json(slurp(p));
    EXPECT_TRUE(a);
    return a ? std::optional<std::string>(a->slot) : std::nullopt;
  }
  // node ID -> "x,y" of a stored slot.
  std::map<std::string, geometry::Position> positions(std::string_view slot) const {
    std::map<std::string, geometry::Position> out;
    auto r = layout::slot::load_positions(ds, slot);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    // The failure is already recorded, and the empty map makes the caller's comparison fail as
    // well.
    if (!r) return out;
    // The stored positions are in node index order, the same order as ids.
    for (std::size_t i = 0; i < r->positions.size(); ++i) out[ids[i]] = r->positions[i];
    return out;
  }
};

Opened open_bundle(const std::filesystem::path& p) {
  auto ds = store::dataset::open(p);
  if (!ds) ADD_FAILURE() << ds.error().text();
  Opened o{std::move(*ds), {}};
  // IDs are read as text whatever type they are stored as, so an integer 1 appears as "1".
  for (std::uint32_t i = 0; i < o.ds.node_count(); ++i) o.ids.push_back(store::ids::node_id_text(o.ds, i));
  return o;
}

// The folder holds exactly these names: no staging folder, no partial bundle.
std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // A directory iterator gives no particular order, so the names are sorted to be comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// The peer-written fixtures: three nodes with positions, two weighted edges, directed.
TEST(BuildTopology, EveryFormatPlainOrGzipBecomesABundle) {
  struct F {
    const char* file;
    InputKind kind;
    std::string header;  // first summary line, plain input
    std::vector<std::string> node_fields;
    // True where the fixture gives its edges IDs that are kept. Otherwise an edge is called `e`
    // plus its index.
    bool edge_ids;
  };
  const F files[] = {
      {"trio.graphml", InputKind::GraphMl, "GraphML: directed graph (the file says so: edgedefault=\"directed\")",
       {"color", "label"}, true},
      {"trio.gexf", InputKind::Gexf, "GEXF: directed graph (the file says so: defaultedgetype=\"directed\")",
       {"label", "color", "size", "group"}, true},
      {"trio.gml", InputKind::Gml, "GML: directed graph (the file says so: directed 1)", {"label", "color"}, false},
      {"trio.net", InputKind::Pajek, "Pajek: directed graph (the file says so: the edges are marked directed)",
       {"label"}, false},
  };
  for (const F& f : files) {
    // Each fixture is imported as it is and gzipped, and the bundle has to be the same. Only the
    // header line may tell the two apart.
    for (bool gz : {false, true}) {
      SCOPED_TRACE(std::string(f.file) + (gz ? ".gz" : ""));
      TempDir dir;
      std::string bytes = slurp(fixture(f.file));
      auto input = dir.write(std::string(f.file) + (gz ? ".gz" : ""), gz ? testing::gzip(bytes) : bytes);
      auto dest = dir.path() / "out.zorva";
      auto report = build_topology(input, f.kind, dest, ImportOptions::defaults());
      ASSERT_TRUE(report) << report.error().text();

      std::string header = f.header;
      // The mark goes in front of the first colon, so "GML: directed graph ..." becomes "GML,
      // gzip: directed graph ...".
      if (gz) header.insert(header.find(':'), ", gzip");
      ASSERT_FALSE(report->notes.empty());
      // The position of two notes is fixed: the header comes first and the totals last. The others
      // are only looked for.
      EXPECT_EQ(report->notes.front(), header);
      EXPECT_TRUE(has(report->notes, "edge weight: `weight` (strength)"));
      EXPECT_TRUE(has(report->notes, "node positions stored as the layout `imported`"));
      EXPECT_EQ(report->notes.back(), "3 nodes, 2 edges (0 self-loops, 0 duplicate edges)");
      EXPECT_EQ(report->format, sources::input_kind_name(f.kind));
      EXPECT_TRUE(report->directed);
      EXPECT_EQ(report->layout, "imported");

      Opened g = open_bundle(dest);
      // The bundle is named after the input without its extensions, so trio.gml.gz gives trio as
      // well.
      EXPECT_EQ(g.ds.manifest.name, "trio");
      EXPECT_TRUE(g.ds.directed());
      // The IDs 1, 2 and 3 all read as integers, which makes the ID column int64.
      EXPECT_EQ(g.ds.manifest.nodes.id_type, store::schema::IdType::I64);
      EXPECT_EQ(g.ids.size(), 3u);
      EXPECT_EQ(g.edges(), (std::vector<std::string>{"1>2", "2>3"}));
      // The positions became the layout, so they must not show up again as columns.
      EXPECT_EQ(g.node_fields(), f.node_fields);
      EXPECT_EQ(g.ds.manifest.nodes.label_field, "label");
      EXPECT_EQ(g.node_prop("label"), (std::map<std::string, std::string>{{"1", "Ada"}, {"2", "Bo"}, {"3", "Cy"}}));
      ASSERT_TRUE(g.ds.weight);
      EXPECT_EQ((*g.ds.weight)[0], 1.5f);
      EXPECT_EQ((*g.ds.weight)[1], 2.0f);
      // Index 1 is the second edge. The ID the file gives it is 1 and the generated one would be
      // e1, so the two outcomes differ.
      EXPECT_EQ(store::ids::edge_id_text(g.ds, 1), f.edge_ids ? "1" : "e1");

      const auto& policies = g.ds.manifest.provenance.policies;
      EXPECT_EQ(policies.at("format"), sources::input_kind_name(f.kind));
      // The policy repeats the reason given in the header, closing bracket included: "true (the
      // file says so: directed 1)" for the GML file.
      EXPECT_EQ(policies.at("directed"), "true (" + header.substr(header.find('(') + 1));
      EXPECT_EQ(policies.at("edge_roles"), R"({"weight":{"field":"weight","kind":"strength"}})");

      EXPECT_EQ(g.active_slot(), "imported");
      using P = geometry::Position;
      // These coordinates are sums of powers of two, so floats hold them exactly and plain
      // equality is right.
      EXPECT_EQ(g.positions("imported"),
                (std::map<std::string, P>{{"1", {0.5f, 1.5f}}, {"2", {-2.0f, 3.25f}}, {"3", {4.0f, 0.0f}}}));
      auto meta = layout::slot::read_meta(g.ds, "imported");
      ASSERT_TRUE(meta);
      // The name of the input is recorded without the .gz, so this text is the same for both runs.
      EXPECT_EQ(meta->algorithm, std::string("imported positions (") + f.file + ")");
    }
  }
}

TEST(BuildTopology, DriverDispatchesGraphFilesByContent) {
  TempDir dir;
  // No telling extension: the content says GML.
  auto input = dir.write("graph.dat.gz", testing::gzip("graph [ node [ id 1 ] node [ id 2 ] edge [ source 1 target 2 ] ]"));
  pipeline::Readers readers;
  // The pipeline reaches the graph file importer through this member, which has to be set before
  // run is called.
  readers.graph_file = &build_topology;
  auto report = pipeline::run(pipeline::FileSource(input), dir.path() / "g.zorva", ImportOptions::defaults(), readers);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->format, "GML");
  // GML without a `directed` key counts as undirected, and the reason says that this is the
  // default of the format and not a statement in the file.
  EXPECT_EQ(report->notes.front(), "GML, gzip: undirected graph (the file does not say; the format's default)");
  EXPECT_EQ(open_bundle(dir.path() / "g.zorva").ds.manifest.name, "graph");
}

// Replacing a bundle must not carry over the layouts of the graph it replaced.
TEST(BuildTopology, ReplacedBundleKeepsNoStaleLayoutAndReportsItsStages) {
  TempDir dir;
  auto dest = dir.path() / "g.zorva";
  auto first = build_topology(fixture("trio.gml"), InputKind::Gml, dest, ImportOptions::defaults());
  ASSERT_TRUE(first) << first.error().text();
  // The first bundle must really have the layout, or its absence after the replacement would prove
  // nothing.
  ASSERT_EQ(open_bundle(dest).active_slot(), "imported");

  auto options = ImportOptions::defaults();
  // The destination already exists, and this option asks for it to be replaced.
  options.overwrite = true;
  options.progress = progress::ProgressState::make("import");
  // No node has a position here, so any layout found afterwards could only come from the old
  // bundle.
  auto input = dir.write("plain.gml", "graph [ node [ id 1 ] node [ id 2 ] edge [ source 1 target 2 ] ]");
  pipeline::Readers readers;
  readers.graph_file = &build_topology;
  auto second = pipeline::run(pipeline::FileSource(input), dest, options, readers);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->layout, std::nullopt);
  Opened g = open_bundle(dest);
  EXPECT_EQ(g.ids.size(), 2u);
  EXPECT_EQ(g.active_slot(), std::nullopt);
  // Having no active slot is not enough: the folder of the old layout must be gone too.
  EXPECT_FALSE(std::filesystem::exists(layout::slot::layout_dir(g.ds) / "imported"));
  // The snapshot keeps the last stage entered, so it can still be read after the import has ended.
  EXPECT_EQ(options.progress->snapshot().stage, "build topology and indexes");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"g.zorva", "plain.gml"}));
}

struct Built {
  ImportReport report;
  Opened graph;
};

// The bundle goes beside the input as name plus ".zorva", so one folder can take several imports
// with different names. The caller's dir has to outlive the result, whose dataset was opened from
// that folder.
std::optional<Built> import_text(const TempDir& dir, const char* name, std::string_view text, InputKind kind,
                                 ImportOptions options = ImportOptions::defaults()) {
  auto input = dir.write(name, text);
  auto dest = dir.path() / (std::string(name) + ".zorva");
  auto r = build_topology(input, kind, dest, options);
  if (!r) {
    // The error is recorded here and the empty result lets the caller stop with ASSERT_TRUE before
    // it uses the graph.
    ADD_FAILURE() << r.error().text();
    return std::nullopt;
  }
  return Built{std::move(*r), open_bundle(dest)};
}

TEST(BuildTopology, RequestedDirectionWins) {
  TempDir dir;
  auto options = ImportOptions::defaults();
  // The fixture itself says edgedefault="directed", so the request and the file disagree.
  options.directed = false;
  auto b = import_text(dir, "d.graphml", slurp(fixture("trio.graphml")), InputKind::GraphMl, options);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->graph.ds.directed());
  EXPECT_EQ(b->report.notes.front(), "GraphML: undirected graph (as requested)");
  // The reason in the bundle must name the request, not the statement in the file that was
  // overruled.
  EXPECT_EQ(b->graph.ds.manifest.provenance.policies.at("directed"), "false (as requested)");
}

TEST(BuildTopology, EndpointsMeetNodesDeclaredLaterOrBecomeBareNodes) {
  TempDir dir;
  // Edges come first; c is never declared, so it has no attributes and no position.
  auto b = import_text(dir, "late.gml", R"(graph [
    edge [ source "a" target "b" ]
    edge [ source "b" target "c" ]
    node [ id "a" label "A" graphics [ x 1 y 2 ] ]
    node [ id "b" label "B" graphics [ x 3 y 4 ] ]
  ])", InputKind::Gml);
  ASSERT_TRUE(b);
  // Three nodes and not five: the nodes a and b that the edges brought in are the same as the ones
  // declared after them.
  EXPECT_EQ(b->graph.ids.size(), 3u);
  EXPECT_EQ(b->graph.edges(), (std::vector<std::string>{"a>b", "b>c"}));
  EXPECT_EQ(b->graph.node_prop("label"), (std::map<std::string, std::string>{{"a", "A"}, {"b", "B"}, {"c", "-"}}));
  EXPECT_TRUE(has(b->report.notes, "1 nodes appear only as edge endpoints; they were added without attributes"));
  // Both declared nodes have positions, so positions are collected, but c has none. One gap is
  // enough to refuse the layout as a whole.
  EXPECT_TRUE(has(b->report.notes, "1 nodes have no position, so the positions were not stored as a layout"));
  EXPECT_EQ(b->report.layout, std::nullopt);
  EXPECT_EQ(b->graph.active_slot(), std::nullopt);
}

TEST(BuildTopology, ManyEdgesKeepFileOrderAcrossNodesAndLateEndpoints) {
  // Enough edges that the load hands them on in several rounds; nodes come between
  // them, and early edges name nodes that are declared only at the end.
  for (bool with_ids : {false, true}) {
    // The second round gives every edge an ID of its own, so that kept IDs are checked over the
    // same number of edges as generated ones.
    SCOPED_TRACE(with_ids);
    std::string text = "<graphml><key id=\"w\" for=\"edge\" attr.name=\"weight\"/><graph>";
    std::vector<std::string> want;
    auto node = [&](int i) { text += "<node id=\"n" + std::to_string(i) + "\"/>"; };
    auto edge = [&](int k) {
      // Sources cycle through n0 to n149 and targets jump by seven. Edge 0 is n0>n3, and edge 20
      // is n20>n143, which names a node declared only after the last edge.
      std::string s = "n" + std::to_string(k % 150), t = "n" + std::to_string((k * 7 + 3) % 150);
      text += "<edge source=\"" + s + "\" target=\"" + t + "\"";
      if (with_ids) text += " id=\"x" + std::to_string(k) + "\"";
      text += "><data key=\"w\">" + std::to_string(k) + "</data></edge>";
      // The expected list grows along with the text, so it holds the edges exactly in file order.
      want.push_back(s + ">" + t);
    };
    for (int i = 0; i < 100; ++i) node(i);
    for (int k = 0; k < 20000; ++k) {
      edge(k);
      // This holds for k = 0, 3000 and so on up to 18000, which adds the seven nodes n200 to n206.
      if (k % 3000 == 0 && k / 3000 < 50) node(200 + k / 3000);  // unconnected nodes in between
    }
    for (int i = 100; i < 150; ++i) node(i);
    text += "</graph></graphml>";
    TempDir dir;
    auto b = import_text(dir, "many.graphml", text, InputKind::GraphMl);
    ASSERT_TRUE(b);
    // 100 nodes before the edges, 7 between them and 50 after them.
    EXPECT_EQ(b->graph.ds.node_count(), 157u);
    EXPECT_EQ(b->graph.edges(), want);
    // n100 to n149 are used long before they are declared. They must not be counted as mere
    // endpoints, since by the end of the file each has its own element.
    EXPECT_FALSE(has(b->report.notes, "50 nodes appear only as edge endpoints; they were added without attributes"));
    EXPECT_EQ(store::ids::edge_id_text(b->graph.ds, 19999), with_ids ? "x19999" : "e19999");
    // Edge k has the weight k, so row 12345 shows whether the properties stayed in step with their
    // edges. A swap between rounds of the load would put another number there.
    auto weights = store::props::row_values(b->graph.ds.edge_props, 12345);
    ASSERT_TRUE(weights);
    EXPECT_EQ(weights->at(0).second, std::optional<std::string>("12345"));
  }
}

TEST(BuildTopology, PositionsThatDoNotMakeALayout) {
  struct Case {
    const char* name;
    const char* text;
    // Empty when no particular note is expected. The loop then skips that check.
    std::string note;
    // The columns that remain. They tell whether x and y were taken as positions or kept as
    // ordinary attributes.
    std::vector<std::string> node_fields;
    InputKind kind = InputKind::Gml;
  };
  // The refusals differ in when they happen. In some.gml two declared nodes lack positions, which
  // is seen from the counts, so positions are not imported at all. In same.gml every node has one,
  // but they coincide. In twoy.graphml the counts agree, two x values and two y values for two
  // nodes, so x and y are taken as positions and disappear from the columns, and the gap at node b
  // shows only when the layout is to be stored.
  const Case cases[] = {
      {"same.gml", "graph [ node [ id 1 graphics [ x 5 y 5 ] ] node [ id 2 graphics [ x 5 y 5 ] ] ]",
       "every node has the same position, so it was not stored as a layout", {}},
      {"some.gml",
       "graph [ node [ id 1 graphics [ x 1 y 1 ] ] node [ id 2 ] node [ id 3 graphics [ x 2 y 1 ] ] "
       "node [ id 4 ] node [ id 5 graphics [ x 0 y 0 ] ] ]",
       "3 of 5 nodes have a position, so positions are not imported", {}},
      // A y value that is not a number: x and y are attributes like any other.
      {"xy.gml", "graph [ node [ id 1 x 1 y 2 ] node [ id 2 x 3 y \"up\" ] ]", "", {"x", "y"}},
      // One node lacks y: the attributes cannot be positions.
      {"noy.gml", "graph [ node [ id 1 x 1 y 2 ] node [ id 2 x 3 ] ]", "", {"x", "y"}},
      // As many y values as nodes, but one node has none: x and y are positions, that
      // node's is (x, NaN), and the layout is refused.
      {"twoy.graphml",
       "<graphml><key id=\"x\" for=\"node\" attr.name=\"x\"/><key id=\"y\" for=\"node\" attr.name=\"y\"/>"
       "<graph><node id=\"a\"><data key=\"x\">1</data><data key=\"y\">2</data><data key=\"y\">3</data></node>"
       "<node id=\"b\"><data key=\"x\">4</data></node></graph></graphml>",
       "1 nodes have no position, so the positions were not stored as a layout", {}, InputKind::GraphMl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto b = import_text(dir, c.name, c.text, c.kind);
    ASSERT_TRUE(b);
    if (!c.note.empty()) {
      EXPECT_TRUE(has(b->report.notes, c.note));
    }
    EXPECT_EQ(b->report.layout, std::nullopt);
    // The slot folder itself must be missing, not merely left out of the report.
    EXPECT_FALSE(std::filesystem::exists(layout::slot::layout_dir(b->graph.ds) / "imported"));
    EXPECT_EQ(b->graph.node_fields(), c.node_fields);
  }
}

TEST(BuildTopology, XyAttributesBecomeTheImportedLayout) {
  TempDir dir;
  auto b = import_text(dir, "xy.graphml", R"(<graphml>
  <key id="k0" for="node" attr.name="x" attr.type="double"/>
  <key id="k1" for="node" attr.name="y" attr.type="double"/>
  <key id="k2" for="node" attr.name="name" attr.type="string"/>
  <graph edgedefault="undirected">
    <node id="n1"><data key="k1">-1.25</data><data key="k0">2</data><data key="k2">one</data></node>
    <node id="n2"><data key="k0">0</data><data key="k1">0</data></node>
    <edge source="n1" target="n2"/>
  </graph></graphml>)", InputKind::GraphMl);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->graph.ds.directed());
  // x and y were used up by the layout, so only the third key remains as a column.
  EXPECT_EQ(b->graph.node_fields(), std::vector<std::string>{"name"});
  // With no attribute called label, the text column `name` serves as the label.
  EXPECT_EQ(b->graph.ds.manifest.nodes.label_field, "name");
  // IDs such as n1 are not integers, so the column holds text.
  EXPECT_EQ(b->graph.ds.manifest.nodes.id_type, store::schema::IdType::Utf8);
  using P = geometry::Position;
  // n1 lists y before x, yet the pair must come out as x = 2 and y = -1.25: the names of the keys
  // decide, not their order.
  EXPECT_EQ(b->graph.positions("imported"), (std::map<std::string, P>{{"n1", {2.0f, -1.25f}}, {"n2", {0.0f, 0.0f}}}));
  EXPECT_EQ(b->graph.active_slot(), "imported");
}

TEST(BuildTopology, EdgeIdsAndTypedColumns) {
  TempDir dir;
  // Repeated edge IDs give generated IDs; integer IDs sort numerically, negatives too.
  auto b = import_text(dir, "ids.gml", R"(graph [ directed 1
    node [ id -1 label 7 name "minus" ] node [ id 0 ] node [ id 1 ]
    edge [ id "e1" source -1 target 0 weight 2 ]
    edge [ id "e2" source 0 target 1 weight 3 ]
    edge [ id "e1" source 1 target -1 weight 4 ]
  ])", InputKind::Gml);
  ASSERT_TRUE(b);
  EXPECT_TRUE(has(b->report.notes, "edge IDs repeat (multigraph keys), so edges get generated IDs"));
  EXPECT_TRUE(has(b->report.notes, "node attributes: label (int64), name (utf8)"));
  EXPECT_TRUE(has(b->report.notes, "edge weight: `weight` (strength)"));
  // Index 2 is the third edge, whose ID in the file is "e1". Reading "e2" therefore shows a
  // generated ID, even though the file uses the same text for its second edge.
  EXPECT_EQ(store::ids::edge_id_text(b->graph.ds, 2), "e2");
  // `label` holds the integer 7 here, so the text attribute `name` is preferred for display.
  EXPECT_EQ(b->graph.ds.manifest.nodes.label_field, "name");
  // The nodes are found by their numeric IDs, the negative one included, and the edges keep the
  // order of the file.
  EXPECT_EQ(b->graph.edges(), (std::vector<std::string>{"-1>0", "0>1", "1>-1"}));
  EXPECT_EQ(b->graph.node_prop("label"), (std::map<std::string, std::string>{{"-1", "7"}, {"0", "-"}, {"1", "-"}}));
}

TEST(BuildTopology, RolesFromTheOptionsReplaceTheWeightGuess) {
  TempDir dir;
  auto options = ImportOptions::defaults();
  store::roles::EdgeRoles roles;
  // The edge in this test has both `weight` and `cost`. Without the option `weight` would be
  // picked by its name.
  roles.weight = store::roles::WeightDecl{"cost", store::roles::WeightKind::Distance};
  options.roles = roles;
  options.name = "named";
  auto b = import_text(dir, "r.gml", "graph [ edge [ source 1 target 2 weight 1 cost 5 ] ]", InputKind::Gml,
                       options);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->graph.ds.manifest.name, "named");
  EXPECT_TRUE(has(b->report.notes, "edge weight: `cost` (distance)"));
  EXPECT_FALSE(has(b->report.notes, "edge weight: `weight` (strength)"));
  // The manifest must carry the requested role and its kind, with nothing left of the guess.
  EXPECT_EQ(b->graph.ds.manifest.provenance.policies.at("edge_roles"),
            R"({"weight":{"field":"cost","kind":"distance"}})");
}

TEST(BuildTopology, BadFilesFailWithTheReadersMessagesAndLeaveNothing) {
  struct Case {
    const char* name;
    const char* text;
    InputKind kind;
    DatasetError::Kind error_kind;
    // For the format errors this is just the beginning. The reader's own words follow and are not
    // checked here.
    std::string message;  // after "{path} "
  };
  // Some of these parse without trouble and fail only as graphs. In twice.gml the second
  // declaration of node 1 comes after an edge has used it, and it must still be seen as a repeat.
  // In noid.gml the `id` is present but empty, and the message counts nodes from one. In bad.net
  // the arc points to vertex 7 where two are declared, which is already an error of the format.
  const Case cases[] = {
      {"empty.gml", "graph [ ]", InputKind::Gml, DatasetError::Kind::Validation,
       "(read as GML) has no nodes and no edges"},
      {"twice.gml", "graph [ node [ id 1 ] node [ id 2 ] edge [ source 1 target 2 ] node [ id 1 ] ]", InputKind::Gml,
       DatasetError::Kind::Validation, "(read as GML): node ID `1` is declared twice"},
      {"noid.gml", "graph [ node [ id \"\" ] ]", InputKind::Gml, DatasetError::Kind::Validation,
       "(read as GML): node 1 has no ID"},
      {"cut.gml", "graph [ node [ id 1 ] node [ id 2 ", InputKind::Gml, DatasetError::Kind::Format,
       "(read as GML): "},
      {"open.graphml", "<graphml><graph><node id=\"a\"/><node id=\"b\"></graph></graphml>", InputKind::GraphMl,
       DatasetError::Kind::Format, "(read as GraphML): "},
      {"bad.net", "*Vertices 2\n1 \"a\"\n2 \"b\"\n*Arcs\n1 7\n", InputKind::Pajek, DatasetError::Kind::Format,
       "(read as Pajek): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto input = dir.write(c.name, c.text);
    auto dest = dir.path() / "out.zorva";
    auto r = build_topology(input, c.kind, dest, ImportOptions::defaults());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.error_kind) << r.error().text();
    // The message has to start with the path of the input, so that the user can tell which file
    // failed.
    EXPECT_TRUE(r.error().message().starts_with(input.string() + " " + c.message)) << r.error().message();
    // Only the input may remain: neither a bundle nor a staging folder.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{c.name});
  }
}

TEST(BuildTopology, CancelStopsWithinOneBlockAndLeavesNothing) {
  TempDir dir;
  std::string text = "*Vertices 70000\n*Edges\n";
  // Joins the vertices into a chain of 69,999 edges, so there is plenty of input left when the
  // import gives up.
  for (int i = 1; i < 70000; ++i) text += std::to_string(i) + " " + std::to_string(i + 1) + "\n";
  auto input = dir.write("big.net", text);
  auto options = ImportOptions::defaults();
  // The flag is set before the import starts, so the outcome does not depend on timing.
  options.cancel->store(true);
  auto r = build_topology(input, InputKind::Pajek, dir.path() / "out.zorva", options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.net"});
}

// A count the file declares is weighed against the memory budget before anything is
// sized by it: a few bytes of header never make the import allocate gigabytes.
TEST(BuildTopology, DeclaredVertexCountsAreAdmittedFirst) {
  struct Case {
    const char* text;
    // The limit in bytes that the budget is made with.
    std::uint64_t budget;
    const char* count;
  };
  // The third input puts its large count in a second *Vertices line, after edges have been read. A
  // check made just once, at the top of the file, would miss it.
  const Case cases[] = {
      {"*Vertices 4000000000\n", budget::MemoryBudget::kDefaultLimit, "4000000000"},
      {"*Vertices 100000000\n", budget::MemoryBudget::kDefaultLimit / 8, "100000000"},
      {"*Vertices 2\n*Edges\n1 2\n*Vertices 2000000\n", 64 << 20, "2000000"},
  };
  // The budgets count no memory the process spends, so that the counts alone decide.
  const auto spends_nothing = [] { return std::uint64_t{0}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    auto input = dir.write("big.net", c.text);
    auto options = ImportOptions::defaults();
    // The second argument takes the place of the function that measures memory in use. Returning 0
    // makes the result independent of the machine and of the tests that ran before.
    options.budget = budget::MemoryBudget::make(c.budget, spends_nothing);
    auto r = build_topology(input, InputKind::Pajek, dir.path() / "out.zorva", options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission) << r.error().text();
    // A colon follows the path directly here, unlike in the errors that say "(read as ...)".
    EXPECT_TRUE(r.error().message().starts_with(input.string() + ":")) << r.error().message();
    EXPECT_NE(r.error().message().find(std::string(" declares ") + c.count + " nodes"), std::string::npos)
        << r.error().message();
    // A refused import has to give back whatever it had reserved, since the budget may be shared
    // with other work.
    EXPECT_EQ(options.budget->reserved(), 0u);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.net"});
  }
  // Within the budget the same header imports.
  TempDir dir;
  auto input = dir.write("small.net", "*Vertices 20000\n");
  auto options = ImportOptions::defaults();
  options.budget = budget::MemoryBudget::make(64 << 20, spends_nothing);
  auto r = build_topology(input, InputKind::Pajek, dir.path() / "out.zorva", options);
  ASSERT_TRUE(r) << r.error().text();
  // The file declares a count and lists no vertices, and all 20,000 still become nodes.
  EXPECT_EQ(open_bundle(dir.path() / "out.zorva").ids.size(), 20000u);
}

// A graph file's scan counts its nodes and edges: the topology they need is admitted as
// the scan finds them, before the load, and a file that does not fit is refused with
// nothing left. The budgets count no memory the process spends, so that the counts
// alone decide.
TEST(BuildTopology, TheWorkingMemoryOfTheScannedCountsIsAdmittedBeforeTheLoad) {
  TempDir dir;
  std::string text = "*Vertices 2\n*Arcs\n";
  // Repeats one arc 100,000 times. The graph has just two nodes, so the edges alone make up the
  // demand.
  for (int i = 0; i < 100'000; ++i) text += "1 2\n";
  auto input = dir.write("many.net", text);
  const auto spends_nothing = [] { return std::uint64_t{0}; };
  auto options = ImportOptions::defaults();
  // 42 MiB is about 0.041 GiB, which is the 0.04 in the expected text.
  options.budget = budget::MemoryBudget::make(42u << 20, spends_nothing);
  auto r = build_topology(input, InputKind::Pajek, dir.path() / "out.zorva", options);
  ASSERT_FALSE(r);
  // regex_match has to cover the whole text. Only the two decimals of the amount needed are left
  // open. The counts are fixed, and 65538 of the 100,000 edges shows that the refusal came in the
  // middle of the scan.
  EXPECT_TRUE(std::regex_match(r.error().text(),
                               std::regex("admission refused: the import of " + input.string() +
                                          " needs 0\\.[0-9]{2} GiB where 0\\.04 of 0\\.04 GiB is free \\(it holds "
                                          "0\\.00 GiB after 2 nodes and 65538 edges\\); import a part of the input, with "
                                          "fewer edges, nodes or columns, or run it where more memory is free")))
      << r.error().text();
  EXPECT_EQ(options.budget->reserved(), 0u);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"many.net"});
  // A new budget with more room and otherwise the same input and options, so the limit is all that
  // separates refusal from success.
  options.budget = budget::MemoryBudget::make(64u << 20, spends_nothing);
  auto fits = build_topology(input, InputKind::Pajek, dir.path() / "out.zorva", options);
  ASSERT_TRUE(fits) << fits.error().text();
  // The import could also succeed without asking the budget at all. The peak rules that out: it
  // has to reach what finishing the topology takes for these counts.
  EXPECT_GE(options.budget->peak(), store::builder::finish_memory(2, 100'000, false)) << "the edges were admitted";
}

// Decisions on scans fed by hand, as a reader would feed them.
struct ScanScript {
  GraphFileScan scan;
  // The sink works on the scan declared before it. The order of the two members matters, and a
  // copy of this struct would not have a sink of its own scan.
  ScanSink sink{scan};
  explicit ScanScript(InputKind kind) { scan.kind = kind; }
  void node(std::string_view id, std::vector<AttrValue> values = {}, std::optional<geometry::Position64> at = {}) {
    // ASSERT ends only this helper, not the test that called it. The failure is recorded all the
    // same.
    ASSERT_TRUE(sink.node(id, values, at));
  }
  void edge(std::string_view s, std::string_view t, std::optional<std::string_view> id = {},
            EdgeDirection d = EdgeDirection::Unspecified, std::vector<AttrValue> values = {}) {
    ASSERT_TRUE(sink.edge(s, t, id, values, d));
  }
};

TEST(Decide, Direction) {
  struct Case {
    InputKind kind;
    // What the file says about the whole graph, with the words to quote for it. Empty when the
    // file says nothing.
    std::optional<std::pair<bool, std::string>> statement;
    // One edge is fed for each mark, in this order.
    std::vector<EdgeDirection> marks;
    std::optional<bool> requested;
    bool directed;
    std::string reason;
    std::vector<std::string> notes;
  };
  using D = EdgeDirection;
  // The cases go through the ranking: a request beats everything, then comes the statement of the
  // file, then the marks on the edges if they agree, and last the default of the format. In the
  // final case the file says undirected, so two directed marks against one undirected cannot
  // change the result and only lead to a note.
  const std::vector<Case> cases = {
      {InputKind::Gml, {}, {D::Unspecified}, {}, false, "the file does not say; the format's default", {}},
      {InputKind::GraphMl, {}, {D::Unspecified}, {}, true, "the file does not say; the format's default", {}},
      {InputKind::Pajek, {}, {}, {}, true, "the file does not say; the format's default", {}},
      {InputKind::Gml, {}, {D::Directed, D::Directed}, {}, true, "the file says so: the edges are marked directed", {}},
      {InputKind::GraphMl, std::pair<bool, std::string>{true, "edgedefault=\"directed\""}, {D::Directed}, false,
       false, "as requested", {}},
      {InputKind::Gexf, std::pair<bool, std::string>{false, "defaultedgetype=\"undirected\""},
       {D::Directed, D::Undirected, D::Directed},
       {},
       false, "the file says so: defaultedgetype=\"undirected\"",
       {"the file mixes 2 directed and 1 undirected edges; all are stored as undirected"}},
  };
  for (const Case& c : cases) {
    ScanScript s(c.kind);
    if (c.statement) s.sink.file_direction(c.statement->first, c.statement->second);
    s.node("a");
    // Loops on a single node are enough, since only the marks matter for the direction.
    for (D d : c.marks) s.edge("a", "a", {}, d);
    EXPECT_EQ(decide(s.scan, c.requested), (Direction{c.directed, c.reason}));
    // decide writes its notes into the scan, so they are read from there and not from the result.
    EXPECT_EQ(s.scan.notes, c.notes);
  }
}

TEST(Decide, NodeIdType) {
  // Integers are used only if every ID can be written back unchanged. 01 would come back as 1, so
  // it stays text, and a single x makes the whole column text.
  const std::pair<std::vector<std::string_view>, decl::IdType> cases[] = {
      {{"1", "2", "3"}, decl::IdType::I64},
      {{"01", "02"}, decl::IdType::Utf8},
      {{"-5", "x"}, decl::IdType::Utf8},
  };
  for (const auto& [ids, want] : cases) {
    ScanScript s(InputKind::Gml);
    for (auto id : ids) s.node(id);
    // The direction it returns is of no interest here. The call is made for what it sets in the
    // scan.
    decide(s.scan, std::nullopt);
    EXPECT_EQ(s.scan.node_id_type, want);
  }
}

TEST(Decide, EdgeIdsKeptOnlyWhenEveryEdgeHasAUniqueOne) {
  struct Case {
    std::vector<std::optional<std::string_view>> ids;
    bool kept;
    std::vector<std::string> notes;
  };
  // IDs are kept or dropped for all edges together. An empty ID counts as a missing one, so {"a",
  // ""} gets the same note as {"a", nullopt}. With no IDs at all nothing is lost, and no note is
  // made.
  const Case cases[] = {
      {{"a", "b"}, true, {}},
      {{"a", "b", "a"}, false, {"edge IDs repeat (multigraph keys), so edges get generated IDs"}},
      {{"a", std::nullopt}, false, {"only some edges have IDs, so edges get generated IDs"}},
      {{"a", ""}, false, {"only some edges have IDs, so edges get generated IDs"}},
      {{std::nullopt, std::nullopt}, false, {}},
  };
  for (const Case& c : cases) {
    ScanScript s(InputKind::Gml);
    // Every edge joins the same two nodes. Parallel edges are allowed, and only their IDs decide.
    for (const auto& id : c.ids) s.edge("a", "b", id);
    decide(s.scan, std::nullopt);
    EXPECT_EQ(s.scan.edge_ids_kept, c.kept);
    EXPECT_EQ(s.scan.notes, c.notes);
  }
}

TEST(Decide, LabelAndWeightColumns) {
  struct Case {
    std::vector<AttrValue> node_values;
    std::optional<PropType> weight_decl;
    std::vector<AttrValue> edge_values;
    std::optional<std::string> label, weight;
  };
  // The label has to be a text column. In the first case `label` holds an integer and `name` is
  // taken; in the second `title` is text while `name` is an integer. The last case has no usable
  // weight: `weight` is text, and the integer column `w` does not step in for it.
  const Case cases[] = {
      {{{"label", "7", ValueKind::Integer}, {"name", "Ada", ValueKind::String}},
       {}, {{"weight", "2", ValueKind::Integer}}, "name", "weight"},
      {{{"title", "T", ValueKind::String}, {"name", "1", ValueKind::Integer}},
       {}, {{"weight", "0.5", ValueKind::Float}}, "title", "weight"},
      // Only int64, uint64 and float64 weights; no other column is tried.
      {{}, PropType::of(K::F32), {{"weight", "0.5", ValueKind::Text}}, {}, {}},
      {{}, {}, {{"weight", "heavy", ValueKind::String}, {"w", "1", ValueKind::Integer}}, {}, {}},
  };
  for (const Case& c : cases) {
    ScanScript s(InputKind::GraphMl);
    // The declaration goes in before the values, as a reader would send it. Without one the type
    // has to come from the values themselves.
    if (c.weight_decl) s.sink.attribute(Entity::Edge, "weight", "weight", c.weight_decl, std::nullopt);
    s.node("a", c.node_values);
    s.edge("a", "a", {}, EdgeDirection::Unspecified, c.edge_values);
    decide(s.scan, std::nullopt);
    EXPECT_EQ(s.scan.label_column, c.label);
    EXPECT_EQ(s.scan.weight_column, c.weight);
  }
}

TEST(StorePositions, RefusalsAreNotes) {
  TempDir dir;
  const float nan = std::nanf("");
  using P = geometry::Position;
  // A position counts as missing when either coordinate is not finite: {nan, 1} and {1, INFINITY}
  // make two. The first two refusals are given although there is no bundle at the path, so the
  // positions are examined before the bundle is needed.
  const std::pair<std::vector<P>, std::string> cases[] = {
      {{{0, 0}, {nan, 1}, {1, INFINITY}}, "2 nodes have no position, so the positions were not stored as a layout"},
      {{{2, 3}, {2, 3}}, "every node has the same position, so it was not stored as a layout"},
      {{{0, 0}, {1, 1}}, "positions not stored: "},  // no bundle there
  };
  for (const auto& [positions, note] : cases) {
    auto r = store_positions(dir.path() / "missing.zorva", positions, "f.gml");
    ASSERT_FALSE(r);
    // The third text is only a beginning, as the reason why the bundle cannot be used follows it.
    EXPECT_TRUE(r.error().starts_with(note)) << r.error();
  }
}

TEST(Inspect, DescribesWithoutWriting) {
  TempDir dir;
  auto input = dir.write("trio.gml", slurp(fixture("trio.gml")));
  auto s = inspect(input, InputKind::Gml, nullptr);
  ASSERT_TRUE(s) << s.error().text();
  // The exact text fixes the names and the order of the keys as well as the values, so any change
  // to the summary shows up here.
  EXPECT_EQ(json::to_compact(*s),
            R"({"format":"GML","gzip":false,"directed":true,"directed_from":"the file says so: directed 1",)"
            R"("nodes":3,"edges":2,"node_attributes":[{"name":"label","type":"utf8"},{"name":"color","type":"utf8"}],)"
            R"("edge_attributes":[{"name":"weight","type":"float64"}],"node_id_type":"int64","label":"label",)"
            R"("weight":"weight","positions":true,"notes":[]})");
  // The summary must survive being written and read back, with every member equal.
  auto back = json::from_text<GraphSummary>(json::to_compact(*s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *s);

  auto empty = dir.write("empty.gml", "graph [ ]");
  // A graph without nodes can be described, although build_topology refuses to import the same
  // text.
  auto e = inspect(empty, InputKind::Gml, nullptr);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->nodes, 0u);
  EXPECT_EQ(e->edges, 0u);
  // Both files were written by the test, so inspect has left nothing behind.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"empty.gml", "trio.gml"}));
}

// The type a column of the bundle was given.
std::optional<PropType::Kind> node_field_kind(const Opened& g, std::string_view name) {
  for (const auto& f : g.ds.manifest.nodes.fields)
    if (f.name == name) return f.type.kind();
  // No column of that name. A comparison with an expected kind then fails instead of passing by
  // accident.
  return std::nullopt;
}

// Integers as peers write them (uint64 hashes among them) come back with every digit, in a
// uint64 column once one is past the int64 maximum, and go out again as the same digits.
TEST(BuildTopology, LongValuesPastTheInt64MaximumStayExact) {
  // The values sit at the edges: 9223372036854775807 is the largest int64, 9007199254740993 is
  // 2^53 + 1, the first integer a double cannot hold, and 18446744073709551615 is the largest
  // uint64. The small 7 shows whether integers turn into 7.0 on the way.
  const std::map<std::string, std::string> hashes{
      {"a", "9223372036854775807"}, {"b", "9007199254740993"}, {"c", "7"}, {"d", "18446744073709551615"}};
  std::string graphml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\">\n"
      "<key id=\"d0\" for=\"node\" attr.name=\"hash\" attr.type=\"long\"/>\n<graph edgedefault=\"directed\">\n";
  std::string gexf =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gexf xmlns=\"http://gexf.net/1.3\" version=\"1.3\">\n"
      "<graph defaultedgetype=\"directed\">\n"
      "<attributes class=\"node\"><attribute id=\"0\" title=\"hash\" type=\"long\"/></attributes>\n<nodes>\n";
  // Both texts are built from the same map, so the two formats carry identical nodes and values.
  for (const auto& [id, v] : hashes) {
    graphml += "<node id=\"" + id + "\"><data key=\"d0\">" + v + "</data></node>\n";
    gexf += "<node id=\"" + id + "\" label=\"" + id + "\"><attvalues><attvalue for=\"0\" value=\"" + v +
            "\"/></attvalues></node>\n";
  }
  graphml += "<edge source=\"a\" target=\"b\"/>\n</graph>\n</graphml>\n";
  gexf += "</nodes>\n<edges><edge id=\"0\" source=\"a\" target=\"b\"/></edges>\n</graph>\n</gexf>\n";
  const struct {
    const char* file;
    std::string text;
    InputKind kind;
    export_::GraphExportFormat format;
  } cases[] = {
      {"h.graphml", graphml, InputKind::GraphMl, export_::GraphExportFormat::GraphMl},
      {"h.gexf", gexf, InputKind::Gexf, export_::GraphExportFormat::Gexf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    auto built = import_text(dir, c.file, c.text, c.kind);
    ASSERT_TRUE(built);
    // One value past the int64 maximum decides the type for all four.
    EXPECT_EQ(node_field_kind(built->graph, "hash"), K::U64);
    EXPECT_EQ(built->graph.node_prop("hash"), hashes);

    const auto out = dir.path() / (std::string("again-") + c.file);
    {
      auto sink = xml_writer::FileSink::create(out);
      ASSERT_TRUE(sink);
      std::vector<std::uint32_t> nodes(built->graph.ds.node_count());
      // The request takes node indexes, so this lists all of them. The {0} in the call below picks
      // the only edge.
      for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
      auto w = export_::write_xml(export_::GraphExportRequest{built->graph.ds, {}, "", nodes, {0}, std::nullopt, {}, {}},
                                  c.format, **sink);
      ASSERT_TRUE(w) << w.error().text();
      // The file is read back right after this scope, so the sink has to be committed first.
      ASSERT_TRUE((*sink)->commit());
    }
    const std::string written = slurp(out);
    // GraphML writes the value as the element's text, GEXF as an attribute.
    for (const auto& [id, v] : hashes)
      EXPECT_TRUE(written.find(">" + v + "<") != std::string::npos || written.find("\"" + v + "\"") != std::string::npos)
          << v << written;
    // Catches an export that goes through a floating-point number, which the search for the digits
    // alone could miss: "7.0" also contains a 7.
    EXPECT_EQ(written.find("7.0"), std::string::npos) << written;
    // Importing the exported file closes the circle. Type and digits must be the same as after the
    // first import.
    auto back = build_topology(out, c.kind, dir.path() / "back.zorva", ImportOptions::defaults());
    ASSERT_TRUE(back) << back.error().text();
    const Opened again = open_bundle(dir.path() / "back.zorva");
    EXPECT_EQ(node_field_kind(again, "hash"), K::U64);
    EXPECT_EQ(again.node_prop("hash"), hashes);
  }
}

// GML writers spell the infinities with a sign: +INF reads as a float beside the other
// spellings, and a node-link document's uint64 hash imports as a uint64 column.
TEST(BuildTopology, FloatWordsAndHashesPeersWriteImport) {
  TempDir dir;
  auto gml = import_text(dir, "inf.gml",
                         "graph [\n  directed 1\n"
                         "  node [ id 0 label \"a\" score +INF ]\n  node [ id 1 label \"b\" score -INF ]\n"
                         "  node [ id 2 label \"c\" score NAN ]\n  node [ id 3 label \"d\" score NaN ]\n"
                         "  node [ id 4 label \"e\" score INF ]\n  node [ id 5 label \"f\" score inf ]\n"
                         "  node [ id 6 label \"g\" score 1.5 ]\n  edge [ source 0 target 1 ]\n]\n",
                         InputKind::Gml);
  ASSERT_TRUE(gml);
  // The words for infinity and NaN count as floats, so they do not push the column to text.
  EXPECT_EQ(node_field_kind(gml->graph, "score"), K::F64);
  std::vector<std::string> scores;
  for (const auto& [id, v] : gml->graph.node_prop("score")) scores.push_back(v);
  // Sorted as text, by byte value: `-` comes before digits, digits before capitals, and capitals
  // before small letters. The three spellings +INF, INF and inf all come out as inf, and NAN and
  // NaN both as NaN.
  std::sort(scores.begin(), scores.end());
  EXPECT_EQ(scores, (std::vector<std::string>{"-inf", "1.5", "NaN", "NaN", "inf", "inf", "inf"}));

  const auto json = dir.write("nl.json",
                              R"({"directed": true, "multigraph": false, "graph": {}, "nodes": [{"id": "a", )"
                              R"("big": 18446744073709551615}, {"id": "b", "big": 7}, {"id": "c", "big": )"
                              R"(9223372036854775807}], "links": [{"source": "a", "target": "b"}]})");
  pipeline::FileSource source(json);
  // The kind is set outright, so the outcome does not hang on how the content is recognised.
  source.kind = InputKind::NodeLinkJson;
  // An empty Readers is enough, since this format does not need the graph file importer.
  auto r = pipeline::run(source, dir.path() / "nl.zorva", ImportOptions::defaults(), pipeline::Readers{});
  ASSERT_TRUE(r) << r.error().text();
  const Opened nl = open_bundle(dir.path() / "nl.zorva");
  // The same rule as for the graph files above: one value beyond int64 makes the column uint64,
  // and the smaller numbers keep their digits in it.
  EXPECT_EQ(node_field_kind(nl, "big"), K::U64);
  EXPECT_EQ(nl.node_prop("big"), (std::map<std::string, std::string>{
                                     {"a", "18446744073709551615"}, {"b", "7"}, {"c", "9223372036854775807"}}));
}

}  // namespace
}  // namespace zorva::import::graphfile
