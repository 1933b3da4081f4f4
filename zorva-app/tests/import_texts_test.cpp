// The import dialog's pure decisions: when Import is enabled, which direction the job is
// told, where a picked output goes, the preview captions and the table set the choices
// assemble.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "import/dialog.h"
#include "import/texts.h"
#include "kit/text.h"
#include "platform/dialogs.h"
#include "zorva/base/json.h"
#include "zorva/import/diagnostics.h"
#include "zorva/import/tableset.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/render_workspace.h"

namespace import_texts_test {

using namespace zorva;
using namespace zorva::app;
namespace sources = zorva::import::sources;

namespace {

// The baseline the rule and table tests start from: the output, both tables and the three required
// roles are set, and no optional role is, so a test changes just what it is about. No source_file
// is set, which makes this a tables import. Column positions matter, since tests reach columns by
// index.
import_dialog::State tables_ready() {
  import_dialog::State s;
  s.destination = "/d/out.zorva";
  s.node_table_file = "/d/nodes.csv";
  s.edge_table_file = "/d/edges.csv";
  // Empty probes are enough here: Import asks that a table's probe is present, and a case below
  // resets edge_probe to stand for a table still being read.
  s.node_probe.emplace();
  s.edge_probe.emplace();
  auto& t = s.tables;
  t.node_columns = {{"id", "int64", true}, {"name", "utf8", true}, {"age", "int64", true}};
  // The flag is whether the column is included. "at" and "till" start as left-out text columns so
  // that mark_time_columns can be seen changing both their type and their flag.
  t.edge_columns = {{"src", "utf8", true}, {"dst", "utf8", true}, {"eid", "utf8", true},
                    {"w", "float64", true}, {"at", "utf8", false}, {"till", "utf8", false}};
  t.node_id = "id";
  t.source = "src";
  t.target = "dst";
  return s;
}

// The edge table of the assembled set, as compact JSON.
std::string edge_json(const import_dialog::State& s) {
  // A refusal comes back as text and is passed on with an "error: " prefix, so a failed check
  // prints the reason. A check that something is absent would pass on that text too, so pair it
  // with a check for something present in the same string.
  auto built = import_dialog::build_table_set(s);
  if (auto* err = std::get_if<std::string>(&built)) return "error: " + *err;
  // std::get throws if the build gave another kind of source, which fails the test.
  // static_pointer_cast checks nothing at run time, so this relies on build_table_set having
  // stored a TableSet.
  const auto& v = std::get<import::pipeline::TableSetValueSource>(std::get<import::pipeline::ImportSource>(built));
  return json::to_compact(std::static_pointer_cast<const import::decl::TableSet>(v.table_set)->edges);
}
std::string node_json(const import_dialog::State& s) {
  auto built = import_dialog::build_table_set(s);
  if (auto* err = std::get_if<std::string>(&built)) return "error: " + *err;
  const auto& v = std::get<import::pipeline::TableSetValueSource>(std::get<import::pipeline::ImportSource>(built));
  // The node table is dereferenced without a check, unlike the edges, so call this with a state
  // that names a node table, as tables_ready does.
  return json::to_compact(*std::static_pointer_cast<const import::decl::TableSet>(v.table_set)->nodes);
}
// A plain substring match, so the JSON fragments the tests look for depend on the compact form (no
// spaces) and on the order of keys within an object.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ImportDialogRules, ImportIsEnabledOnlyWithAnOutputAndCompleteInputs) {
  struct Case {
    const char* what;
    // A plain function pointer: the lambdas capture nothing, and each edits the state it is
    // handed.
    void (*change)(import_dialog::State&);
    bool enabled;
  };
  const Case cases[] = {
      {"both tables with their roles", [](import_dialog::State&) {}, true},
      {"no output", [](import_dialog::State& s) { s.destination.reset(); }, false},
      {"no node ID column", [](import_dialog::State& s) { s.tables.node_id.clear(); }, false},
      {"no source column", [](import_dialog::State& s) { s.tables.source.clear(); }, false},
      {"no target column", [](import_dialog::State& s) { s.tables.target.clear(); }, false},
      {"edge table still probing", [](import_dialog::State& s) { s.edge_probe.reset(); }, false},
      {"graph file previewed",
       [](import_dialog::State& s) {
         // The tables stay complete in both graph file cases, so the last one shows that a chosen
         // graph file takes over: without its preview Import is off, however ready the tables are.
         s.source_file = "/d/g.txt";
         s.inspection = sources::Preview(sources::TableSetPreview{"/d/g.txt"});
       },
       true},
      {"graph file whose preview failed", [](import_dialog::State& s) { s.source_file = "/d/g.txt"; }, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because a change is never undone.
    import_dialog::State s = tables_ready();
    c.change(s);
    EXPECT_EQ(import_dialog::import_enabled(s), c.enabled) << c.what;
  }
}

TEST(ImportDialogRules, DirectionIsOnlyForcedWhereTheBoxWasShown) {
  import_dialog::State s;
  EXPECT_EQ(import_dialog::direction_override(s), std::nullopt) << "tables carry their own direction";
  s.source_file = "/d/g.graphml";
  s.directed = false;  // never refreshed for these kinds: it must not reach the job
  // Three kinds of preview for which no direction is passed on, so the job gets nullopt rather
  // than the stale false set above.
  for (const sources::Preview& p : {sources::Preview(sources::GraphUnscanned{}), sources::Preview(sources::TableSetPreview{}),
                                    sources::Preview(import::dialect::TableProbe{})}) {
    s.inspection = p;
    EXPECT_EQ(import_dialog::direction_override(s), std::nullopt) << p.index();
  }
  // With a graph summary the same false that was held back above now goes through. The edge list
  // after it uses true, so a constant answer could not pass both.
  s.inspection = sources::Preview(sources::GraphSummary{});
  EXPECT_EQ(import_dialog::direction_override(s), std::optional<bool>(false));
  s.directed = true;
  s.inspection = sources::Preview(sources::EdgeListPreview{});
  EXPECT_EQ(import_dialog::direction_override(s), std::optional<bool>(true));
}

TEST(ImportDialogRules, APickedOutputAlwaysEndsInZorva) {
  // The last extension is replaced, or ".zorva" is added where there is none. In "/d/my.data.v2"
  // just ".v2" goes, which leaves "my.data" as the name.
  const std::pair<const char*, const char*> cases[] = {
      {"/d/graph", "/d/graph.zorva"},
      {"/d/graph.csv", "/d/graph.zorva"},
      {"/d/graph.zorva", "/d/graph.zorva"},
      {"/d/my.data.v2", "/d/my.data.zorva"},
  };
  for (const auto& [picked, out] : cases) EXPECT_EQ(import_dialog::bundle_path_of(picked), out) << picked;
}

TEST(ImportDialogRules, TheFileButtonsAskTheChooserForTheirKindOfFile) {
  using import_dialog::Pick;
  // The whole argument list is compared, order included. Each string is one argument, and the
  // graph file filter is a single one written as two adjacent literals.
  const struct {
    Pick kind;
    std::vector<std::string> args;
  } cases[] = {
      {Pick::GraphFile,
       {"zenity", "--file-selection", "--title=Choose a graph file",
        "--file-filter=graph files | *.txt *.csv *.tsv *.tab *.edges *.el *.edgelist *.dat *.mtx *.graphml *.gexf "
        "*.gml *.net *.paj *.json *.gz"}},
      {Pick::Table, {"zenity", "--file-selection", "--title=Choose a table", "--file-filter=tables | *.csv *.tsv *.jsonl *.ndjson"}},
      // The bundle's name is proposed and nothing is filtered: its extension is made ".zorva" after.
      {Pick::SaveBundle,
       {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=Save dataset bundle as",
        "--filename=graph.zorva"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::platform::picker_args(import_dialog::pick_request(c.kind)), c.args) << static_cast<int>(c.kind);
}

TEST(ImportDialogTexts, LastImportNotesCountsAndTheFirstTenSamples) {
  const std::vector<std::string> notes = {"imported 3 nodes", "2 self-loops"};
  const std::map<std::string, std::uint64_t> counts = {{"value_nulled", 25}, {"invalid_dropped", 2}};
  std::vector<zorva::import::ImportDiagnostic> samples;
  // The position is i + 2, so the samples run from @2 to @26 and the tenth, i = 9, is @11: the
  // last line expected below.
  for (std::uint64_t i = 0; i < 25; ++i) samples.push_back({"edges", "value_nulled", i + 2, "bad number"});
  const auto lines = import_dialog::last_import_details(notes, counts, samples);
  ASSERT_EQ(lines.size(), 2u + 2u + 10u);  // 25 samples: only the first 10
  EXPECT_EQ(lines[0], "imported 3 nodes");
  EXPECT_EQ(lines[2], "invalid_dropped: 2");  // kinds in name order
  EXPECT_EQ(lines[3], "value_nulled: 25");
  EXPECT_EQ(lines[4], "value_nulled edges @2: bad number");
  EXPECT_EQ(lines.back(), "value_nulled edges @11: bad number");
  EXPECT_TRUE(import_dialog::last_import_details({}, {}, {}).empty());
}

TEST(ImportDialogTexts, PreviewCaptions) {
  sources::EdgeListPreview el;
  el.gzip = true;
  // Estimates get a "~" and thin spaces (U+2009) between groups of three digits, while the sampled
  // row count below is printed ungrouped.
  el.estimated_edges = 1'907'348;
  el.dialect.sampled_rows = 1000;
  el.dialect.delimiter = import::dialect::Delimiter::Tab;
  EXPECT_EQ(import_dialog::edge_list_caption(el),
            "Edge list (gzip): ~1\u2009907\u2009348 edges, text IDs, read from the first 1000 rows");
  // nullopt means the user has chosen nothing, so the detected delimiter is named. A choice is
  // shown by its own name, even when it differs from the detected tab.
  EXPECT_EQ(import_dialog::delimiter_closed_text(el, std::nullopt), "as detected (tab)");
  EXPECT_EQ(import_dialog::delimiter_closed_text(el, import::dialect::Delimiter::Comma), "comma");
  EXPECT_EQ(import_dialog::delimiter_closed_text(el, import::dialect::Delimiter::Whitespace), "spaces");

  import::dialect::Dialect d;
  import::dialect::ExtraColumn w;
  w.name = "w";
  d.extra.push_back(w);
  // The weight refers to an extra column by name, and that column's part of the text gets the
  // "(weight)" mark.
  d.weight = std::pair<std::string, import::decl::WeightKind>{"w", {}};
  // The type's name is asked for, not written out, so the test does not depend on an extra
  // column's default type.
  const std::string type = std::string(import::type_name(d.extra[0].ty));
  EXPECT_EQ(import_dialog::columns_text(d),
            "1st \u2192 source \u00b7 2nd \u2192 target \u00b7 w: " + type + " (weight)");
  // Without a header the endpoints are called 1st and 2nd; with one, source_name and target_name
  // take their place.
  d.header = std::vector<std::string>{"from", "to", "w"};
  d.source_name = "from";
  d.target_name = "to";
  d.weight.reset();
  EXPECT_EQ(import_dialog::columns_text(d), "from \u2192 source \u00b7 to \u2192 target \u00b7 w: " + type);

  // Megabytes are decimal: 100,000,000 bytes read as 100 MB, where units of 1,048,576 would give
  // about 95.
  sources::GraphUnscanned big{sources::InputKind::GraphMl, false, 100'000'000};
  EXPECT_EQ(import_dialog::large_file_caption(big),
            "GraphML, 100 MB: counts and attributes are read during the import");

  sources::GraphSummary g;
  g.format = sources::InputKind::Gexf;
  g.nodes = 1000;
  g.edges = 12;
  // Of these four, listed_notes keeps the last and drops those on direction, edge weight and the
  // attribute count.
  g.notes = {"GEXF says directed", "edge weight from weight", "node attributes: 2", "ids are text"};
  EXPECT_EQ(import_dialog::graph_file_caption(g), "GEXF: 1\u2009000 nodes, 12 edges");
  EXPECT_EQ(import_dialog::listed_notes(g), std::vector<std::string>{"ids are text"});
  EXPECT_EQ(import_dialog::attributes_text({}), "none");
  EXPECT_EQ(import_dialog::attributes_text({{"a", "int64"}, {"b", "utf8"}}), "a: int64 \u00b7 b: utf8");

  import::dialect::TableProbe nodes, edges;
  nodes.sampled_records = 1000;
  nodes.estimated_records = 40'000;
  // All 17 edge records were sampled, yet the line still writes "~17": the tilde does not depend
  // on how much was read.
  edges.sampled_records = 17;
  edges.estimated_records = 17;
  EXPECT_EQ(import_dialog::provisional_line(nodes, edges),
            "Preview (provisional, first 1000 / 17 records): ~40\u2009000 nodes, ~17 edges");

  workbench::jobs::ImportSummary r;
  r.name = "people";
  r.format = "GraphML";
  r.nodes = 12345;
  r.edges = 3;
  r.directed = false;
  // 1.25 is exact in binary, so one decimal is a true tie; it goes to the even digit and prints
  // 1.2, not 1.3. The node count in this line is not grouped.
  r.seconds = 1.25;
  EXPECT_EQ(import_dialog::last_import_line(r), "last import (GraphML): 12345 nodes, 3 edges, undirected, 1.2s");
}

// A file's columns and attributes are joined only as far as a caption shows them: however
// many there are (names of every length, multi-byte ones too), the caption is as long as
// the window shows at most, and shows exactly what the whole join would.
TEST(ImportDialogTexts, WideFilesCaptionsAreMadeOnlyAsFarAsTheyShow) {
  struct Case {
    const char* what;
    std::size_t count;
    std::string name;  // of each column: the name and its index
  };
  const Case cases[] = {
      {"none beyond the endpoints", 0, "c"},
      {"a few", 3, "c"},
      {"just under what shows", 150, "c"},
      {"200,000 short names", 200'000, "c"},
      {"20,000 long names", 20'000, std::string(300, 'x')},
      {"multi-byte names", 20'000, "\u00e9t\u00e9\u2192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    import::dialect::Dialect d;
    std::vector<sources::AttributeSummary> attributes;
    // The reference texts are joined in full, with no limit. The columns text opens with the
    // endpoints, so each extra column brings its separator; the attributes need one from the
    // second on.
    std::string whole_columns = "1st \u2192 source \u00b7 2nd \u2192 target", whole_attributes;
    for (std::size_t i = 0; i < c.count; ++i) {
      import::dialect::ExtraColumn e;
      e.name = c.name + std::to_string(i);
      d.extra.push_back(e);
      attributes.push_back({e.name, "int64"});
      whole_columns += " \u00b7 " + e.name + ": " + std::string(import::type_name(e.ty));
      whole_attributes += (i ? " \u00b7 " : "") + e.name + ": int64";
    }
    if (c.count == 0) whole_attributes = "none";
    const std::pair<std::string, std::string> captions[] = {{import_dialog::columns_text(d), whole_columns},
                                                            {import_dialog::attributes_text(attributes), whole_attributes}};
    for (const auto& [made, whole] : captions) {
      std::string room_made, room_whole;
      // What shows must be the same whether the caption was cut short or joined whole. Each call
      // is given its own string to work in.
      EXPECT_EQ(text::shown(made, room_made), text::shown(whole, room_whole));
      // At most one part past what shows.
      EXPECT_LE(made.size(), text::kShownBytes + c.name.size() + 40);
    }
  }
}

TEST(ImportDialogTables, RoleColumnsLeaveThePropertyLists) {
  import_dialog::State s = tables_ready();
  auto& t = s.tables;
  // The result holds column indexes; the flag picks the edge table. Node column 0 is the ID, so 1
  // and 2 remain.
  EXPECT_EQ(import_dialog::property_rows(t, false), (std::vector<std::size_t>{1, 2}));
  // Columns 4 and 5 are listed although they are not included: a row goes away when its column
  // takes the source, target or edge ID role, not when it is left out.
  EXPECT_EQ(import_dialog::property_rows(t, true), (std::vector<std::size_t>{2, 3, 4, 5}));
  t.edge_id = "eid";
  EXPECT_EQ(import_dialog::property_rows(t, true), (std::vector<std::size_t>{3, 4, 5}));
  const std::string edges = edge_json(s);
  // The brace matters: "src" still occurs as the source role's value, and as a key with an object
  // it would be a property.
  EXPECT_FALSE(has(edges, R"("src":{)")) << "the source is never a property: " << edges;
  EXPECT_FALSE(has(edges, R"("eid":{)")) << edges;
  EXPECT_TRUE(has(edges, R"("id":{"field":"eid","type":"utf8"})")) << edges;
  // A label stays a property; a column left out can still serve a role.
  t.label = "name";
  t.node_columns[1].included = false;
  const std::string nodes = node_json(s);
  EXPECT_TRUE(has(nodes, R"("label":"name")")) << nodes;
  EXPECT_FALSE(has(nodes, R"("name":{)")) << nodes;
  EXPECT_TRUE(has(nodes, R"("type":"int64")")) << nodes;
}

TEST(ImportDialogTables, EdgeRolesAndTheirDefaults) {
  import_dialog::State s = tables_ready();
  auto& t = s.tables;
  EXPECT_TRUE(has(edge_json(s), R"("roles":{})")) << "no role named, none given: " << edge_json(s);

  t.weight = "w";
  EXPECT_TRUE(has(edge_json(s), R"("weight":{"field":"w","kind":"count"})")) << edge_json(s);

  // A start column turns into an included timestamp; its semantics start unknown and
  // there is no end until one is named.
  t.start = "at";
  // Call this after naming a time role and before building the set, since it edits the columns
  // themselves. It runs again below once the end is named.
  import_dialog::mark_time_columns(t);
  EXPECT_EQ(t.edge_columns[4].type, "timestamp");
  EXPECT_TRUE(t.edge_columns[4].included);
  EXPECT_EQ(t.edge_columns[5].type, "utf8") << "the end column is not named yet";
  std::string edges = edge_json(s);
  EXPECT_TRUE(has(edges, R"("semantics":"unknown")")) << edges;
  EXPECT_FALSE(has(edges, R"("end")")) << edges;
  // Unlike the source or the edge ID, the start column is a property as well as a role.
  EXPECT_TRUE(has(edges, R"("at":{)") && has(edges, R"("timestamp")")) << edges;

  t.end = "till";
  t.time_semantics = store::semantics::TimeSemantics::ValidInterval;
  t.edge_type = "eid";
  import_dialog::mark_time_columns(t);
  edges = edge_json(s);
  EXPECT_TRUE(has(edges, R"("end":"till")")) << edges;
  EXPECT_TRUE(has(edges, R"("semantics":"valid-interval")")) << edges;
  // No column type is called "eid", so this match can only be the edge type role.
  EXPECT_TRUE(has(edges, R"("type":"eid")")) << edges;

  // Any node ID type other than int64 is read as text.
  t.node_columns[0].type = "uint64";
  EXPECT_TRUE(has(node_json(s), R"("id":{"field":"id","type":"utf8"})")) << node_json(s);
}

TEST(ImportDialogTables, NullTokens) {
  // The text is split at commas, the pieces are trimmed and the empty ones dropped: " NA , , null
  // " gives " NA ", " " and " null ", of which two survive.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {" NA , , null ", {"NA", "null"}},
      {"", {}},
      {",,", {}},
      {"-", {"-"}},
      // An empty cell can be declared null only as two double quotes.
      {" NA , \"\" , null", {"NA", "", "null"}},
      {"\"\"", {""}},
  };
  for (const auto& [text, tokens] : cases) EXPECT_EQ(import_dialog::split_null_tokens(text), tokens) << text;
}

}  // namespace import_texts_test
