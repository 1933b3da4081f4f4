// The command dispatcher: every view-changing command applied through the script queue and
// undone through the history; the refusals with their texts; and the commands that start
// work (those that touch files are in dispatcher_files_test.cpp).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "dispatcher_fixture.h"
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
namespace {

namespace cmd = script::cmd;


// A row of the undo test. `setup` may hold several script lines parted by newlines, or be empty
// for none. `check` gets the window after `script` has run and before the undo, and as the window
// is const there, it cannot disturb the snapshots compared around it.
struct UndoRow {
  const char* script;
  const char* setup;
  std::function<void(const state::WindowState&)> check;
};

// The loop below runs the rows on one window: setup, snapshot, command, check, undo, redo, undo.
// The last undo takes back the row's own command but not its setup, so what the setups do stays in
// force and the order of the rows matters. "mark m", for one, starts with `set clear` because an
// earlier setup left a node set behind.
TEST_F(Dispatcher, EachViewCommandIsUndoneThroughTheHistory) {
  using namespace render::style;
  // Some rows pin down limits besides the undo: `top-k 40` ends as 12 and `top-k 0` as 1, while
  // `edge-alpha 1.5` and `-0.2` end as 1 and 0. Out-of-range values are thus brought into range
  // and not refused. A new row needs a command that alters the view as its setup leaves it, or the
  // check that the snapshots differ fails.
  const std::vector<UndoRow> rows = {
      {"look 1 2 0.5", "", [](const auto& s) { EXPECT_EQ(s.view->camera.center[0], 1.0); }},
      {"zoom 2", "", [](const auto& s) { EXPECT_GT(s.view->camera.zoom, 0.0); }},
      {"center 5", "zoom 3", [](const auto& s) { EXPECT_NE(s.view->camera.center[0], 0.0); }},
      {"fit", "look 40 40 3", [](const auto& s) { EXPECT_LT(std::abs(s.view->camera.center[0]), 1.0); }},
      {"select 3", "",
       [](const auto& s) { EXPECT_EQ(s.view->selection, window::Selection(window::selection::Node{3})); }},
      {"select-edge 2", "",
       [](const auto& s) { EXPECT_EQ(s.view->selection, window::Selection(window::selection::Edge{2})); }},
      {"select-group 0", "",
       [](const auto& s) { EXPECT_EQ(s.view->selection, window::Selection(window::selection::Group{0})); }},
      {"clear selection", "select 4", [](const auto& s) { EXPECT_FALSE(s.view->selection); }},
      {"focus out 2 3", "",
       [](const auto& s) { EXPECT_EQ(s.view->focus->description, "2-hop Out neighborhood of 3"); }},
      {"doi both 1 5 3", "", [](const auto& s) { EXPECT_TRUE(std::holds_alternative<window::focus::Doi>(s.view->focus->definition)); }},
      {"expand 4", "doi out 1 3 3",
       [](const auto& s) { EXPECT_EQ(std::get<window::focus::Doi>(s.view->focus->definition).expanded.size(), 1u); }},
      {"path 1 4", "", [](const auto& s) { EXPECT_EQ(s.view->focus->description, "shortest directed path (3 hops)"); }},
      {"reach out 2", "",
       [](const auto& s) { EXPECT_TRUE(std::holds_alternative<window::focus::Reach>(s.view->focus->definition)); }},
      {"clear focus", "focus both 1 2", [](const auto& s) { EXPECT_FALSE(s.view->focus); }},
      {"search n12", "", [](const auto& s) { EXPECT_EQ(s.view->search_query, "n12"); }},
      {"search 12", "",
       [](const auto& s) { EXPECT_EQ(s.view->selection, window::Selection(window::selection::Node{12})); }},
      {"clear search", "search 7", [](const auto& s) { EXPECT_TRUE(s.view->search_hits.empty()); }},
      {"color score", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.source, Source::property("score")); }},
      {"size in-degree", "", [](const auto& s) { EXPECT_EQ(s.view->style.size.source, Source::in_degree()); }},
      {"scale log", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.scale, ScaleKind::Log); }},
      {"size-scale lin", "", [](const auto& s) { EXPECT_EQ(s.view->style.size.scale, ScaleKind::Linear); }},
      {"palette viridis", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.palette, Palette::Viridis); }},
      {"groups max", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.group_rule, GroupRule::Max); }},
      {"domain 0 10", "", [](const auto& s) { EXPECT_TRUE(s.view->style.color.domain); }},
      {"domain auto", "domain 1 2", [](const auto& s) { EXPECT_FALSE(s.view->style.color.domain); }},
      {"size-range 2 20", "", [](const auto& s) { EXPECT_EQ(s.view->style.size.max_px, 20.0f); }},
      {"top-k 40", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.top_k, 12u); }},
      {"top-k 0", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.top_k, 1u); }},
      {"cvd-sim protan", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.cvd_sim, Cvd::Protan); }},
      {"classes quantile 4", "", [](const auto& s) { EXPECT_EQ(s.view->style.color.classes->count, 4u); }},
      {"classes off", "classes jenks 3", [](const auto& s) { EXPECT_FALSE(s.view->style.color.classes); }},
      {"show edges", "", [](const auto& s) { EXPECT_TRUE(s.view->style.show_edges); }},
      {"hide arrows", "", [](const auto& s) { EXPECT_FALSE(s.view->style.show_arrows); }},
      {"show bundling", "", [](const auto& s) { EXPECT_TRUE(s.view->style.bundle); }},
      {"label-field label", "", [](const auto& s) { EXPECT_EQ(s.view->style.label_field, "label"); }},
      {"node-px 6", "", [](const auto& s) { EXPECT_EQ(s.view->style.base_node_px, 6.0f); }},
      {"edge-width 2", "", [](const auto& s) { EXPECT_EQ(s.view->style.edge_px, 2.0f); }},
      {"edge-alpha 1.5", "", [](const auto& s) { EXPECT_EQ(s.view->style.edge_alpha, 1.0f); }},
      {"edge-alpha -0.2", "", [](const auto& s) { EXPECT_EQ(s.view->style.edge_alpha, 0.0f); }},
      {"edge-norm length", "", [](const auto& s) { EXPECT_EQ(s.view->style.edge_norm, EdgeNorm::Length); }},
      {"edge-norm none", "edge-norm out-degree", [](const auto& s) { EXPECT_EQ(s.view->style.edge_norm, EdgeNorm::None); }},
      {"filter score >= 30", "",
       [](const auto& s) { EXPECT_EQ(s.view->applied_filters.size(), 1u); }},
      {"filter score >= 10", "filter score < 35",
       [](const auto& s) {
         // Two, because the filter of the setup comes first and the row's command adds to it. The
         // `filter` row before this one was undone and left nothing. The size is asserted, not
         // just expected, since index 1 is read next.
         ASSERT_EQ(s.view->applied_filters.size(), 2u);
         EXPECT_EQ(s.view->applied_filters[1].op, Op::Ge);
       }},
      {"clear filters", "filter score < 3", [](const auto& s) { EXPECT_TRUE(s.view->applied_filters.empty()); }},
      {"window 1000 20000", "", [](const auto& s) { EXPECT_TRUE(s.view->applied_edges.window); }},
      {"baseline 1000 5000", "", [](const auto& s) { EXPECT_TRUE(s.view->applied_edges.baseline); }},
      {"set replace where score >= 30", "", [](const auto& s) { EXPECT_EQ(s.view->node_set->count, 10u); }},
      {"set add nodes 1 2", "set replace range score 0 4",
       [](const auto& s) {
         EXPECT_EQ(s.view->node_set->count, 5u);
         // The replace of the setup and the add of the row are both kept as operations, next to
         // the member count they give together.
         EXPECT_EQ(s.view->set_ops.size(), 2u);
       }},
      {"set clear", "set replace nodes 1", [](const auto& s) { EXPECT_FALSE(s.view->node_set); }},
      {"meta-node g", "set replace nodes 1 2 3", [](const auto& s) { EXPECT_EQ(s.view->groups.size(), 1u); }},
      {"meta-node-remove g", "set replace nodes 1\nmeta-node g", [](const auto& s) { EXPECT_TRUE(s.view->groups.empty()); }},
      {"node-color #ff0000", "", [](const auto& s) { EXPECT_EQ(s.view->style.node_color[0], 1.0f); }},
      {"mark m", "set clear\nselect 7",
       [](const auto& s) {
         // With the node set cleared, the mark falls back on the selection, so it holds the one
         // selected node, 7.
         ASSERT_EQ(s.view->style.marks.size(), 1u);
         EXPECT_EQ(s.view->style.marks[0].nodes.items(), (std::vector<std::string>{"7"}));
       }},
      {"mark m2", "set replace nodes 9 2 5",
       [](const auto& s) {
         // A node set goes before the selection here: node 7 was selected by the row above and
         // that was not undone, yet the mark holds the set. Its members come out in order, 2 5 9,
         // though they were given as 9 2 5.
         EXPECT_EQ(s.view->style.marks.back().nodes.items(), (std::vector<std::string>{"2", "5", "9"}));
       }},
      {"dim-unmarked 0.5", "", [](const auto& s) { EXPECT_EQ(s.view->style.dim_unmarked, 0.5f); }},
      {"layout other", "", [](const auto& s) { EXPECT_EQ(s.view->layout_name, "other"); }},
      {"loadview saved", "color score\nsaveview saved\ncolor none",
       [](const auto& s) { EXPECT_EQ(s.view->style.color.source, Source::property("score")); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    // Looks at the first character: an empty setup runs nothing.
    if (*row.setup) {
      ASSERT_EQ(run(row.setup), "");
    }
    // Taken after the setup, so that the undo is measured against the state the setup made and not
    // against the state before the row.
    const auto before = state::snapshot(*state_);
    ASSERT_TRUE(before);
    ASSERT_EQ(run(row.script), "");
    row.check(*state_);
    const auto after = state::snapshot(*state_);
    ASSERT_TRUE(after);
    // Without a difference here, the undo and redo comparisons below would hold for a command that
    // did nothing.
    EXPECT_NE(*after, *before) << "the command changed the view";
    ASSERT_EQ(run("undo"), "");
    // Both sides are turned into text, so a failure prints the two views and shows where they
    // part.
    EXPECT_EQ(window::debug_text(*state::snapshot(*state_)), window::debug_text(*before));
    ASSERT_EQ(run("redo"), "");
    // The redo has to give back the whole view the command made, not just the field that `check`
    // looks at.
    EXPECT_EQ(*state::snapshot(*state_), *after);
    // Puts the row's command out of force again before the next row starts.
    ASSERT_EQ(run("undo"), "");
  }
}

