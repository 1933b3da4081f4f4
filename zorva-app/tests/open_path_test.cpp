// What a path from outside turns into, a script from outside, where an import writes, the
// order of dropped files and the import dialog's table set.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "import/inputs.h"
#include "ui/window_ui.h"
#include "window/open_path.h"
#include "zorva/import/tableset.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/window.h"

namespace open_path_test {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::app;

TEST(OpenPath, ChoosesByFolderExtensionAndName) {
  testkit::TempDir dir{"zorva-open-path"};
  const fs::path d = dir.path();
  fs::create_directories(d / "plain");
  // The two manifests differ in their surroundings: this one lies in a .zorva folder with a
  // topology folder beside it, the loose one has neither. Only this one leads to its parent folder
  // being opened as a bundle.
  fs::create_directories(d / "b.zorva" / "topology");
  std::ofstream(d / "b.zorva" / "manifest.json") << "{}";
  fs::create_directories(d / "loose");
  std::ofstream(d / "loose" / "manifest.json") << "{}";
  using A = ui::PathAction;
  // Most of these paths are never created, so their names alone decide. Extensions match in any
  // case (Data.ZORVA, g.NET), but manifest.json only in lower case. The flag matters for
  // links.csv: an edge table when it is true, a source file when false.
  const struct {
    fs::path path;
    bool waits;
    A action;
    fs::path target;
  } cases[] = {
      {d / "plain", false, A::OpenBundle, d / "plain"},
      {d / "Data.ZORVA", false, A::OpenBundle, d / "Data.ZORVA"},
      {d / "x.zorva.gz", false, A::SourceFile, d / "x.zorva.gz"},
      {d / "b.zorva" / "manifest.json", false, A::OpenBundle, d / "b.zorva"},
      {d / "loose" / "manifest.json", false, A::SourceFile, d / "loose" / "manifest.json"},
      {d / "b.zorva" / "Manifest.json", false, A::SourceFile, d / "b.zorva" / "Manifest.json"},
      {d / "run.zorva-script", false, A::RunScript, d / "run.zorva-script"},
      {d / "graph.graphml.gz", false, A::ImportNow, d / "graph.graphml.gz"},
      {d / "g.NET", false, A::ImportNow, d / "g.NET"},
      {d / "people_nodes.csv", false, A::NodeTable, d / "people_nodes.csv"},
      {d / "NODES.CSV.GZ", false, A::NodeTable, d / "NODES.CSV.GZ"},
      {d / "links.csv", true, A::EdgeTable, d / "links.csv"},
      {d / "links.csv", false, A::SourceFile, d / "links.csv"},
      {d / "friends.ndjson", false, A::NodeTable, d / "friends.ndjson"},
      {d / "friend_links.ndjson", false, A::EdgeTable, d / "friend_links.ndjson"},
      {d / "edges", false, A::SourceFile, d / "edges"},
      {d / "matrix.mtx", false, A::SourceFile, d / "matrix.mtx"},
  };
  for (const auto& c : cases) {
    const auto got = ui::classify_path(c.path, c.waits);
    // The path is checked as well as the action because it can differ from the input:
    // b.zorva/manifest.json comes back as b.zorva.
    EXPECT_EQ(got.action, c.action) << c.path;
    EXPECT_EQ(got.path, c.target) << c.path;
  }
}

TEST(OpenPath, ScriptsFromOutsideRunAskOrSayWhyNot) {
  testkit::TempDir dir{"zorva-open-script"};
  const fs::path d = dir.path();
  testkit::EnvGuard env;
  // Set before the window state is made, so that anything it looks up through these variables lies
  // in the temporary folder.
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) env.set(v, (d / v).string());
  auto state = workbench::state::make_window_state();
  ui::WindowUi window;
  std::ofstream(d / "lens.zorva-script") << "lens raw\n";
  std::ofstream(d / "bad.zorva-script") << "lens sideways\n";
  // The export target is inside the temporary folder too, so even a script run by mistake would
  // write nothing elsewhere.
  std::ofstream(d / "write.zorva-script") << "lens raw\nexport-positions " << (d / "p.csv").string() << "\n";
  const struct {
    const char* file;
    std::string notice;  // the start of the newest notice; empty: none yet
    bool error;
    std::size_t queued;
    bool asks;
  } cases[] = {
      {"missing.zorva-script", (d / "missing.zorva-script").string() + ": ", true, 0, false},
      {"bad.zorva-script", "bad.zorva-script, line 1: script: ", true, 0, false},
      {"lens.zorva-script", "running " + (d / "lens.zorva-script").string(), false, 1, false},
      // A script that writes files runs none of its commands, and is not said to run, before
      // the user answers.
      {"write.zorva-script", "", false, 0, true},
  };
  for (const auto& c : cases) {
    // One state serves all the cases, so what the previous case left is cleared first. Nothing
    // clears it after the last case: the answer below the loop needs the pending confirmation of
    // write.zorva-script, which must therefore stay last.
    state->notices.clear();
    state->command_queue.clear();
    state->script_confirmation.reset();
    ui::open_path(*state, window, d / c.file);
    if (c.notice.empty()) {
      // The message reads back() only when the check fails, and then there is a notice to read.
      EXPECT_TRUE(state->notices.empty()) << c.file << ": " << state->notices.back().text;
    } else {
      ASSERT_FALSE(state->notices.empty()) << c.file;
      // rfind from position 0 tests for a prefix, so the wording after it, such as the reason a
      // file could not be read, is left open.
      EXPECT_EQ(state->notices.back().text.rfind(c.notice, 0), 0u) << c.file << ": " << state->notices.back().text;
      EXPECT_EQ(state->notices.back().is_error, c.error) << c.file;
    }
    EXPECT_EQ(state->command_queue.size(), c.queued) << c.file;
    EXPECT_EQ(state->script_confirmation.has_value(), c.asks) << c.file;
    EXPECT_FALSE(window.import_open) << c.file;
  }
  // Run: now it is queued and said to run.
  workbench::state::answer_script_confirmation(*state, true);
  // Both lines of the script, lens and export-positions, enter the queue together once the answer
  // is yes.
  EXPECT_EQ(state->command_queue.size(), 2u);
  ASSERT_FALSE(state->notices.empty());
  EXPECT_EQ(state->notices.back().text, "running " + (d / "write.zorva-script").string());
}

