/*
 * Runs small table-set imports end to end and checks what comes out. A test usually writes tables
 * and a JSON manifest into its own temporary folder, passes them to `run` with the test record
 * readers, and then inspects the returned report. On success the written bundle is opened again
 * through `view_bundle`, so nodes, edges, policies and diagnostics are compared as stored. On
 * failure the tests compare the error text and mostly check that no output folder remains. Tables
 * of cases drive the larger tests, with a fresh folder per case unless the cases share files.
 */
#include "records/tableset_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/core.h>

#include "tableimport_fixture.h"

namespace zorva::import::pipeline {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::BundleView;
using testing::TempDir;

const std::filesystem::path kData = std::filesystem::path(ZORVA_TEST_DATA) / "tableimport";

// The people fixture's manifest for the given formats and file names.
std::string people_manifest(std::string_view fmt_name, std::string_view nodes, std::string_view edges) {
  // The arguments are positional because the format name `{0}` is needed in both tables, while
  // `{1}` and `{2}` are the two paths. Doubled braces come out as single JSON braces. The empty
  // string is listed as a null token, so an empty CSV cell is read as null.
  return fmt::format(R"({{
  "format": "property-graph-table-set", "format_version": 1, "directed": true,
  "nodes": {{"path": "{1}", "format": "{0}", "id": {{"field": "id", "type": "utf8"}}, "label": "name", "null_tokens": [""],
            "properties": {{"name": {{"type": "utf8"}}, "age": {{"type": "int64"}},
                           "score": {{"type": "float64"}}}}}},
  "edges": {{"path": "{2}", "format": "{0}", "source": "src", "target": "dst", "null_tokens": [""],
            "properties": {{"w": {{"type": "float64"}}, "kind": {{"type": "categorical"}}}},
            "roles": {{"type": "kind", "weight": {{"field": "w", "kind": "strength"}}}}}}
}})",
                     fmt_name, nodes, edges);
}

// Hands the manifest over as a table-set source, so these tests skip the recognition of the file's
// kind that `FileSource` needs. With default options the manifest alone decides name, direction
// and roles.
DatasetResult<ImportReport> import_manifest(const std::filesystem::path& manifest, const std::filesystem::path& dest,
                                            ImportOptions options = {}) {
  return run(TableSetManifestSource{manifest}, dest, options, testing::record_readers());
}