// A panel edits a copy of the style and applies the difference as commands: they give the
// edited style exactly, restyle only where the colours or sizes must be resolved again, and
// one undo brings the old style back.
struct StyleEditRow {
  // A row of the style test. `what` names it in a failure, `edit` changes a copy of the style in
  // force, and `restyles` tells whether applying the difference has to move the view's style
  // generation.
  const char* what;
  std::function<void(render::style::Style&)> edit;
  bool restyles;
};

// For each row, `style_to_script` turns the difference between two styles into commands, which are
// applied one after another with no commit between them. A single undo must then take all of them
// back, also in the rows that flip several switches at once.
TEST_F(Dispatcher, StyleEditsAppliedAsCommandsGiveTheEditedStyleAndUndo) {
  using namespace render::style;
  // The custom breaks made below are in force when each row starts. The first two rows change the
  // source alone, so their edited style still has those breaks and the commands must give the new
  // source together with the old breaks. The third row changes both. Colour and size choices are
  // expected to restyle, apart from the plain node size, which like the edge settings and switches
  // leaves the generation alone.
  const std::vector<StyleEditRow> rows = {
      {"colour source", [](window::Style& s) { s.color.source = Source::out_degree(); }, true},
      {"colour by an analysis column", [](window::Style& s) { s.color.source = Source::analysis("pagerank/rank"); }, true},
      {"another source drops custom breaks",
       [](window::Style& s) {
         s.color.source = Source::in_degree();
         // The custom breaks at 5 and 20 part the values into three ranges; the edited style asks
         // for quantile classes instead, also three.
         s.color.classes = Classes{ClassMethod::Quantile, 3, {}};
       },
       true},
      {"transform", [](window::Style& s) { s.color.scale = ScaleKind::Sqrt; }, true},
      {"palette", [](window::Style& s) { s.color.palette = Palette::Magma; }, true},
      {"overview groups", [](window::Style& s) { s.color.group_rule = GroupRule::Max; }, true},
      {"largest categories", [](window::Style& s) { s.color.top_k = 5; }, true},
      {"colour vision", [](window::Style& s) { s.color.cvd_sim = Cvd::Tritan; }, true},
      {"size source", [](window::Style& s) { s.size.source = Source::in_degree(); }, true},
      {"size scale", [](window::Style& s) { s.size.scale = ScaleKind::Log; }, true},
      {"largest size", [](window::Style& s) { s.size.max_px = 31.5f; }, true},
      {"node size", [](window::Style& s) { s.base_node_px = 7.25f; }, false},
      {"edge width", [](window::Style& s) { s.edge_px = 2.75f; }, false},
      {"edge opacity", [](window::Style& s) { s.edge_alpha = 0.37f; }, false},
      {"ink per edge", [](window::Style& s) { s.edge_norm = EdgeNorm::OutDegree; }, false},
      {"switches",
       [](window::Style& s) {
         // Flipped and not set, so that the copy differs from the style in force whatever the
         // switches stood at. All five change in one edit, which makes this a case for several
         // commands under one undo.
         s.show_edges = !s.show_edges;
         s.show_labels = !s.show_labels;
         s.show_arrows = !s.show_arrows;
         s.taper = !s.taper;
         s.crossing_dim = !s.crossing_dim;
       },
       false},
      {"community layers",
       [](window::Style& s) {
         // Same idea as the row above, for the four switches of the community drawing.
         s.contours = !s.contours;
         s.meta_graph = !s.meta_graph;
         s.composite = !s.composite;
         s.bundle = !s.bundle;
       },
       false},
  };
  // Custom breaks first, so that a change of source has some to drop.
  ASSERT_TRUE(state::apply(*state_, cmd::Color{"score"}));
  // Comes after the colour source, as a change of source can drop custom breaks. The count is 0
  // here because the breaks themselves, 5 and 20, set the classes.
  ASSERT_TRUE(state::apply(*state_, cmd::Classes{"custom", 0, {5.0, 20.0}}));
  settle();
  // Closes the preparation as a step of its own. Otherwise the first row's undo could reach back
  // past the colour and the breaks, and the comparison with `before` would fail.
  state::commit_view(*state_);
  // Makes sure that the breaks are really there before the rows rely on them.
  ASSERT_EQ(view().style.color.classes->method, render::style::ClassMethod::Custom);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A copy, not a reference: the commands change the view's style, and the old one is needed at
    // the end of the row.
    const window::Style before = view().style;
    window::Style edited = before;
    row.edit(edited);
    const auto commands = session::style_to_script(before, edited);
    // An empty list would mean that the difference was missed; the checks below are about applied
    // commands.
    ASSERT_FALSE(commands.empty());
    // Read before the first command and compared before `settle`, so the change seen is the one
    // the commands themselves made.
    const auto generation = view().style_generation;
    for (const auto& c : commands) ASSERT_TRUE(state::apply(*state_, c)) << script::format_command(c);
    EXPECT_TRUE(view().style == edited);
    // Compares two truth values, so it fails in both directions: when a needed restyle is missing
    // and when a needless one is asked for, as for a new edge width.
    EXPECT_EQ(view().style_generation != generation, row.restyles);
    settle();
    // The commit makes one step of all the commands above, and that is the step `undo` then takes
    // back.
    state::commit_view(*state_);
    state::undo(*state_);
    settle();
    EXPECT_TRUE(view().style == before);
  }
}

