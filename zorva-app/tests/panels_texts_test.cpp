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
#include "inspect/table.h"
#include "panels/filter.h"
#include "panels/layout.h"
#include "panels/legend.h"
#include "panels/statistics.h"
#include "panels/style.h"
#include "panels_fixture.h"
#include "shell/history.h"
#include "ui/format.h"
#include "ui/pane_memory.h"
#include "ui/area_memory.h"
#include "ui/window_ui.h"
#include "views/views.h"
#include "window/controls_host.h"
#include "window/windows.h"
#include "zorva/layout/driver/params.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/render/filter/filter.h"
#include "zorva/script/command.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/focus.h"

namespace panels_texts_test {

using namespace zorva;
using PanelTexts = app::testing::PanelTest;

namespace {

// One row of the layout table: the algorithm to draw and the texts expected for that algorithm on
// top of the shared ones. The views point at string literals, so a row owns no text.
struct Expected {
  layout::meta::AlgorithmId kind;
  std::vector<std::string_view> texts;
};

}  // namespace

// Draws the same compute section once per algorithm, switching by replacing the view's layout
// parameters, and then the section of computed layouts with an empty list.
TEST_F(PanelTexts, LayoutComputeShowsEveryKindsTexts) {
  open_graph(false);
  auto& v = *state_->view;
  using layout::meta::AlgorithmId;
  // Required for each of the four algorithms. A text added to the section for one algorithm alone
  // belongs in that algorithm's row instead, or the other three draws fail.
  const std::vector<std::string_view> every{
      "Algorithm",
      "Leaves as discs by their hub",
      "Identical-neighbour groups at their centre",
      "Category regions",
      "Stay close to the current layout",
      "Use the GPU",
      "Each algorithm keeps its own saved layout; computing replaces only that one. Refinement pauses while you "
      "navigate; the current layout stays visible until the new one is ready."};
  // Two descriptions are listed in two pieces, such as "Graph t-SNE" and ": Cauchy attraction…".
  // Each piece is searched for on its own, so neither their order nor what is drawn between them
  // is checked here.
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
    // The whole parameter set is replaced with the algorithm's own, so no setting of the previous
    // row leaks into this draw.
    v.layout_controls = layout::LayoutParams::for_algorithm(c.kind);
    const std::string shown =
        ui_.shown_text([&] { app::panels::compute_body(*v.dataset, std::nullopt, v.layout_controls, gpu, request); });
    // Walks the shared list and the row's list through pointers, copying neither. A text passes if
    // it is in the captured text or if the headless UI noted a widget by that name.
    for (const auto* list : {&every, &c.texts})
      for (const std::string_view t : *list)
        EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing for kind " << int(c.kind) << ":\n" << shown;
  }
  // With no layouts to list and no current one, the section has to show its hint instead of an
  // empty space.
  const std::vector<layout::meta::LayoutMeta> none;
  std::optional<std::string> slot;
  EXPECT_NE(ui_.shown_text([&] { app::panels::computed_layouts_body(none, std::nullopt, std::nullopt, slot); })
                .find("None yet: compute one below."),
            std::string::npos);
}

