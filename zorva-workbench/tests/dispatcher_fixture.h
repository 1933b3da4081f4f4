#pragma once
// The command dispatcher's fixture: a window on a small bundle with two layouts, its first
// view drawn.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "workbench_fixture.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/run.h"
#include "zorva/base/json/codec.h"
#include "zorva/layout/driver/params.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/window/requests.h"

namespace zorva::workbench::testing {

class Dispatcher : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    bundle_ = small_bundle("small.zorva", true);
    const auto& bundle = bundle_;
    {
      auto ds = store::dataset::open(bundle);
      ASSERT_TRUE(ds);
      auto positions = circle_positions(40);
      for (auto& p : positions) p[0] += 100.0f;
      save_slot(*ds, "other", positions);
      ASSERT_TRUE(layout::slot::set_active(*ds, "test"));
    }
    open(bundle);
    session::tick(*state_);  // the first view
    ASSERT_TRUE(state_->session.current);
  }
  window::OpenView& view() { return *state_->view; }
  std::string refusal(script::ScriptCommand c) {
    auto r = state::apply(*state_, std::move(c));
    return r ? "" : r.error();
  }
  // A window of its own on the fixture's bundle: opened, `setup` run, then `act` (giving its
  // error text) and settled. The fixture's window is left as it was.
  std::unique_ptr<WindowState> window_after(const char* setup, const std::function<std::string(WindowState&)>& act,
                                            std::string& error, bool& overlay_dirty) {
    auto mine = std::move(state_);
    {
      // Each window starts on the bundle's layout as the fixture left it: an action may
      // have moved the active slot.
      auto ds = store::dataset::open(bundle_);
      EXPECT_TRUE(ds && layout::slot::set_active(*ds, "test"));
    }
    state_ = state::make_window_state();
    state_->canvas_size = state_->visible_size = {800.0f, 600.0f};
    open(bundle_);
    session::tick(*state_);
    if (*setup) {
      EXPECT_EQ(run(setup), "") << setup;
    }
    view().overlay_dirty = false;
    error = act(*state_);
    // An action may close the view: then there is no overlay to redraw.
    overlay_dirty = state_->view && view().overlay_dirty;
    settle();
    auto out = std::move(state_);
    state_ = std::move(mine);
    return out;
  }
  fs::path bundle_;
};

}  // namespace zorva::workbench::testing
