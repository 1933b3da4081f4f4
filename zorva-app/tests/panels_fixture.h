#pragma once
// A window with a small bundle open and a toolkit context without a window, for driving
// the controls panel sections with a synthetic pointer.
#include "kit_headless.h"
#include "workbench_fixture.h"

namespace zorva::app::testing {

class PanelTest : public workbench::testing::WindowTest {
 protected:
  // Six nodes in two components with the categorical property "label"; with a stored
  // layout slot "multilevel" when asked.
  void open_graph(bool with_slot, bool directed = false) {
    auto g = testkit::plain(6, directed, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}});
    g.node_props.push_back(testkit::label_prop({"a", "b", "a", "c", "c", "b"}));
    const auto bundle = dir_.path() / "g.zorva";
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    if (with_slot) workbench::testing::save_slot(*ds, "multilevel", workbench::testing::circle_positions(6));
    open(bundle);
  }
  testkit::TempDir dir_;
  Headless ui_{{320.0f, 1400.0f}};
};

}  // namespace zorva::app::testing