// The Communities window in each state its tabs can be in, with the texts each state shows.
TEST_F(PanelTexts, CommunitiesWindowShowsEachStatesTexts) {
  // Walks one window through its states in a fixed order: first without a colouring, then coloured
  // by "label". The states before and after the colouring cannot be swapped, since nothing here
  // takes the colouring away again.
  open_graph(true);
  auto& s = *state_;
  s.panels.communities_shown = true;
  app::ui::CommunitiesMemory communities;
  const auto draw = [&] { return ui_.shown_text([&] { app::views::communities_window(s, communities); }); };
  struct Case {
    const char* state;
    workbench::window::CommunitiesTab tab;
    bool busy;
    std::vector<std::string_view> texts;
  };
  const std::vector<std::string_view> tabs{"Matrix", "Sankey", "Inside one"};
  // Puts the window in one state, draws until the state's texts have arrived, then checks them.
  // Tab and busy flag are both written each time, so a case does not inherit them from the one
  // before.
  const auto check = [&](const Case& c) {
    s.panels.communities_tab = c.tab;
    s.panels.matrix_busy = c.busy;
    std::string shown;
    // The matrix and the flows are counted by jobs; the texts hold once they have answered.
    for (int i = 0; i < 200; ++i) {
      // Draws before settling, because a job's answer can show no earlier than the frame after it.
      // Running out of the 200 rounds is no failure in itself: the last captured text goes to the
      // checks below, which name what is missing.
      shown = draw();
      settle();
      if (std::all_of(c.texts.begin(), c.texts.end(), [&](std::string_view t) { return shown.find(t) != std::string::npos; }))
        break;
    }
    // The three tab names have to show whichever tab is chosen. Unlike the state's own texts, they
    // may also be met by a widget's noted name.
    for (const std::string_view t : tabs)
      EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing " << c.state << ":\n" << shown;
    // A state's own texts are read on the screen: a widget's id ("attribute" names the
    // drop-down) is no label.
    for (const std::string_view t : c.texts)
      EXPECT_NE(shown.find(t), std::string::npos) << "\"" << t << "\" not drawn " << c.state << ":\n" << shown;
  };
  // Has to run before the colour command below, while the graph still has no partition to build a
  // matrix from.
  check({"before any categorical colouring", workbench::window::CommunitiesTab::Matrix, false,
         {"Colour by a partition (e.g. analysis:leiden) or a categorical property first."}});
  // The remaining states need communities, which come from the categories of "label". The
  // assertion stops the test here, as each later case would otherwise wait out its 200 rounds in
  // vain.
  ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{"label"}));
  settle();
  const Case cases[] = {
      // The graph is undirected: its matrix has no sending rows, its flows no sides.
      {"on the matrix", workbench::window::CommunitiesTab::Matrix, false,
       {"communities", "The 3 largest of 3 communities, ordered by spectral seriation. "
                       "Colour: observed / expected edges (degree-corrected), blue below, orange above, grey none."}},
      {"on the flows", workbench::window::CommunitiesTab::Sankey, false,
       {"attribute", "5 edges. Both sides: edges between nodes with each label value and each community, counted "
                     "from both ends. The 12 largest communities and 8 most common values; the rest grouped."}},
      {"inside one before any double click", workbench::window::CommunitiesTab::InsideOne, false,
       {"Double-click a diagonal cell of the matrix to look inside a community (up to 3 000 members)."}},
      {"inside one while the matrix is built", workbench::window::CommunitiesTab::InsideOne, true, {"building the matrix…"}},
  };
  for (const Case& c : cases) check(c);
  // The last case leaves the busy flag set by hand, with no job behind it that would clear it.
  s.panels.matrix_busy = false;
}

// A community over the drill-down's size: the job refuses it, and the Inside one tab says
// why next to its hint rather than showing the hint alone.
TEST_F(PanelTexts, InsideOneNamesACommunityTooLargeToDrillInto) {
  // One member over the limit: of the 3002 nodes the last is named "lone", which leaves 3001 in
  // "crowd" against the 3 000 the drill-down takes. Changing this number also changes the count in
  // the refusal text below.
  constexpr std::uint32_t n = 3002;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  // A single path through the nodes: 3001 edges, from 0–1 up to 3000–3001. The last edge joins
  // "crowd" to "lone", so the two communities are connected. The refusal counts members, not these
  // edges, though both numbers are 3001.
  for (std::uint32_t i = 0; i + 1 < n; ++i) edges.emplace_back(i, i + 1);
  auto g = testkit::plain(n, false, edges);
  std::vector<std::optional<std::string>> names(n, "crowd");
  names.back() = "lone";
  g.node_props.push_back(testkit::label_prop(names));
  const auto bundle = dir_.path() / "big.zorva";
  auto ds = testkit::build_graph(bundle, g);
  ASSERT_TRUE(ds);
  // Saved before the bundle is opened below, with one position for each of the n nodes.
  workbench::testing::save_slot(*ds, "multilevel", workbench::testing::circle_positions(n));
  open(bundle);
  auto& s = *state_;
  s.panels.communities_shown = true;
  ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{"label"}));
  app::ui::CommunitiesMemory communities;
  const auto draw = [&] { app::views::communities_window(s, communities); };
  // Waits for two things that need not come together: the meta-graph's data and a drawn matrix to
  // click on. The loop ends quietly after 200 rounds, and the assertion after it catches that
  // case.
  for (int i = 0; i < 200 && !(s.view->meta_graph.data && ui_.has("community matrix")); ++i) {
    ui_.frame(draw);
    settle();
  }
  ASSERT_TRUE(ui_.has("community matrix"));
  // A double click on the first row's label, the largest community's.
  const app::kit::Rect grid = ui_.find("community matrix");
  // The toolkit joins two presses into a double click only if the second follows within this many
  // seconds. Frames of this large graph may be slow, so the limit is raised well above its default
  // of a fraction of a second.
  ImGui::GetIO().MouseDoubleClickTime = 10.0f;
  // Both clicks land on the same point, since the toolkit also limits how far apart the two
  // presses of a double click may be.
  for (int i = 0; i < 2; ++i) ui_.click({grid.min_x + 50.0f, grid.min_y + 2.0f}, draw);
  // The double click itself switches the tab, which is checked before the job is given time to
  // answer. A missed click therefore fails here and not as a missing refusal further down.
  ASSERT_EQ(s.panels.communities_tab, workbench::window::CommunitiesTab::InsideOne);
  settle();
  // The escape is a thin space between the thousands, so 3001 members read "3 001". A plain space
  // in its place would not match.
  const std::string refusal = "crowd has 3\u2009001 members; the matrix drill-down takes up to 3 000";
  const std::string shown = ui_.shown_text(draw);
  EXPECT_NE(shown.find(refusal), std::string::npos) << shown;
  EXPECT_NE(shown.find("Double-click a diagonal cell of the matrix"), std::string::npos) << shown;
  // The refusal must also be the newest notice. The list is checked first because reading the last
  // element of an empty one is undefined.
  ASSERT_FALSE(s.notices.empty());
  EXPECT_NE(s.notices.back().text.find(refusal), std::string::npos) << s.notices.back().text;
}