TEST(TableImport, PeopleFixtureImportsFromEveryFormatAndCompression) {
  struct Case {
    std::string format;
    bool gzip;
  };
  // The same expectations are used for all four combinations, so neither encoding nor compression
  // may change the resulting graph. Only the undeclared-field count and the table name in the
  // notes depend on the format.
  for (const Case& c : {Case{"csv", false}, Case{"csv", true}, Case{"jsonl", false}, Case{"jsonl", true}}) {
    SCOPED_TRACE(c.format + (c.gzip ? " gzip" : ""));
    TempDir dir;
    std::string ext = c.format + (c.gzip ? ".gz" : "");
    for (std::string table : {"nodes", "edges"}) {
      std::string bytes = testing::slurp(kData / (table + "." + c.format));
      // The fixtures are stored uncompressed and are compressed here when the case asks for it.
      // The file then gets a double extension, such as `nodes.csv.gz`, while the manifest still
      // declares plain `csv`.
      dir.write(table + "." + ext, c.gzip ? testing::gzip(bytes) : bytes);
    }
    auto manifest = dir.write("graph.json", people_manifest(c.format, "nodes." + ext, "edges." + ext));
    auto report = import_manifest(manifest, dir.path() / "out.zorva");
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->nodes, 3u);
    EXPECT_EQ(report->edges, 4u);
    EXPECT_EQ(report->format, "table set");
    EXPECT_EQ(report->join, JoinMode::Hash);
    EXPECT_EQ(report->restarts, 0u);
    EXPECT_TRUE(report->samples.empty());
    // The nodes table holds three records, so JSONL gives 3, while CSV gives 1 from its single
    // header.
    const std::uint64_t notes = c.format == "csv" ? 1 : 3;
    EXPECT_EQ(report->counts, (std::map<std::string, std::uint64_t>{{"nodes.undeclared_field_ignored:note", notes}}))
        << "a CSV header names the column once; a JSONL table counts every record";
    // Compression is not mentioned in the notes: a gzipped CSV table still reads as `CSV`. The one
    // self-loop counted here is the edge `n1>n1`, and it stays in the graph.
    EXPECT_THAT(report->notes,
                ElementsAre(fmt::format("table set: {} edges table", c.format == "csv" ? "CSV" : "JSONL"),
                            "3 nodes, 4 edges (1 self-loops, 0 duplicate edges; kept)"));

    BundleView v = testing::view_bundle(report->dataset);
    EXPECT_EQ(v.name, "graph");
    EXPECT_TRUE(v.directed);
    EXPECT_THAT(v.nodes, ElementsAre("n1", "n2", "n3"));
    // The view prints a null as `-`. `Bo, Jr` has a comma inside the value, so a CSV reader that
    // ignored quoting would split the name into two cells.
    EXPECT_THAT(v.node_props, ElementsAre("name=Ada,age=36,score=1.5", "name=Bo, Jr,age=41,score=-",
                                          "name=Cy,age=-,score=2.25"));
    EXPECT_THAT(v.edges, ElementsAre("n1>n2", "n2>n3", "n3>n1", "n1>n1"));
    // The third edge has a null weight and is still imported, so a null in the field with the
    // weight role does not make the record invalid.
    EXPECT_THAT(v.edge_props, ElementsAre("kind=friend,w=0.5", "kind=work,w=2", "kind=friend,w=-", "kind=self,w=1"));
    EXPECT_TRUE(v.edge_ids.empty());
    EXPECT_FALSE(v.has_diagnostics);
    EXPECT_EQ(v.policies.at("join"), "hash");
    EXPECT_EQ(v.policies.at("edge_roles"), R"({"type":"kind","weight":{"field":"w","kind":"strength"}})");
    // The manifest sets no policy, so these are the defaults, and the bundle records them even
    // though nothing was repaired.
    EXPECT_EQ(v.policies.at("invalid_record_policy"), "Reject");
    EXPECT_EQ(v.policies.at("missing_endpoint_policy"), "Reject");
    EXPECT_EQ(v.policies.at("duplicate_id_policy"), "Reject");
    EXPECT_EQ(v.policies.at("id_normalization"), "none");
    // Counted while the temporary folder still exists. Otherwise its own cleanup would hide a
    // scratch folder left by the import.
    EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
  }
}

// One table set per policy case: node and edge CSV, a policy line, and what must come out.
struct PolicyCase {
  std::string name;
  std::string policies;  // JSON members added to the manifest
  std::string nodes;     // CSV with header id,age (age int64; nullable unless `strict`)
  std::string edges;     // CSV with header s,t
  bool strict = false;   // age not nullable
  // May contain `{dir}` once; the test replaces it with the temporary folder's path, which is not
  // known until the case runs.
  std::string error;     // expected error text; empty for success
  std::vector<std::string> node_ids;
  std::vector<std::string> edges_out;
  std::string diagnostics;  // expected import.jsonl
};

// The policy members go in front of `nodes` with a comma added only when there are some, so an
// empty string still gives valid JSON. `strict` is inverted on the way: true becomes `"nullable":
// false`.
std::string policy_manifest(const PolicyCase& c) {
  return fmt::format(R"({{"format": "property-graph-table-set", "format_version": 1, "directed": true, {}
  "nodes": {{"path": "n.csv", "format": "csv", "id": {{"field": "id", "type": "utf8"}},
            "properties": {{"age": {{"type": "int64", "nullable": {}}}}}}},
  "edges": {{"path": "e.csv", "format": "csv", "source": "s", "target": "t"}}}})",
                     c.policies.empty() ? "" : c.policies + ",", c.strict ? "false" : "true");
}

