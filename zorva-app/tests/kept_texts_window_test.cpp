// Texts the window keeps and shows, in the real window on a virtual display: a prefs.json
// whose recent list grew far past its cap, with bundles listed again and again, is read
// with the list's rules (the welcome screen lists each bundle once, and the file is written
// back capped); a NUL inside a node's ID and label hides nothing after it in the Nodes
// table, in a suggested link to the node, nor in a preset's field that takes the selected node.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "window_fixture.h"
#include "zorva/testkit/graph_fixture.h"

namespace kept_texts_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRecentSteps = R"SH(
wait_for "^widget ann.zorva: " || fail
settle; keep welcome; shoot welcome
kill $pid; wait $pid
exit 0
)SH";

// The dump holds the node's text as it is, NUL included: it is read as text. Node 2's
// suggested links name node 0 among the nodes two steps away.
constexpr const char* kNulSteps = R"SH(
value() { grep -a -- "^$1: " "$DUMP" | head -1 | sed "s/^$1: //"; }
menu() { retry "^at $2: " click_at "at $1"; click_at "at $2"; }
opened "^node 0 at: "
retry "^inspected: n2$" click_at "at row 2" || fail
retry "^widget Suggest links: " click "Similar and suggested" || fail
retry "^widget Suggested links: " click "Suggest links" || fail
settle; keep suggested; shoot suggested
retry "!^inspected: n2$" click_at "at row 0" || fail
settle; keep table; shoot table
menu "Questions" "Ask a question…"
wait_for "^at window Questions: " || fail
wait_for "^widget the node: " || fail
retry "^text field: " click "the node" || fail
settle; keep preset; shoot preset
kill $pid; wait $pid
exit 0
)SH";

// The ID and label of node 0, a NUL in the middle.
const std::string kNulText("\xF0\x9F\x98\x80 emoji \0 nul", 16);
const std::string kShown = "\xF0\x9F\x98\x80 emoji \xEF\xBF\xBD nul";

}  // namespace

TEST(KeptTextsWindow, ARecentListPastItsCapIsReadAndWrittenWithItsRules) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("kept-recent");
  const fs::path& d = window.dir();
  const std::array<std::string, 3> names = {"ann.zorva", "bo.zorva", "cy.zorva"};
  for (const auto& n : names) fs::create_directories(d / "bundles" / n);
  std::string recent;
  // As many as the file's megabyte holds of these paths.
  for (int i = 0; i < 12004; ++i) {
    const fs::path p = d / "bundles" / names[i % 7 == 6 ? 1 + i % 2 : 0];
    recent += std::string(recent.empty() ? "" : ", ") + "\"" + p.string() + "\"";
  }
  write_prefs(d, "{\"recent\": [" + recent + "], \"tour_offered\": true, \"update_checks\": false}");
  const fs::path program = program_with_sample(d, ZORVA_PROGRAM);  // the welcome screen's cards
  WindowOptions how(Capture::Each);
  how.screen = "1280x1400x24";  // the recent rows below the sample cards in view
  ASSERT_NO_FATAL_FAILURE(window.drive(program.c_str(), {}, kRecentSteps, how));
  const std::string welcome = window.step("welcome");
  // Each bundle once, in the order the list first names it.
  const auto at = [&](const std::string& name) { return dump_numbers(welcome, "widget " + name); };
  ASSERT_EQ(at("ann.zorva").size(), 6u) << welcome;
  ASSERT_EQ(at("bo.zorva").size(), 6u) << welcome;
  ASSERT_EQ(at("cy.zorva").size(), 6u) << welcome;
  EXPECT_LT(at("ann.zorva")[1], at("bo.zorva")[1]);
  EXPECT_LT(at("bo.zorva")[1], at("cy.zorva")[1]);
  for (const auto& n : names) EXPECT_EQ(dump_value(welcome, "widget " + n + "#2"), "") << n << " listed twice";
  // The start's save wrote the list back as it was read.
  const std::string kept = read_text(d / "data" / "zorva" / "prefs.json");
  EXPECT_LT(kept.size(), 2000u) << kept.substr(0, 400);
  EXPECT_NE(kept.find((d / "bundles" / "ann.zorva").string()), std::string::npos);
  EXPECT_GT(window.shot("welcome").width, 0u);
}

TEST(KeptTextsWindow, ANulInsideAnIdOrALabelHidesNothingAfterIt) {
  if (const std::string why = missing_tools(); !why.empty()) FAIL() << why;
  WindowRun window("kept-nul");
  testkit::TestGraph g = ring_graph();
  g.text_ids.push_back(kNulText);
  std::vector<std::optional<std::string>> labels{kNulText};
  for (std::uint32_t i = 1; i < g.n; ++i) {
    g.text_ids.push_back("n" + std::to_string(i));
    labels.push_back("node " + std::to_string(i));
  }
  g.node_props.push_back(testkit::label_prop(labels));
  const fs::path bundle = ring_bundle(window.dir(), g);
  WindowOptions how(Capture::Each);
  how.env = {"ZORVA_SCREENSHOT_AFTER=0"};
  how.screen = "1280x1400x24";  // the inspector's last section in view
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bundle, kNulSteps, how));
  // The suggested link to node 0 is a button showing its whole ID, as wide as the label's
  // cell in the Nodes table, or wider (the table is the other widget of that text).
  const std::string suggested = window.step("suggested");
  const int canvas_right = dump_numbers(suggested, "canvas").at(2);
  const std::vector<int> first = dump_numbers(suggested, "widget " + kShown),
                         second = dump_numbers(suggested, "widget " + kShown + "#2");
  ASSERT_EQ(first.size(), 6u) << suggested;
  ASSERT_EQ(second.size(), 6u) << suggested;
  const bool first_is_button = first[2] > canvas_right;
  const std::vector<int>& button = first_is_button ? first : second;
  const std::vector<int>& cell = first_is_button ? second : first;
  EXPECT_GT(button[2], canvas_right) << "the button is in the inspector";
  EXPECT_GE(button[4] - button[2], cell[4] - cell[2]);
  EXPECT_GT(window.shot("suggested").width, 0u);
  // The label's cell, whole, the NUL shown as U+FFFD.
  const std::string table = window.step("table");
  EXPECT_EQ(dump_numbers(table, "widget " + kShown).size(), 6u) << table;
  // The preset's field holds the selected node's ID and shows all of it (the toolkit keeps
  // a field's characters in 16 bits: the emoji is U+FFFD there).
  EXPECT_EQ(dump_value(window.step("preset"), "text field"), "\xEF\xBF\xBD emoji \xEF\xBF\xBD nul") << window.step("preset");
  EXPECT_GT(window.shot("table").width, 0u);
}

}  // namespace kept_texts_window_test