// Each controls tab in the states its sections change with: the labels, options and hints of
// every section drawn open.
TEST_F(PanelTexts, ControlsTabsShowTheirSectionsTexts) {
  open_graph(true);
  auto& s = *state_;
  // One tab in one state. The colour command and the tab's drawing function vary separately, so
  // the same Style tab appears twice under different colourings.
  struct Case {
    const char* state;
    const char* color;  // the colour source applied first
    std::function<void()> tab;
    const std::vector<std::string_view>* shared;  // texts the tab shows in every state
    std::vector<std::string_view> texts;
  };
  app::ui::StyleMemory memory;
  const auto style = [&] { app::ui::style_tab(s, memory); };
  // Matches are by substring, so a short label can be met by a longer one: "Size" is also found in
  // "Size based on". This list guards wording; it does not prove that each control is drawn on its
  // own. Of the Lens section it asks for the header alone, as that section starts closed.
  const std::vector<std::string_view> style_every{
      "Color", "Color based on", "Simulate colour vision", "Normal", "Protan", "Deutan", "Tritan", "Size",
      "Size based on", "Scale", "Auto", "Linear", "Log", "Sqrt", "Node size", "Largest", "Edges", "Colour",
      "From nodes", "Single colour", "Width", "Opacity", "Arrowheads (directed)", "Taper towards the target",
      "Ink per edge", "Equal", "÷ length", "÷ degree" /* undirected */, "Fade only crossed edges", "Labels", "Communities",
      "Lens"};
  // Each row names its colour source, "none" included, so the rows after the categorical one do
  // not depend on what it left behind.
  const Case cases[] = {
      {"Style, coloured by nothing", "none", style, &style_every, {"Node colour"}},
      {"Style, coloured by a category", "label", style, &style_every,
       {"Colour only the largest in view", "Click a category's swatch in the legend to give it a colour of its own."}},
      {"Filter, no conditions", "none", [&] { app::panels::filter_tab(s); }, nullptr,
       {"Display filter", "Add condition", "Apply", "Clear",
        "No conditions. Add one to show only the nodes that pass all of them.",
        "Node-induced: edges show when both endpoints pass. Comparisons with null are unknown and hidden. Analyses and "
        "layout are unaffected."}},
      {"Statistics of an undirected graph", "none", [&] { app::ui::statistics_tab(s); }, nullptr,
       {"Overview", "Nodes", "Edges", "Mean degree", "Density", "Direction", "Self-loops", "Isolated nodes",
        "Max neighbours", "Analyses", "Run"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{c.color})) << c.state;
    std::string shown;
    // The style job answers between frames; the sections follow the colouring it resolved.
    for (int i = 0; i < 3; ++i) {
      // Three rounds of drawing and settling, whose text is overwritten each time. What is checked
      // is the capture after the loop, taken once the last round's jobs have answered.
      shown = ui_.shown_text(c.tab);
      settle();
    }
    shown = ui_.shown_text(c.tab);
    const std::vector<std::string_view> none;
    // The tabs without shared texts carry a null pointer, replaced here by an empty list so that
    // one loop serves both kinds.
    for (const auto* list : {c.shared ? c.shared : &none, &c.texts})
      for (const std::string_view t : *list)
        EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing in " << c.state << ":\n" << shown;
  }
}