TEST(TableImport, RecordPoliciesRepairOrRejectWithTheirDiagnostics) {
  // Shared by the rejecting and dropping cases, which must give the same reason. A nulled value is
  // reported in a shorter form that starts with `age:`.
  const std::string bad_age = "field `age`: `x` is not an int64";
  const std::vector<PolicyCase> cases = {
      {"invalid reject", "", "id,age\na,1\nb,x\n", "s,t\na,b\n", false,
       "validation error: node record at {dir}/n.csv:3: " + bad_age, {}, {}, ""},
      {"invalid drop", R"("invalid_record_policy": "drop")", "id,age\na,1\nb,x\nc,2\n", "s,t\na,c\n", false, "",
       {"a", "c"}, {"a>c"},
       R"j({"entity":"nodes","kind":"invalid_dropped","location":3,"message":")j" + bad_age + "\"}\n"},
      {"null-value nullable", R"("invalid_record_policy": "null-value")", "id,age\na,1\nb,x\n", "s,t\na,b\n", false,
       "", {"a", "b"}, {"a>b"},
       R"j({"entity":"nodes","kind":"value_nulled","location":3,"message":"age: `x` is not an int64"})j" "\n"},
      {"null-value strict", R"("invalid_record_policy": "null-value")", "id,age\na,1\nb,x\n", "s,t\na,a\n", true, "",
       {"a"}, {"a>a"},
       R"j({"entity":"nodes","kind":"invalid_dropped","location":3,"message":")j" + bad_age + "\"}\n"},
      {"bad edge row dropped", R"("invalid_record_policy": "drop")", "id,age\na,1\n", "s,t\na,a,a\na,a\n", false, "",
       {"a"}, {"a>a"},
       R"j({"entity":"edges","kind":"invalid_dropped","location":2,"message":"record has 3 fields, header has 2"})j" "\n"},
      {"duplicate reject", "", "id,age\na,1\nb,2\na,3\n", "s,t\na,b\n", false,
       "validation error: node record at {dir}/n.csv:4: duplicate node ID a (first seen at row 0)", {}, {}, ""},
      // The earlier node is counted among the nodes written: the dropped record is not one.
      {"duplicate reject after a dropped record", R"("invalid_record_policy": "drop")",
       "id,age\nx,bad\nb,2\na,3\na,4\n", "s,t\na,b\n", false,
       "validation error: node record at {dir}/n.csv:5: duplicate node ID a (first seen at row 1)", {}, {}, ""},
      {"duplicate keep-first", R"("duplicate_id_policy": "keep-first")", "id,age\na,1\nb,2\na,3\n", "s,t\na,b\n",
       false, "", {"a", "b"}, {"a>b"},
       R"j({"entity":"nodes","kind":"duplicate_dropped","location":4,"message":"duplicate ID a"})j" "\n"},
      {"nulled then duplicate", R"("duplicate_id_policy": "keep-first", "invalid_record_policy": "null-value")",
       "id,age\na,1\na,x\n", "s,t\na,a\n", false, "", {"a"}, {"a>a"},
       R"j({"entity":"nodes","kind":"value_nulled","location":3,"message":"age: `x` is not an int64"})j" "\n"
       R"j({"entity":"nodes","kind":"duplicate_dropped","location":3,"message":"duplicate ID a"})j" "\n"},
      {"missing reject", "", "id,age\na,1\n", "s,t\na,a\na,z\n", false,
       "validation error: edge record at {dir}/e.csv:3: missing endpoint node ID z", {}, {}, ""},
      {"missing drop-edge", R"("missing_endpoint_policy": "drop-edge")", "id,age\na,1\n", "s,t\ny,z\na,a\n", false,
       "", {"a"}, {"a>a"},
       R"j({"entity":"edges","kind":"missing_endpoint_dropped","location":2,"message":"missing endpoint y"})j" "\n"},
      {"missing placeholder", R"("missing_endpoint_policy": "placeholder")", "id,age\na,1\n",
       "s,t\na,z\nz,a\nz,z\n", false, "", {"a", "z"}, {"a>z", "z>a", "z>z"},
       R"j({"entity":"edges","kind":"placeholder_node_created","location":0,"message":"placeholder for missing endpoint z"})j" "\n"},
      {"placeholder needs nullable", R"("missing_endpoint_policy": "placeholder")", "id,age\na,1\n", "s,t\na,z\n",
       true, "validation error: placeholder nodes require all node properties to be nullable", {}, {}, ""},
      {"placeholder strict but nothing missing", R"("missing_endpoint_policy": "placeholder")", "id,age\na,1\n",
       "s,t\na,a\n", true, "", {"a"}, {"a>a"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("n.csv", c.nodes);
    dir.write("e.csv", c.edges);
    auto manifest = dir.write("graph.json", policy_manifest(c));
    auto dest = dir.path() / "out.zorva";
    auto report = import_manifest(manifest, dest);
    // Placed before the branch so that it covers failed and successful imports alike.
    EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
    if (!c.error.empty()) {
      ASSERT_FALSE(report);
      std::string want = c.error;
      // The 5 is the length of `{dir}`. Just the first occurrence is replaced, which is enough
      // because no expected error holds two.
      if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir.path().string());
      EXPECT_EQ(report.error().text(), want);
      // The exact listing proves more than the absence of `out.zorva`: a staging folder under
      // another name would also fail it.
      EXPECT_THAT(testing::folder_names(dir.path()), ElementsAre("e.csv", "graph.json", "n.csv"))
          << "no bundle, staging or scratch folder is left";
      continue;
    }
    ASSERT_TRUE(report) << report.error().text();
    BundleView v = testing::view_bundle(report->dataset);
    EXPECT_EQ(v.nodes, c.node_ids);
    EXPECT_EQ(v.edges, c.edges_out);
    EXPECT_EQ(v.diagnostics, c.diagnostics);
    EXPECT_EQ(v.has_diagnostics, !c.diagnostics.empty());
    // Each expected diagnostic is one JSON object ending in a newline, so the number of newlines
    // is the number of repairs.
    std::uint64_t lines = std::count(c.diagnostics.begin(), c.diagnostics.end(), '\n');
    EXPECT_EQ(report->samples.size(), lines);
    std::uint64_t counted = 0;
    // The sum equals the number of diagnostics because these tables declare all their header
    // columns. An ignored column would add a `:note` count without a sample, as in the people
    // import.
    for (const auto& [k, n] : report->counts) counted += n;
    EXPECT_EQ(counted, lines);
    EXPECT_EQ(v.repairs, report->counts);
  }
}

