// The import dialog without a display: a toolkit context with a built font atlas, a
// synthetic pointer, pickers that hand over files of a temporary folder, and a real window
// state whose jobs import and open what the dialog chose.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include "import/dialog.h"
#include "import/texts.h"
#include "kit_headless.h"
#include "ui/window_ui.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/window.h"

namespace import_dialog_test {

using namespace zorva;
using namespace zorva::app;
namespace fs = std::filesystem;
namespace ws = zorva::workbench::state;

namespace {

class ImportDialogWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", (dir_.path() / "data").string());
    env_.set("XDG_STATE_HOME", (dir_.path() / "state").string());
    env_.set("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    env_.set("ZORVA_LOCK_DIR", (dir_.path() / "locks").string());
    state_ = ws::make_window_state();
    ui_.import_open = true;
    ui_.import_dialog.picker = [this](import_dialog::Pick kind) -> std::optional<fs::path> {
      picks_.push_back(kind);
      if (answers_.empty()) return std::nullopt;
      fs::path p = answers_.front();
      answers_.pop_front();
      return p;
    };
  }
  void TearDown() override { state_.reset(); }

  fs::path write(const std::string& name, const std::string& text) {
    const fs::path p = dir_.path() / name;
    std::ofstream(p) << text;
    return p;
  }
  void body() {
    import_dialog::poll(d());
    import_dialog::draw(*state_, ui_);
  }
  void frame() {
    ui_.hit_boxes.clear();
    h_.frame([this] { body(); });
  }
  // Two frames first: the dialog's footer takes the height it measured in the frame before.
  void click(std::string_view label, int nth = 0) {
    frame();
    frame();
    h_.click(h_.centre_of(label, nth), [this] { body(); });
  }
  // Frames, with the window's jobs ticked in between, until `done` holds.
  void until(const std::function<bool()>& done, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      frame();
      ws::tick(*state_);
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    frame();
  }
  import_dialog::State& d() { return ui_.import_dialog; }
  bool import_enabled() { return import_dialog::import_enabled(d()) && !d().replace_question; }

  testkit::TempDir dir_{"zorva-import-dialog"};
  testkit::EnvGuard env_;
  std::unique_ptr<ws::WindowState> state_;
  ui::WindowUi ui_;
  app::testing::Headless h_{{1000.0f, 740.0f}};
  std::deque<fs::path> answers_;
  std::vector<import_dialog::Pick> picks_;
};

}  // namespace

TEST_F(ImportDialogWidgets, EditsRolesTypesAndDirectionThenImportsTheTables) {
  answers_ = {write("people.csv", "id,name,age\n1,Ann,31\n2,Bo,22\n3,Cy,40\n"),
              write("links.csv", "source,target,w,at\n1,2,0.5,2024-01-01T00:00:00Z\n2,3,1.5,2024-02-01T00:00:00Z\n")};
  click("Nodes file\u2026");
  click("Edges file\u2026");
  EXPECT_EQ(picks_, (std::vector<import_dialog::Pick>{import_dialog::Pick::Table, import_dialog::Pick::Table}));
  until([&] { return d().node_probe && d().edge_probe; }, "both probes");
  const auto& t = d().tables;
  EXPECT_EQ(t.node_id, "id");
  EXPECT_EQ(t.source, "source");
  EXPECT_EQ(t.target, "target");
  EXPECT_EQ(d().destination, dir_.path() / "people.zorva") << "the node table proposes the output";
  EXPECT_TRUE(import_enabled());

  // The weight chooser offers "—" and the edge columns; naming one shows its kind.
  EXPECT_FALSE(h_.has("weight kind"));
  click("edge weight");
  EXPECT_TRUE(h_.has("\u2014"));
  click("w");
  EXPECT_EQ(t.weight, "w");
  click("weight kind");
  click("distance");
  EXPECT_EQ(t.weight_kind, store::semantics::WeightKind::Distance);

  // A start column becomes an included timestamp in the frame it is named.
  click("edge start");
  click("at");
  EXPECT_EQ(t.start, "at");
  EXPECT_EQ(t.edge_columns[3].type, "timestamp");
  EXPECT_TRUE(t.edge_columns[3].included);
  EXPECT_TRUE(h_.has("time kind"));

  click("directed graph##tables");
  EXPECT_TRUE(t.directed);

  // The property lists: the ID column is not listed; a cleared box leaves the column out.
  click("node properties");
  EXPECT_FALSE(h_.has("id"));
  click("age");
  EXPECT_FALSE(t.node_columns[2].included);
  click("node type 1");
  click("categorical");
  EXPECT_EQ(t.node_columns[1].type, "categorical");

  click("Import");
  EXPECT_FALSE(ui_.import_open) << (d().error ? *d().error : "");
  until([&] { return state_->last_import.has_value() && state_->view.has_value(); }, "the import and its opening");
  EXPECT_TRUE(state_->last_import->directed);
  EXPECT_EQ(state_->last_import->nodes, 3u);
  EXPECT_EQ(state_->last_import->edges, 2u);
  EXPECT_TRUE(fs::exists(dir_.path() / "people.zorva" / "manifest.json"));
}

