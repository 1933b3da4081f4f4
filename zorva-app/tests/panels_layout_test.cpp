// The Layout tab's sections on a small bundle: each control edits the window's layout
// parameters as the user expects, and the tab hands its requests to the window.
#include <gtest/gtest.h>

#include "panels/layout.h"
#include "panels_fixture.h"
#include "window/controls_host.h"
#include "zorva/layout/driver/params.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/job_list.h"

namespace panels_layout_test {

using namespace zorva;
using LayoutPanel = app::testing::PanelTest;

namespace {

// Turns a fraction of a slider's track into a screen point at mid height, keeping 5 units clear at
// each end: on a track 110 wide, 0 gives min_x + 5 and 1 gives min_x + 105. Fractions outside 0 to
// 1 are not clamped, so -0.2 lands at min_x - 15, left of the track.
ImVec2 at_fraction(const app::kit::Rect& track, float f) {
  return {track.min_x + 5.0f + (track.width() - 10.0f) * f, track.center()[1]};
}

}  // namespace

TEST_F(LayoutPanel, ComputeSettingsEditTheParameters) {
  open_graph(false);
  auto& v = *state_->view;
  v.layout_controls = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::GraphNe);
  bool gpu = true;
  std::optional<layout::LayoutParams> request;
  // Everything is captured by reference, so what one click writes is what the next frame draws.
  // The nullopt says that no layout is shown, which decides the outcome of the anchor switch
  // below.
  const auto body = [&] { app::panels::compute_body(*v.dataset, std::nullopt, v.layout_controls, gpu, request); };
  ui_.frame(body);
  ASSERT_TRUE(ui_.has("Exaggeration"));  // graph NE shows its early exaggeration

  ui_.click(at_fraction(ui_.find("…for"), 1.0f), body);
  EXPECT_DOUBLE_EQ(v.layout_controls.snap()->exaggeration_share, 1.0);
  // The drag ends a fifth of the usable track past the left end, so the value has to stop at the
  // end of its range.
  ui_.drag(at_fraction(ui_.find("Epochs"), 0.5f), at_fraction(ui_.find("Epochs"), -0.2f), body);
  EXPECT_EQ(v.layout_controls.snap()->epochs, 0u);  // the left end is "auto", never 1
  ui_.click(ui_.centre_of("Random"), body);
  EXPECT_FALSE(v.layout_controls.snap()->init.is_pmds());
  ui_.click(ui_.centre_of("Reproducible"), body);
  EXPECT_TRUE(v.layout_controls.snap()->deterministic);

  // Category regions take the first categorical property at strength 0.5.
  ui_.click(ui_.centre_of("Category regions"), body);
  // The optional is dereferenced in the next checks, so an empty one has to stop the test here.
  ASSERT_TRUE(v.layout_controls.category_anchor);
  EXPECT_EQ(v.layout_controls.category_anchor->property, "label");
  EXPECT_EQ(v.layout_controls.category_anchor->strength, 0.5f);
  EXPECT_TRUE(ui_.has("Strength"));
  // Staying close needs a layout on screen: without one the switch stays off.
  ui_.click(ui_.centre_of("Stay close to the current layout"), body);
  EXPECT_FALSE(v.layout_controls.anchor);
  ui_.click(ui_.centre_of("Use the GPU"), body);
  EXPECT_FALSE(gpu);

  ui_.click(ui_.centre_of("Compute Graph neighbour embedding"), body);
  ASSERT_TRUE(request);
  // The button hands over the whole edited parameter set, with every change made above.
  EXPECT_EQ(*request, v.layout_controls);
}

TEST_F(LayoutPanel, MultilevelAndCommunityRows) {
  open_graph(false);
  auto& v = *state_->view;
  bool gpu = false;
  std::optional<layout::LayoutParams> request;
  const auto body = [&] {
    // Here a slot name is passed as the shown layout, so the anchor switch can turn on; the same
    // name comes back as the anchor's slot.
    app::panels::compute_body(*v.dataset, std::string("multilevel"), v.layout_controls, gpu, request);
  };
  v.layout_controls = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::Multilevel);
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("Exaggeration"));
  ui_.click(ui_.centre_of("By degree"), body);
  EXPECT_EQ(std::get<0>(v.layout_controls.algorithm).force.repulsion, layout::Repulsion::Linear);
  ui_.click(ui_.centre_of("Quick placement"), body);
  EXPECT_EQ(std::get<0>(v.layout_controls.algorithm).schedule.skip_finest, 1u);
  ui_.click(ui_.centre_of("Stay close to the current layout"), body);
  ASSERT_TRUE(v.layout_controls.anchor);
  EXPECT_EQ(v.layout_controls.anchor->slot, "multilevel");
  EXPECT_EQ(v.layout_controls.anchor->weight, 0.8);

  // Only the algorithm is swapped, the other parameters stay. The frame that follows has to draw
  // the new rows first, because centre_of is evaluated before click runs the body.
  v.layout_controls.algorithm = layout::AlgorithmParams::default_for(layout::meta::AlgorithmId::CommunityFirst);
  ui_.frame(body);
  ui_.click(ui_.centre_of("Depth"), body);
  EXPECT_EQ(std::get<3>(v.layout_controls.algorithm).radial, layout::RadialRole::Depth);
  ui_.click(ui_.centre_of("Off"), body);
  // "Off" empties the optional role instead of storing another value in it.
  EXPECT_FALSE(std::get<3>(v.layout_controls.algorithm).radial);
  ui_.click(ui_.centre_of("Hyperbolic focus + context"), body);
  EXPECT_TRUE(std::get<3>(v.layout_controls.algorithm).hyperbolic);
}

TEST_F(LayoutPanel, TabListsSlotsAndStartsWork) {
  open_graph(true);
  auto& v = *state_->view;
  ASSERT_EQ(v.slots.size(), 1u);
  std::optional<std::string> slot_request;
  // The shown slot's row asks for nothing; another one would.
  ui_.frame([&] { app::panels::computed_layouts_body(v.slots, v.slots[0].slot, std::nullopt, slot_request); });
  ui_.click({40.0f, 18.0f + 12.0f},
            [&] { app::panels::computed_layouts_body(v.slots, v.slots[0].slot, std::nullopt, slot_request); });
  EXPECT_FALSE(slot_request);
  // The same point with no slot shown does raise a request, so the click before it hit the row and
  // was ignored because its slot was the shown one.
  ui_.click({40.0f, 18.0f + 12.0f},
            [&] { app::panels::computed_layouts_body(v.slots, std::nullopt, std::nullopt, slot_request); });
  EXPECT_EQ(slot_request, v.slots[0].slot);

  const std::vector<layout::meta::LayoutMeta> none;
  // An empty list has to draw as well; getting through the frame is the whole check.
  ui_.frame([&] { app::panels::computed_layouts_body(none, std::nullopt, std::nullopt, slot_request); });

  // The whole tab: the compute button starts a layout job.
  const auto tab = [&] { app::ui::layout_tab(*state_); };
  ui_.frame(tab);
  // The button's label follows the selected algorithm, so it is built from the current parameters.
  const std::string compute = std::string("Compute ") + app::panels::algorithm_display_name(
                                                            static_cast<std::uint8_t>(v.layout_controls.algorithm.id()));
  ui_.click(ui_.centre_of(compute), tab);
  // Either sign counts as started: a layout still pending on the view, or a job already running.
  EXPECT_TRUE(state_->view->layout_pending || workbench::jobs::any_running(state_->jobs));
  settle();
}

}  // namespace panels_layout_test