TEST(TableImport, WithoutNodesTableEndpointsBecomeNodesInOrderOfFirstAppearance) {
  TempDir dir;
  // The manifest declares no delimiter, so the semicolon has to be guessed from the file.
  dir.write("e.csv", "s;t;id\n30;10;x\n10;20;y\n-5;30;z\n");
  auto manifest = dir.write("set.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": false,
    "edges": {"path": "e.csv", "format": "csv", "source": "s", "target": "t", "endpoint_id_type": "int64",
              "id": {"field": "id", "type": "utf8"}}})");
  ImportOptions options;
  options.join = JoinMode::External;  // ignored: without a nodes table the join is in memory
  auto report = import_manifest(manifest, dir.path() / "out", options);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->join, JoinMode::Hash);
  // The closing `; kept` of the people import is absent here, where both counts are zero.
  EXPECT_THAT(report->notes, ElementsAre("table set: CSV edges table",
                                         "no nodes table: the nodes are the edge endpoints, in order of first appearance",
                                         "4 nodes, 3 edges (0 self-loops, 0 duplicate edges)"));
  BundleView v = testing::view_bundle(report->dataset);
  // Without a `name` member the graph is named after the manifest file, so `set.json` gives `set`.
  EXPECT_EQ(v.name, "set");
  EXPECT_FALSE(v.directed);
  // Source comes before target within a row: the first row adds 30 and 10, the second only 20, the
  // third only -5. The order is neither numeric nor sorted as text.
  EXPECT_THAT(v.nodes, ElementsAre("30", "10", "20", "-5"));
  EXPECT_THAT(v.edges, ElementsAre("30>10", "10>20", "-5>30"));
  EXPECT_THAT(v.edge_ids, ElementsAre("x", "y", "z"));
  EXPECT_FALSE(v.has_diagnostics);
}