TEST_F(ImportDialogWidgets, APickedOutputWhoseRewriteExistsIsOnlyReplacedWhenTheUserSaysSo) {
  fs::create_directories(dir_.path() / "taken.zorva");
  d().destination = dir_.path() / "proposed.zorva";
  answers_ = {dir_.path() / "taken.csv", dir_.path() / "taken.csv", dir_.path() / "fresh"};

  click("Output bundle\u2026");
  EXPECT_EQ(d().replace_question, dir_.path() / "taken.zorva");
  EXPECT_EQ(d().destination, dir_.path() / "proposed.zorva");
  EXPECT_FALSE(d().destination_chosen);
  click("Keep it");
  EXPECT_FALSE(d().replace_question);
  EXPECT_EQ(d().destination, dir_.path() / "proposed.zorva");

  click("Output bundle\u2026");
  click("Replace");
  EXPECT_EQ(d().destination, dir_.path() / "taken.zorva");
  EXPECT_TRUE(d().destination_chosen);

  // A free name is taken at once, with its extension added.
  click("Output bundle\u2026");
  EXPECT_FALSE(d().replace_question);
  EXPECT_EQ(d().destination, dir_.path() / "fresh.zorva");

  // Cancelling changes nothing; without pickers the buttons say so.
  click("Output bundle\u2026");
  EXPECT_EQ(d().destination, dir_.path() / "fresh.zorva");
  d().picker = nullptr;
  click("Choose file\u2026");
  EXPECT_EQ(d().error, "this action is not available in this build");
}

TEST_F(ImportDialogWidgets, ARereadEdgeListKeepsTheDirectionTheUserChose) {
  answers_ = {write("pairs.txt", "a b\nb c\nc a\n")};
  click("Choose file\u2026");
  until([&] { return d().inspection.has_value(); }, "the preview");
  ASSERT_TRUE(std::holds_alternative<import::sources::EdgeListPreview>(*d().inspection));
  EXPECT_TRUE(d().directed) << "an edge list without a hint is directed";
  EXPECT_EQ(d().destination, dir_.path() / "pairs.zorva");

  click("directed graph");
  EXPECT_FALSE(d().directed);
  click("delimiter");
  click("spaces");
  EXPECT_EQ(d().delimiter_choice, import::dialect::Delimiter::Whitespace);
  EXPECT_TRUE(import_dialog::busy(d())) << "the changed delimiter reads the file again";
  until([&] { return !import_dialog::busy(d()); }, "the second preview");
  EXPECT_FALSE(d().directed);
  EXPECT_EQ(import_dialog::direction_override(d()), std::optional<bool>(false));

  // A rejected import comes back into the message line.
  state_->import_dialog.error = "Import rejected: no";
  frame();
  EXPECT_EQ(d().error, "Import rejected: no");
  EXPECT_FALSE(state_->import_dialog.error);
}