// The edge-type switches' command on a bundle that declares edge types: applied, then
// undone through the history.
TEST_F(WindowTest, EdgeTypesAreUndoneThroughTheHistory) {
  TestGraph g = testkit::plain(4, true, {});
  g.types = true;
  // The last edge, 3 to 0, is given no type, so the graph mixes typed and untyped edges.
  g.edges = {{0, 1, std::string("cites")}, {1, 2, std::string("cites")}, {2, 3, std::string("refutes")}, {3, 0}};
  const auto bundle = dir_ / "typed.zorva";
  auto ds = testkit::build_graph(bundle, g);
  ASSERT_TRUE(ds);
  save_slot(*ds, "test", circle_positions(4));
  open(bundle);
  session::tick(*state_);  // the first view
  ASSERT_TRUE(state::apply(*state_, cmd::EdgeTypes{std::vector<std::string>{"cites"}}));
  settle();
  EXPECT_EQ(state_->view->applied_edges.types, std::vector<std::string>{"cites"});
  // The restriction has to be in the history before it can be undone; `apply` followed by `settle`
  // is not relied on for that.
  state::commit_view(*state_);
  state::undo(*state_);
  settle();
  // Back to no restriction at all, which is an empty optional and not a list naming all the types.
  EXPECT_FALSE(state_->view->applied_edges.types);
  EXPECT_EQ(state::apply(*state_, cmd::EdgeTypes{std::vector<std::string>{"extends"}}).error(),
            "unknown edge type `extends`");
}

// The commands are handed to `state::apply` as values, so the refusals tested are those of the
// dispatcher and not of the script parser.
TEST_F(Dispatcher, RefusalsChangeNothingAndSayWhy) {
  const auto before = state::snapshot(*state_);
  // Many cases rest on the fresh view of the fixture: no focus, no filter, no marks, no node set
  // and no meta-nodes. They would be accepted, or refused with another text, after a command that
  // made one. Names must match exactly, so `Linear` is unknown as a scale. Where a command takes
  // several nodes, one bad ID refuses it whole, as in the path and the node list that pair `1`
  // with `nope`.
  const std::vector<std::pair<script::ScriptCommand, std::string>> cases = {
      {cmd::Select{"999"}, "no node `999`"},
      {cmd::SelectEdge{48}, "no edge row 48"},
      {cmd::SelectGroup{1000000}, "no overview group 1000000"},
      {cmd::Expand{"3"}, "expand needs a DOI focus (`doi`)"},
      {cmd::Path{"1", "nope"}, "no node `nope`"},
      {cmd::Scale{"Linear"}, "unknown scale `Linear`"},
      {cmd::SizeScale{"logarithmic"}, "unknown scale `logarithmic`"},
      {cmd::Palette{"rainbow"}, "unknown palette `rainbow`"},
      {cmd::Groups{"median"}, "unknown rule `median`"},
      {cmd::CvdSim{"mono"}, "unknown colour vision"},
      {cmd::Classes{std::string("natural"), 3, {}}, "unknown class method `natural`"},
      {cmd::EdgeTypes{std::vector<std::string>{"a"}}, "this dataset declares no edge type role"},
      {cmd::Filter{"score", "=>", "3"}, "unknown operator `=>`"},
      {cmd::Analyze{"no_such", {}}, "unknown analysis `no_such`"},
      {cmd::Compute{"fancy", {}}, "unknown layout algorithm `fancy`"},
      {cmd::Compute{"multilevel", {{"seed", "-1"}}}, "seed is not a number"},
      {cmd::Compute{"multilevel", {{"seed", ""}}}, "seed is not a number"},
      {cmd::Compute{"multilevel", {{"x", "1"}}}, "`compute` has no parameter `x`"},
      {cmd::Layout{"nope"}, "no layout `nope`"},
      {cmd::SaveMarks{"m"}, "there are no marks to save"},
      {cmd::MetaNode{"g"}, "the node set is empty: build one first"},
      {cmd::MetaNodeRemove{"g"}, "no group `g`"},
      {cmd::Lens{"zoom", std::nullopt}, "unknown lens"},
      {cmd::Set{script::SetOp::Replace, cmd::source::Nodes{{"1", "nope"}}}, "no node `nope`"},
      {cmd::Set{script::SetOp::Replace, cmd::source::Where{"score", "=>", "1"}}, "unknown operator `=>`"},
      {cmd::Set{script::SetOp::Replace, cmd::source::Focus{}}, "no focus is active"},
      {cmd::Set{script::SetOp::Replace, cmd::source::Filter{}}, "no display filter is active"},
      {cmd::MarkRemove{"none"}, "no mark `none`"},
  };
  for (const auto& [c, text] : cases) {
    SCOPED_TRACE(script::format_command(c));
    // `refusal` gives an empty text for a command that was accepted, so an unexpected success
    // fails here as well as a wrong message.
    EXPECT_EQ(refusal(c), text);
  }
  // `rfind` with position 0 tests for a prefix. The rest of the message tells what is wrong with
  // the broken JSON and is left open.
  EXPECT_EQ(refusal(cmd::Compute{"multilevel", {{"params", "{"}}}).rfind("params: ", 0), 0u);
  // The other spellings of an operator are read too.
  EXPECT_EQ(refusal(cmd::Filter{"score", "≥", "10"}), "");
  // The sign was read as the same operator that `>=` gives, and the condition was added at the end
  // of the list.
  EXPECT_EQ(view().filters.back().op, render::style::Op::Ge);
  // An edge and not nothing is selected, to show that a focus without a node of its own needs a
  // selected node, not just a selection.
  ASSERT_EQ(run("select-edge 2"), "");
  EXPECT_EQ(refusal(cmd::Focus{script::Direction::Out, 2, std::nullopt}), "select a node first");
  settle();
  // Compares the style alone: by now a filter and an edge selection are in force, so the whole
  // snapshot would rightly differ.
  EXPECT_EQ(state::snapshot(*state_)->style, before->style);
  // "group" before a packet is there.
  view().packet.reset();
  EXPECT_EQ(refusal(cmd::Group{}), "no overview group in view");
}