TEST(TableImport, OptionsWinOverTheTableSet) {
  TempDir dir;
  dir.write("e.csv", "s,t,w,c\na,b,2,k\n");
  auto manifest = dir.write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1,
    "directed": false, "name": "own",
    "edges": {"path": "e.csv", "format": "csv", "source": "s", "target": "t",
              "properties": {"w": {"type": "float64"}, "c": {"type": "utf8"}},
              "roles": {"weight": {"field": "w", "kind": "count"}}}})");
  ImportOptions options;
  // An empty name still counts as given and replaces `own`. Presence decides, not content.
  options.name = "";
  options.directed = true;
  // The roles are replaced as a whole, not merged. The manifest's weight role on `w` is gone, so
  // the bundle has no weights and its policy text holds just the type role.
  options.roles = store::roles::EdgeRoles{"c", std::nullopt, std::nullopt};
  auto report = import_manifest(manifest, dir.path() / "out", options);
  ASSERT_TRUE(report) << report.error().text();
  BundleView v = testing::view_bundle(report->dataset);
  EXPECT_EQ(v.name, "");
  EXPECT_TRUE(v.directed);
  EXPECT_FALSE(v.weights.has_value());
  EXPECT_EQ(v.policies.at("edge_roles"), R"({"type":"c"})");
}

TEST(TableImport, PreparationRefusesBadDeclarations) {
  struct Case {
    std::string name;
    std::string edges_extra;
    std::string nodes;
    std::string error;
  };
  // This text causes the first refusal: the label points to `name`, but the declared property is
  // `title`. It ends with its own comma because the edges member follows directly.
  const std::string nodes_ok = R"("nodes": {"path": "n.csv", "format": "csv", "id": {"field": "id", "type": "utf8"},
      "label": "name", "properties": {"title": {"type": "utf8"}}},)";
  const std::vector<Case> cases = {
      {"label not declared", "", nodes_ok, "validation error: label `name` is not a declared node property"},
      {"two-byte delimiter", R"(, "delimiter": ";;")", "", "validation error: delimiter `;;` must be a single byte"},
      {"unknown type", R"(, "properties": {"x": {"type": "decimal"}})", "", "unsupported: property type `decimal`"},
      {"table outside the folder", "", R"("nodes": {"path": "../n.csv", "format": "csv",
          "id": {"field": "id", "type": "utf8"}},)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("e.csv", "s,t\na,b\n");
    dir.write("n.csv", "id,title\na,A\n");
    // `edges_extra` brings its own leading comma, so an empty string leaves the edges object
    // valid.
    auto manifest = dir.write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": false, )" +
                                                c.nodes + R"( "edges": {"path": "e.csv", "format": "csv",
        "source": "s", "target": "t")" + c.edges_extra + "}}");
    auto report = import_manifest(manifest, dir.path() / "out");
    ASSERT_FALSE(report);
    // The case of a table outside the folder has no expected text. It requires only that the
    // import is refused and leaves nothing behind.
    if (!c.error.empty()) {
      EXPECT_EQ(report.error().text(), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
    EXPECT_EQ(testing::scratch_folders(dir.path()), 0u);
  }
}

