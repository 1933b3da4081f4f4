// The canvas's hover texts and focus badges on a small open graph, the lens section, Edit ▸
// Undo and Redo, and the menu actions that ask the desktop's chooser for a path, answered by
// a stand-in chooser.
#include <gtest/gtest.h>

#include <fstream>

#include <imgui_internal.h>

#include "kit/look.h"
#include "kit/theme.h"
#include "lens/geometry.h"
#include "lens/lens.h"
#include "panels_fixture.h"
#include "ui/camera.h"
#include "ui/window_ui.h"
#include "window/canvas.h"
#include "window/file_dialogs.h"
#include "window/menu_bar.h"
#include "window/overlays.h"
#include "zorva/render/scene/scene.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/picking.h"

namespace zorva::app::testing::canvas_overlays_test {
namespace {

namespace ws = workbench::state;
namespace fs = std::filesystem;

class CanvasOverlaysTest : public PanelTest {
 protected:
  // One canvas frame filling the panel.
  void canvas_frame() {
    ui_.frame([&] {
      ImDrawList dense(ImGui::GetDrawListSharedData());
      dense._ResetForNewFrame();
      ui::canvas(*state_, wui_, dense);
    });
  }
  ui::WindowUi wui_;
};

TEST_F(CanvasOverlaysTest, HoverTextsNameNodesEdgesAndGroups) {
  open_graph(true, true);
  const auto node = ui::hover_text(*state_, {ws::PickHit::Kind::Node, 2});
  // Node 2 has the edge 2 → 0 out and 1 → 2 in: two lines, plain degrees.
  EXPECT_EQ(node.substr(node.find('\n')), "\nout 1 · in 1");
  EXPECT_EQ(node.substr(0, 1), "2");
  EXPECT_EQ(ui::hover_text(*state_, {ws::PickHit::Kind::Edge, 3}), "edge e3\n3 → 4");
  EXPECT_EQ(ui::hover_text(*state_, {ws::PickHit::Kind::Group, 0}), "group of 6 nodes (spatial cell)");
  EXPECT_EQ(ui::hover_text(*state_, {ws::PickHit::Kind::Edge, 99}), "");
}

// The hover card over a node or an edge is no wider than a tooltip: a line too long for it
// (a node named by 1,000 characters without a space) ends in "…", and the line after it still
// shows; a short one stays whole.
TEST_F(CanvasOverlaysTest, TheHoverCardCutsItsLinesToItsWidth) {
  const std::string long_id(1000, 'L');
  auto g = testkit::plain(4, true, {{0, 1}, {2, 3}});
  g.text_ids = {long_id, "a", "b", "c"};
  const auto bundle = dir_.path() / "named.zorva";
  {
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    workbench::testing::save_slot(*ds, "multilevel", {{-10, 0}, {10, 0}, {-10, 8}, {10, 8}});
  }
  open(bundle);
  ASSERT_EQ(run("show edges"), "");
  canvas_frame();
  canvas_frame();
  const auto& v = *state_->view;
  const ui::CanvasFrame f{{wui_.canvas_rect.min_x, wui_.canvas_rect.min_y}, state_->canvas_size, state_->pixels_per_point};
  const auto at = [&](std::array<double, 2> world) {
    const auto p = ui::world_to_screen(f, v.camera, world);
    return ImVec2(p[0], p[1]);
  };
  const float widest = theme::spacing().tooltip_width + 2.0f * ImGui::GetStyle().WindowPadding.x + 1.0f;
  const struct {
    const char* over;
    ImVec2 pointer;
    std::string starts;  // the card's text up to where it is cut, or whole
    bool cut;
    std::string then;  // what follows the cut, when a line follows it
  } cases[] = {
      {"the long-named node", at({-10, 0}), "LLLL", true, "\u2026 out 1 · in 0"},
      {"a short-named node", at({-10, 8}), "b out 1 · in 0", false, ""},
      {"an edge from the long-named node", at({0, 0}), "edge e0 LLLL", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.over);
    ui_.move(c.pointer);
    canvas_frame();
    const std::string shown = ui_.shown_text([&] {
      ImDrawList dense(ImGui::GetDrawListSharedData());
      dense._ResetForNewFrame();
      ui::canvas(*state_, wui_, dense);
    });
    ImGuiWindow* card = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_TRUE(card && card->Active) << "no card over " << c.over;
    EXPECT_LE(card->Size.x, widest);
    EXPECT_EQ(shown.substr(0, c.starts.size()), c.starts) << shown;
    EXPECT_EQ(shown.find("\u2026") != std::string::npos, c.cut) << shown;
    EXPECT_NE(shown.find(c.then), std::string::npos) << shown;
  }
}

// A degree-of-interest focus keeps its hidden-neighbour counts; a click on a badge expands
// the focus around that node instead of selecting what lies under it.
// The lens's edge colours are premultiplied (the node's colour at 114 of 255); the painter
// blends straight alpha, so each line takes the straight form of that colour.
TEST_F(CanvasOverlaysTest, LensEdgesTakeTheStraightFormOfTheirPremultipliedColor) {
  open_graph(true, true);
  canvas_frame();
  ASSERT_TRUE(state_->view && state_->view->style_result);
  state_->lens.mode = workbench::window::LensMode::Raw;
  state_->lens.position = std::array{0.5f, 0.5f};
  state_->lens.radius = 4000.0f;
  std::vector<ImU32> lines;
  ui_.frame([&] {
    ImDrawList dense(ImGui::GetDrawListSharedData());
    dense._ResetForNewFrame();
    dense.PushClipRectFullScreen();
    ImDrawList over(ImGui::GetDrawListSharedData());
    over._ResetForNewFrame();
    over.PushClipRectFullScreen();
    lens::draw_on_canvas(*state_, wui_.canvas_rect, dense, over);
    for (const ImDrawVert& v : dense.VtxBuffer)
      if ((v.col >> 24) == 114) lines.push_back(v.col);
  });
  ASSERT_FALSE(lines.empty()) << "the lens draws the graph's edges";
  std::vector<ImU32> expected;
  for (std::uint32_t n = 0; n < 6; ++n) {
    const auto c = render::scene::node_color(*state_->view->style_result, n);
    // Rounded to the nearest byte, as the canvas's own passes store the colour.
    const auto ch = [](float x) { return static_cast<std::uint8_t>(std::lround(255.0f * std::clamp(x, 0.0f, 1.0f))); };
    const auto pm = lens::premultiplied({ch(c[0]), ch(c[1]), ch(c[2])}, 114);
    expected.push_back(kit::straight({pm[0], pm[1], pm[2], pm[3]}));
  }
  for (const ImU32 col : lines) EXPECT_NE(std::find(expected.begin(), expected.end(), col), expected.end()) << std::hex << col;
}

// The Category lens names its category under the circle: a name of 1,000 characters is cut to
// the canvas's width.
TEST_F(CanvasOverlaysTest, TheLensCaptionKeepsWithinTheCanvas) {
  auto g = testkit::plain(4, true, {{0, 1}, {2, 3}});
  g.node_props.push_back(testkit::label_prop({std::string(1000, 'L'), "b", "b", "c"}));
  const auto bundle = dir_.path() / "named.zorva";
  {
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    workbench::testing::save_slot(*ds, "multilevel", workbench::testing::circle_positions(4));
  }
  open(bundle);
  ASSERT_EQ(run("color label\nlens category"), "");
  canvas_frame();
  ASSERT_TRUE(state_->view->style_result && state_->view->style_result->categories);
  const auto& labels = state_->view->style_result->categories->labels;
  state_->lens.category = static_cast<std::uint32_t>(std::find(labels.begin(), labels.end(), std::string(1000, 'L')) - labels.begin());
  state_->lens.position = std::array{0.5f, 0.5f};
  canvas_frame();
  const kit::Rect caption = ui_.find("lens caption");
  EXPECT_GE(caption.min_x, wui_.canvas_rect.min_x);
  EXPECT_LE(caption.max_x, wui_.canvas_rect.max_x);
}

// The lens section's modes and its category list set the lens that `lens` owns.
TEST_F(CanvasOverlaysTest, TheLensSectionSetsTheModeAndTheCategory) {
  open_graph(true, true);
  ASSERT_EQ(run("color label"), "");
  const auto body = [&] { ui::lens_panel(*state_); };
  const struct {
    const char* segment;
    workbench::window::LensMode mode;
  } cases[] = {{"Raw edges", workbench::window::LensMode::Raw},
               {"Fisheye", workbench::window::LensMode::Fisheye},
               {"Off", workbench::window::LensMode::Off},
               {"Category", workbench::window::LensMode::Category}};
  for (const auto& c : cases) {
    ui_.frame(body);
    ui_.click(ui_.centre_of(c.segment), body);
    EXPECT_EQ(state_->lens.mode, c.mode) << c.segment;
  }
  ASSERT_TRUE(state_->view->style_result && state_->view->style_result->categories);
  const auto& labels = state_->view->style_result->categories->labels;
  const auto b = static_cast<std::uint32_t>(std::find(labels.begin(), labels.end(), "b") - labels.begin());
  ASSERT_LT(b, labels.size());
  ui_.click(ui_.centre_of("lens-category"), body);
  ui_.frame(body);
  ui_.click(ui_.centre_of("b (2)"), body);
  EXPECT_EQ(state_->lens.category, b);
  EXPECT_EQ(state_->lens.mode, workbench::window::LensMode::Category);
  for (const auto& n : state_->notices) EXPECT_FALSE(n.is_error) << n.text;
}

// Edit ▸ Undo and Redo step over the view's history.
TEST_F(CanvasOverlaysTest, UndoAndRedoFromTheEditMenuStepTheHistory) {
  open_graph(true, true);
  const bool before = state_->view->style.show_labels;
  ASSERT_EQ(run(before ? "hide labels" : "show labels"), "");
  ASSERT_FALSE(state_->session.undo_stack.empty());
  ui::menu_bar(*state_, wui_, ui::MenuAction::Undo);
  EXPECT_EQ(state_->view->style.show_labels, before);
  EXPECT_FALSE(state_->session.redo_stack.empty());
  ui::menu_bar(*state_, wui_, ui::MenuAction::Redo);
  EXPECT_EQ(state_->view->style.show_labels, !before);
  EXPECT_TRUE(state_->session.redo_stack.empty());
}

TEST_F(CanvasOverlaysTest, ABadgeClickExpandsTheFocus) {
  open_graph(true, false);
  // Node 0 and one of its two neighbours: each has one neighbour left out.
  ws::set_focus(*state_, 0, script::Direction::Both, 1, 1, {});
  ASSERT_TRUE(state_->view->focus);
  ASSERT_EQ(state_->view->focus->hidden.size(), state_->view->focus->entries.size());
  EXPECT_EQ(state_->view->focus->hidden, (std::vector<std::uint64_t>{1, 1}));
  canvas_frame();
  canvas_frame();
  const auto badges = ui::focus_badges(*state_, wui_.canvas_rect);
  ASSERT_FALSE(badges.empty());
  EXPECT_EQ(badges[0].text, "+1");
  const ImVec2 at((badges[0].box.min_x + badges[0].box.max_x) / 2, (badges[0].box.min_y + badges[0].box.max_y) / 2);
  ui_.click(at, [&] {
    ImDrawList dense(ImGui::GetDrawListSharedData());
    dense._ResetForNewFrame();
    ui::canvas(*state_, wui_, dense);
  });
  ASSERT_TRUE(state_->view->focus);
  EXPECT_NE(state_->view->focus->description.find("1 expanded"), std::string::npos) << state_->view->focus->description;
  EXPECT_FALSE(state_->view->selection) << "the click selected nothing under the badge";
}

// The chooser's stand-in records its arguments and answers the path in "answer", or is
// cancelled when there is none.
class FileDialogsTest : public CanvasOverlaysTest {
 protected:
  void SetUp() override {
    CanvasOverlaysTest::SetUp();
    fs::create_directories(bin_);
    std::ofstream(bin_ / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (bin_ / "args").string() << "'\n"
                                   << "read -r a < '" << answer_.string() << "' || exit 1\nprintf '%s\\n' \"$a\"\n";
    fs::permissions(bin_ / "zenity", fs::perms::owner_all);
    // Only the shell's own commands run: nothing else is on this PATH.
    env_.set("PATH", bin_.string());
  }
  void answer(const std::optional<fs::path>& p) {
    fs::remove(answer_);
    if (p) std::ofstream(answer_) << p->string() << "\n";
  }
  std::string args() const {
    std::ifstream in(bin_ / "args");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string last_notice() const { return state_->notices.empty() ? "" : state_->notices.back().text; }
  fs::path bin_ = dir_.path() / "bin";
  fs::path answer_ = dir_.path() / "bin" / "answer";
};

TEST_F(FileDialogsTest, ActionsPassTheChosenPathOn) {
  open_graph(true, true);
  const fs::path bundle = state_->view->dataset->path;
  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  const struct {
    ui::MenuAction action;
    fs::path chosen;
    std::string arg;  // one of the chooser's arguments
    fs::path written;
  } cases[] = {
      {ui::MenuAction::SaveView, bundle / "views" / "mine.json", "--filename=" + (bundle / "views" / "view.json").string(),
       bundle / "views" / "mine.json"},
      {ui::MenuAction::ExportPositions, out / "p.csv", "--filename=positions.csv", out / "p.csv"},
      {ui::MenuAction::ExportGraph, out / "g.graphml", "--file-filter=GEXF 1.3 | *.gexf", out / "g.graphml"},
      {ui::MenuAction::SaveSession, out / "s.zorva-script", "--filename=session.zorva-script", out / "s.zorva-script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.action));
    answer(c.chosen);
    ui::menu_bar(*state_, wui_, c.action);
    settle();
    EXPECT_NE(args().find(c.arg + "\n"), std::string::npos) << args();
    EXPECT_TRUE(fs::exists(c.written)) << last_notice();
  }

  // Load view… reads the view saved above.
  const std::size_t before = state_->notices.size();
  answer(bundle / "views" / "mine.json");
  ui::menu_bar(*state_, wui_, ui::MenuAction::LoadView);
  settle();
  EXPECT_NE(args().find("--title=Load view\n"), std::string::npos);
  for (std::size_t i = before; i < state_->notices.size(); ++i) EXPECT_FALSE(state_->notices[i].is_error) << state_->notices[i].text;

  // Cancelled: nothing written, nothing said.
  answer(std::nullopt);
  const std::size_t quiet = state_->notices.size();
  ui::menu_bar(*state_, wui_, ui::MenuAction::ExportPositions);
  settle();
  EXPECT_EQ(state_->notices.size(), quiet);
}

// A bundle opened by a path relative to the working folder: Save view… and Load view… still
// start the chooser in its views folder, whole. The stand-in does what zenity does with a
// start it cannot resolve: it opens the working folder and keeps only the name.
TEST_F(FileDialogsTest, SaveAndLoadViewStartInTheViewsFolderOfABundleOpenedByARelativePath) {
  open_graph(true, true);
  std::ofstream(bin_ / "zenity") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (bin_ / "args").string() << "'\n"
                                 << "for a; do case \"$a\" in --filename=*) f=\"${a#--filename=}\";; esac; done\n"
                                 << "case \"$f\" in /*) ;; *) f=\"$PWD/$(basename \"$f\")\";; esac\n"
                                 << "case \"$f\" in */) f=\"${f}view.json\";; esac\n"
                                 << "printf '%s\\n' \"$f\"\n";
  struct Here {
    fs::path was = fs::current_path();
    ~Here() { fs::current_path(was); }
  } here;
  fs::current_path(dir_.path());
  ws::open_dataset(*state_, {"g.zorva", 0});
  settle();
  ASSERT_EQ(state_->view->dataset->path, "g.zorva");
  const fs::path views = dir_.path() / "g.zorva" / "views";
  ui::menu_bar(*state_, wui_, ui::MenuAction::SaveView);
  settle();
  EXPECT_NE(args().find("--filename=" + (views / "view.json").string() + "\n"), std::string::npos) << args();
  EXPECT_TRUE(fs::exists(views / "view.json")) << last_notice();
  EXPECT_FALSE(fs::exists(dir_.path() / "view.json"));
  EXPECT_EQ(last_notice(), "saved view `view`");
  state_->notices.clear();
  ui::menu_bar(*state_, wui_, ui::MenuAction::LoadView);
  settle();
  EXPECT_NE(args().find("--filename=" + (views / "").string() + "\n"), std::string::npos) << args();
  for (const auto& n : state_->notices) EXPECT_FALSE(n.is_error) << n.text;
}

TEST_F(FileDialogsTest, RunScriptReadsTheFileAndReportsWhatFails) {
  open_graph(true, true);
  const fs::path good = dir_.path() / "a.zorva-script", bad = dir_.path() / "b.txt";
  std::ofstream(good) << "show labels\n";
  std::ofstream(bad) << "show \xff\xfe labels\n";
  const struct {
    fs::path chosen;
    std::string notice;
    bool error;
  } cases[] = {
      {good, "running " + good.string(), false},
      {bad, bad.string() + ": not UTF-8 text", true},
      {dir_.path() / "gone.txt", (dir_.path() / "gone.txt").string() + ": ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    answer(c.chosen);
    ui::menu_bar(*state_, wui_, ui::MenuAction::RunScript);
    ASSERT_FALSE(state_->notices.empty());
    EXPECT_EQ(last_notice().substr(0, c.notice.size()), c.notice);
    EXPECT_EQ(state_->notices.back().is_error, c.error);
  }
  EXPECT_NE(args().find("--file-filter=Zorva Script | *.zorva-script *.txt\n"), std::string::npos) << args();
  EXPECT_EQ(state_->command_queue.size(), 1u) << "only the good script was queued";
}

TEST_F(FileDialogsTest, OpenBundleAndNoChooser) {
  open_graph(true, true);
  const fs::path other = small_bundle();
  answer(other);
  ui::open_bundle_dialog(*state_);
  settle();
  ASSERT_TRUE(state_->view);
  EXPECT_EQ(state_->view->dataset->path, other);
  EXPECT_NE(args().find("--directory\n--title=Open a dataset bundle (.zorva)\n"), std::string::npos) << args();

  env_.set("PATH", (dir_.path() / "nowhere").string());
  ui::menu_bar(*state_, wui_, ui::MenuAction::ExportImage);
  EXPECT_EQ(last_notice(), "this action is not available in this build: no file chooser (zenity) found");
  EXPECT_TRUE(state_->notices.back().is_error);
}

// Without a dataset the actions that need one do nothing, even when called directly.
TEST_F(FileDialogsTest, ActionsNeedingADatasetDoNothingWithoutOne) {
  answer(dir_.path() / "x");
  using enum ui::MenuAction;
  for (ui::MenuAction a : {SaveView, LoadView, ExportPositions, ExportSubgraph, CompareVersion, ExportGraph, ExportImage,
                           RunScript, SaveSession}) {
    ui::menu_bar(*state_, wui_, a);
    EXPECT_TRUE(ui::file_action(*state_, a));
  }
  EXPECT_FALSE(fs::exists(bin_ / "args")) << "the chooser never opened";
  EXPECT_TRUE(state_->notices.empty());
}

}  // namespace
}  // namespace zorva::app::testing::canvas_overlays_test
