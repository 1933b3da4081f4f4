// The inspector, the node table with its search field and the timeline in the real window,
// driven by synthetic pointer and key events on a virtual display: a click on a node of the
// canvas inspects it, a search lists its match, a table row selects its node, and a drag
// across the timeline sets the time window. Each step is checked through the state dump;
// the last picture is captured and checked too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "window_fixture.h"

namespace inspect_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDriver = R"SH(
opened "ring" "^node 0 at: "
keep start

# A click on node 0 of the canvas: the inspector shows it. (Clicked again while the canvas
# may still be drawing its first picture on a busy machine.)
retry "^inspected: 0" click_at "node 0 at" || { echo "node 0 was never inspected" >&2; fail; }
settle; keep inspect

# The search field: node 7 by its ID, then Enter. The table lists the one match.
wait_for "^at search: " || fail
click_at "at search"
xdotool type --delay 150 7; settle
key Return
wait_for "^search hits: 1" || fail
settle; keep search

# Clear the search, then a row of the whole table selects its node.
click_at "at Clear search"
wait_for "^search hits: 0" || fail
wait_for "^at row 3: " || fail
settle
click_at "at row 3"
wait_for "^inspected: 3" || fail
settle; keep row

# View ▸ Timeline, then a drag across the bars.
click_at "at View"
wait_for "^at Timeline: " || fail
click_at "at Timeline"
wait_for "^bottom tab: timeline" || fail
wait_for "^at timeline plot: " || fail
settle
set -- $(value "at timeline plot"); X=$1; Y=$2
xdotool mousemove --sync $((X - 200)) $Y; settle; xdotool mousedown 1; settle
for s in 1 2 3 4 5; do xdotool mousemove --sync $((X - 200 + 30 * s)) $Y; settle; done
xdotool mouseup 1
wait_for "^time window: [0-9]" || fail
settle; keep timeline

last_picture
)SH";

// The node table shows a timestamp column as dates, and a click on such a cell (not on the
// row number) selects its row.
constexpr const char* kTableDriver = R"SH(
opened "^node 0 at: " "^widget 2025-10-16 12:01:52 UTC: "
keep start
retry "^inspected: 3" click "2025-10-16 12:01:52 UTC" || fail
settle; keep cell
last_picture
)SH";

// The node table of wide columns: a sideways wheel over the table scrolls its last column
// into view.
constexpr const char* kColumnsDriver = R"SH(
opened "^widget header engagement_ratio_mean: "
keep start
set -- $(value "widget row"); xdotool mousemove --sync $1 $(($2 + 40)); settle
n=0
while :; do
  set -- $(value "widget header engagement_ratio_mean"); shown=$(($5 - $3))
  set -- $(value "widget engagement_ratio_mean"); whole=$(($5 - $3))
  [ $shown -ge $whole ] && break
  n=$((n+1)); [ $n -lt 60 ] || { echo "the last column never came into view" >&2; fail; }
  xdotool click --repeat 3 --delay 60 7; settle
done
settle; keep scrolled
last_picture
)SH";

}  // namespace