// A delimiter the file cannot be read with drops the preview but not the choices: the
// user picks another one and the file is read again, without choosing it anew.
TEST_F(ImportDialogWidgets, AWrongDelimiterKeepsTheChoicesToTryAnother) {
  answers_ = {write("pairs.csv", "a;b\nb;c\nc;a\n")};
  click("Choose file\u2026");
  until([&] { return d().inspection.has_value(); }, "the preview");
  click("delimiter");
  click("comma");
  EXPECT_EQ(d().delimiter_choice, import::dialect::Delimiter::Comma);
  until([&] { return !import_dialog::busy(d()); }, "the failed reading");
  ASSERT_TRUE(d().error.has_value());
  EXPECT_FALSE(d().inspection);
  EXPECT_FALSE(import_enabled());
  frame();
  ASSERT_TRUE(h_.has("delimiter")) << "the choice stays on screen";
  EXPECT_TRUE(h_.has("header"));
  click("delimiter");
  click("semicolon");
  EXPECT_EQ(d().delimiter_choice, import::dialect::Delimiter::Semicolon);
  until([&] { return d().inspection.has_value(); }, "the preview read with semicolons");
  EXPECT_FALSE(d().error);
  EXPECT_TRUE(import_enabled());
  EXPECT_EQ(d().source_file, dir_.path() / "pairs.csv");
}

TEST_F(ImportDialogWidgets, AFailedTableProbeKeepsWhatThatSideHeld) {
  answers_ = {write("people.csv", "id,name\n1,Ann\n2,Bo\n"), dir_.path() / "missing.csv", dir_.path() / "sheet.xlsx"};
  click("Nodes file\u2026");
  until([&] { return d().node_probe.has_value(); }, "the node probe");
  click("Nodes file\u2026");
  until([&] { return !import_dialog::busy(d()); }, "the failed probe");
  ASSERT_TRUE(d().error.has_value());
  EXPECT_EQ(d().node_table_file, dir_.path() / "people.csv");
  ASSERT_TRUE(d().node_probe);
  EXPECT_EQ(d().tables.node_columns.size(), 2u);

  click("Nodes file\u2026");
  EXPECT_EQ(d().error, "unknown format");
  EXPECT_EQ(d().node_table_file, dir_.path() / "people.csv");
}

// A probe cancelled in the window's job list before the dialog takes its answer is dropped
// as a failed one is, without a message: the side keeps what it held.
TEST_F(ImportDialogWidgets, ACancelledTableProbeKeepsWhatThatSideHeld) {
  const fs::path people = write("people.csv", "id,name\n1,Ann\n2,Bo\n");
  answers_ = {people, write("places.csv", "id,city,size\n1,Oslo,3\n")};
  click("Nodes file\u2026");
  until([&] { return d().node_probe.has_value(); }, "the node probe");
  click("Nodes file\u2026");
  ASSERT_TRUE(import_dialog::busy(d()));
  ASSERT_FALSE(state_->jobs.handles.empty());
  workbench::jobs::cancel(state_->jobs.handles.back());
  until([&] { return !import_dialog::busy(d()); }, "the cancelled probe");
  EXPECT_FALSE(d().error) << *d().error;
  EXPECT_EQ(d().node_table_file, people);
  ASSERT_TRUE(d().node_probe);
  EXPECT_EQ(d().tables.node_columns.size(), 2u);
}