TEST(OpenPath, ImportsWriteBesideTheInputUnderAFreeName) {
  testkit::TempDir dir{"zorva-import-dest"};
  const fs::path d = dir.path();
  // Both extensions come off, .gz and then .graphml, before .zorva is added.
  EXPECT_EQ(ui::import_bundle_path(d / "graph.graphml.gz"), d / "graph.zorva");
  fs::create_directories(d / "graph.zorva");
  EXPECT_EQ(ui::import_bundle_path(d / "graph.graphml.gz"), d / "graph-2.zorva");
  // A plain file takes a name just as a folder does. Numbering starts at 2, so with graph.zorva
  // and graph-2.zorva taken the next is graph-3.zorva.
  std::ofstream(d / "graph-2.zorva") << "";
  EXPECT_EQ(ui::import_bundle_path(d / "graph.graphml"), d / "graph-3.zorva");
  // A bare file name has no parent folder, so the result is given under "." explicitly.
  EXPECT_EQ(ui::import_bundle_path("edges.csv"), fs::path(".") / "edges.zorva");
}

TEST(OpenPath, DroppedNodeFilesGoFirstInDropOrder) {
  std::vector<fs::path> dropped{"/d/edges.csv", "/d/a.txt", "/d/NODES.CSV.GZ", "/d/b.txt", "/d/nodes_backup.txt"};
  ui::order_dropped(dropped);
  EXPECT_EQ(dropped, (std::vector<fs::path>{"/d/NODES.CSV.GZ", "/d/nodes_backup.txt", "/d/edges.csv", "/d/a.txt",
                                            "/d/b.txt"}));
}