TEST(InspectWindow, TableColumnsFitTheirHeadersAndScrollSideways) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("inspect-columns");
  namespace types = store::schema::prop_types;
  using store::props::PropValue;
  auto names = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 60; ++i) names->push_back("display name of account number " + std::to_string(1000 + i));
  testkit::TestNodeProp followers{"followers_count_verified", store::schema::PropType(types::U64{}), {}, {}};
  testkit::TestNodeProp name{"display_name", store::schema::PropType(types::Utf8{}), {}, names};
  testkit::TestNodeProp seen{"first_seen", store::schema::PropType(types::Timestamp{"s", std::nullopt}), {}, {}};
  testkit::TestNodeProp home{"home_region_of_account", store::schema::PropType(types::Utf8{}), {}, names};
  testkit::TestNodeProp ratio{"engagement_ratio_mean", store::schema::PropType(types::F64{}), {}, {}};
  for (std::size_t i = 0; i < 60; ++i) {
    followers.cells.push_back(PropValue::u64(1'234'567 * i));
    name.cells.push_back(PropValue::str((*names)[i]));
    seen.cells.push_back(PropValue::i64(1760356912LL + 86400LL * static_cast<std::int64_t>(i)));
    home.cells.push_back(PropValue::str((*names)[59 - i]));
    ratio.cells.push_back(PropValue::f64(0.123456789 * static_cast<double>(i)));
  }
  const fs::path bundle = ring_bundle(window.dir(), false, {followers, name, seen, home, ratio});
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kColumnsDriver));

  // Every column is as wide as its header text at least, wherever the view is scrolled.
  const std::string start = window.step("start");
  for (const char* h : {"row", "id", "out", "in", "followers_count_verified", "display_name", "first_seen",
                        "home_region_of_account", "engagement_ratio_mean"}) {
    const std::vector<int> column = dump_numbers(start, std::string("widget column ") + h);
    const std::vector<int> text = dump_numbers(start, std::string("widget ") + h);
    ASSERT_EQ(column.size(), 6u) << h << "\n" << start;
    ASSERT_EQ(text.size(), 6u) << h;
    EXPECT_GE(column[4] - column[2] + 1, text[4] - text[2]) << h << " is cut";
  }
  // The table is wider than the panel: its last header starts out of view, and the sideways
  // scroll brought it in whole.
  const std::vector<int> last = dump_numbers(start, "widget header engagement_ratio_mean");
  const std::vector<int> last_text = dump_numbers(start, "widget engagement_ratio_mean");
  ASSERT_EQ(last.size(), 6u);
  EXPECT_LT(last[4] - last[2], last_text[4] - last_text[2]) << start;
  const std::string scrolled = window.step("scrolled");
  const std::vector<int> first = dump_numbers(scrolled, "widget header row");
  ASSERT_EQ(first.size(), 6u) << scrolled;
  EXPECT_EQ(first[4] - first[2], 0) << "the first column scrolled out of view";
}

TEST(InspectWindow, TimestampCellsShowDatesAndSelectTheirRow) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("inspect-dates");
  testkit::TestNodeProp seen{"seen", store::schema::PropType(store::schema::prop_types::Timestamp{"s", std::nullopt}), {}, {}};
  for (int i = 0; i < 60; ++i) seen.cells.push_back(store::props::PropValue::i64(1760356912LL + 86400LL * i));
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir(), false, {seen}), kTableDriver));
  const std::string start = window.step("start");
  EXPECT_EQ(dump_value(start, "inspected"), "nothing") << start;
  EXPECT_EQ(start.find("widget 1760356912"), std::string::npos) << "no raw seconds in the table";
  const std::string cell = window.step("cell");
  EXPECT_NE(cell.find("Node(3)"), std::string::npos) << cell;
  const Image img = window.shot();
  EXPECT_GT(img.width, 0u) << window.log;
}

TEST(InspectWindow, InspectSearchTableAndTimelineThroughSyntheticInput) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("inspect");
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, ring_bundle(window.dir(), true), kDriver));

  const std::string start = window.step("start");
  EXPECT_EQ(dump_value(start, "inspected"), "nothing") << start;
  EXPECT_EQ(dump_value(start, "table rows"), "60");
  EXPECT_EQ(dump_value(start, "time window"), "none");

  const std::string inspect = window.step("inspect");
  EXPECT_NE(inspect.find("Node(0)"), std::string::npos) << inspect;

  // An exact ID: selected at once, and the only row of the table.
  const std::string search = window.step("search");
  EXPECT_EQ(dump_value(search, "table rows"), "1") << search;
  EXPECT_EQ(dump_value(search, "inspected"), "7");
  EXPECT_NE(search.find("at row 7: "), std::string::npos);
  EXPECT_EQ(search.find("at row 3: "), std::string::npos);

  const std::string row = window.step("row");
  EXPECT_EQ(dump_value(row, "table rows"), "60") << row;
  EXPECT_NE(row.find("Node(3)"), std::string::npos);

  // The drag over 150 of the plot's points selects a window inside the edges' 76 hours.
  const std::string timeline = window.step("timeline");
  long long from = 0, to = 0;
  ASSERT_EQ(std::sscanf(dump_value(timeline, "time window").c_str(), "%lld %lld", &from, &to), 2) << timeline;
  EXPECT_LT(from, to);
  EXPECT_GE(from, 1'700'000'000'000'000LL);
  EXPECT_LE(to, 1'700'000'000'000'000LL + 76LL * 3'600'000'000LL);
  EXPECT_NE(timeline.find("notice: filter shows"), std::string::npos) << timeline;

  // The picture: the window band is lighter than the plot around it.
  const Image img = window.shot();
  ASSERT_GT(img.width, 0u) << window.log;
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(dump_value(timeline, "at timeline plot").c_str(), "%d %d", &x, &y), 2);
  EXPECT_GT(img.sum(static_cast<std::uint32_t>(x - 125), static_cast<std::uint32_t>(y)),
            img.sum(static_cast<std::uint32_t>(x + 200), static_cast<std::uint32_t>(y)));
}

}  // namespace inspect_window_test

