// The texts the panels show, against the texts their users are promised: every label, row
// text and description of a panel, drawn headless, is looked up in what the frame wrote.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspect/inspector.h"
#include "inspect/memory.h"
#include "panels/filter.h"
#include "panels/layout.h"
#include "panels/statistics.h"
#include "panels/style.h"
#include "panels_fixture.h"
#include "views/views.h"
#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/script/command.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/focus.h"

namespace panels_texts_test {

using namespace zorva;
using PanelTexts = app::testing::PanelTest;

namespace {

struct Expected {
  layout::meta::AlgorithmId kind;
  std::vector<std::string_view> texts;
};

}  // namespace

TEST_F(PanelTexts, LayoutComputeShowsEveryKindsTexts) {
  open_graph(false);
  auto& v = *state_->view;
  using layout::meta::AlgorithmId;
  const std::vector<std::string_view> every{
      "Algorithm",
      "Leaves as discs by their hub",
      "Identical-neighbour groups at their centre",
      "Category regions",
      "Stay close to the current layout",
      "Use the GPU",
      "Each algorithm keeps its own saved layout; computing replaces only that one. Refinement pauses while you "
      "navigate; the current layout stays visible until the new one is ready."};
  const Expected cases[] = {
      {AlgorithmId::Multilevel,
       {"Multilevel force-directed", "Compute Multilevel force-directed",
        "Coarsen, solve and refine level by level with Barnes–Hut repulsion. Deterministic for a given seed.",
        "Repulsion", "Unit", "By degree", "Quick placement"}},
      {AlgorithmId::SnapTfdp,
       {"SNAP-tFDP", "Compute SNAP-tFDP", "t-distribution forces with sparse negative sampling",
        ": O(|E|) per epoch, low memory, tight clusters. Stochastic: results vary between runs.", "Epochs",
        "Negatives", "Start from", "PivotMDS", "Random", "Reproducible"}},
      {AlgorithmId::GraphNe,
       {"Graph neighbour embedding", "Compute Graph neighbour embedding", "Graph t-SNE",
        ": Cauchy attraction along row-normalised adjacency, node-uniform negative-sampling repulsion, early "
        "exaggeration. Best local neighbourhoods; trades some global structure. Stochastic.",
        "Exaggeration", "…for", "Epochs", "Negatives", "Start from", "Reproducible"}},
      {AlgorithmId::CommunityFirst,
       {"Community-first", "Compute Community-first",
        "Lay out the community graph by sparse stress SGD with one disc per community (radius ∝ √size), then each "
        "community inside its disc. Needs a partition (Leiden by default); optional hyperbolic focus + context.",
        "Communities from", "Hyperbolic focus + context", "Radius by role", "Off", "Out-share", "Depth"}},
  };
  bool gpu = false;
  std::optional<layout::LayoutParams> request;
  for (const Expected& c : cases) {
    v.layout_controls = layout::LayoutParams::for_algorithm(c.kind);
    const std::string shown =
        ui_.shown_text([&] { app::panels::compute_body(*v.dataset, std::nullopt, v.layout_controls, gpu, request); });
    for (const auto* list : {&every, &c.texts})
      for (const std::string_view t : *list)
        EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing for kind " << int(c.kind) << ":\n" << shown;
  }
  const std::vector<layout::meta::LayoutMeta> none;
  std::optional<std::string> slot;
  EXPECT_NE(ui_.shown_text([&] { app::panels::computed_layouts_body(none, std::nullopt, std::nullopt, slot); })
                .find("None yet: compute one below."),
            std::string::npos);
}

// The Communities window in each state its tabs can be in, with the texts each state shows.
TEST_F(PanelTexts, CommunitiesWindowShowsEachStatesTexts) {
  open_graph(true);
  auto& s = *state_;
  s.panels.communities_shown = true;
  const auto draw = [&] { return ui_.shown_text([&] { app::views::communities_window(s); }); };
  struct Case {
    const char* state;
    workbench::state::CommunitiesTab tab;
    bool busy;
    std::vector<std::string_view> texts;
  };
  const std::vector<std::string_view> tabs{"Matrix", "Sankey", "Inside one"};
  const auto check = [&](const Case& c) {
    s.panels.communities_tab = c.tab;
    s.panels.matrix_busy = c.busy;
    std::string shown;
    // The matrix and the flows are counted by jobs; the texts hold once they have answered.
    for (int i = 0; i < 200; ++i) {
      shown = draw();
      settle();
      if (std::all_of(c.texts.begin(), c.texts.end(), [&](std::string_view t) { return shown.find(t) != std::string::npos; }))
        break;
    }
    for (const auto* list : {&tabs, &c.texts})
      for (const std::string_view t : *list)
        EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing " << c.state << ":\n" << shown;
  };
  check({"before any categorical colouring", workbench::state::CommunitiesTab::Matrix, false,
         {"Colour by a partition (e.g. analysis:leiden) or a categorical property first."}});
  ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{"label"}));
  settle();
  const Case cases[] = {
      {"on the matrix", workbench::state::CommunitiesTab::Matrix, false,
       {"communities", "rows send, columns receive; the 3 largest of 3 communities, ordered by spectral seriation. "
                       "Colour: observed / expected edges (degree-corrected), blue below, orange above, grey none."}},
      {"on the flows", workbench::state::CommunitiesTab::Sankey, false,
       {"attribute", "5 edges. Left: edges from nodes with each label value into each community; right: from each "
                     "community to nodes with each value. The 12 largest communities and 8 most common values; the "
                     "rest grouped."}},
      {"inside one before any double click", workbench::state::CommunitiesTab::InsideOne, false,
       {"Double-click a diagonal cell of the matrix to look inside a community (up to 3 000 members)."}},
      {"inside one while the matrix is built", workbench::state::CommunitiesTab::InsideOne, true, {"building the matrix…"}},
  };
  for (const Case& c : cases) check(c);
  s.panels.matrix_busy = false;
}