// The inspector with nothing, a node and an edge selected on a directed graph.
TEST_F(PanelTexts, InspectorShowsEachSelectionsTexts) {
  // Directed, because the node's texts tell outgoing from incoming: "Out-degree" and "In-degree",
  // "Where it flows" and "What feeds it".
  open_graph(true, true);
  auto& s = *state_;
  namespace sel = workbench::window::selection;
  struct Case {
    const char* state;
    std::optional<workbench::window::Selection> selected;
    std::vector<std::string_view> texts;
  };
  // "Nothing selected" has to stay first: its empty selection makes the loop skip the select call
  // rather than clear an earlier selection, so after the node or the edge it would show their
  // texts.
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
      // The returned text is dropped on purpose: these frames are there to get the jobs started,
      // and the capture after the loop is the one compared.
      ui_.shown_text(body);
      settle();
    }
    const std::string shown = ui_.shown_text(body);
    for (const std::string_view t : c.texts)
      EXPECT_TRUE(shown.find(t) != std::string::npos || ui_.has(t)) << "\"" << t << "\" missing with " << c.state << ":\n" << shown;
  }
}


namespace {

// Every text of `texts` is in what the frame showed (or a widget noted it); none of `absent` is.
void expect_texts(const app::testing::Headless& ui, const std::string& shown, std::string_view state,
                  const std::vector<std::string>& texts, const std::vector<std::string>& absent = {}) {
  // A wanted text may be drawn or merely noted as a widget's name.
  for (const std::string& t : texts)
    EXPECT_TRUE(shown.find(t) != std::string::npos || ui.has(t)) << "\"" << t << "\" missing " << state << ":\n" << shown;
  // The absent texts are searched in the captured text alone, so a widget's id of the same name
  // does not fail the test. The search is by substring and case-sensitive: "All times" can be
  // absent while "all times: drag across the bars…" shows, but an absent text must not be part of
  // a wanted one.
  for (const std::string& t : absent)
    EXPECT_EQ(shown.find(t), std::string::npos) << "\"" << t << "\" shown " << state << ":\n" << shown;
}

}  // namespace

