// The import dialog in the real window on a virtual display: a dropped CSV edge list and a
// dropped pair of node and edge tables, each imported by a synthetic click on Import (the
// second after ticking the tables' "directed graph" box), opened by the window and checked
// by `zorva-graph verify`. Each step is read from the state dump; the last picture shows
// the dialog again over the opened graph, with the last import's summary. The first window
// runs without a picture to take, so it draws only when input or its jobs ask.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "window_fixture.h"
#include "zorva/testkit/process.h"

namespace import_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// What both drivers add to the start: click a recorded spot, drop files, find the window.
constexpr const char* kCommon = R"SH(
press() { set -- $(value "at $1"); xdotool mousemove --sync $1 $2 click 1; }
# An idle window reads the test drops on its next event: the settle question wakes it.
drop() { printf '%s\n' "$@" > "$D/drop.txt"; settle; }
ELL=$(printf '\342\200\246')
wait_for "^canvas: " || fail
focus_window
)SH";

// A single CSV edge list, imported by a click that no later input follows: the window has
// no picture to take, so nothing but the click itself makes it draw.
constexpr const char* kCsvDriver = R"SH(
drop "$D/in/pairs.csv"
wait_for "^import window: open" || fail
wait_for "^import ready: yes" || fail
settle
keep csv-dialog
press Import
wait_for "^import window: closed" || fail
wait_for "^notice: imported pairs" || fail
wait_for "^zoom: " || fail
keep csv
kill $pid; wait $pid
exit 0
)SH";

// Node and edge tables: the tables' direction box ticked, then Import; then File > Import...
// shows the dialog again with the last import, and the picture is taken.
constexpr const char* kTablesDriver = R"SH(
drop "$D/in/links.csv" "$D/in/people_nodes.csv"
wait_for "^import node columns: " || fail
wait_for "^import edge columns: " || fail
wait_for "^import ready: yes" || fail
wait_for "^at tables directed: " || fail
# Pressed again only when the window settled after a press without taking it (a click on a
# window still settling its layout under load can miss).
n=0
while ! grep -q "^import tables directed: yes" "$DUMP"; do
  n=$((n+1)); [ $n -le 4 ] || fail
  press "tables directed"; settle
done
keep tables-dialog
press Import
wait_for "^notice: imported wizard" || fail
wait_for "^zoom: " || fail
keep tables
set -- $(value "at File"); xdotool mousemove --sync $1 $2 click 1
wait_for "^at Import$ELL: " || fail
press "Import$ELL"
wait_for "^import window: open" || fail
settle
touch "$D/when"
wait $pid
)SH";

}  // namespace

// A semicolon file read with commas: the error shows, and so do the choices that take it back.
constexpr const char* kDelimiterDriver = R"SH(
drop "$D/in/pairs.csv"
wait_for "^import window: open" || fail
wait_for "^import ready: yes" || fail
retry "^widget comma: " click delimiter || fail
retry "^import error: " click comma || fail
wait_for "^widget delimiter: " || fail
settle; keep wrong
shoot wrong
retry "^widget semicolon: " click delimiter || fail
retry "^import ready: yes" click semicolon || fail
settle; keep right
shoot right
kill $pid; wait $pid
exit 0
)SH";

TEST(ImportWindow, AWrongDelimiterCanBeTakenBack) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("import-delimiter");
  const fs::path& d = window.dir();
  fs::create_directories(d / "in");
  std::ofstream(d / "in" / "pairs.csv") << "source;target\nann;bo\nbo;cy\ncy;ann\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, std::string(kCommon) + kDelimiterDriver, Capture::Each));
  const std::string wrong = window.step("wrong");
  EXPECT_EQ(dump_value(wrong, "import ready"), "no") << wrong;
  EXPECT_NE(dump_value(wrong, "import error"), "");
  const std::string right = window.step("right");
  EXPECT_EQ(dump_value(right, "import error"), "") << right;
  EXPECT_EQ(dump_value(right, "import source"), (d / "in" / "pairs.csv").string());
  EXPECT_GT(window.shot("wrong").width, 0u);
}

// A dropped node table that is not there: its error shows; the tables dropped next read
// well, and the message goes with the file it was about.
constexpr const char* kStaleErrorDriver = R"SH(
drop "$D/in/gone_nodes.csv"
wait_for "^import window: open" || fail
wait_for "^import error: " || fail
settle; keep failed
shoot failed
drop "$D/in/links.csv" "$D/in/people_nodes.csv"
wait_for "^import edge columns: " || fail
wait_for "^import ready: yes" || fail
settle; keep ready
shoot ready
kill $pid; wait $pid
exit 0
)SH";