// A community over the drill-down's size: the job refuses it, and the Inside one tab says
// why next to its hint rather than showing the hint alone.
TEST_F(PanelTexts, InsideOneNamesACommunityTooLargeToDrillInto) {
  constexpr std::uint32_t n = 3002;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  for (std::uint32_t i = 0; i + 1 < n; ++i) edges.emplace_back(i, i + 1);
  auto g = testkit::plain(n, false, edges);
  std::vector<std::optional<std::string>> names(n, "crowd");
  names.back() = "lone";
  g.node_props.push_back(testkit::label_prop(names));
  const auto bundle = dir_.path() / "big.zorva";
  auto ds = testkit::build_graph(bundle, g);
  ASSERT_TRUE(ds);
  workbench::testing::save_slot(*ds, "multilevel", workbench::testing::circle_positions(n));
  open(bundle);
  auto& s = *state_;
  s.panels.communities_shown = true;
  ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{"label"}));
  const auto draw = [&] { app::views::communities_window(s); };
  for (int i = 0; i < 200 && !(s.view->meta_graph.data && ui_.has("community matrix")); ++i) {
    ui_.frame(draw);
    settle();
  }
  ASSERT_TRUE(ui_.has("community matrix"));
  // A double click on the first row's label, the largest community's.
  const app::kit::Rect grid = ui_.find("community matrix");
  ImGui::GetIO().MouseDoubleClickTime = 10.0f;
  for (int i = 0; i < 2; ++i) ui_.click({grid.min.x + 50.0f, grid.min.y + 2.0f}, draw);
  ASSERT_EQ(s.panels.communities_tab, workbench::state::CommunitiesTab::InsideOne);
  settle();
  const std::string refusal = "crowd has 3\u2009001 members; the matrix drill-down takes up to 3 000";
  const std::string shown = ui_.shown_text(draw);
  EXPECT_NE(shown.find(refusal), std::string::npos) << shown;
  EXPECT_NE(shown.find("Double-click a diagonal cell of the matrix"), std::string::npos) << shown;
  ASSERT_FALSE(s.notices.empty());
  EXPECT_NE(s.notices.back().text.find(refusal), std::string::npos) << s.notices.back().text;
}