// What the window's own actions change: the selection, focus, node set, meta-nodes and path,
// the notices and the history.
void expect_same_view(const WindowState& a, const WindowState& b) {
  // Both views are dereferenced below. A failed ASSERT leaves this helper but not the test that
  // called it, so the caller's loop goes on with its next row.
  ASSERT_TRUE(a.view && b.view);
  const window::OpenView& x = *a.view;
  const window::OpenView& y = *b.view;
  EXPECT_TRUE(state::snapshot(a) == state::snapshot(b));
  EXPECT_EQ(x.neighbour_page, y.neighbour_page);
  // Once both sides agree on having a focus, testing `x` alone is enough to read both. The node
  // set, path, layout record and positions below are handled in the same way.
  ASSERT_EQ(x.focus.has_value(), y.focus.has_value());
  if (x.focus) {
    EXPECT_EQ(x.focus->entries, y.focus->entries);
    EXPECT_EQ(x.focus->edges, y.focus->edges);
    EXPECT_EQ(x.focus->ranked, y.focus->ranked);
    EXPECT_EQ(x.focus->hidden, y.focus->hidden);
    EXPECT_EQ(x.focus->description, y.focus->description);
    EXPECT_EQ(x.focus->direction, y.focus->direction);
    EXPECT_EQ(x.focus->truncated, y.focus->truncated);
  }
  ASSERT_EQ(x.node_set.has_value(), y.node_set.has_value());
  if (x.node_set) {
    EXPECT_EQ(x.node_set->count, y.node_set->count);
    // The members are held through a pointer, and the two windows have their own, so the contents
    // are compared and not the addresses.
    EXPECT_EQ(*x.node_set->members, *y.node_set->members);
  }
  // The loop indexes both lists by the same number, which needs equal lengths. Meta-nodes are
  // matched by position, so their order counts too.
  ASSERT_EQ(x.groups.size(), y.groups.size());
  for (std::size_t i = 0; i < x.groups.size(); ++i) {
    EXPECT_EQ(x.groups[i].name, y.groups[i].name);
    EXPECT_EQ(x.groups[i].count, y.groups[i].count);
    EXPECT_EQ(*x.groups[i].members, *y.groups[i].members);
    EXPECT_EQ(x.groups[i].centroid, y.groups[i].centroid);
    EXPECT_EQ(x.groups[i].spread, y.groups[i].spread);
  }
  ASSERT_EQ(x.last_path.has_value(), y.last_path.has_value());
  if (x.last_path) {
    EXPECT_EQ(x.last_path->from, y.last_path->from);
    EXPECT_EQ(x.last_path->to, y.last_path->to);
    EXPECT_EQ(x.last_path->nodes, y.last_path->nodes);
    EXPECT_EQ(x.last_path->edges, y.last_path->edges);
  }
  // Reduces a notice to its text and its error flag; anything else it carries plays no part in the
  // comparison.
  const auto notices = [](const WindowState& s) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& n : s.notices) out.emplace_back(n.text, n.is_error);
    return out;
  };
  EXPECT_EQ(notices(a), notices(b));
  // Compares how deep the two histories are. What the steps were is compared next, through their
  // commands.
  EXPECT_EQ(a.session.undo_stack.size(), b.session.undo_stack.size());
  // Steps are compared by their script text, the form in which a command can be read and repeated.
  const auto steps = [](const WindowState& s) {
    std::vector<std::string> out;
    for (const auto& step : s.session.steps) out.push_back(script::format_command(step.command));
    return out;
  };
  EXPECT_EQ(steps(a), steps(b));
  // A stored result is compared by its name and its analysis, not by its values.
  const auto results = [](const window::OpenView& v) {
    std::vector<std::string> out;
    for (const auto& m : v.result_list) out.push_back(m.name + " " + m.analysis);
    return out;
  };
  EXPECT_EQ(results(x), results(y));
  ASSERT_EQ(x.layout_record.has_value(), y.layout_record.has_value());
  if (x.layout_record) {
    EXPECT_EQ(x.layout_record->slot, y.layout_record->slot);
    // The parameters are JSON values, compared in their compact text form, so a failure prints
    // both sets.
    EXPECT_EQ(json::to_compact(x.layout_record->params), json::to_compact(y.layout_record->params));
  }
  ASSERT_EQ(x.positions != nullptr, y.positions != nullptr);
  if (x.positions) {
    // Exact equality of the coordinates, with no tolerance: two layouts from the same parameters
    // must agree to the last bit.
    EXPECT_EQ(*x.positions->positions, *y.positions->positions);
  }
  EXPECT_TRUE(a.session.current == b.session.current);
}

// The counterpart of `refusal` for a result already in hand: the error text, or empty on success.
std::string text_of(const state::Fallible& r) { return r ? "" : r.error(); }

// One user action in two forms. The test runs each in a window of its own, after the same `setup`,
// and compares the windows.
struct UiAction {
  const char* name;
  const char* setup;  // a script run first on both windows
  // Acts on the window itself and returns the error text. Calls that give no result are wrapped to
  // return an empty string, so they have to match a command that succeeds.
  std::function<std::string(WindowState&)> direct;
  // Builds the command but does not apply it. It gets the window it will be applied to, since IDs
  // and terms are read from that window's dataset.
  std::function<script::ScriptCommand(const WindowState&)> command;
};