TEST(ImportWindow, AFailedDropsMessageGoesOnceATableReadsWell) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("import-stale-error");
  const fs::path& d = window.dir();
  fs::create_directories(d / "in");
  std::ofstream(d / "in" / "people_nodes.csv") << "id,name\n1,Ann\n2,Bo\n3,Cy\n";
  std::ofstream(d / "in" / "links.csv") << "source,target\n1,2\n2,3\n3,1\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, std::string(kCommon) + kStaleErrorDriver, Capture::Each));
  const std::string failed = window.step("failed");
  EXPECT_NE(dump_value(failed, "import error").find((d / "in" / "gone_nodes.csv").string()), std::string::npos) << failed;
  const std::string ready = window.step("ready");
  EXPECT_EQ(dump_value(ready, "import ready"), "yes");
  EXPECT_EQ(dump_value(ready, "import error"), "") << ready;
  // The message line's red is gone from the picture.
  const Image was = window.shot("failed"), is = window.shot("ready");
  int red_was = 0, red_is = 0;
  for (const Image* img : {&was, &is})
    for (std::uint32_t y = 0; y < img->height; ++y)
      for (std::uint32_t x = 0; x < img->width; ++x) {
        const std::uint8_t* p = &img->rgba[(static_cast<std::size_t>(y) * img->width + x) * 4];
        if (p[0] > 200 && p[1] > 110 && p[1] < 170 && p[2] > 100 && p[2] < 160) ++(img == &was ? red_was : red_is);
      }
  EXPECT_GT(red_was, 20);
  EXPECT_EQ(red_is, 0);
}

// Tables whose number column holds an empty cell: the dialog proposes the column's number
// type and lists the empty text among its null tokens itself, and the proposal imports as it
// stands; a token the user types meanwhile is kept, and the listing waits until the field is
// left (the picture shows the proposal in the edge properties).
constexpr const char* kEmptyCellDriver = R"SH(
drop "$D/in/scores.csv" "$D/in/people_nodes.csv"
wait_for "^import edge columns: " || fail
wait_for "^import ready: yes" || fail
retry "^widget edge type 2: " click "edge properties" || fail
settle; quiet
shoot listed
keep listed
click "null tokens"
xdotool key End
xdotool type --delay 50 ', NA'
settle; quiet
keep typed
press Import
wait_for "^notice: imported wizard" || { keep rejected; fail; }
keep imported
kill $pid; wait $pid
exit 0
)SH";

TEST(ImportWindow, WhatTheDialogProposesForAnEmptyCellImports) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("import-empty-cell");
  const fs::path& d = window.dir();
  fs::create_directories(d / "in");
  std::ofstream(d / "in" / "people_nodes.csv") << "id,name\n1,Ann\n2,Bo\n3,Cy\n4,Dee\n5,Eve\n";
  std::ofstream(d / "in" / "scores.csv") << "source,target,score\n1,2,1.5\n2,3,\n3,4,2\n4,5,4\n5,1,3.25\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, std::string(kCommon) + kEmptyCellDriver, Capture::Each));
  EXPECT_EQ(dump_value(window.step("listed"), "import error"), "") << window.step("listed");
  EXPECT_EQ(dump_value(window.step("typed"), "import error"), "") << window.step("typed");
  const std::string imported = window.step("imported");
  EXPECT_NE(imported.find("notice: imported wizard: 5 nodes / 5 edges"), std::string::npos) << imported;
  EXPECT_GT(window.shot("listed").width, 0u);
}

// A node table of 200,000 columns beside a small edge list: the dialog says the import's
// refusal as soon as the tables are read, is never ready, and its node properties open and
// scroll in frames that lay out only the rows in view, and so does its node ID drop-down
// over the 200,000 names (the frame times are in the dumps).
constexpr const char* kWideTableDriver = R"SH(
drop "$D/in/links.csv" "$D/in/wide_nodes.csv"
wait_for "^import node columns: " || fail
wait_for "^import edge columns: " || fail
wait_for "^import refusal: " || fail
settle; keep read
retry "^widget node type 1: " click "node properties" || fail
settle; keep open
shoot open
retry "^widget c9: " click "node ID column" || fail
settle; keep roles
shoot roles
kill $pid; wait $pid
exit 0
)SH";

