// View changes written as script commands and replayed on the old view give the new view:
// random edits of a real window, the difference turned into script text, read back and
// run through the dispatcher on the earlier view.
#include <gtest/gtest.h>

#include <random>

#include "workbench_fixture.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/history.h"
#include "zorva/testkit/tree.h"

namespace zorva::workbench::testing {
namespace {

// Edits a user could make, as script lines; some need the ones before them.
const std::vector<std::string> kEdits = {
    "color score",        "color in-degree",        "color none",          "size out-degree",
    "scale log",          "scale sqrt",             "palette viridis",     "palette ice",
    "groups max",         "top-k 3",                "top-k off",           "cvd-sim deutan",
    "cvd-sim none",       "classes quantile 4",     "classes custom 1 5",  "classes off",
    "domain 0 20",        "domain auto",            "size-range 2 24",     "node-px 6.5",
    "edge-width 1.5",     "edge-alpha 0.75",        "show edges",          "hide arrows",
    "show contours",      "hide labels",            "edge-norm length",    "label-field label",
    "label-field none",   "node-color #336699",     "dim-unmarked 0.25",   "filter score >= 10",
    "filter score < 30",  "filter label contains 1", "clear filters",       "window 2000 30000",
    "window off",         "baseline 1000 9000",     "set replace where score >= 25",
    "set add nodes 1 2 3", "set sub range score 30 35", "set intersect where score < 33",
    "set clear",          "meta-node ga",           "meta-node gb",        "meta-node-remove ga",
    "search n1",          "search 17",              "clear search",        "select 4",
    "select-edge 3",      "clear selection",        "focus both 2 5",      "doi out 2 6 9",
    "expand 12",          "reach out 3",            "path 2 9",            "clear focus",
    "look 1.25 -3.5 2",   "zoom 1.5",               "fit",                 "layout other",
    "layout test",        "mark m1",                "mark-remove m1",
};

class Replay : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    const auto bundle = small_bundle("small.zorva", true);
    {
      auto ds = store::dataset::open(bundle);
      ASSERT_TRUE(ds);
      auto positions = circle_positions(40);
      for (auto& p : positions) p[1] *= 2.0f;
      save_slot(*ds, "other", positions);
      ASSERT_TRUE(layout::slot::set_active(*ds, "test"));
    }
    open(bundle);
  }
  window::Snapshot now() {
    settle();
    auto s = state::snapshot(*state_);
    EXPECT_TRUE(s);
    return s ? *s : window::Snapshot{};
  }
};

// The camera's zoom travels relative to the layout's fit zoom: equal up to rounding.
void expect_same_view(window::Snapshot got, window::Snapshot want) {
  EXPECT_NEAR(got.camera.zoom, want.camera.zoom, 1e-9 * std::abs(want.camera.zoom));
  got.camera.zoom = want.camera.zoom;
  EXPECT_EQ(window::debug_text(got), window::debug_text(want));
  EXPECT_EQ(got, want);
}

TEST_F(Replay, RandomEditsReplayedOnTheOldViewGiveTheNewView) {
  std::mt19937 rng(20240617);
  std::size_t written = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const window::Snapshot before = now();
    std::uniform_int_distribution<std::size_t> pick(0, kEdits.size() - 1);
    std::string edits;
    for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) edits += kEdits[pick(rng)] + "\n";
    SCOPED_TRACE(edits);
    run(edits);
    const window::Snapshot after = now();
    const auto commands = session::view_to_script(before, after, *state_->view->dataset, state::history_fit_zoom(*state_));
    std::string text;
    for (const auto& c : commands) text += script::format_command(c) + "\n";
    written += commands.size();
    SCOPED_TRACE(text);
    // Back to the old view, then the script.
    state::restore_snapshot(*state_, before);
    expect_same_view(now(), before);
    run(text);
    expect_same_view(now(), after);
  }
  EXPECT_GT(written, 60u);
}

TEST_F(Replay, TheFirstViewOfTheSessionIsWrittenFromTheDefaultView) {
  run("color score\nfilter score < 10\nselect 3");
  state_->session.current.reset();
  session::tick(*state_);
  const window::Snapshot view = now();
  const std::string text = session::to_script_text(state_->session);
  EXPECT_NE(text.find("layout test\n"), std::string::npos) << text;
  EXPECT_NE(text.find("filter score < 10\n"), std::string::npos) << text;
  // Replayed on the default view of a freshly opened window, the steps give the view.
  state_->command_queue.clear();
  state::restore_snapshot(*state_, window::default_view(view.camera));
  run(text);
  expect_same_view(now(), view);
}

// The bundle's active-layout pointer, to show that nothing wrote it.
testkit::KeptFile active_pointer(const fs::path& bundle) {
  return testkit::KeptFile(bundle / "derived" / "layout" / "active.json");
}

// A recorded session begins with its layout; replayed on the bundle it was recorded from,
// whose active layout that is, it asks nothing and writes nothing. Naming another layout
// still makes that one active, and asks first.
TEST_F(Replay, ReplayingASessionOnItsBundleWritesNothingIntoIt) {
  run("color score\nselect 3");
  state_->session.current.reset();
  session::tick(*state_);
  const std::string text = session::to_script_text(state_->session);
  ASSERT_EQ(text.rfind("layout test\n", 0), 0u) << text;
  const fs::path bundle = state_->view->dataset->path;
  const testkit::KeptFile pointer = active_pointer(bundle);
  ASSERT_TRUE(state::run_script_text(*state_, text, {"session.zorva-script", {}}));
  EXPECT_FALSE(state_->script_confirmation);
  run_queue();
  settle();
  EXPECT_FALSE(pointer.written_since()) << "the active layout was written";
  ASSERT_TRUE(state::run_script_text(*state_, "fit\nlayout other\nlayout test", {"other.zorva-script", {}}));
  ASSERT_TRUE(state_->script_confirmation);
  EXPECT_EQ(state_->script_confirmation->writes,
            (std::vector<std::string>{"layout other \u2192 " + bundle.string(), "layout test \u2192 " + bundle.string()}));
  state::answer_script_confirmation(*state_, true);
  run_queue();
  settle();
  EXPECT_EQ(layout::slot::active_name(*state_->view->dataset), "test");
  EXPECT_NE(fs::last_write_time(pointer.file), pointer.time);
}

// The view a bundle opens with shows the layout it names without making it the bundle's
// active one: opening writes nothing into the bundle. Loading it later, as any saved view,
// makes its layout the active one.
TEST_F(Replay, TheViewABundleOpensWithLeavesItsActiveLayout) {
  const fs::path bundle = state_->view->dataset->path;
  run("layout other\nsaveview default\nlayout test");
  ASSERT_EQ(layout::slot::active_name(*state_->view->dataset), "test");
  const testkit::KeptFile pointer = active_pointer(bundle);
  state::open_dataset(*state_, {bundle, 0});
  settle();
  run_queue();
  settle();
  EXPECT_EQ(state_->view->layout_name, "other");
  EXPECT_FALSE(pointer.written_since()) << "the active layout was written";
  EXPECT_EQ(run("layout test\nloadview default"), "");
  settle();
  EXPECT_EQ(state_->view->layout_name, "other");
  EXPECT_EQ(layout::slot::active_name(*state_->view->dataset), "other");
}

}  // namespace
}  // namespace zorva::workbench::testing