// Each action of the window's canvas, panels and inspector, applied as a command, leaves the
// view as the workbench call it replaced did.
TEST_F(Dispatcher, TheWindowsActionsAsCommandsChangeTheViewAsTheirCallsDid) {
  using script::Direction;
  using script::SetOp;
  // The ID text of a node row. Commands built with it carry the text and the row together, as in
  // `cmd::Expand{id(s, 9), 9}`.
  const auto id = [](const WindowState& s, std::uint32_t node) {
    return store::ids::node_id_text(*s.view->dataset, node);
  };
  // A closed rectangle from -12 to 12 across and from -12 to 0 down the other axis, so it takes
  // one side of the layout and not all of it.
  const cmd::source::Lasso lasso{{{-12, -12}, {12, -12}, {12, 0}, {-12, 0}}};
  auto odd_params = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::Multilevel);
  // Too large for a signed 64-bit number, and with low bits set that a double cannot hold: a seed
  // that passed through either would come out changed.
  odd_params.seed = 0xfedcba9876543210ull;
  // The next float above 0.8, which prints as 0.8 when rounded to a few digits. One third, below,
  // has no finite decimal form at all. Equal parameters in both windows mean that the command
  // carried them exactly.
  std::get<0>(odd_params.algorithm).force.theta = std::nextafter(0.8f, 1.0f);
  odd_params.fringe.leaf_spacing = 1.0f / 3.0f;
  // Some rows are meant to fail: a path to an unknown node, a badge without a DOI focus, a
  // meta-node of no set. There the two forms must agree on the error text or the notice and on
  // leaving the view alike. A new row should give both forms the same arguments, down to limits
  // such as the 300 in the focus rows.
  const std::vector<UiAction> rows = {
      {"click a node", "", [](auto& s) { state::select(s, window::selection::Node{3}); return std::string(); },
       [](const auto& s) { return state::select_node(s, 3); }},
      {"click an edge", "select 2", [](auto& s) { state::select(s, window::selection::Edge{5}); return std::string(); },
       [](const auto&) { return cmd::SelectEdge{5}; }},
      {"click a group", "", [](auto& s) { state::select(s, window::selection::Group{0}); return std::string(); },
       [](const auto&) { return cmd::SelectGroup{0}; }},
      {"N on the selected node", "select 5",
       [](auto& s) { state::set_focus(s, 5, Direction::Both, 1, 300, {}); return std::string(); },
       [](const auto&) { return cmd::Doi{Direction::Both, 1, 300, std::nullopt, 5}; }},
      {"Shift-N", "select 5",
       [](auto& s) { state::set_focus(s, 5, Direction::Both, 2, 300, {}); return std::string(); },
       [](const auto&) { return cmd::Doi{Direction::Both, 2, 300, std::nullopt, 5}; }},
      {"explore by interest", "",
       [](auto& s) { state::set_focus(s, 6, Direction::Out, 2, 300, {}); return std::string(); },
       [&](const auto& s) { return cmd::Doi{Direction::Out, 2, 300, id(s, 6), 6}; }},
      {"explore by hops", "",
       [](auto& s) { state::focus_neighbourhood(s, 6, Direction::In, 3); return std::string(); },
       [&](const auto& s) { return cmd::Focus{Direction::In, 3, id(s, 6), 6}; }},
      {"explore a path", "",
       [](auto& s) { state::start_path_job(s, 1, "4"); return std::string(); },
       [&](const auto& s) { return cmd::Path{id(s, 1), "4", 1}; }},
      {"explore a path to no node", "",
       [](auto& s) { state::start_path_job(s, 1, "nope"); return std::string(); },
       [&](const auto& s) { return cmd::Path{id(s, 1), "nope", 1}; }},
      {"a badge expands", "doi out 1 3 3",
       [](auto& s) { return text_of(state::expand_focus(s, 9)); },
       [&](const auto& s) { return cmd::Expand{id(s, 9), 9}; }},
      {"a badge without a DOI focus", "focus both 1 3",
       [](auto& s) { return text_of(state::expand_focus(s, 9)); },
       [&](const auto& s) { return cmd::Expand{id(s, 9), 9}; }},
      {"reach out in time", "", [](auto& s) { return text_of(state::describe_reach(s, 2, true)); },
       [&](const auto& s) { return cmd::Reach{Direction::Out, id(s, 2), 2}; }},
      {"reach in in time", "window 3000 30000", [](auto& s) { return text_of(state::describe_reach(s, 20, false)); },
       [&](const auto& s) { return cmd::Reach{Direction::In, id(s, 20), 20}; }},
      {"lasso", "set replace nodes 30",
       [&](auto& s) { return text_of(state::apply_set_op(s, window::SetOp{SetOp::Add, lasso})); },
       [&](const auto&) { return cmd::Set{SetOp::Add, lasso}; }},
      {"Shift-click a node", "set replace nodes 1 2",
       [&](auto& s) { return text_of(state::apply_set_op(s, window::SetOp{SetOp::Sub, cmd::source::Nodes{{id(s, 2)}}})); },
       [&](const auto& s) { return cmd::Set{SetOp::Sub, cmd::source::Nodes{{id(s, 2)}}}; }},
      {"a community's members", "",
       [](auto& s) {
         // The term is worked out from the window's own dataset, here and in the command, so both
         // ask for the members of the same value, 7.
         return text_of(state::apply_set_op(s, window::SetOp{SetOp::Replace, state::category_term(*s.view->dataset, "score", 7)}));
       },
       [](const auto& s) { return cmd::Set{SetOp::Replace, state::category_term(*s.view->dataset, "score", 7)}; }},
      {"clear the node set", "set replace nodes 1 2", [](auto& s) { state::clear_node_set(s); return std::string(); },
       [](const auto&) { return cmd::SetClear{}; }},
      {"make a meta-node", "set replace nodes 1 2 3", [](auto& s) { return text_of(state::add_meta_node(s, "g")); },
       [](const auto&) { return cmd::MetaNode{"g"}; }},
      {"make a meta-node of no set", "", [](auto& s) { return text_of(state::add_meta_node(s, "g")); },
       [](const auto&) { return cmd::MetaNode{"g"}; }},
      {"remove a meta-node", "set replace nodes 1 2\nmeta-node g\nmeta-node h",
       [](auto& s) { return text_of(state::remove_meta_node(s, "g")); },
       [](const auto&) { return cmd::MetaNodeRemove{"g"}; }},
      {"a stored layout's row", "", [](auto& s) { return text_of(state::activate_layout(s, "other")); },
       [](const auto&) { return cmd::Layout{"other"}; }},
      // Values that a short decimal form would not give back.
      {"the Compute button", "", [&](auto& s) { state::start_layout_job(s, odd_params); return std::string(); },
       [&](const auto&) { return window::compute_command(odd_params); }},
      {"an analysis row's Run", "",
       [](auto& s) { state::start_analysis_job(s, analysis::registry::RunRequest::make("degree")); return std::string(); },
       [](const auto&) { return cmd::Analyze{"degree", {}}; }},
      {"the Flow action", "",
       [&](auto& s) {
         // The direct call keeps the run's name apart, in `run.name`. In the command below it
         // travels among the parameters as `name`, so applying the command has to take it out and
         // use it as the name.
         auto run = analysis::registry::RunRequest::make("ppr");
         run.params = {{"seeds", id(s, 4)}, {"direction", "forward"}};
         run.name = "ppr_forward";
         state::start_analysis_job(s, std::move(run));
         return std::string();
       },
       [&](const auto& s) {
         return cmd::Analyze{"ppr", {{"seeds", id(s, 4)}, {"direction", "forward"}, {"name", "ppr_forward"}}};
       }},
  };
  // Both windows start from the same bundle, one after the other. `window_after` settles each
  // before handing it back, so jobs such as a layout or a path have ended when the two are
  // compared.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string direct_error, command_error;
    bool direct_dirty = false, command_dirty = false;
    const auto direct = window_after(row.setup, row.direct, direct_error, direct_dirty);
    const auto command = window_after(row.setup, [&](WindowState& s) {
      // The command is made from `s`, the second window, and not from the first, which has a
      // dataset object of its own.
      auto r = state::apply(s, row.command(s));
      return r ? std::string() : r.error();
    }, command_error, command_dirty);
    // Holds for two successes, both empty, as well as for two refusals with the same words.
    EXPECT_EQ(command_error, direct_error);
    // Both forms must also agree on whether the overlay has to be redrawn. The view itself would
    // not show a missing redraw.
    EXPECT_EQ(command_dirty, direct_dirty);
    expect_same_view(*direct, *command);
  }
}

// IDs that do not read back as their node: one that is not valid UTF-8 shows as U+FFFD, the
// ID of another node; an empty one. The window's commands keep the row and land on it.
TEST_F(WindowTest, TheWindowsNodeCommandsLandOnTheRowTheyHold) {
  TestGraph g;
  g.n = 4;
  g.times = true;
  // Four rows, three kinds of trouble: row 1 is a lone byte that is not UTF-8, row 2 is the
  // character shown in its place, and row 3 is empty. Row 0 is the plain case and the target of
  // the paths below.
  g.text_ids = {"a", "\xff", "\xEF\xBF\xBD", ""};
  // A ring, each node linked to the next and the last to the first, with times 1000 to 4000. The
  // times give `Reach` something to follow, and the ring gives a path from any row to row 0.
  for (std::uint32_t i = 0; i < g.n; ++i) g.edges.push_back({i, (i + 1) % g.n, {}, {}, 1000 * (i + 1), {}});
  const fs::path bundle = dir_ / "ids.zorva";
  {
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    save_slot(*ds, "test", circle_positions(g.n));
  }
  open(bundle);
  session::tick(*state_);
  const auto& ds = *state_->view->dataset;
  const auto id = [&](std::uint32_t node) { return store::ids::node_id_text(ds, node); };
  // The precondition of the whole test: two rows that their texts cannot tell apart.
  ASSERT_EQ(id(1), id(2));
  // By its text alone, node 1 is node 2.
  ASSERT_TRUE(state::apply(*state_, cmd::Select{id(1)}));
  EXPECT_EQ(state_->view->selection, window::Selection(window::selection::Node{2}));
  using script::Direction;
  for (std::uint32_t row = 0; row < g.n; ++row) {
    SCOPED_TRACE(row);
    // Gives an empty focus when there is none, so a missing focus fails the comparison instead of
    // dereferencing an empty optional.
    const auto focus = [&] { return state_->view->focus ? state_->view->focus->definition : window::Focus{}; };
    ASSERT_TRUE(state::apply(*state_, state::select_node(*state_, row)));
    EXPECT_EQ(state_->view->selection, window::Selection(window::selection::Node{row}));
    ASSERT_TRUE(state::apply(*state_, cmd::Focus{Direction::Both, 1, id(row), row}));
    EXPECT_EQ(focus(), window::Focus(window::focus::Neighborhood{row, Direction::Both, 1}));
    ASSERT_TRUE(state::apply(*state_, cmd::Doi{Direction::Out, 1, 10, id(row), row}));
    EXPECT_EQ(focus(), window::Focus(window::focus::Doi{row, Direction::Out, 1, 10, {}}));
    // Needs the DOI focus of the step before, so these two cannot change places. The row itself is
    // expanded and appears in the focus as its one expanded node.
    ASSERT_TRUE(state::apply(*state_, cmd::Expand{id(row), row}));
    EXPECT_EQ(focus(), window::Focus(window::focus::Doi{row, Direction::Out, 1, 10, {row}}));
    ASSERT_TRUE(state::apply(*state_, cmd::Reach{Direction::Out, id(row), row}));
    EXPECT_EQ(focus(), window::Focus(window::focus::Reach{row, true}));
    ASSERT_TRUE(state::apply(*state_, cmd::Center{id(row), row}));
    const auto& at = (*state_->view->positions->positions)[row];
    // The stored coordinates are floats. Widening them to double is exact, so plain equality is
    // right here.
    EXPECT_EQ(state_->view->camera.center, (std::array<double, 2>{at[0], at[1]}));
    ASSERT_TRUE(state::apply(*state_, cmd::Path{id(row), "a", row}));
    // A path is found by a job, so `last_path` is there only once that has ended. Row 0 asks for
    // the path from `a` to itself, which must give a result too.
    settle();
    ASSERT_TRUE(state_->view->last_path);
    EXPECT_EQ(state_->view->last_path->from, row);
  }
  // Row 4 is one past the last. The empty text is the ID of row 3, so falling back on the text
  // would select a node: a row that does not exist has to refuse the command instead.
  EXPECT_EQ(text_of(state::apply(*state_, cmd::Select{"", 4})), "no node row 4");
  // The same refusal when there is no text at all to go with the row.
  EXPECT_EQ(text_of(state::apply(*state_, cmd::Doi{Direction::Out, 1, 10, std::nullopt, 4})), "no node row 4");
}