TEST(ImportWindow, AWideTableIsRefusedBeforeImportAndListsOnlyWhatShows) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("import-wide");
  const fs::path& d = window.dir();
  fs::create_directories(d / "in");
  {
    std::ofstream wide(d / "in" / "wide_nodes.csv");
    wide << "id";
    for (int c = 0; c < 199'999; ++c) wide << ",c" << c;
    for (int r = 1; r <= 5; ++r) {
      wide << "\n" << r;
      for (int c = 0; c < 199'999; ++c) wide << ',' << (c + r) % 10;
    }
    wide << "\n";
  }
  std::ofstream(d / "in" / "links.csv") << "source,target\n1,2\n2,3\n3,1\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, std::string(kCommon) + kWideTableDriver, Capture::Each));
  const std::string read = window.step("read");
  EXPECT_EQ(dump_value(read, "import ready"), "no") << read;
  EXPECT_NE(dump_value(read, "import refusal")
                .find("199999 node properties are more than the 65536 an import takes; leave out columns"),
            std::string::npos)
      << read;
  const std::string open = window.step("open");
  EXPECT_EQ(dump_value(open, "import ready"), "no");
  EXPECT_NE(open.find("widget c0: "), std::string::npos) << open.substr(0, 4000);
  EXPECT_EQ(open.find("widget c199998: "), std::string::npos) << "rows out of view were laid out";
  EXPECT_GT(window.shot("open").width, 0u);
  std::printf("frame ms with the node properties open: %s\n", dump_value(open, "frame ms").c_str());
  const std::string roles = window.step("roles");
  const auto laid_out = [](const std::string& dump) {
    int n = 0;
    for (std::size_t at = dump.find("\nwidget c"); at != std::string::npos; at = dump.find("\nwidget c", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(roles.find("widget c199998: "), std::string::npos) << "names out of the drop-down's view were laid out";
  EXPECT_LT(laid_out(roles), 200) << roles.substr(0, 4000);
  EXPECT_GT(window.shot("roles").width, 0u);
  std::printf("frame ms with the node ID drop-down open: %s\n", dump_value(roles, "frame ms").c_str());
}

TEST(ImportWindow, ImportsACsvAndATableSetThroughTheDialog) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("import");
  const fs::path& d = window.dir();
  fs::create_directories(d / "in");
  std::ofstream(d / "in" / "pairs.csv") << "source,target,weight\nann,bo,1\nbo,cy,2\ncy,ann,3\ncy,dee,1\n";
  std::ofstream(d / "in" / "people_nodes.csv") << "id,name,age\n1,Ann,31\n2,Bo,22\n3,Cy,40\n4,Dee,27\n";
  std::ofstream(d / "in" / "links.csv") << "source,target,w\n1,2,0.5\n2,3,1.5\n3,1,2\n4,1,1\n";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, std::string(kCommon) + kCsvDriver, Capture::None));
  fs::remove(d / "state.txt");
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, {}, std::string(kCommon) + kTablesDriver));

  // The CSV went in as a single graph file and came out as the bundle beside it.
  const std::string csv_dialog = window.step("csv-dialog");
  EXPECT_EQ(dump_value(csv_dialog, "import source"), (d / "in" / "pairs.csv").string()) << csv_dialog;
  EXPECT_EQ(dump_value(csv_dialog, "import destination"), (d / "in" / "pairs.zorva").string());
  const std::string csv = window.step("csv");
  EXPECT_NE(csv.find("notice: imported pairs: 4 nodes / 4 edges, directed"), std::string::npos) << csv;

  // The tables: the box ticked by the pointer makes the table set directed.
  const std::string tables = window.step("tables");
  EXPECT_NE(tables.find("notice: imported wizard: 4 nodes / 4 edges, directed"), std::string::npos) << tables;
  EXPECT_EQ(dump_value(window.step("tables-dialog"), "import destination"), (d / "in" / "people_nodes.zorva").string());

  for (const char* bundle : {"pairs.zorva", "people_nodes.zorva"}) {
    const auto verify = testkit::run_process({ZORVA_GRAPH_PROGRAM, "verify", (d / "in" / bundle).string()});
    EXPECT_EQ(verify.status, 0) << bundle << "\n" << verify.out << verify.err;
  }

  const Image img = window.shot();
  ASSERT_GT(img.width, 0u) << window.log;
}

}  // namespace import_window_test