// The message speaks of what the dialog holds: a failed file that a later one, read well,
// replaced (or whose mode it left) takes its message with it; a failure of the other table
// stays said, since that table's drop still did not take.
TEST_F(ImportDialogWidgets, AMessageGoesWithTheFileItWasAbout) {
  const fs::path people = write("people.csv", "id,name\n1,Ann\n2,Bo\n");
  const fs::path missing = dir_.path() / "missing.csv";
  struct Step {
    const char* button;
    fs::path file;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool message_stays;
  };
  const Case cases[] = {
      {"a missing nodes table, then one that reads", {{"Nodes file\u2026", missing}, {"Nodes file\u2026", people}}, false},
      {"an unknown format, then a table", {{"Nodes file\u2026", dir_.path() / "sheet.xlsx"}, {"Nodes file\u2026", people}},
       false},
      {"a missing graph file, then a table", {{"Choose file\u2026", dir_.path() / "gone.graphml"}, {"Nodes file\u2026", people}},
       false},
      {"a missing edges table, then a nodes table", {{"Edges file\u2026", missing}, {"Nodes file\u2026", people}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d() = import_dialog::State{};
    SetUp();
    std::optional<std::string> first;
    for (const Step& step : c.steps) {
      answers_ = {step.file};
      click(step.button);
      until([&] { return !import_dialog::busy(d()); }, "the inspection");
      if (!first) first = d().error;
    }
    ASSERT_TRUE(first) << "the first file fails";
    ASSERT_TRUE(d().node_probe);
    EXPECT_EQ(d().error.has_value(), c.message_stays) << d().error.value_or("");
    if (c.message_stays) {
      EXPECT_EQ(d().error, first);
    }
  }
}

// A table wider than an import takes is refused as soon as its header is read, with the
// words the import would give before reading a row, and the dialog is not ready while the
// choices keep it so; leaving out columns until the limit holds makes it ready. However
// many columns there are, a property list lays out only the rows in view.
TEST_F(ImportDialogWidgets, AWideTableIsRefusedOnceReadAndListsOnlyTheRowsInView) {
  constexpr int kColumns = 70'000;
  std::string header, row;
  for (int c = 0; c < kColumns; ++c) {
    header += ",c" + std::to_string(c);
    row += "," + std::to_string(c % 10);
  }
  std::string wide_nodes = "id" + header + "\n", wide_edges = "source,target" + header + "\n";
  for (int r = 1; r <= 5; ++r) wide_nodes += std::to_string(r) + row + "\n";
  for (int r = 1; r <= 3; ++r) wide_edges += std::to_string(r) + "," + std::to_string(r % 5 + 1) + row + "\n";
  const fs::path nodes = write("people.csv", "id,name\n1,Ann\n2,Bo\n3,Cy\n4,Di\n5,Ed\n");
  const fs::path edges = write("links.csv", "source,target\n1,2\n2,3\n3,4\n");
  struct Case {
    const char* side;
    fs::path nodes, edges;
    const char* list;
  };
  const Case cases[] = {
      {"node", write("wide-nodes.csv", wide_nodes), edges, "node properties"},
      {"edge", nodes, write("wide-edges.csv", wide_edges), "edge properties"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    d() = import_dialog::State{};
    SetUp();
    answers_ = {c.nodes, c.edges};
    click("Nodes file\u2026");
    click("Edges file\u2026");
    until([&] { return d().node_probe && d().edge_probe; }, "both probes");
    const std::string refusal = (c.side == std::string("node") ? c.nodes : c.edges).string() + ": " +
                                std::to_string(kColumns) + " " + c.side +
                                " properties are more than the 65536 an import takes";
    const auto refused = import_dialog::property_refusal(d());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(refusal), std::string::npos) << *refused;
    EXPECT_FALSE(import_enabled());

    click(c.list);
    frame();
    int rows = 0;
    for (int i = 0; i < 400; ++i) rows += h_.has("c" + std::to_string(i)) ? 1 : 0;
    EXPECT_TRUE(h_.has("c0"));
    EXPECT_FALSE(h_.has("c69999")) << "rows out of view were laid out";
    EXPECT_LT(rows, 200) << "rows out of view were laid out";

    auto& columns = c.side == std::string("node") ? d().tables.node_columns : d().tables.edge_columns;
    for (std::size_t i = columns.size() - (kColumns - 65'536); i < columns.size(); ++i) columns[i].included = false;
    EXPECT_FALSE(import_dialog::property_refusal(d()));
    EXPECT_TRUE(import_enabled());
  }
}

// A single file with more columns or attributes of one kind than an import takes is
// refused once previewed, as its import would refuse it before reading a row.
TEST_F(ImportDialogWidgets, AWideSingleFileIsRefusedOncePreviewed) {
  constexpr int kColumns = 70'000;
  std::string edge_list = "source,target", row;
  for (int c = 0; c < kColumns; ++c) {
    edge_list += ",e" + std::to_string(c);
    row += "," + std::to_string(c % 10);
  }
  edge_list += "\n";
  for (int r = 1; r <= 3; ++r) edge_list += std::to_string(r) + "," + std::to_string(r % 3 + 1) + row + "\n";
  std::string graphml = R"(<?xml version="1.0"?><graphml xmlns="http://graphml.graphdrawing.org/xmlns">)";
  std::string data;
  for (int c = 0; c < kColumns; ++c) {
    graphml += R"(<key id="k)" + std::to_string(c) + R"(" for="node" attr.name="a)" + std::to_string(c) +
               R"(" attr.type="int"/>)";
    data += R"(<data key="k)" + std::to_string(c) + R"(">1</data>)";
  }
  graphml += R"(<graph edgedefault="directed"><node id="n1">)" + data + R"(</node><node id="n2"/>)" +
             R"(<edge source="n1" target="n2"/></graph></graphml>)";
  struct Case {
    fs::path file;
    const char* refusal;
  };
  const Case cases[] = {
      {write("wide.csv", edge_list), "70000 edge properties are more than the 65536 an import takes"},
      {write("wide.graphml", graphml), "70000 node properties are more than the 65536 an import takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    d() = import_dialog::State{};
    SetUp();
    answers_ = {c.file};
    click("Choose file\u2026");
    until([&] { return !import_dialog::busy(d()); }, "the preview");
    ASSERT_TRUE(d().inspection) << d().error.value_or("");
    const auto refused = import_dialog::property_refusal(d());
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(c.file.string() + ": " + c.refusal), std::string::npos) << *refused;
    EXPECT_FALSE(import_enabled());
  }
}

// What the dialog proposes imports. An empty cell is a value until the null tokens list
// the empty text (as ""): a number column holding one is proposed as text, and imports;
// typed into the tokens, "" probes the tables again, the column becomes float64 with the
// empty cell counted as a null, a column the user retyped keeps its type, and the import
// reads the numbers.
TEST_F(ImportDialogWidgets, AnEmptyCellIsNullOnlyOnceListedAndEveryProposalImports) {
  answers_ = {write("people.csv", "id,name\n1,Ann\n2,Bo\n3,Cy\n4,Dee\n5,Eve\n"),
              write("links.csv", "source,target,score,n\n1,2,1.5,1\n2,3,,2\n3,4,2,3\n4,5,4,\n5,1,3.25,5\n")};
  click("Nodes file\u2026");
  click("Edges file\u2026");
  until([&] { return d().node_probe && d().edge_probe; }, "both probes");
  auto& columns = d().tables.edge_columns;
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[2].type, "utf8") << "the empty cell is a value the import cannot read as a number";
  EXPECT_EQ(import_dialog::column_stats(d().edge_probe->columns[2]), "nulls 0 \u00b7 distinct 4");
  click("edge properties");
  click("edge type 3");
  click("float64");  // the user's own choice for n, which holds an empty cell too
  ASSERT_EQ(columns[3].type, "float64");

  // Typed into the field, the empty text is listed: the tables are probed again.
  click("null tokens");
  ImGui::GetIO().AddInputCharactersUTF8("\"\"");
  frame();
  EXPECT_EQ(d().tables.null_tokens, "\"\"");
  EXPECT_TRUE(import_dialog::busy(d())) << "new null tokens probe the tables again";
  until([&] { return !import_dialog::busy(d()); }, "the new probes");
  EXPECT_EQ(columns[2].type, "float64");
  EXPECT_EQ(import_dialog::column_stats(d().edge_probe->columns[2]), "nulls 1 \u00b7 distinct 4");
  EXPECT_EQ(columns[3].type, "float64") << "a type the user picked stays";
  EXPECT_EQ(d().tables.source, "source") << "the roles stay";

  click("Import");
  EXPECT_FALSE(ui_.import_open) << (d().error ? *d().error : "");
  until([&] { return state_->last_import.has_value() && state_->view.has_value(); }, "the import and its opening");
  EXPECT_EQ(state_->last_import->edges, 5u);
  EXPECT_FALSE(state_->import_dialog.error) << *state_->import_dialog.error;
}

// Probed again after the file changed under the dialog, the columns are matched by name
// wherever they moved: a type the user picked stays with its column, the others take the
// new proposals, and a column that is new or gone changes nothing else.
TEST_F(ImportDialogWidgets, ColumnsThatMovedKeepTheirChosenTypesWhenProbedAgain) {
  const fs::path links = write("links.csv", "source,target,score,n,note\n1,2,1.5,1,a\n2,3,,2,b\n3,1,2,3,c\n");
  answers_ = {write("people.csv", "id,name\n1,Ann\n2,Bo\n3,Cy\n"), links};
  click("Nodes file\u2026");
  click("Edges file\u2026");
  until([&] { return d().node_probe && d().edge_probe; }, "both probes");
  auto& columns = d().tables.edge_columns;
  ASSERT_EQ(columns.size(), 5u);
  ASSERT_EQ(columns[2].type, "utf8");
  columns[4].type = "categorical";  // the user's choice for note

  // The file now has its columns in another order, note left out and a new one added.
  write("links.csv", "n,extra,target,score,source\n1,x,2,1.5,1\n2,y,3,,2\n3,z,1,2,3\n");
  d().tables.null_tokens = "\"\"";
  import_dialog::reprobe_tables(d());
  until([&] { return !import_dialog::busy(d()); }, "the new probes");
  ASSERT_EQ(columns.size(), 5u) << "the rows stay those the user edited";
  const std::pair<const char*, const char*> expected[] = {
      {"source", "int64"}, {"target", "int64"}, {"score", "float64"}, {"n", "int64"}, {"note", "categorical"}};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(columns[i].name, expected[i].first);
    EXPECT_EQ(columns[i].type, expected[i].second) << columns[i].name;
  }
}