// A camera the window worked out lands bit for bit, though its zoom as a multiple of the fit
// would not come back; its text still reads as that multiple, as the session log writes it.
TEST_F(Dispatcher, AComputedCameraLandsBitForBit) {
  const double fit = state::history_fit_zoom(*state_);
  std::optional<double> zoom;
  // Tries 3.1, 3.2 and so on up to 12.9 and stops at the first value that dividing by the fit and
  // multiplying again does not give back. Which one that is depends on the fit, so it is searched
  // for and not written down.
  for (int i = 1; i < 100 && !zoom; ++i) {
    const double z = 3.0 + i * 0.1;
    if (z / fit * fit != z) zoom = z;
  }
  // Without such a value the test would pass even if the zoom travelled as a multiple, so it stops
  // here.
  ASSERT_TRUE(zoom) << "no candidate zoom is changed by the multiple of " << fit;
  const window::Camera computed{{0.1, -2.7}, *zoom};
  const cmd::Look look = state::look_at(*state_, computed);
  ASSERT_EQ(refusal(look), "");
  EXPECT_EQ(view().camera.center, computed.center);
  // This is the check that a zoom rebuilt from its multiple would fail, by the choice of the
  // candidate above.
  EXPECT_EQ(view().camera.zoom, *zoom);
  auto read = script::parse_script(script::format_command(look));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  // The command read back from text is a plain one with the multiple as its zoom: the exact value
  // goes with the command object, not with its text.
  EXPECT_EQ(std::get<cmd::Look>((*read)[0]), (cmd::Look{0.1, -2.7, *zoom / fit}));
  // Without a layout to measure against, only a zoom given as is applies (the agent frames
  // a view before its layout arrives).
  view().positions.reset();
  // A zoom given as a multiple needs the fit, and there is none without positions.
  EXPECT_EQ(refusal(cmd::Look{1, 2, 3}), "no layout");
  EXPECT_EQ(refusal(state::look_at(*state_, {{1, 2}, 5.0})), "");
  EXPECT_EQ(view().camera.center, (std::array<double, 2>{1, 2}));
  EXPECT_EQ(view().camera.zoom, 5.0);
}

// The filter panel's Apply replaces the whole set in one step: one filter job, and the
// filter in force stays until the new result arrives. Each condition keeps its field as
// built: a property named "indeg" is not the in-degree its text reads as.
TEST_F(WindowTest, AFilterSetIsReplacedInOneStep) {
  TestGraph g;
  g.n = 40;
  // A ring of 40: each node has one edge out and one in, so both degrees are 1 throughout.
  for (std::uint32_t i = 0; i < g.n; ++i) g.edges.push_back({i, (i + 1) % g.n});
  testkit::TestNodeProp indeg{"indeg", store::schema::PropType::of(store::schema::PropType::Kind::F64), {}, {}};
  // The property holds the row number, 0 to 39, and so differs clearly from the in-degree, which
  // is 1.
  for (std::uint32_t i = 0; i < g.n; ++i) indeg.cells.push_back(store::props::PropValue::f64(i));
  g.node_props.push_back(indeg);
  const fs::path bundle = dir_ / "indeg.zorva";
  {
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    save_slot(*ds, "test", circle_positions(g.n));
  }
  open(bundle);
  using render::style::Op;
  using render::style::Predicate;
  state::apply_commands(*state_, state::filter_set({Predicate{render::style::OutDegree{}, Op::Ge, "1"}}));
  settle();
  // A reference kept for the rest of the test, which holds as long as the window does not open
  // another view.
  window::OpenView& v = *state_->view;
  ASSERT_TRUE(v.filter_result);
  EXPECT_EQ(v.filter_result->selected, 40u);

  // Worked out: the property is at least 30 for rows 30 to 39, and the in-degree is at least 1 for
  // all 40, so together they keep 10. Had the first condition been read as the in-degree, it would
  // keep none.
  const std::vector<Predicate> next{Predicate{render::style::PropName{"indeg"}, Op::Ge, "30"},
                                    Predicate{render::style::InDegree{}, Op::Ge, "1"}};
  const auto in_force = v.filter_result;
  // Counted before the change and compared before `settle`, to see the jobs that this one change
  // starts.
  const std::size_t jobs = state_->jobs.handles.size();
  state::apply_commands(*state_, state::filter_set(next));
  // One more job, though the set has two conditions and replaces an old one.
  EXPECT_EQ(state_->jobs.handles.size(), jobs + 1);
  EXPECT_EQ(v.filter_result, in_force) << "the canvas lost its filter before the new one arrived";
  EXPECT_EQ(v.filters, next);
  // The conditions change at once while the result is still the old one. Until the job ends, the
  // two therefore belong to different filters.
  EXPECT_EQ(v.applied_filters, next);
  settle();
  ASSERT_TRUE(v.filter_result);
  EXPECT_EQ(v.filter_result->selected, 10u);

  // Clearing is the empty set: the filter is gone at once.
  state::apply_commands(*state_, state::filter_set({}));
  // Checked without a `settle`, unlike the change above.
  EXPECT_TRUE(v.applied_filters.empty());
  EXPECT_FALSE(v.filter_result);
}