// Each controls tab in the states its sections change with: the labels, options and hints of
// every section drawn open.
TEST_F(PanelTexts, ControlsTabsShowTheirSectionsTexts) {
  open_graph(true);
  auto& s = *state_;
  struct Case {
    const char* state;
    const char* colour;  // the colour source applied first
    std::function<void()> tab;
    const std::vector<std::string_view>* shared;  // texts the tab shows in every state
    std::vector<std::string_view> texts;
  };
  const auto style = [&] { app::panels::style_tab(s); };
  const std::vector<std::string_view> style_every{
      "Color", "Color based on", "Simulate colour vision", "Normal", "Protan", "Deutan", "Tritan", "Size",
      "Size based on", "Scale", "Auto", "Linear", "Log", "Sqrt", "Node size", "Largest", "Edges", "Colour",
      "From nodes", "Single colour", "Width", "Opacity", "Arrowheads (directed)", "Taper towards the target",
      "Ink per edge", "Equal", "÷ length", "÷ out-degree", "Fade only crossed edges", "Labels", "Communities",
      "Lens"};
  const Case cases[] = {
      {"Style, coloured by nothing", "none", style, &style_every, {"Node colour"}},
      {"Style, coloured by a category", "label", style, &style_every,
       {"Colour only the largest in view", "Click a category's swatch in the legend to give it a colour of its own."}},
      {"Filter, no conditions", "none", [&] { app::panels::filter_tab(s); }, nullptr,
       {"Display filter", "Add condition", "Apply", "Clear",
        "No conditions. Add one to show only the nodes that pass all of them.",
        "Node-induced: edges show when both endpoints pass. Comparisons with null are unknown and hidden. Analyses and "
        "layout are unaffected."}},
      {"Statistics of an undirected graph", "none", [&] { app::panels::statistics_tab(s); }, nullptr,
       {"Overview", "Nodes", "Edges", "Mean degree", "Density", "Direction", "Self-loops", "Isolated nodes",
        "Max neighbours", "Analyses", "Run"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{c.colour})) << c.state;
    std::string shown;
    // The style job answers between frames; the sections follow the colouring it resolved.
    for (int i = 0; i < 3; ++i) {
      shown = ui_.shown_text(c.tab);
      settle();
    }
    shown = ui_.shown_text(c.tab);
    const std::vector<std::string_view> none;
    for (const auto* list : {c.shared ? c.shared : &none, &c.texts})
      for (const std::string_view t : *list)
        EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing in " << c.state << ":\n" << shown;
  }
}


// The inspector with nothing, a node and an edge selected on a directed graph.
TEST_F(PanelTexts, InspectorShowsEachSelectionsTexts) {
  open_graph(true, true);
  auto& s = *state_;
  namespace sel = workbench::state::selection;
  struct Case {
    const char* state;
    std::optional<workbench::state::Selection> selected;
    std::vector<std::string_view> texts;
  };
  const Case cases[] = {
      {"nothing selected", std::nullopt, {"Nothing selected", "Click a node, edge or overview group, or search above."}},
      {"a node", sel::Node{1},
       {"Properties", "Out-degree", "In-degree", "Similar and suggested", "Explore", "Where it flows", "What feeds it",
        "Out 1-hop", "In 1-hop", "Both 2-hop", "Out", "In", "Both", "Find", "Flow (personalised PageRank)",
        "Neighbourhood", "Degree-of-interest focus", "Shortest path to", "node ID", "Neighbours", "Outgoing",
        "Incoming", "Previous", "Next"}},
      {"an edge", sel::Edge{0}, {"Endpoints", "Source", "Target", "No properties.", "row 0 · directed"}},
  };
  app::inspect::InspectorMemory memory;
  const auto body = [&] { app::inspect::inspector(s, memory); };
  for (const Case& c : cases) {
    if (c.selected) workbench::state::select(s, *c.selected);
    // Labels and neighbour pages are fetched by jobs between frames.
    for (int i = 0; i < 3; ++i) {
      ui_.shown_text(body);
      settle();
    }
    const std::string shown = ui_.shown_text(body);
    for (const std::string_view t : c.texts)
      EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing with " << c.state << ":\n" << shown;
  }
}

}  // namespace panels_texts_test