TEST(ImportTableSet, BuildsTheTableSetFromTheDialogChoices) {
  // Pieces between commas that are empty or blank are dropped: of the five pieces here only NA and
  // null remain.
  EXPECT_EQ(import_dialog::split_null_tokens("NA, ,null,,"), (std::vector<std::string>{"NA", "null"}));

  import_dialog::State s;
  s.node_table_file = "/data/people.tsv";
  s.edge_table_file = "/data/links.ndjson";
  // A reference into s, so the later change of a column type through t reaches the second
  // build_table_set(s) call.
  auto& t = s.tables;
  // The third field says whether the column is included; secret is not.
  t.node_columns = {{"id", "uint64", true}, {"name", "utf8", true}, {"secret", "utf8", false}};
  t.edge_columns = {{"from", "utf8", true}, {"to", "utf8", true}, {"w", "float64", true}, {"at", "int64", true}};
  t.node_id = "id";
  t.label = "secret";  // excluded columns stay out of the properties even as the label
  t.source = "from";
  t.target = "to";
  t.start = "at";
  t.null_tokens = "NA, ,null,,";
  auto built = import_dialog::build_table_set(s);
  // The result holds either an import source or an error message, and the message is read only if
  // this check fails.
  ASSERT_TRUE(std::holds_alternative<import::pipeline::ImportSource>(built)) << std::get<std::string>(built);
  const auto& value = std::get<import::pipeline::TableSetValueSource>(std::get<import::pipeline::ImportSource>(built));
  // static_pointer_cast makes no check at run time, so the type named here must be the one that
  // was stored. The set stays alive through built, which owns the pointer.
  const auto& set = *std::static_pointer_cast<const import::decl::TableSet>(value.table_set);
  ASSERT_TRUE(set.nodes);
  const std::string nodes = json::to_compact(*set.nodes);
  EXPECT_NE(nodes.find(R"("format":"csv")"), std::string::npos) << nodes;
  EXPECT_NE(nodes.find(R"("type":"utf8")"), std::string::npos) << "a uint64 ID column is read as text: " << nodes;
  // The pattern matches secret only as a key that opens an object, so the label may still name the
  // column.
  EXPECT_EQ(nodes.find("secret\":{"), std::string::npos) << nodes;
  EXPECT_NE(nodes.find(R"(["NA","null"])"), std::string::npos) << nodes;
  const std::string edges = json::to_compact(set.edges);
  EXPECT_NE(edges.find(R"("format":"jsonl")"), std::string::npos) << edges;
  // Likewise, from may still be named as the source column, but not as a property.
  EXPECT_EQ(edges.find(R"("from":{)"), std::string::npos) << "endpoints are not properties: " << edges;
  EXPECT_NE(edges.find(R"("w":{)"), std::string::npos) << edges;
  EXPECT_NE(edges.find(R"("time":{)"), std::string::npos) << edges;
  EXPECT_EQ(edges.find(R"("end")"), std::string::npos) << "a start column alone gives no end: " << edges;

  // A type the reader does not know comes back as its message.
  t.edge_columns[2].type = "float128";
  // Column 2 is w, an included property, so its unknown type has to be resolved and the whole
  // build is refused.
  auto refused = import_dialog::build_table_set(s);
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_NE(std::get<std::string>(refused).find("float128"), std::string::npos) << std::get<std::string>(refused);

  // The single-file mode hands over the file with its reading overrides.
  import_dialog::State single;
  // With source_file set and no tables chosen, the result is a FileSource instead of a table set.
  single.source_file = "/data/edges.txt";
  single.delimiter_choice = import::dialect::Delimiter::Semicolon;
  single.header_choice = import::dialect::HeaderChoice::No;
  auto file = import_dialog::build_table_set(single);
  // Either std::get throws if the result holds something else, which fails the test.
  const auto& f = std::get<import::pipeline::FileSource>(std::get<import::pipeline::ImportSource>(file));
  EXPECT_EQ(f.path, "/data/edges.txt");
  EXPECT_EQ(f.delimiter, import::dialect::Delimiter::Semicolon);
  EXPECT_EQ(f.header, import::dialect::HeaderChoice::No);
}

}  // namespace open_path_test