// A condition its field cannot take is refused when it is applied, by a script as by the
// Filter tab: no step records it, and the tab's Apply changes nothing of the filter in force,
// whose conditions the tab shows again.
TEST_F(WindowTest, ARefusedFilterConditionIsNeitherAppliedNorRecorded) {
  open(small_bundle());
  using render::style::Op;
  using render::style::Predicate;
  const std::vector<Predicate> in_force{Predicate{render::style::OutDegree{}, Op::Ge, "1"}};
  state::apply_filter_set(*state_, in_force);
  settle();
  // Records the filter in force as a step before any steps are counted, so it cannot be taken for
  // one that a refused condition made.
  state::commit_view(*state_);
  window::OpenView& v = *state_->view;
  ASSERT_EQ(v.applied_filters, in_force);
  // `notice` is looked for inside the message, so it may be a part of it. The texts refused as
  // numbers include an empty one and `0x10`; the last case fails on its property and not on its
  // value.
  const struct {
    Predicate condition;
    std::string notice;
  } cases[] = {
      {{render::style::OutDegree{}, Op::Ge, "abc"}, "`abc` is not a valid number for this comparison"},
      {{render::style::InDegree{}, Op::Lt, ""}, "`` is not a valid number for this comparison"},
      {{render::style::OutDegree{}, Op::Ge, "0x10"}, "`0x10` is not a valid number for this comparison"},
      {{render::style::PropName{"score"}, Op::Gt, "high"}, "`high` is not a valid"},
      {{render::style::PropName{"nope"}, Op::Eq, "1"}, "no node property `nope`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notice);
    const std::size_t steps = state_->session.steps.size();
    // A good condition followed by a bad one: the bad one must refuse the whole set, and the draft
    // has to fall back to the filter in force.
    v.filters = {in_force[0], c.condition};  // the tab's draft
    state::apply_filter_set(*state_, v.filters);
    ASSERT_FALSE(state_->notices.empty());
    EXPECT_TRUE(state_->notices.back().is_error);
    EXPECT_NE(state_->notices.back().text.find(c.notice), std::string::npos) << state_->notices.back().text;
    EXPECT_EQ(v.filters, in_force) << "the tab shows the filter in force";
    EXPECT_EQ(v.applied_filters, in_force);
    // The notices keep the newest few: the script's refusal is the last one.
    const auto line = script::format_command(state::filter_set({c.condition}).back());
    // The text that `run` returns is not used: the refusal is read from the notices, as for the
    // tab.
    run(line);
    EXPECT_TRUE(state_->notices.back().is_error);
    EXPECT_NE(state_->notices.back().text.find(c.notice), std::string::npos) << line;
    settle();
    state::commit_view(*state_);
    EXPECT_EQ(v.applied_filters, in_force);
    // Counted after `commit_view`, which would have recorded a change had either refusal left one
    // behind.
    EXPECT_EQ(state_->session.steps.size(), steps) << "nothing refused is a step";
  }
}

// Each restriction of what the canvas draws put in force and lifted again, as the Filter tab,
// the timeline and the comparison window do it: every change ends with the report of its
// outcome, also the one that lifts the last restriction, which no filter job follows.
TEST_F(WindowTest, EveryFilterChangeEndsWithTheReportOfItsOutcome) {
  TestGraph g = testkit::plain(4, true, {});
  g.types = g.times = true;
  // Two edges of each type, at times 10, 20, 30 and 40. Types and times therefore both split the
  // edges two and two.
  g.edges = {{0, 1, std::string("cites"), {}, 10}, {1, 2, std::string("cites"), {}, 20},
             {2, 3, std::string("links"), {}, 30}, {3, 0, std::string("links"), {}, 40}};
  testkit::TestNodeProp score{"score", store::schema::PropType::of(store::schema::PropType::Kind::F64), {}, {}};
  for (std::uint32_t i = 0; i < g.n; ++i) score.cells.push_back(store::props::PropValue::f64(i));
  g.node_props.push_back(score);
  const auto bundle = dir_ / "typed.zorva";
  {
    auto ds = testkit::build_graph(bundle, g);
    ASSERT_TRUE(ds);
    save_slot(*ds, "test", circle_positions(4));
  }
  const auto earlier = dir_ / "earlier.zorva";
  // The same four nodes with two edges, which is the baseline of 2 edges that the comparison
  // reports.
  ASSERT_TRUE(testkit::build_graph(earlier, testkit::plain(4, true, {{0, 1}, {1, 2}})));
  open(bundle);

  using render::style::Op;
  using render::style::Predicate;
  // The node part of the report when no display filter hides a node. The edge and baseline parts
  // are added after it.
  const std::string all = "filter shows 4 of 4 nodes";
  // The steps run in order on one window and build on each other, so none can be moved alone.
  // Scores are 0 to 3: at least 2 keeps two nodes, at least 1 keeps three. The window 10 to 25
  // holds the edges at 10 and 20, and 30 to 50 those at 30 and 40. A baseline stays until its own
  // command lifts it, also when the window is lifted first.
  const struct {
    const char* change;
    std::vector<script::ScriptCommand> commands;
    std::string report;
  } steps[] = {
      {"a display filter", state::filter_set({Predicate{render::style::PropName{"score"}, Op::Ge, "2"}}),
       "filter shows 2 of 4 nodes"},
      {"the display filter cleared", state::filter_set({}), all},
      {"one edge type switched off", {cmd::EdgeTypes{std::vector<std::string>{"links"}}},
       all + "; edge selection keeps 2 of 4 edges"},
      {"every edge type on again", {cmd::EdgeTypes{}}, all},
      {"a time window", {cmd::Window{script::TimeRange{10, 25}}}, all + "; edge selection keeps 2 of 4 edges"},
      {"all times", {cmd::Window{}}, all},
      {"a window kept as the baseline, then another",
       {cmd::Window{script::TimeRange{30, 50}}, cmd::Baseline{script::TimeRange{30, 50}},
        cmd::Window{script::TimeRange{10, 25}}},
       all + "; edge selection keeps 2 of 4 edges; baseline has 2 edges"},
      {"all times, the baseline kept", {cmd::Window{}}, all + "; baseline has 2 edges"},
      {"stop comparing", {cmd::Baseline{}}, all},
      {"an edge type and a display filter", 
       {cmd::EdgeTypes{std::vector<std::string>{"cites"}}, cmd::Filter{"score", ">=", "1", std::nullopt}},
       "filter shows 3 of 4 nodes; edge selection keeps 2 of 4 edges"},
      {"the edge type lifted, the filter kept", {cmd::EdgeTypes{}}, "filter shows 3 of 4 nodes"},
      {"the filter lifted too", state::filter_set({}), all},
      {"an earlier version compared", {cmd::Compare{earlier.string()}}, all + "; baseline has 2 edges"},
      {"the comparison ended", {cmd::Compare{}}, all},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    state::apply_commands(*state_, step.commands);
    // The report may come from a job, so the last notice counts only after the jobs have ended.
    settle();
    ASSERT_FALSE(state_->notices.empty());
    EXPECT_EQ(state_->notices.back().text, step.report);
    EXPECT_FALSE(state_->notices.back().is_error);
  }
}

// The Statistics tab runs a registered analysis as `analyze` with its name: each one starts
// under that name, not under a spelling the command's aliases would make of it.
TEST_F(Dispatcher, EveryRegisteredAnalysisRunsUnderItsOwnName) {
  for (const auto* a : analysis::registry::all()) {
    const std::string name(a->name);
    SCOPED_TRACE(name);
    // No `settle` inside the loop, so an analysis may start while earlier ones still run, and each
    // must be accepted without parameters.
    ASSERT_EQ(refusal(cmd::Analyze{name, {}}), "");
    ASSERT_FALSE(state_->session.steps.empty());
    // The step is there as soon as the command is applied, before its result. An alias would show
    // here: `in_degree`, for one, is recorded as `degree`.
    EXPECT_EQ(script::format_command(state_->session.steps.back().command), "analyze " + name);
  }
  // Lets the jobs started above end before the fixture is taken down.
  settle();
}

TEST_F(Dispatcher, WithoutADatasetEveryCommandIsRefused) {
  state_->view.reset();
  // The list mixes commands that read the dataset with `Wait` and `Undo`, which name nothing in
  // it. All get the same text, so the missing dataset is noticed before anything particular to a
  // command.
  for (script::ScriptCommand c : std::vector<script::ScriptCommand>{cmd::Undo{}, cmd::Wait{3}, cmd::Search{"x"},
                                                                    cmd::SaveMarks{"m"}, cmd::Fit{}, cmd::Mark{}})
    EXPECT_EQ(refusal(c), "no dataset is open");
}

// The window's actions that the menu offers before a dataset opens too: commands with one,
// the window's own switches (and a history with nothing to step over) without.
TEST_F(Dispatcher, WindowActionsWorkWithAndWithoutADataset) {
  // `check` is told whether a dataset was open, for the action whose outcome depends on it; the
  // other rows expect the same in both cases.
  struct Row {
    const char* name;
    std::function<void(WindowState&)> act;
    std::function<void(const WindowState&, bool open)> check;
  };
  const std::vector<Row> rows = {
      {"show communities", [](WindowState& s) { state::show_view_window(s, script::Layer::Communities, true); },
       [](const WindowState& s, bool) { EXPECT_TRUE(s.panels.communities_shown); }},
      {"hide arrangement",
       [](WindowState& s) {
         // Shown first, so that hiding it changes something.
         s.panels.arrangement_shown = true;
         state::show_view_window(s, script::Layer::Arrangement, false);
       },
       [](const WindowState& s, bool) { EXPECT_FALSE(s.panels.arrangement_shown); }},
      {"close profile",
       [](WindowState& s) {
         s.panels.profile_shown = true;
         state::close_profile(s);
       },
       [](const WindowState& s, bool) { EXPECT_FALSE(s.panels.profile_shown); }},
      {"undo",
       [](WindowState& s) {
         // With a view, a zoom gives the undo something to take back. No commit comes between the
         // two, so `step_history` has to deal with a change that is not yet a step. Without a view
         // there is nothing to zoom, and the undo finds an empty history.
         if (s.view) {
           EXPECT_TRUE(state::apply(s, cmd::Zoom{2.0}));
         }
         state::step_history(s, true);
       },
       [](const WindowState& s, bool open) {
         if (open) {
           EXPECT_EQ(s.session.redo_stack.size(), 1u) << "the zoom is undone";
         } else {
           EXPECT_EQ(s.notices.back().text, "nothing to undo");
         }
       }},
      {"redo with nothing to redo", [](WindowState& s) { state::step_history(s, false); },
       [](const WindowState& s, bool) { EXPECT_EQ(s.notices.back().text, "nothing to redo"); }},
      {"radius of the pointer's lens", [](WindowState& s) { state::set_lens_radius(s, 90.0f); },
       [](const WindowState& s, bool) {
         EXPECT_EQ(s.lens.radius, 90.0f);
         // Setting the radius does not pin the lens: with no position it still belongs to the
         // pointer.
         EXPECT_FALSE(s.lens.position);
       }},
  };
  for (const bool open : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(fmt::format("{} {}", row.name, open ? "with a dataset" : "without"));
      std::string error;
      bool dirty = false;
      auto s = window_after("", [&](WindowState& w) {
        // The dataset is dropped inside the action, after `window_after` has opened the window as
        // usual.
        if (!open) w.view.reset();
        // Removes what opening the window reported, so the notices checked below come from the
        // action or from settling after it.
        w.notices.clear();
        row.act(w);
        return std::string();
      }, error, dirty);
      row.check(*s, open);
      // Also holds for "nothing to undo" and "nothing to redo", which are notices but not errors.
      for (const auto& n : s->notices) EXPECT_FALSE(n.is_error) << n.text;
    }
  }
}