// The Session history window without a recording, with recorded steps and stacks, and while
// the session is written to a file.
TEST_F(PanelTexts, HistoryWindowShowsItsToolbarAndRows) {
  open_graph(false);
  auto& s = *state_;
  namespace session = workbench::session;
  // Builds a step from a script line. The parse result is used unchecked, so the line must be a
  // valid command; of several commands the first would be kept.
  const auto step = [](double at, const char* line) {
    return session::SessionStep{at, script::parse_script(line)->front()};
  };
  // The caption naming the log is wrapped at the panel's width wherever the bundle lies: it
  // is compared as the kit wraps it there.
  std::string recorded;
  // The expected caption is worked out while drawing, because the width left in the window is
  // known only inside a frame. It is taken before the window draws its contents, and stays empty
  // as long as nothing is recorded.
  const auto body = [&] {
    if (s.session.recording)
      recorded = app::testing::Headless::as_shown(
          app::kit::wrap_text(app::kit::Family::Proportional, 11, "Recorded to " + s.session.recording->path().string(),
                         ImGui::GetContentRegionAvail().x));
    app::ui::history_window(s);
  };
  // One state of the log. The `set` function edits the session directly, and the cases build on
  // each other: the recording case keeps the steps and the undo stack of the case before it.
  struct Case {
    const char* state;
    std::function<void()> set;
    std::vector<std::string> texts, absent;
    bool recording = false;
  };
  const std::vector<std::string> toolbar{"Copy as script", "Save as script\u2026"};
  const Case cases[] = {
      {"with an empty log",
       [&] {
         // Ends any recording the session already has, so that "Recorded to" can be expected
         // absent, then empties the steps and both stacks.
         session::stop_log(s.session);
         s.session.steps.clear();
         s.session.undo_stack.clear();
         s.session.redo_stack.clear();
       },
       {"0 undo \u00B7 0 redo"},
       {"Recorded to", "Run"}},
      {"with three undo steps and two recorded steps",
       [&] {
         // Default snapshots are enough, since the toolbar shows how many there are and nothing is
         // undone here. The second step's 12.4 seconds show as "+12s", without the fraction.
         s.session.undo_stack.assign(3, workbench::window::Snapshot{});
         s.session.steps = {step(0.0, "hide edges"), step(12.4, "show labels")};
       },
       {"3 undo \u00B7 0 redo", "+0s", "hide edges", "+12s", "show labels", "Run"},
       {"Recorded to"}},
      {"while recording",
       [&] {
         session::start_log(s.session, *s.view->dataset);
         ASSERT_TRUE(s.session.recording);
       },
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    c.set();
    // This frame also fills in `recorded`, which the recording case adds to its expected texts
    // further down.
    ui_.frame(body);  // the grid fits its columns in its second frame
    const std::string shown = ui_.shown_text(body);
    std::vector<std::string> texts = toolbar;
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    if (c.recording) {
      // The log belongs inside the opened bundle, under derived/sessions. The caption is added
      // here and not in the table, because the table is built before any recording exists.
      EXPECT_EQ(s.session.recording->path().parent_path(), s.view->dataset->path / "derived" / "sessions");
      texts.push_back(recorded);
    }
    expect_texts(ui_, shown, c.state, texts, c.absent);
  }
}

// The Timeline tab with all times, a window, and a window compared with a baseline.
TEST_F(PanelTexts, TimelineShowsEachComparisonStatesTexts) {
  open(small_bundle("timed.zorva", true));
  auto& s = *state_;
  ASSERT_TRUE(s.view->time_histogram);
  const auto& h = *s.view->time_histogram;
  // A wide, low screen of its own, in place of the fixture's, for the drawing and the lookups of
  // this test.
  app::testing::Headless ui{{900.0f, 300.0f}};
  app::ui::WindowUi window_ui;
  window_ui.timeline_tab = true;
  app::inspect::RowCache cache;
  const auto body = [&] { app::inspect::bottom_panel_body(s, window_ui, cache); };
  // Both spans are cut on bin edges. With the 196 µs bins named below, the window runs from 1960
  // to 3920 µs after the start and the baseline from 0 to 980 µs, so the two do not overlap.
  const std::pair<std::int64_t, std::int64_t> window{h.start_us + 10 * h.width_us, h.start_us + 20 * h.width_us};
  const std::pair<std::int64_t, std::int64_t> baseline{h.start_us, h.start_us + 5 * h.width_us};
  // Formats a span the way the tab is expected to print it, two timestamps joined by an en dash.
  // Window and baseline share it, so a change of format is made in one place.
  const auto span = [](std::pair<std::int64_t, std::int64_t> w) {
    return app::ui::format_timestamp(w.first) + " \u2013 " + app::ui::format_timestamp(w.second);
  };
  const std::string axis_start = app::ui::format_timestamp(h.start_us);
  struct Case {
    const char* state;
    std::optional<std::pair<std::int64_t, std::int64_t>> window, baseline;
    std::vector<std::string> texts, absent;
  };
  // The four combinations of window and baseline. "Use as baseline" is offered for a window
  // without a baseline, "Stop comparing" whenever there is a baseline, and the "only window"
  // legend needs both.
  const Case cases[] = {
      {"over all times", std::nullopt, std::nullopt,
       {"all times: drag across the bars to select a window"},
       {"All times", "Use as baseline", "Stop comparing", "only window"}},
      {"with a window", window, std::nullopt,
       {span(window), "All times", "Use as baseline"},
       {"all times: drag", "Stop comparing", "baseline " + span(baseline)}},
      {"with a window and a baseline", window, baseline,
       {span(window), "All times", "baseline " + span(baseline), "only baseline", "both", "only window",
        "Stop comparing"},
       {"Use as baseline"}},
      {"with a baseline alone", std::nullopt, baseline,
       {"all times: drag across the bars to select a window", "baseline " + span(baseline), "Stop comparing"},
       {"Use as baseline", "All times"}},
  };
  for (const Case& c : cases) {
    // Both fields are written for each case, so an empty one clears what the previous case had
    // set.
    s.view->edges.window = c.window;
    s.view->edges.baseline = c.baseline;
    const std::string shown = ui.shown_text(body);
    // 48 edges starting 1 ms apart: bins of 196 µs.
    std::vector<std::string> texts{"Nodes", "Timeline", "edges active per 1.96e-4 s (Event times)", axis_start};
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    expect_texts(ui, shown, c.state, texts, c.absent);
  }
}

// The similar-nodes table and the suggested links of the inspected node, with and without
// the tie note and the budget note.
TEST_F(PanelTexts, SimilarNodesAndSuggestedLinksShowTheirRows) {
  open_graph(true);
  auto& s = *state_;
  namespace wj = workbench::jobs;
  const std::string dataset_id = s.view->dataset->manifest.dataset_id;
  // Makes up a finished search instead of running one, which lets a case choose the tie count and
  // the exact or indexed label freely. It carries the open dataset's id, as a result counted on
  // this graph would.
  const auto similar = [&](std::uint64_t ties, bool approximate) {
    auto r = std::make_shared<wj::SimilarResult>();
    r->node = 1;
    using analysis::similar::SameGroup;
    // The first two scores differ by 0.00039, inside the 0.001 of the tie note, and both print as
    // 0.875. The three group values cover the cells "yes", "no" and "-".
    r->rows = {{0, 0.87549f, 3, SameGroup::Same}, {2, 0.8751f, 12, SameGroup::Different}, {3, 0.5f, 0, SameGroup::Unknown}};
    r->ties = ties;
    r->approximate = approximate;
    r->dataset_id = dataset_id;
    return r;
  };
  const auto suggested = [](bool truncated) {
    auto r = std::make_shared<wj::SuggestedResult>();
    // One link to node 4, expected as "AA 1.44 · RA 0.2500 · 2 common": 1.4427 is printed with two
    // decimals, 0.25 with four.
    r->rows = {{4, 1.4427, 0.25, 2}};
    r->truncated = truncated;
    return r;
  };
  struct Case {
    const char* state;
    std::shared_ptr<const wj::SimilarResult> similar;
    std::shared_ptr<const wj::SuggestedResult> suggested;
    std::vector<std::string> texts, absent;
  };
  const std::string tie_note =
      "2 matches score within 0.001 of the best: their neighbourhoods are near-identical (e.g. leaves of one hub), so "
      "their order is arbitrary.";
  const std::string budget = "Stopped at the work budget: the highest-degree neighbours were not expanded.";
  // The last two cases mirror each other: the texts wanted in one are unwanted in the other. A tie
  // count of 1 shows no tie note, since a best match alone is tied with nothing.
  const Case cases[] = {
      {"before any search", nullptr, nullptr, {}, {"Similar nodes", "Suggested links", "Make these the node set"}},
      {"with exact results near-tied and a cut search", similar(2, false), suggested(true),
       {"Similar nodes", "exact", tie_note, "node", "cosine", "shared nbrs", "same group", "0.875", "0.500", "12", "yes",
        "no", "-", "Make these the node set", "Suggested links", "dashed on the canvas",
        "AA 1.44 \u00B7 RA 0.2500 \u00B7 2 common", budget},
       {"HNSW index"}},
      {"with indexed results and a whole search", similar(1, true), suggested(false),
       {"Similar nodes", "HNSW index", "Suggested links"},
       {"exact", "matches score within", budget}},
  };
  for (const Case& c : cases) {
    s.panels.similar = c.similar;
    s.panels.suggested = c.suggested;
    // The links are kept together with the node they were suggested for. It must be node 1, the
    // node the panel is drawn for; without links it is cleared too.
    s.panels.suggested_node = c.suggested ? std::optional<std::uint32_t>(1) : std::nullopt;
    const auto body = [&] { app::views::similar_panel(s, 1); };
    ui_.frame(body);
    const std::string shown = ui_.shown_text(body);
    std::vector<std::string> texts{"Find similar", "Suggest links"};
    texts.insert(texts.end(), c.texts.begin(), c.texts.end());
    expect_texts(ui_, shown, c.state, texts, c.absent);
  }
}

// The drawn legend card for a category, a continuous number, number classes and marks alone.
TEST_F(PanelTexts, LegendCardShowsEachColoringsTexts) {
  open(small_bundle("scored.zorva"));
  auto& s = *state_;
  bool open = true;
  std::vector<script::ScriptCommand> commands;
  // The card gets its marks through a callback and puts the commands of its controls in a list.
  // Nothing is clicked in this test, so that list has to be empty at the end.
  const auto body = [&] { app::ui::legend_card_body(s, open, [&] { app::views::legend_marks(s); }, commands); };
  // Four equal steps over scores from 0 to 39 are 39 / 4 = 9.75 wide, which gives the expected
  // borders 9.75, 19.50 and 29.25.
  script::cmd::Classes four;
  four.method = "equal-interval";
  four.count = 4;
  struct Case {
    const char* state;
    std::vector<script::ScriptCommand> apply;
    std::vector<std::string> texts, absent;
  };
  // The order matters: the classes case sends no colour command and cuts up the "score" colouring
  // of the case before it. The mark comes last because it would stay, and the first two cases
  // expect no "Marks".
  const Case cases[] = {
      {"coloured by a category", {script::cmd::Color{"label"}}, {"Label", "n0", "n31", "Other (8 categories)", "Collapse"}, {"Marks", " scale"}},
      {"coloured by a number", {script::cmd::Color{"score"}}, {"Score", "linear scale", "19.50"}, {"classes", "Marks"}},
      {"coloured by number classes", {four},
       {"Score", "Equal interval \u00B7 4 classes", "0 \u2013 9.75", "9.75 \u2013 19.50", "19.50 \u2013 29.25", "29.25 \u2013 39", "10"},
       {" scale"}},
      {"with a mark alone", {script::cmd::Color{"none"}, script::cmd::MarkNodes{"Hubs", {"0", "1"}}}, {"Marks", "Hubs"},
       {"Score", "classes"}},
  };
  for (const Case& c : cases) {
    for (const auto& command : c.apply) ASSERT_TRUE(workbench::state::apply(s, command)) << c.state;
    settle();
    const std::string shown = ui_.shown_text(body);
    expect_texts(ui_, shown, c.state, c.texts, c.absent);
  }
  EXPECT_TRUE(commands.empty());
}

// The Style tab's colour section and the colour-scale editor's popup for a number colouring,
// continuous, in classes and in custom breaks.
TEST_F(PanelTexts, NumberColoringShowsTheScaleAndItsEditor) {
  open(small_bundle("scored.zorva"));
  auto& s = *state_;
  ASSERT_TRUE(workbench::state::apply(s, script::cmd::Color{"score"}));
  settle();
  // The tab's chip and the one drawn alone share the popup's flag: the tab is drawn with it
  // closed, since the toolkit stops a text capture where a popup ends.
  app::ui::StyleMemory memory;
  // The flag's id is hashed with the current window's id stack, so it has to be set inside the
  // drawing body and not before the frame. It is written at each draw, whatever the editor below
  // left there.
  const auto style = [&] {
    app::kit::current().memory.SetBool(ImGui::GetID("color-scale-popup"), false);
    app::ui::style_tab(s, memory);
  };
  const auto editor = [&] {
    app::kit::current().memory.SetBool(ImGui::GetID("color-scale-popup"), true);
    app::views::scale_editor(s, memory.scale_editor);
  };
  // Breaks are passed for the custom method alone and number one less than the classes: 10, 20 and
  // 30 cut the scores 0 to 39 into four.
  const auto classes = [](const char* method, std::uint32_t count, std::vector<double> breaks = {}) {
    script::cmd::Classes c;
    c.method = method;
    c.count = count;
    c.breaks = std::move(breaks);
    return c;
  };
  // Tab and popup are captured separately, so each has its own lists. Capital letters tell similar
  // texts apart: "smooth ramp" is the tab's caption without classes, "Smooth ramp" the popup's
  // entry once there are classes.
  struct Case {
    const char* state;
    std::optional<script::cmd::Classes> apply;
    std::vector<std::string> tab, tab_absent, popup, popup_absent;
  };
  // The continuous case comes first, as it applies nothing and relies on the colouring having no
  // classes yet. The others each replace the classes of the case before.
  const Case cases[] = {
      {"continuous", std::nullopt,
       {"property: score", "Color scale", "Continuous", "smooth ramp", "Transform", "Auto", "Linear", "Log", "Sqrt", "Quantile"},
       {"classes", "Click a class's swatch"},
       {"Equal interval", "Equal count", "Pick a method above to cut the ramp into classes."},
       {"Smooth ramp", "Counts per class", "Add break", "Classes"}},
      {"in equal-interval classes", classes("equal-interval", 4),
       {"Color scale", "Equal interval", "4 classes", "Transform", "Auto",
        "Click a class's swatch in the legend to give it a colour of its own."},
       {"Quantile", "smooth ramp"},
       {"Smooth ramp", "Equal count", "Classes", "4", "Counts per class", "\u2013", "10"},
       {"Pick a method above", "Add break"}},
      {"in custom breaks", classes("custom", 4, {10.0, 20.0, 30.0}), {"Custom breaks", "4 classes"}, {"smooth ramp"},
       {"Smooth ramp", "Equal interval", "Equal count", "Add break", "Counts per class"},
       {"Pick a method above", "Classes "}},
  };
  for (const Case& c : cases) {
    if (c.apply) {
      ASSERT_TRUE(workbench::state::apply(s, *c.apply)) << c.state;
    }
    settle();
    const std::vector<std::string> tab_every{"Color", "Color based on", "Overview groups", "Mean", "Max", "Palette",
                                             "Simulate colour vision"};
    std::vector<std::string> tab = tab_every;
    tab.insert(tab.end(), c.tab.begin(), c.tab.end());
    // The frame before the capture lets the tab settle after the change of classes; the popup gets
    // one of its own below.
    ui_.frame(style);
    expect_texts(ui_, ui_.shown_text(style), c.state, tab, c.tab_absent);
    // The current method's row shows a tick in place of its caption.
    const std::vector<std::string> popup_every{"Continuous", "Quantize", "Quantile", "Jenks natural breaks",
                                               "Custom breaks", "Min 0", "Mean 19.50", "Max 39", "Histogram",
                                               "Linear", "Log"};
    std::vector<std::string> popup = popup_every;
    popup.insert(popup.end(), c.popup.begin(), c.popup.end());
    ui_.frame(editor);
    expect_texts(ui_, ui_.shown_text(editor), c.state, popup, c.popup_absent);
  }
}

// The Community profile window at its default size: the "active" row shows both of its times,
// however long the row of dates is beside the labels.
TEST_F(PanelTexts, CommunityProfileShowsBothActiveTimesAtItsDefaultSize) {
  // Two separate parts: a cycle through nodes 0, 1 and 2, and a path 3, 4, 5. Nodes 0 and 2 get
  // the label "a", so the edges touching that community are the first three.
  auto g = testkit::plain(6, true, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}});
  g.node_props.push_back(testkit::label_prop({"a", "b", "a", "c", "c", "b"}));
  g.times = true;
  // Microseconds since 1970, made from whole seconds. They are the two moments expected as text at
  // the end of the test, 2026-01-01T04:25:05Z and 2026-06-30T21:10:44Z, so both places must change
  // together.
  const std::int64_t first = 1767241505LL * 1'000'000, last = 1782853844LL * 1'000'000;
  // Spreads the five starts evenly: edge 0 at `first`, edge 2 halfway, edge 4 at `last`. Dividing
  // by 4 fits the five edges above and needs adjusting if their number changes.
  for (std::size_t e = 0; e < g.edges.size(); ++e) g.edges[e].start = first + (last - first) / 4 * static_cast<std::int64_t>(e);
  // Moves the edge from 1 to 2 to the latest time. Without this the edges touching nodes 0 and 2
  // would end at the halfway point, and the profile of "a" would not show `last`.
  g.edges[1].start = last;
  const auto bundle = dir_.path() / "timed.zorva";
  {
    // The block ends the life of this dataset handle before the bundle is opened below.
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    workbench::testing::save_slot(*ds, "multilevel", workbench::testing::circle_positions(6));
  }
  open(bundle);
  auto& s = *state_;
  workbench::state::start_profile_job(s, "label", workbench::jobs::ProfileNode{0});
  settle();
  // A profile without a time span would have no active times to draw. If the job failed, the
  // newest notice is printed with the failure.
  ASSERT_TRUE(s.panels.profile && s.panels.profile->time_span) << (s.notices.empty() ? "" : s.notices.back().text);
  app::ui::WindowUi window;
  const auto body = [&] { app::ui::windows(s, window); };
  // At its default width, then made narrower than the row of dates.
  for (const float width : {0.0f, 240.0f}) {
    SCOPED_TRACE(width);
    if (width > 0.0f) ImGui::SetWindowSize("Community profile", {width, 560.0f});
    ui_.frame(body);  // the window and its grid settle their sizes over the first frames
    ui_.frame(body);
    const std::string shown = ui_.shown_text(body);
    // Proves that the pass ran at the intended width, 380 by default and then 240. Without this
    // check a resize that did not take effect would test the wide window twice.
    EXPECT_EQ(ImGui::FindWindowByName("Community profile")->SizeFull.x, width > 0.0f ? width : 380.0f);
    EXPECT_NE(shown.find("active"), std::string::npos) << shown;
    // Each time is searched for as one unbroken string, so a timestamp that is cut off or split by
    // a line break fails.
    for (const char* time : {"2026-01-01T04:25:05Z", "2026-06-30T21:10:44Z"})
      EXPECT_NE(shown.find(time), std::string::npos) << time << " not drawn whole:\n" << shown;
  }
}

}  // namespace panels_texts_test
