// The inspector, node table and timeline on a real bundle opened in a real window state,
// driven by a synthetic pointer and checked through the state they change.
#include <gtest/gtest.h>

#include <algorithm>

#include "inspect/inspector.h"
#include "inspect/nodes.h"
#include "inspect/table.h"
#include "inspect/timeline.h"
#include "kit_headless.h"
#include "ui/window_ui.h"
#include "workbench_fixture.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/spatial/aggregate.h"
#include "zorva/render/spatial/index.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/state/focus.h"

namespace inspect_panes_test {

using namespace zorva;
namespace in = app::inspect;
namespace ws = workbench::state;

namespace {

bool job_started(const ws::WindowState& s, std::string_view label) {
  return std::any_of(s.jobs.handles.begin(), s.jobs.handles.end(),
                     [&](const auto& h) { return h.state->snapshot().label == label; });
}

class InspectPanes : public workbench::testing::WindowTest {
 protected:
  // 40 nodes on two rings with a stored layout; edge timestamps when asked.
  void open_small(bool times = false) { open(small_bundle(times ? "t.zorva" : "small.zorva", times)); }
  std::array<double, 2> position(std::uint32_t node) const {
    const auto& p = (*state_->view->positions->positions)[node];
    return {p[0], p[1]};
  }
  workbench::window::Selection selected() const { return state_->view->selection.value_or(workbench::window::selection::Edge{999999}); }
};

class InspectorPane : public InspectPanes {
 protected:
  void draw() { ui_.frame(body_); }
  // Draws once first, so the label is found where the current state puts it.
  void click(std::string_view label) {
    draw();
    ui_.click(ui_.centre_of(label), body_);
  }
  in::InspectorMemory memory_;
  app::testing::Headless ui_{{320.0f, 1400.0f}};
  std::function<void()> body_ = [this] { in::inspector_pane(*state_, memory_); };
};

}  // namespace

TEST_F(InspectorPane, NodeEdgeAndNothingSelected) {
  open_small();
  draw();
  EXPECT_TRUE(ui_.has("Nothing selected"));

  ws::select(*state_, workbench::window::selection::Node{3});
  state_->view->label_cache.erase(3);
  draw();
  EXPECT_TRUE(ui_.has("3"));  // no label known: the bare ID
  state_->view->label_cache[3] = "";
  draw();
  EXPECT_TRUE(ui_.has("3"));  // an empty label changes nothing
  state_->view->label_cache[3] = "hub";
  draw();
  EXPECT_TRUE(ui_.has("3 — hub"));
  EXPECT_TRUE(ui_.has("row 3 · dataset " + state_->view->dataset->manifest.dataset_id.substr(0, 12)));
  EXPECT_TRUE(ui_.has("Properties"));
  EXPECT_TRUE(ui_.has("Explore"));

  // The neighbour list (outgoing: node 4) selects and centres.
  const std::string four = in::node_display_name(*state_, 4);
  click(four);
  EXPECT_EQ(selected(), workbench::window::Selection{workbench::window::selection::Node{4}});
  EXPECT_EQ(state_->view->camera.center, position(4));

  // An edge of a dataset without edge IDs is headed by its index; its endpoints select.
  ws::select(*state_, workbench::window::selection::Edge{0});
  draw();
  EXPECT_TRUE(ui_.has("Edge e0"));
  EXPECT_TRUE(ui_.has("row 0 · directed"));
  click("Target");
  EXPECT_EQ(selected(), workbench::window::Selection{workbench::window::selection::Node{1}});
}

TEST_F(InspectorPane, GroupMembersRankedOnceAndZoomedInto) {
  open_small();
  ASSERT_TRUE(state_->view->positions && state_->view->positions->spatial);
  ASSERT_TRUE(state_->view->node_degrees);
  // Without a group index entry nothing is drawn for the selection.
  ws::select(*state_, workbench::window::selection::Group{4'000'000'000u});
  draw();
  EXPECT_FALSE(ui_.has("Overview group"));

  ws::select(*state_, workbench::window::selection::Group{0});  // the root cell: every node
  draw();
  draw();
  EXPECT_TRUE(ui_.has("Overview group"));
  EXPECT_EQ(memory_.rankings_made, 1u);  // not sorted again in the second frame
  ASSERT_EQ(memory_.ranking.members.size(), 40u);
  const auto& degrees = *state_->view->node_degrees;
  EXPECT_EQ(degrees[memory_.ranking.members.front()], *std::max_element(degrees.begin(), degrees.end()));

  const double zoom = state_->view->camera.zoom;
  const std::uint32_t best = memory_.ranking.members.front();
  click(in::node_display_name(*state_, best));
  EXPECT_EQ(selected(), workbench::window::Selection{workbench::window::selection::Node{best}});
  EXPECT_EQ(state_->view->camera.center, position(best));
  EXPECT_GE(state_->view->camera.zoom, zoom);
}

// The group's edge rows come from the aggregate of the group's own depth, which the
// inspector has counted when the canvas draws at another depth (or none at all).
TEST_F(InspectorPane, GroupEdgeCountsAtTheGroupsOwnDepth) {
  open_small();
  const auto& scene = *state_->view->positions;
  const auto& index = *scene.spatial;
  std::uint32_t g = 0;
  while (g < index.cells.size() && index.cells[g].depth != 1) ++g;
  ASSERT_LT(g, index.cells.size());
  ASSERT_FALSE(render::scene::cached_aggregated_edges(scene, 1, std::nullopt)) << "the canvas counted this depth";
  ws::select(*state_, workbench::window::selection::Group{g});
  draw();
  EXPECT_TRUE(ui_.has("Members"));
  EXPECT_FALSE(ui_.has("Internal edges"));  // nothing counted at this depth yet
  EXPECT_TRUE(job_started(*state_, "aggregate edges"));

  settle();
  draw();
  EXPECT_TRUE(ui_.has("Internal edges"));
  // Every edge by the cells of the cut holding its ends.
  in::GroupEdgeCounts want;
  for (std::uint32_t e = 0; e < scene.sources().size(); ++e) {
    const auto [a, b] = render::spatial::edge_cell_pair(index, 1, scene.sources(), scene.targets(), e);
    if (a == g && b == g) ++want.internal;
    else if (a == g) ++want.to_others;
    else if (b == g) ++want.from_others;
  }
  EXPECT_GT(want.internal + want.to_others + want.from_others, 0u);
  EXPECT_EQ(memory_.edge_sums.counts, want);
  EXPECT_EQ(memory_.edge_sums.group, g);
}

TEST_F(InspectorPane, ClearSelectionDropsFocusAndPath) {
  open_small();
  ws::select(*state_, workbench::window::selection::Node{3});
  state_->view->neighbour_page = 25;
  ws::focus_neighbourhood(*state_, 3, script::Direction::Both, 1);
  state_->view->last_path = workbench::window::PathResult{3, 7, std::vector<std::uint32_t>{3, 4, 7}, {3, 4}};
  in::clear_selection(*state_);
  EXPECT_FALSE(state_->view->selection);
  EXPECT_FALSE(state_->view->focus);
  EXPECT_FALSE(state_->view->last_path);
  EXPECT_EQ(state_->view->neighbour_page, 0u);
  draw();
  EXPECT_TRUE(ui_.has("Nothing selected"));
}

TEST_F(InspectorPane, NodeSetMetaNodesAndFocusBlocks) {
  open_small();
  EXPECT_EQ(run("set replace nodes 1 2 3"), "");
  draw();
  EXPECT_TRUE(ui_.has("Node set"));
  EXPECT_TRUE(ui_.has("3 nodes"));
  EXPECT_TRUE(ui_.has("set replace nodes 1 2 3"));

  // Blank names are numbered after the meta-nodes there are; the second starts the edge job.
  click("Make meta-node");
  ASSERT_EQ(state_->view->groups.size(), 1u);
  EXPECT_EQ(state_->view->groups[0].name, "group 1");
  EXPECT_FALSE(job_started(*state_, "meta-node edges"));
  memory_.meta_node_name = "  hubs  ";
  click("Make meta-node");
  ASSERT_EQ(state_->view->groups.size(), 2u);
  EXPECT_EQ(state_->view->groups[1].name, "hubs");
  EXPECT_TRUE(memory_.meta_node_name.empty());
  EXPECT_TRUE(ui_.has("Meta-nodes"));
  settle();
  click("remove group 1");
  ASSERT_EQ(state_->view->groups.size(), 1u);
  EXPECT_EQ(state_->view->groups[0].name, "hubs");

  click("Clear");
  EXPECT_FALSE(state_->view->node_set);
  EXPECT_TRUE(state_->view->set_ops.empty());
  draw();
  EXPECT_FALSE(ui_.has("Node set"));

  ws::focus_neighbourhood(*state_, 0, script::Direction::Both, 1);
  ASSERT_TRUE(state_->view->focus);
  draw();
  EXPECT_TRUE(ui_.has(state_->view->focus->description));
  click("Clear focus");
  EXPECT_FALSE(state_->view->focus);
}

// A focus description longer than the pane is wide shows whole, over as many lines as it
// takes within the pane: its end (how far the focus was expanded) is not cut off. Its
// button is noted once.
TEST_F(InspectorPane, ALongFocusDescriptionWrapsWhole) {
  open_small();
  ws::focus_neighbourhood(*state_, 0, script::Direction::Both, 1);
  ASSERT_TRUE(state_->view->focus);
  const std::string text = "15 most interesting of 8 nodes within 2 hops (Both) of a-node-with-a-long-identifier · 3 expanded";
  state_->view->focus->description = text;
  draw();
  ASSERT_TRUE(ui_.has(text));
  const app::kit::Rect r = ui_.find(text);
  EXPECT_GT(r.height(), 1.5f * app::kit::text_size(app::kit::Family::Medium, 12, "x").y) << "it wraps";
  EXPECT_LE(r.max_x, 10.0f + 320.0f);
  EXPECT_EQ(ui_.count("Clear focus"), 1);
}

TEST_F(InspectPanes, NodeTableReadsRowsOnceSelectsAndSearches) {
  open_small();
  app::testing::Headless ui{{900.0f, 300.0f}};
  app::ui::WindowUi window_ui;
  in::RowCache cache;
  const auto body = [&] { in::bottom_panel_body(*state_, window_ui, cache); };
  ui.frame(body);
  for (const char* header : {"row", "id", "out", "in", "label", "score"}) EXPECT_TRUE(ui.has(header)) << header;
  const std::uint64_t first_reads = cache.reads();
  EXPECT_GT(first_reads, 3u);
  EXPECT_LT(first_reads, 40u);  // only the rows in view
  ui.frame(body);
  ui.frame(body);
  EXPECT_EQ(cache.reads(), first_reads);  // later frames read nothing again

  const double zoom = state_->view->camera.zoom;
  ui.click(ui.centre_of("row 2"), body);
  EXPECT_EQ(selected(), workbench::window::Selection{workbench::window::selection::Node{2}});
  EXPECT_EQ(state_->view->camera.center, position(2));
  EXPECT_GE(state_->view->camera.zoom, zoom);
  const double zoomed = state_->view->camera.zoom;
  ui.click(ui.centre_of("row 2"), body);  // again: still selected, zoom never decreases
  EXPECT_EQ(selected(), workbench::window::Selection{workbench::window::selection::Node{2}});
  EXPECT_EQ(state_->view->camera.zoom, zoomed);

  // A text search lists only its matches, in the order found, until cleared.
  state_->view->search_text = "n1";
  ws::start_search_job(*state_);
  settle();
  ASSERT_EQ(state_->view->search_hits.size(), 11u);  // n1, n10 … n19
  ui.frame(body);
  EXPECT_TRUE(ui.has("row 1"));
  EXPECT_TRUE(ui.has("row 10"));
  EXPECT_FALSE(ui.has("row 2"));
  // Held over several frames, as a hand does: a kit button whose press outlived one frame
  // used to lose it.
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ui.centre_of("Clear search");
  ui.frame(body);
  io.MouseDown[0] = true;
  for (int i = 0; i < 4; ++i) ui.frame(body);
  io.MouseDown[0] = false;
  ui.frame(body);
  EXPECT_TRUE(state_->view->search_hits.empty());
  EXPECT_TRUE(state_->view->search_text.empty());
  ui.frame(body);
  EXPECT_TRUE(ui.has("row 2"));
}

TEST_F(InspectPanes, TimelineDragSetsTheWindowAndKeepsABaseline) {
  open_small(true);
  ASSERT_TRUE(state_->view->time_histogram);
  const auto& h = *state_->view->time_histogram;
  app::testing::Headless ui{{900.0f, 300.0f}};
  app::ui::WindowUi window_ui;
  window_ui.timeline_tab = true;
  in::RowCache cache;
  const auto body = [&] { in::bottom_panel_body(*state_, window_ui, cache); };
  ui.frame(body);
  const app::kit::Rect plot = ui.find("timeline plot");
  ASSERT_GT(plot.width(), 0.0f);
  EXPECT_EQ(cache.reads(), 0u);  // the table is not drawn

  // A drag from right to left over a quarter of the plot selects those bins.
  const auto at = [&](float f) { return ImVec2{plot.min_x + f * plot.width(), plot.center()[1]}; };
  ui.drag(at(0.5f), at(0.25f), body);
  const auto expected = in::brush_window(0.25f, 0.5f, h.start_us, h.width_us);
  ASSERT_TRUE(expected);
  EXPECT_EQ(state_->view->edges.window, expected);
  EXPECT_TRUE(job_started(*state_, "filter"));
  settle();

  // The window's row of buttons appears above the plot without moving it.
  ui.frame(body);
  EXPECT_EQ(ui.find("timeline plot").min_y, plot.min_y);
  ui.click(ui.centre_of("Use as baseline"), body);
  EXPECT_EQ(state_->view->edges.baseline, expected);
  ui.frame(body);
  EXPECT_EQ(ui.find("timeline plot").min_y, plot.min_y);
  ui.click(ui.centre_of("All times"), body);
  EXPECT_FALSE(state_->view->edges.window);
  EXPECT_EQ(state_->view->edges.baseline, expected);  // the comparison stays
  ui.click(ui.centre_of("Stop comparing"), body);
  EXPECT_FALSE(state_->view->edges.baseline);
  settle();

  // A click without a drag changes nothing.
  ui.click(at(0.7f), body);
  EXPECT_FALSE(state_->view->edges.window);
}

TEST_F(InspectPanes, NoTimelineWithoutTimes) {
  open_small();
  ASSERT_FALSE(state_->view->time_histogram);
  app::testing::Headless ui{{900.0f, 300.0f}};
  app::ui::WindowUi window_ui;
  window_ui.timeline_tab = true;
  in::RowCache cache;
  ui.frame([&] { in::bottom_panel_body(*state_, window_ui, cache); });
  EXPECT_FALSE(window_ui.timeline_tab);  // back to the table
  EXPECT_TRUE(ui.has("row 0"));
}

}  // namespace inspect_panes_test