TEST(TableImport, DelimiterIsDeclaredOrGuessed) {
  TempDir dir;
  auto t = dir.write("t.csv", "a\tb\tc\n1\t2\t3\n");
  // Two spellings mean a tab: backslash followed by `t`, as a person might type it, and the tab
  // character itself. The first is two bytes long, so it must be translated before the single-byte
  // rule is applied.
  EXPECT_EQ(*table_delimiter(std::string("\\t"), t), '\t');
  EXPECT_EQ(*table_delimiter(std::string("\t"), t), '\t');
  // A declared delimiter wins over the content: the file is separated by tabs, and the result is
  // still `|`.
  EXPECT_EQ(*table_delimiter(std::string("|"), t), '|');
  EXPECT_EQ(*table_delimiter(std::nullopt, t), '\t');
  // A file that cannot be read gives a comma, not an error. Its absence is reported by the import
  // itself.
  EXPECT_EQ(*table_delimiter(std::nullopt, dir.path() / "missing.csv"), ',');
  EXPECT_EQ(table_delimiter(std::string(";;"), t).error().text(), "validation error: delimiter `;;` must be a single byte");
}

TEST(TableImport, UndeclaredColumnUnderReviewStopsTheImport) {
  TempDir dir;
  dir.write("e.csv", "s,t,extra\na,b,1\n");
  // `review` turns an undeclared column into an error. In the people import, whose manifest leaves
  // this member out, such a column is ignored and counted as a note.
  auto manifest = dir.write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": false,
    "edges": {"path": "e.csv", "format": "csv", "source": "s", "target": "t", "undeclared_fields": "review"}})");
  auto report = import_manifest(manifest, dir.path() / "out");
  ASSERT_FALSE(report);
  EXPECT_THAT(report.error().text(), HasSubstr("column `extra` is not declared"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

TEST(TableImport, MissingTableFileIsNamed) {
  TempDir dir;
  auto manifest = dir.write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": false,
    "edges": {"path": "gone.csv", "format": "csv", "source": "s", "target": "t"}})");
  auto report = import_manifest(manifest, dir.path() / "out");
  ASSERT_FALSE(report);
  // The relative path in the manifest is resolved against the manifest's folder, and the message
  // shows the joined path.
  EXPECT_EQ(report.error().text(),
            "validation error: input file " + (dir.path() / "gone.csv").string() + " does not exist");
}

// A delimited table whose header lacks a declared ID column would drop every record and
// import as an empty graph: it is refused, naming the column.
TEST(TableImport, DeclaredIdColumnsMustBeInTheHeader) {
  struct Case {
    const char* nodes;  // the nodes table, or null for none
    const char* edges;
    const char* missing_in;
    const char* column;
  };
  // Each case lacks exactly one declared column, so the message can name just that one. Together
  // they cover source, target, node ID and edge ID.
  const Case cases[] = {
      {nullptr, "from,to\na,b\n", "e.csv", "s"},
      {nullptr, "s,to\na,b\n", "e.csv", "t"},
      {"name\na\nb\n", "s,t\na,b\n", "n.csv", "id"},
      {"id\na\nb\n", "s,t\na,b\n", "e.csv", "eid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    TempDir dir;
    dir.write("e.csv", c.edges);
    std::string nodes;
    // The `nodes` member is written only together with its file. Otherwise the first two cases
    // could fail on an absent table and not on the header.
    if (c.nodes) {
      dir.write("n.csv", c.nodes);
      nodes = R"("nodes": {"path": "n.csv", "format": "csv", "id": {"field": "id", "type": "utf8"}},)";
    }
    // The edge ID is declared only for the case that tests it. No edges header here contains
    // `eid`, so declaring it throughout would give the other cases a second absent column.
    const std::string eid = std::string_view(c.column) == "eid" ? R"(, "id": {"field": "eid", "type": "utf8"})" : "";
    auto manifest = dir.write("graph.json", fmt::format(R"({{"format": "property-graph-table-set", "format_version": 1,
      "directed": true, {} "edges": {{"path": "e.csv", "format": "csv", "source": "s", "target": "t"{}}}}})",
                                                       nodes, eid));
    auto report = import_manifest(manifest, dir.path() / "out");
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), fmt::format("validation error: {}: the declared column `{}` is not in the header",
                                                 (dir.path() / c.missing_in).string(), c.column));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
  }
}