TEST_F(Dispatcher, APlacedLensTakesItsRadiusAsLensAt) {
  // Placed by fractions, a quarter along one axis and three quarters along the other, with radius
  // 60. The new radius of 120 must leave that position as it is.
  ASSERT_EQ(refusal(cmd::LensAt{cmd::LensPlace{0.25, 0.75, 60.0}}), "");
  state::set_lens_radius(*state_, 120.0f);
  ASSERT_TRUE(state_->lens.position);
  EXPECT_EQ(*state_->lens.position, (std::array<float, 2>{0.25f, 0.75f}));
  EXPECT_EQ(state_->lens.radius, 120.0f);
}

// An agent's batch: all of it, or at the first refusal none of it.
TEST_F(Dispatcher, ABatchAppliesAllOrNone) {
  const double zoom = view().camera.zoom;
  const auto steps = state_->session.undo_stack.size();
  // The good command comes first on purpose: it could be applied before the second is refused, and
  // then has to be taken back.
  const std::vector<script::ScriptCommand> bad{cmd::Zoom{2.0}, cmd::Select{"nope"}};
  auto r = state::apply_all_or_none(*state_, bad);
  ASSERT_FALSE(r);
  // The error starts with the command that failed, so a caller can tell which one of the batch it
  // was.
  EXPECT_EQ(r.error(), "select nope: no node `nope`");
  EXPECT_EQ(view().camera.zoom, zoom);
  // No change may be left waiting for a commit either, or the refused batch would still reach the
  // history.
  EXPECT_FALSE(state_->pending_view);
  const std::vector<script::ScriptCommand> good{cmd::Zoom{2.0}, cmd::Select{"3"}};
  ASSERT_TRUE(state::apply_all_or_none(*state_, good));
  // `zoom` multiplies the zoom in force, and doubling is exact in floating point, so equality is
  // right.
  EXPECT_EQ(view().camera.zoom, zoom * 2.0);
  EXPECT_EQ(view().selection, window::Selection(window::selection::Node{3}));
  state::commit_view(*state_);
  EXPECT_GT(state_->session.undo_stack.size(), steps);
}

TEST_F(Dispatcher, ScriptQueueRunsOneCommandPerSettledPass) {
  // A failing command reports itself, at its line, and the rest still runs.
  EXPECT_EQ(run("select nope\nzoom 2"), "this script, line 1: select nope: no node `nope`");
  // A script with a bad line is refused whole, naming where it came from and the line.
  const auto queued = state_->command_queue.size();
  // Refused while being read, so the valid first line is not queued either. The notice counts in
  // two ways: the line from 1, and the place in the whole script from 0. In "fit", newline, "zoom
  // x", the `x` is character 9.
  EXPECT_FALSE(state::run_script_text(*state_, "fit\nzoom x", {"s.zorva-script", {}}));
  EXPECT_EQ(state_->command_queue.size(), queued);
  EXPECT_EQ(state_->notices.back().text, "s.zorva-script, line 2: script: at 9: `x` is not a number");
  // "wait 3" then "fit": three passes for the waits, the fourth runs fit.
  ASSERT_TRUE(state::run_script_text(*state_, "wait 3\nlook 5 5 2\n"));
  int passes = 0;
  while (!state_->command_queue.empty()) {
    // The view must be settled before each pass, or the queue would decline to run and the
    // assertion below would fail.
    settle();
    ASSERT_TRUE(state::run_queued_commands(*state_));
    ++passes;
    // At most two entries at any time: the wait with the count it has left, and the command after
    // it.
    EXPECT_LE(state_->command_queue.size(), 2u) << "waits are not spelled out in the queue";
  }
  EXPECT_EQ(passes, 4);
  // Three view changes give three undo steps.
  const auto steps = state_->session.undo_stack.size();
  EXPECT_EQ(run("zoom 2\nselect 3\ncolor score"), "");
  // One step for each line: the queue commits between commands, unlike a plain series of `apply`
  // calls.
  EXPECT_EQ(state_->session.undo_stack.size(), steps + 3);
  // Nothing runs while a job runs, or before the view settles.
  ASSERT_TRUE(state::run_script_text(*state_, "fit"));
  // Set by hand to stand for a view still being restyled. The queue must report that it ran
  // nothing and keep `fit`, which `run_queue` then runs once the flag is off.
  view().style_pending = true;
  EXPECT_FALSE(state::run_queued_commands(*state_));
  view().style_pending = false;
  run_queue();
  EXPECT_TRUE(state_->command_queue.empty());
}

TEST_F(Dispatcher, AnalyseThenColorWaitsForTheResult) {
  // The second line names a result that exists only after the first line's job has ended, so it
  // succeeds only if the queue holds it back until then.
  EXPECT_EQ(run("analyze in_degree name=deg\ncolor analysis:deg"), "");
  EXPECT_EQ(view().style.color.source, render::style::Source::analysis("deg"));
  ASSERT_TRUE(view().style_result);
  EXPECT_EQ(view().style_result->legend.title.empty(), false);
  // The result is stored under the name given, `deg`, and with the registered analysis name,
  // `degree`, in place of the alias that was typed.
  EXPECT_TRUE(std::any_of(view().result_list.begin(), view().result_list.end(),
                          [](const auto& m) { return m.name == "deg" && m.analysis == "degree"; }));
  const auto& steps = state_->session.steps;
  // The recorded step has the resolved name too, so repeating it does not depend on the alias.
  EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) {
    return script::format_command(s.command) == "analyze degree name=deg";
  }));
}

TEST_F(Dispatcher, UndoingWithoutHistorySaysSo) {
  // An undo with an empty history is not a failure: the script goes on without an error, and a
  // notice tells the user.
  EXPECT_EQ(run("undo"), "");
  EXPECT_EQ(state_->notices.back().text, "nothing to undo");
  EXPECT_EQ(run("redo"), "");
  EXPECT_EQ(state_->notices.back().text, "nothing to redo");
}

}  // namespace
}  // namespace zorva::workbench::testing