namespace inspect_window_test {

namespace {

// Twelve pointer steps from the canvas's centre, one way (1) or the other (-1), settling
// after each: each gives the window a frame to draw.
constexpr std::string_view kCanvasMoves = R"SH(
canvas_moves() {
  s=$1; set -- $(value "canvas"); X=$((($1 + $3) / 2)); Y=$((($2 + $4) / 2))
  for i in 1 2 3 4 5 6 7 8 9 10 11 12; do xdotool mousemove --sync $((X + s * 5 * i)) $((Y + s * 3 * i)); settle; done
}
)SH";

// A node whose label is 50 MB, selected: the inspector heads it with one line cut to the
// pane, its Properties row cuts the value, and the window draws frames of a few widgets as
// before (pointer moves give it frames to draw); Escape lets it go.
constexpr const char* kLongLabelDriver = R"SH(
opened "^node 0 at: "
wait_for "^inspected: 3 — lorem ipsum" || fail
wait_for "^widget label: " || fail
settle
canvas_moves 1
keep selected; shoot selected
key Escape
wait_for "^inspected: nothing" || fail
canvas_moves -1
keep cleared
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(InspectWindow, AFiftyMegabyteLabelIsShownCutToItsWidgets) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("inspect-long-label");
  const std::string phrase = "lorem ipsum dolor sit amet ";
  auto texts = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 60; ++i) texts->push_back("n" + std::to_string(i));
  std::string& huge = (*texts)[3];
  huge.clear();
  while (huge.size() < (std::size_t{50} << 20)) huge += phrase;
  testkit::TestNodeProp label{"label", store::schema::PropType(store::schema::prop_types::Utf8{}), {}, texts};
  for (const std::string& t : *texts) label.cells.push_back(store::props::PropValue::str(t));
  const fs::path bundle = ring_bundle(window.dir(), false, {label});
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCRIPT=label-field label\nshow labels\nselect 3\n", "ZORVA_SCREENSHOT_AFTER=0"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, std::string(kCanvasMoves) + kLongLabelDriver, how));

  const std::string selected = window.step("selected"), cleared = window.step("cleared");
  std::printf("frame ms with the label selected: %s\nframe ms after Escape: %s\n",
              dump_value(selected, "frame ms").c_str(), dump_value(cleared, "frame ms").c_str());
  // What the window keeps of the label for showing is bounded, whatever its length.
  const std::string inspected = dump_value(selected, "inspected");
  EXPECT_LT(inspected.size(), 4100u);
  EXPECT_EQ(inspected.substr(inspected.size() - 3), "…");
  // The heading is one line cut to the inspector's width.
  std::string heading;
  std::istringstream lines(selected);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("widget 3 — lorem ipsum", 0) == 0) heading = line;
  ASSERT_FALSE(heading.empty()) << selected.substr(0, 4000);
  EXPECT_LT(heading.size(), 400u) << "cut to the pane's width";
  EXPECT_NE(heading.find("…: "), std::string::npos) << heading;
  const std::vector<int> box = dump_numbers(selected, heading.substr(0, heading.find(": ")));
  const std::vector<int> canvas = dump_numbers(selected, "canvas");
  ASSERT_EQ(box.size(), 6u) << heading;
  ASSERT_EQ(canvas.size(), 4u) << selected.substr(0, 4000);
  EXPECT_GE(box[2], canvas[2]) << "in the inspector, right of the canvas";
  EXPECT_LE(box[4], 1280) << "the heading ends inside the window";
  EXPECT_LE(box[5] - box[3], 24) << "one line high";
}

}  // namespace inspect_window_test