// Containment is judged on real paths, links resolved; a table is a regular file.
TEST(TableImport, TablesAreFilesInsideTheManifestFolder) {
  TempDir dir;
  const auto set = dir.path() / "set";
  std::filesystem::create_directories(set);
  std::filesystem::create_directories(dir.path() / "elsewhere");
  const std::string edges = "s,t\na,b\n";
  dir.write("outside.csv", edges);
  dir.write("elsewhere/e.csv", edges);
  dir.write("set/real.csv", edges);
  // A relative link target is resolved from the folder holding the link, so this one leaves `set`
  // and reaches the file beside it.
  std::filesystem::create_symlink("../outside.csv", set / "out.csv");
  // Here the link is a folder in the middle of the path, and the table behind it is an ordinary
  // file. Checking only the last path component for links would miss it.
  std::filesystem::create_symlink(dir.path() / "elsewhere", set / "sub");
  std::filesystem::create_symlink("/dev/zero", set / "zero.csv");
  std::filesystem::create_symlink("real.csv", set / "link.csv");
  // Opening a pipe for reading normally blocks until a writer appears, and there is none here. The
  // kind of file therefore has to be judged before it is opened, or the test would hang.
  ASSERT_EQ(::mkfifo((set / "pipe.csv").c_str(), 0600), 0);
  const std::string outside = " must be relative to the manifest directory; it leads to ";
  struct Case {
    const char* path;
    std::string error;  // after "validation error: table path `{path}`"; empty: imported
  };
  // `zero.csv` is both a device and a link out of the folder, and the error names the device, so
  // the kind of file is reported ahead of containment. `link.csv` shows that links as such are
  // allowed when their target stays inside.
  const Case cases[] = {
      {"out.csv", outside + (dir.path() / "outside.csv").string() + " through a link"},
      {"sub/e.csv", outside + (dir.path() / "elsewhere" / "e.csv").string() + " through a link"},
      {".", " names a folder, not a table file"},
      {"zero.csv", " names a device, pipe or socket, not a table file"},
      {"pipe.csv", " names a device, pipe or socket, not a table file"},
      {"link.csv", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The manifest is rewritten inside `set` for each case, which makes `set` the containing
    // folder and leaves `outside.csv` and `elsewhere` outside it.
    auto manifest = dir.write("set/graph.json", fmt::format(R"({{"format": "property-graph-table-set",
      "format_version": 1, "directed": true, "edges": {{"path": "{}", "format": "csv", "source": "s", "target": "t"}}}})",
                                                           c.path));
    auto report = import_manifest(manifest, dir.path() / "out");
    if (c.error.empty()) {
      ASSERT_TRUE(report) << report.error().text();
      EXPECT_EQ(report->edges, 1u);
      // The cases share one destination, so a finished bundle is removed to keep the `out` check
      // valid for a case added after this one.
      std::filesystem::remove_all(dir.path() / "out");
      continue;
    }
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), fmt::format("validation error: table path `{}`{}", c.path, c.error));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
  }
}

