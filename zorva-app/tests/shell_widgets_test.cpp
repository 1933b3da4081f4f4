// The drop-down lists, the panel toggles and the Session history window in a toolkit
// context without a window, driven by a synthetic pointer.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kit/options.h"
#include "kit_headless.h"
#include "panels_fixture.h"
#include "shell/compositions.h"
#include "shell/history.h"
#include "shell/presets.h"
#include "tour/tour.h"
#include "ui/pickers.h"
#include "ui/window_ui.h"
#include "window/controls_host.h"
#include "window/top_bar.h"
#include "zorva/analysis/result.h"
#include "zorva/base/fs.h"
#include "zorva/render/style/source.h"
#include "zorva/script/command.h"
#include "zorva/script/presets.h"
#include "zorva/testkit/gate.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/jobs/messages.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/state/window.h"

namespace shell_widgets_test {

using namespace zorva;
using namespace zorva::app;
using zorva::app::testing::Headless;
using Source = zorva::render::style::Source;

namespace {

// Opens the drop-down labelled `id`, then clicks the entry `entry` in it.
void pick(Headless& ui, const char* id, const char* entry, const std::function<void()>& body) {
  // centre_of looks up a widget that has already been drawn, so the caller must have run a frame
  // with this body first.
  ui.click(ui.centre_of(id), body);
  // The entries exist only once the list is open; this frame draws them before they are looked up.
  ui.frame(body);
  // ASSERT returns from this helper only, which is why it is void; the calling test carries on
  // after a failure here.
  ASSERT_TRUE(ui.has(entry)) << entry;
  ui.click(ui.centre_of(entry), body);
}

// The order matters: SourceOptionsMatchByKindAndName names these entries by index, 0 for None up
// to 4 for In-degree. Labels differ from the names inside the sources, so a match by label would
// not pass.
const std::vector<kit::SourceOption> kSources = {
    {"None", Source::none()},
    {"age", Source::property("age")},
    {"PageRank", Source::analysis("pagerank")},
    {"Leiden", Source::analysis("leiden/community")},
    {"In-degree", Source::in_degree()},
};

}  // namespace

TEST(DropDowns, SourceChooserMatchesByKindAndName) {
  Headless ui;
  Source current = Source::property("gone");
  bool changed = false;
  // The call stands left of || on purpose. The other way round, a true changed would short-circuit
  // it and the widget would no longer be drawn. Keeping the old value also preserves a pick
  // reported in one frame of a click when later frames report none.
  const auto body = [&] { changed = kit::combo("color-src", kSources, current) || changed; };
  ui.frame(body);
  // No option is the current source: the button shows "?" and no entry is selected.
  ui.click(ui.centre_of("color-src"), body);
  ui.frame(body);
  EXPECT_TRUE(ui.has("Leiden"));
  ui.click(ui.centre_of("Leiden"), body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(current, Source::analysis("leiden/community"));

  // Picking the current entry again still reports a pick; the other analysis is another entry.
  changed = false;
  // This is where the source chooser differs from column_combo and text_options, which report
  // nothing when the current entry is picked again.
  pick(ui, "color-src", "Leiden", body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(current, Source::analysis("leiden/community"));
  pick(ui, "color-src", "PageRank", body);
  EXPECT_EQ(current, Source::analysis("pagerank"));
}

// Names are compared whole, so "pagerank" is not found as the beginning of "pagerank/other". None
// and in-degree are built without a name, and there the kind decides.
TEST(DropDowns, SourceOptionsMatchByKindAndName) {
  struct Case {
    Source current;
    std::optional<std::size_t> entry;
  };
  const Case cases[] = {
      {Source::in_degree(), 4},
      {Source::analysis("pagerank"), 2},
      {Source::analysis("pagerank/other"), std::nullopt},  // same kind, another column
      {Source::property("age"), 1},
      {Source::property("pagerank"), std::nullopt},  // same name, another kind
      {Source::out_degree(), std::nullopt},
      {Source::none(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(kit::matching_source(kSources, c.current), c.entry) << c.current.to_text();
}

TEST(DropDowns, ColumnChoiceWithAndWithoutNone) {
  Headless ui;
  const std::vector<std::string> columns = {"id", "name", "age"};
  // The empty string stands for no column, which the list shows as a dash.
  std::string chosen;
  // The body captures allow_none by reference, so switching it between frames changes the list the
  // same widget offers.
  bool allow_none = true, changed = false;
  const auto body = [&] { changed = kit::column_combo("col", columns, chosen, allow_none) || changed; };
  ui.frame(body);
  pick(ui, "col", "name", body);
  EXPECT_EQ(chosen, "name");
  EXPECT_TRUE(changed);
  // The chosen entry again changes nothing; "—" clears the choice.
  changed = false;
  pick(ui, "col", "name", body);
  EXPECT_FALSE(changed);
  pick(ui, "col", "\u2014", body);
  EXPECT_EQ(chosen, "");
  EXPECT_TRUE(changed);
  // Without "no column" the list has no "—" entry: only columns can be picked.
  allow_none = false;
  // Opened by hand rather than with pick, because the test inspects the open list and chooses
  // nothing.
  ui.click(ui.centre_of("col"), body);
  ui.frame(body);
  EXPECT_EQ(ui.count("\u2014"), 0);
  // Shows that the list really is open; otherwise the missing dash above would prove nothing.
  EXPECT_EQ(ui.count("age"), 1);
}

TEST(DropDowns, TextOptionsReportOnlyAChange) {
  Headless ui;
  const std::vector<std::string> fields = {"age", "score"};
  std::string chosen = "age";
  bool changed = false;
  const auto body = [&] {
    // drop_down supplies the button and the list around it, while text_options draws just the
    // entries and writes the choice. chosen serves both, so the button follows a pick.
    kit::drop_down("field", chosen, 160.0f, [&] { changed = kit::text_options(fields, chosen) || changed; });
  };
  ui.frame(body);
  pick(ui, "field", "age", body);
  EXPECT_FALSE(changed);
  pick(ui, "field", "score", body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(chosen, "score");
}

TEST(PanelToggles, FreshFlagsShowEveryPanelAndAClickHidesOne) {
  Headless ui;
  ui::WindowUi window;
  const auto body = [&] { ui::panel_toggles(window); };
  ui.frame(body);
  // Nothing has been stored yet, so a flag without a value must read as shown.
  for (const char* flag : {"controls", "inspector", "table"}) EXPECT_TRUE(ui::panel_flag(window, flag)) << flag;
  // Right to left: Inspector, Bottom panel, Controls.
  EXPECT_GT(ui.find("Inspector").min_x, ui.find("Bottom panel").max_x);
  EXPECT_GT(ui.find("Bottom panel").min_x, ui.find("Controls").max_x);
  // Both rectangles come from the same frame, and the gap between neighbouring toggles is exactly
  // 2 points.
  EXPECT_EQ(ui.find("Bottom panel").min_x - ui.find("Controls").max_x, 2.0f);
  ui.click(ui.centre_of("Inspector"), body);
  EXPECT_FALSE(ui::panel_flag(window, "inspector"));
  EXPECT_TRUE(ui::panel_flag(window, "controls"));
  ui.click(ui.centre_of("Inspector"), body);
  EXPECT_TRUE(ui::panel_flag(window, "inspector"));
  // The panels' own close buttons write the same flags.
  kit::current().memory.SetBool(kit::pair_id("flag", "table"), false);
  EXPECT_FALSE(ui::panel_flag(window, "table"));
}

// Adds nothing to PanelTest but a suite name; state_, ui_, dir_ and open_graph are inherited.
class WithWindow : public zorva::app::testing::PanelTest {};

TEST_F(WithWindow, RunQueuesTheRowsCommandAgain) {
  open_graph(false);
  auto& s = *state_;
  // Leaves just the three steps added below, so that the row count and the row index are known.
  s.session.steps.clear();
  for (const char* line : {"hide edges", "show labels", "fit"}) {
    auto cmds = script::parse_script(line);
    ASSERT_TRUE(cmds) << line;
    s.session.steps.push_back({0.0, cmds->front()});
  }
  // Anything already queued would spoil the check for exactly one command.
  s.command_queue.clear();
  const auto body = [&] { ui::history_window(s); };
  ui_.frame(body);
  ui_.frame(body);  // the grid fits its columns to their content in its second frame
  // No recording file: no "Recorded to" line; rows at +0s.
  EXPECT_EQ(ui_.count("Run"), 3);
  // Occurrences count from zero, so this is the second row, "show labels". Choosing the middle row
  // tells the right command from both the first and the last.
  ui_.click(ui_.centre_of("Run", 1), body);
  ASSERT_EQ(s.command_queue.size(), 1u);
  // The button only queues: the command is still waiting here, and its text form is compared with
  // the line it was parsed from.
  EXPECT_EQ(script::format_command(s.command_queue.front().command), "show labels");
}

TEST_F(WithWindow, SaveAsScriptWritesWhereTheChooserSays) {
  open_graph(false);
  auto& s = *state_;
  s.session.steps.clear();
  for (const char* line : {"hide edges", "show labels"}) s.session.steps.push_back({3.0, script::parse_script(line)->front()});
  const std::string text = "hide edges\nshow labels\n";
  // Checked before any file is written, so a wrong text is not mistaken for a failed save. The
  // steps' times, 3.0 here, do not appear in a script.
  ASSERT_EQ(workbench::session::to_script_text(s.session), text);
  const auto chosen = dir_.path() / "mine.zorva-script";
  const auto missing = dir_.path() / "no-such-folder" / "x.zorva-script";
  using Answer = std::optional<std::optional<std::filesystem::path>>;
  const struct {
    const char* name;
    // Two levels of optional keep three outcomes apart: an empty outer one means there is no
    // chooser, an empty inner one that the user cancelled, and a path that a place was chosen.
    // Merging the levels would make cancelling look like an error.
    Answer answer;
    std::string notice;  // empty: none
    bool error;
  } cases[] = {
      {"chosen", Answer(chosen), "saved session to " + chosen.string(), false},
      {"cancelled", Answer(std::optional<std::filesystem::path>()), "", false},
      {"no chooser", Answer(), "this action is not available in this build", true},
      // Refused by the output check before anything is written: its folder is missing.
      {"unwritable", Answer(missing), "save session: " + missing.string() + " (the folder ", true},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so the assertion after the click proves that the chooser was asked this
    // time.
    std::optional<workbench::render_tab::PickRequest> asked;
    const ui::SavePicker picker = [&](const workbench::render_tab::PickRequest& r) {
      asked = r;
      return c.answer;
    };
    const auto body = [&] { ui::history_window(s, picker); };
    // Notices pile up over the cases, so each case compares with the count before its own click.
    const std::size_t notices = s.notices.size();
    ui_.frame(body);
    ui_.click(ui_.centre_of("Save as script\u2026"), body);
    ASSERT_TRUE(asked) << c.name;
    EXPECT_EQ(asked->suggested, "session.zorva-script");
    EXPECT_TRUE(asked->save);
    if (c.notice.empty()) {
      EXPECT_EQ(s.notices.size(), notices) << c.name;
      continue;
    }
    ASSERT_EQ(s.notices.size(), notices + 1) << c.name;
    // Only the beginning is compared; for the unwritable case the wording after "(the folder " is
    // left open.
    EXPECT_EQ(s.notices.back().text.substr(0, c.notice.size()), c.notice) << c.name;
    EXPECT_EQ(s.notices.back().is_error, c.error) << c.name;
  }
  // Read after all the cases, so this also shows that the later ones left the saved file alone.
  const auto written = fs::read_whole(chosen);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(WithWindow, TheSearchFieldNeedsADatasetAndShowsASpinnerWhileItsJobRuns) {
  ui::WindowUi window;
  std::vector<kit::Rect> widgets;
  const auto body = [&] {
    // Both containers outlive the frame. Without clearing, a "search" box from an earlier frame
    // would still be found when the field is no longer drawn.
    widgets.clear();
    window.hit_boxes.clear();
    ui::top_bar_centre(*state_, window, 300.0f, widgets);
  };
  ui_.frame(body);
  EXPECT_FALSE(window.hit_boxes.contains("search")) << "no dataset, no search field";
  open_graph(false);
  ui_.frame(body);
  ASSERT_TRUE(window.hit_boxes.contains("search"));
  const auto box = window.hit_boxes.at("search");
  EXPECT_EQ(box.width(), 260.0f);
  // The tour's search step points at the field.
  const auto anchor = tour::anchor(tour::area::SearchBox);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->min_x, box.min_x);
  EXPECT_EQ(anchor->max_x, box.max_x);
  // The idle baseline for the two checks below: a request here would keep the window redrawing
  // with nothing to show.
  EXPECT_FALSE(kit::current().take_frame_request()) << "nothing moves while no search runs";

  // A background search: the spinner before the field asks for frames until it ends.
  testkit::Gate release;
  workbench::jobs::spawn(state_->jobs, "search", [&](const auto&, const auto&) -> DatasetResult<workbench::jobs::JobMessage> {
    release.wait();
    return workbench::jobs::JobMessage{workbench::jobs::msg::JobEnded{}};
  });
  ui_.frame(body);
  EXPECT_TRUE(kit::current().take_frame_request());
  EXPECT_EQ(window.hit_boxes.at("search"), box) << "the field keeps its place";
  release.open();
  // The job ends on another thread some time after the gate opens, so the last frame is drawn only
  // once no job is running.
  ASSERT_TRUE(testkit::wait_until([&] { return !workbench::jobs::any_running(state_->jobs); }));
  ui_.frame(body);
  EXPECT_FALSE(kit::current().take_frame_request());
}

// The right-hand group of the top bar keeps clear of the menus at its left: with room it
// shows the toggles, the whole search field and the dataset's summary; with less the summary
// gives way, then the field narrows, down to 100 points.
TEST_F(WithWindow, TheTopBarsRightGroupKeepsClearOfTheMenus) {
  open_graph(false);
  ui::WindowUi window;
  std::vector<kit::Rect> widgets;
  // Where the menus end. The body reads it by reference, and each case moves it to set the room up
  // to the right edge at 1000.
  float left = 0.0f;
  const auto body = [&] {
    widgets.clear();
    window.hit_boxes.clear();
    ui::top_bar_centre(*state_, window, 1000.0f, widgets, left);
  };
  ui_.frame(body);
  const std::string summary = ui::dataset_summary(state_->view->dataset->node_count(), state_->view->dataset->edge_count(),
                                                  state_->view->dataset->directed());
  // Measured rather than written down, because the width depends on the font and on the fixture's
  // counts.
  const float summary_width = kit::text_size(kit::Family::Proportional, 11, summary).x;
  // Toggles 70, search 260 and the summary, 12 points apart.
  const float all = 70.0f + 12.0f + 260.0f + 12.0f + summary_width;
  struct Case {
    const char* name;
    float room;
    bool summary;
    float search;
  };
  // One point either side of the full width pins the switch. The narrower rows subtract the
  // toggles and one gap: 262 - 70 - 12 = 180 is used as it is, while 142 - 70 - 12 = 60 is raised
  // to 100.
  for (const Case& c : {Case{"room for all", all + 1.0f, true, 260.0f}, Case{"no room for the summary", all - 1.0f, false, 260.0f},
                        Case{"a narrower field", 70.0f + 12.0f + 180.0f, false, 180.0f},
                        Case{"the field at its narrowest", 70.0f + 12.0f + 60.0f, false, 100.0f}}) {
    SCOPED_TRACE(c.name);
    left = 1000.0f - c.room;
    ui_.frame(body);
    ASSERT_TRUE(window.hit_boxes.contains("search"));
    const auto search = window.hit_boxes.at("search");
    EXPECT_FLOAT_EQ(search.width(), c.search);
    EXPECT_EQ(ui_.has(summary), c.summary);
    // At its narrowest the field no longer fits: toggles, gap and field need 182 points where
    // there are 142, so it may reach past left.
    if (c.search > 100.0f) {
      EXPECT_GE(search.min_x, left);
    }
  }
}

TEST_F(WithWindow, ControlsBodyHeadsTheTabAndKeepsAScrollPerTab) {
  open_graph(true);
  // Deliberately small: the Style tab has to be taller than its area, or there would be nothing to
  // scroll.
  Headless ui{{320.0f, 220.0f}};
  ui::WindowUi window;
  ui::ControlsTab tab = ui::ControlsTab::Style;
  const auto body = [&] {
    // The tab's number indexes kTabNames, so names and enumerators must stay in the same order.
    ui::controls_panel_body(ui::kTabNames[static_cast<int>(tab)], "colour by label", tab, *state_, window);
  };
  // The tab's area: the child window of the panel that was drawn in the last frame.
  const auto area = [&]() -> ImGuiWindow* {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->ParentWindow && w->Active) return w;
    return nullptr;
  };
  // -1 stands for no area, which cannot be confused with an unscrolled one at 0.
  const auto scroll = [&] { return area() ? area()->Scroll.y : -1.0f; };
  ui.frame(body);
  EXPECT_TRUE(ui.has("Style"));
  ASSERT_TRUE(area());
  // ImGui stores this as a target and applies it when the window next begins, so frames must
  // follow before the position is read.
  ImGui::SetScrollY(area(), 60.0f);
  ui.frame(body);
  ui.frame(body);
  // Read back instead of assuming 60, since ImGui limits the position to what the content allows.
  const float style_scroll = scroll();
  EXPECT_GT(style_scroll, 0.0f);
  tab = ui::ControlsTab::Layout;
  ui.frame(body);
  EXPECT_TRUE(ui.has("Layout"));
  EXPECT_EQ(scroll(), 0.0f);  // its own area, not scrolled
  tab = ui::ControlsTab::Style;
  ui.frame(body);
  // The position has to survive a frame in which the Style tab was not drawn at all.
  EXPECT_EQ(scroll(), style_scroll);
}

TEST(Pickers, LensListShowsTheFirstFortyAndNamesTheNameless) {
  Headless ui;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> entries;
  // Pairs of category and node count: 41 entries from 100 down to 60, one more than the list
  // shows.
  for (std::uint32_t i = 0; i < 41; ++i) entries.emplace_back(i, 100 - i);
  // Two ways to have no name: category 1 has an empty one, and categories from 3 up lie beyond the
  // end of the vector. Both are shown as # and their number.
  const std::vector<std::string> names = {"Berlin", "", "Oslo"};
  std::optional<std::uint32_t> lens = 2;
  bool changed = false;
  const auto body = [&] { changed = ui::lens_category_list(entries, names, lens) || changed; };
  ui.frame(body);
  EXPECT_TRUE(ui.has("Berlin (100)"));
  EXPECT_TRUE(ui.has("#1 (99)"));
  EXPECT_TRUE(ui.has("#39 (61)"));
  EXPECT_FALSE(ui.has("#40 (60)"));
  ui.click(ui.centre_of("Oslo (98)"), body);
  EXPECT_FALSE(changed);
  ui.click(ui.centre_of("#1 (99)"), body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(lens, 1u);
}

TEST(Pickers, ChoosingTheAlgorithmInUseChangesNothing) {
  Headless ui;
  // Must be the number of SNAP-tFDP, or the first click below would count as a change.
  std::uint8_t chosen = 1;
  bool changed = false;
  const auto body = [&] { changed = ui::layout_algorithm_options(chosen) || changed; };
  ui.frame(body);
  ui.click(ui.centre_of("SNAP-tFDP"), body);
  EXPECT_FALSE(changed);
  ui.click(ui.centre_of("Community-first"), body);
  EXPECT_TRUE(changed);
  EXPECT_EQ(chosen, 3);
}

TEST(Pickers, ColorByHandsOverTheResultOrItsColumn) {
  Headless ui;
  zorva::analysis::result::Meta meta;
  meta.name = "leiden";
  meta.columns.resize(2);
  meta.columns[0].name = "community";
  meta.columns[1].name = "size";
  std::optional<std::string> source;
  const auto body = [&] {
    for (std::size_t i = 0; i < meta.columns.size(); ++i) ui::result_column_row(source, i, meta, meta.columns[i]);
  };
  ui.frame(body);
  ui.click(ui.centre_of("Color by", 0), body);
  // The first column stands for the whole result, so the bare name is handed over; later columns
  // add theirs after a slash.
  EXPECT_EQ(source, "leiden");
  ui.click(ui.centre_of("Color by", 1), body);
  EXPECT_EQ(source, "leiden/size");
}

TEST(Compositions, PickerActionsAndDeleteQuestion) {
  Headless ui;
  const std::vector<std::string> names = {"Harbour", "Harbour 2"};
  std::optional<std::string> requested, action;
  bool asking = true;
  const auto body = [&] {
    ui::composition_options(names, "Harbour", requested);
    ui::composition_actions(action);
    ui::delete_confirm_row("Harbour", action, asking);
  };
  ui.frame(body);
  ui.click(ui.centre_of("Harbour"), body);
  EXPECT_FALSE(requested.has_value());
  ui.click(ui.centre_of("Harbour 2"), body);
  EXPECT_EQ(requested, "Harbour 2");
  ui.click(ui.centre_of("Duplicate"), body);
  EXPECT_EQ(action, "dup");
  // The question's own "Delete" confirms; "Keep" withdraws the question and deletes nothing.
  ui.click(ui.centre_of("Delete", 1), body);
  EXPECT_EQ(action, "delete-yes");
  // Cleared so that an action set by "Keep" would be noticed.
  action.reset();
  ui.click(ui.centre_of("Keep"), body);
  EXPECT_FALSE(asking);
  EXPECT_FALSE(action.has_value());
  ui.frame(body);
  // With asking false the question is no longer drawn, which leaves the action button's "Delete".
  EXPECT_EQ(ui.count("Delete"), 1);
}

TEST(Presets, NodeParametersFillFromTheSelectionWhileEmpty) {
  const auto builtin = zorva::script::presets::builtin();
  ASSERT_EQ(builtin.size(), 5u);
  const auto& feeds = builtin[0];
  ASSERT_EQ(feeds.id, "feeds");
  ui::PresetValues values;
  const std::string n7 = "n7";
  EXPECT_EQ(ui::preset_card_values(0, feeds, values, nullptr), (std::vector<std::pair<std::string, std::string>>{{"seed", ""}}));
  EXPECT_EQ(ui::preset_card_values(0, feeds, values, &n7)[0].second, "n7");
  // A typed value is keyed by card index, preset id and parameter name, and wins over the
  // selection.
  values[{0, "feeds", "seed"}] = "other";
  EXPECT_EQ(ui::preset_card_values(0, feeds, values, &n7)[0].second, "other");
  // An empty string counts as nothing typed, so clearing the field brings the selected node back.
  values[{0, "feeds", "seed"}] = "";
  EXPECT_EQ(ui::preset_card_values(0, feeds, values, &n7)[0].second, "n7");
  // Text parameters never take the selection.
  const auto& bridges = builtin[2];
  for (const auto& [name, value] : ui::preset_card_values(2, bridges, values, &n7)) EXPECT_EQ(value, "") << name;
  // A user's preset with the same id, a card further down, keeps its own field.
  values[{0, "feeds", "seed"}] = "typed";
  // Index 5 is the first card after the five built-in ones. Without the index in the key, both
  // cards would share "typed".
  EXPECT_EQ(ui::preset_card_values(5, feeds, values, nullptr)[0].second, "");
  EXPECT_EQ(ui::preset_card_values(0, feeds, values, nullptr)[0].second, "typed");
}

TEST_F(WithWindow, QuestionsShowTheBuiltInCardsAndRefuseEmptyFields) {
  open_graph(false);
  auto& s = *state_;
  ui::PresetValues values;
  const auto body = [&] { ui::presets_list(s, values); };
  ui_.frame(body);
  EXPECT_EQ(ui_.count("Ask"), 5);
  s.notices.clear();
  // This preset's parameters are text, which the selection does not fill, so the fields are empty
  // whatever node is selected.
  ui_.click(ui_.centre_of("Ask", 2), body);  // Bridges between two groups, nothing typed
  ASSERT_FALSE(s.notices.empty());
  EXPECT_TRUE(s.notices.back().is_error);
  // Refusing must come before queueing: no part of the preset may be left waiting to run.
  EXPECT_TRUE(s.command_queue.empty());
}

}  // namespace shell_widgets_test