TEST_F(ImportDialogWidgets, TheLastImportListsItsNotesRepairCountsAndSamples) {
  answers_ = {write("people.csv", "id,name\n1,Ann\n2,Bo\n3,Cy\n"),
              write("links.csv", "source,target,w\n1,2,0.5\n2,3,oops\n3,1,2\n")};
  click("Nodes file\u2026");
  click("Edges file\u2026");
  until([&] { return d().node_probe && d().edge_probe; }, "both probes");
  // The weight read as a number, and a value that is none nulled rather than refused.
  click("edge properties");
  click("edge type 2");
  click("float64");
  click("invalid records");
  click("null-value");
  ASSERT_EQ(d().tables.edge_columns[2].type, "float64");
  click("Import");
  until([&] { return state_->last_import.has_value() && state_->view.has_value(); }, "the import and its opening");
  ui_.import_open = true;
  frame();
  // Under the summary line: the notes, the repairs by kind and the repaired record.
  EXPECT_TRUE(h_.has(import_dialog::last_import_line(*state_->last_import)));
  EXPECT_EQ(import_dialog::last_import_line(*state_->last_import).substr(0, 53),
            "last import (table set): 3 nodes, 3 edges, undirected");
  for (const char* line : {"table set: CSV edges table", "3 nodes, 3 edges (0 self-loops, 0 duplicate edges)",
                           "edges.value_nulled: 1", "value_nulled edges @3: w: `oops` is not a number"})
    EXPECT_TRUE(h_.has(line)) << line;
}

}  // namespace import_dialog_test