TEST(TableImport, DialogTableSetReadsPathsAsGivenAndIsNamedWizard) {
  TempDir dir;
  auto e = dir.write("e.jsonl", "{\"s\":1,\"t\":2}\n");
  decl::TableSet set;
  set.format = "property-graph-table-set";
  set.format_version = 1;
  // There is no manifest and so no folder to resolve against: the path returned by `write` is used
  // as it is.
  set.edges.path = e.string();
  set.edges.format = decl::SourceFormat::Jsonl;
  set.edges.source = "s";
  set.edges.target = "t";
  set.edges.endpoint_id_type = decl::IdType::U64;
  // The source holds a shared pointer to a constant copy, so later changes to `set` would not
  // reach the import.
  auto source = TableSetValueSource{std::make_shared<const decl::TableSet>(set)};
  auto report = run(source, dir.path() / "out", {}, testing::record_readers());
  ASSERT_TRUE(report) << report.error().text();
  BundleView v = testing::view_bundle(report->dataset);
  EXPECT_EQ(v.name, "wizard");
  EXPECT_THAT(v.nodes, ElementsAre("1", "2"));
  auto ds = store::dataset::open(report->dataset);
  ASSERT_TRUE(ds);
  // The edges table is the single recorded source. A set built in memory must not add an entry for
  // itself.
  ASSERT_EQ(ds->manifest.provenance.sources.size(), 1u) << "the dialog's origin is no input file";
}

TEST(TableImport, ScratchFolderGoesToTheChosenPlaceAndIsRemoved) {
  TempDir dir;
  dir.write("e.csv", "s,t\na,b\n");
  std::filesystem::create_directories(dir.path() / "scratch");
  // Both tables read the same file. Column `s` supplies the only node, `a`, so the edge from `a`
  // to `b` has an unknown target and the import fails after the tables have been accepted.
  auto manifest = dir.write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1, "directed": false,
    "nodes": {"path": "e.csv", "format": "csv", "id": {"field": "s", "type": "utf8"}},
    "edges": {"path": "e.csv", "format": "csv", "source": "s", "target": "t"}})");
  ImportOptions options;
  options.scratch_dir = dir.path() / "scratch";
  options.join = JoinMode::External;
  options.progress = progress::ProgressState::make("import");
  auto report = import_manifest(manifest, dir.path() / "out", options);
  ASSERT_FALSE(report) << "b is no node";
  // The wording differs from the `missing endpoint node ID` of the policy cases, which run with
  // default options and not with the external join requested here.
  EXPECT_EQ(report.error().text(),
            "validation error: edge record at " + (dir.path() / "e.csv").string() + ":2: references missing node ID b");
  // The chosen folder belongs to the caller: it must still exist after the failure, but with
  // nothing left in it.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "scratch"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

}  // namespace
}  // namespace zorva::import::pipeline

namespace zorva::import::pipeline {
namespace {

TEST(TableImport, FilesOfRecordKindsReachTheRecordImport) {
  TempDir dir;
  dir.write("e.csv", "s,t\na,b\n");
  auto manifest = dir.write("graph.json", R"({"format": "property-graph-table-set", "format_version": 1,
    "directed": true, "edges": {"path": "e.csv", "format": "csv", "source": "s", "target": "t"}})");
  auto doc = dir.write("doc.json", R"({"nodes":[{"id":"a"},{"id":"b"}],"links":[{"source":"a","target":"b"}]})");
  // Both inputs end in `.json` and go through `FileSource`, so the extension cannot tell them
  // apart. The reported format shows which kind was recognized, and it also names the output,
  // keeping the two bundles separate.
  for (const auto& [path, format] : {std::pair{manifest, "table set"}, std::pair{doc, "node-link JSON"}}) {
    SCOPED_TRACE(format);
    auto report = run(FileSource{path}, dir.path() / (std::string(format) + ".zorva"), {}, testing::record_readers());
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->format, format);
    EXPECT_EQ(report->edges, 1u);
  }
}

}  // namespace
}  // namespace zorva::import::pipeline