namespace inspect_window_test {

namespace {

// A node of 5,000 properties, selected: the inspector lists its first rows, the pointer
// moving over the canvas gives the window frames to draw, and the wheel over the inspector
// scrolls its later rows into the pane.
constexpr const char* kWideNodeDriver = R"SH(
opened "^node 0 at: "
wait_for "^inspected: 3" || fail
wait_for "^widget p0: " || fail
settle
canvas_moves 1
keep selected; shoot selected
set -- $(value "widget p0")
n=0
while ! grep -q "^widget p150: " "$DUMP"; do
  n=$((n+1)); [ $n -le 80 ] || { echo "the wheel never brought p150 into view" >&2; fail; }
  xdotool mousemove --sync $1 $2 click 5; settle
done
keep scrolled; shoot scrolled
kill $pid; wait $pid
exit 0
)SH";

}  // namespace

TEST(InspectWindow, ANodeOfThousandsOfPropertiesShowsTheRowsInView) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("inspect-wide-node");
  std::vector<testkit::TestNodeProp> props;
  for (int c = 0; c < 5000; ++c) {
    testkit::TestNodeProp p{"p" + std::to_string(c), store::schema::PropType(store::schema::prop_types::I64{}), {}, {}};
    for (int v = 0; v < 60; ++v) p.cells.push_back(store::props::PropValue::i64(1000 * v + c));
    props.push_back(std::move(p));
  }
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCRIPT=select 3\n"};
  ASSERT_NO_FATAL_FAILURE(
      window.drive(ZORVA_PROGRAM, ring_bundle(window.dir(), false, std::move(props)), std::string(kCanvasMoves) + kWideNodeDriver, how));

  const std::string selected = window.step("selected"), scrolled = window.step("scrolled");
  std::printf("frame ms with the node selected: %s\n", dump_value(selected, "frame ms").c_str());
  // Only the rows in the pane are laid out (and the first, which the list measures by); the
  // node table heads its columns p0 to p4.
  EXPECT_NE(selected.find("widget p12: "), std::string::npos) << selected.substr(0, 4000);
  EXPECT_EQ(selected.find("widget p300: "), std::string::npos);
  EXPECT_EQ(selected.find("widget p4999: "), std::string::npos);
  EXPECT_NE(scrolled.find("widget p150: "), std::string::npos);
  EXPECT_EQ(scrolled.find("widget p12: "), std::string::npos) << "scrolled out of the pane";
  EXPECT_EQ(scrolled.find("widget p4999: "), std::string::npos);
  for (const char* picture : {"selected", "scrolled"}) EXPECT_GT(window.shot(picture).width, 0u) << picture << window.log;
}

}  // namespace inspect_window_test

namespace inspect_window_test {

namespace {

// Labels in five scripts on the canvas, the Korean one selected: the canvas, the
// inspector's heading and Properties row and the node table draw their characters.
constexpr const char* kScriptsDriver = R"SH(
opened "^node 0 at: "
wait_for "^inspected: 2 — 서울특별시" || fail
wait_for "^widget label: " || fail
quiet
keep selected
last_picture
)SH";

}  // namespace

TEST(InspectWindow, LabelsInOtherScriptsDrawOnTheCanvasAndInTheInspector) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("inspect-scripts");
  auto texts = std::make_shared<std::vector<std::string>>(
      std::vector<std::string>{"北京大学", "東京タワー", "서울특별시", "Αθήνα", "Москва, Київ"});
  for (int i = 5; i < 60; ++i) texts->push_back("n" + std::to_string(i));
  testkit::TestNodeProp label{"label", store::schema::PropType(store::schema::prop_types::Utf8{}), {}, texts};
  for (const std::string& t : *texts) label.cells.push_back(store::props::PropValue::str(t));
  const fs::path bundle = ring_bundle(window.dir(), false, {label});
  WindowOptions how;
  how.env = {"ZORVA_SCRIPT=label-field label\nshow labels\nselect 2\n"};
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kScriptsDriver, how));
  EXPECT_EQ(window.log.find("no wide-coverage fallback font found"), std::string::npos)
      << "install fonts-noto-cjk (scripts/setup.sh)\n" << window.log;
  EXPECT_EQ(window.log.find("the font atlas could not grow"), std::string::npos) << window.log;
  EXPECT_GT(window.shot().width, 0u);
}

}  // namespace inspect_window_test
