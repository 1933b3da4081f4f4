// The window's dispatcher and the command line's render options interpret the same script
// language: every command of it, at the edges of its inputs, goes through both on the same
// dataset, and what one refuses the other refuses; what one applies, the other applies to
// the same style, edge view, filters and camera. The commands only the window carries out
// (selection, jobs, files, the history) are skipped by the command line, and say so.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "support/workbench_fixture.h"
#include "zorva/headless/options.h"
#include "zorva/headless/prepare.h"
#include "zorva/headless/view.h"
#include "zorva/workbench/files/saved_view.h"
#include "zorva/workbench/state/fitting.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/state/view_operations.h"

namespace zorva::workbench {
namespace {

using testing::WindowTest;
namespace style = render::style;

// How the two interpreters stand to a command.
enum class Kind {
  Same,     // both refuse it, or both apply it alike
  Skipped,  // the command line lists it as not applied; the window carries it out
  Own,      // each applies it to what only it has (the active layout, the script queue)
};

struct Row {
  const char* line;
  Kind kind = Kind::Same;
};

// What an interpreter made of one command on a fresh view.
struct Outcome {
  std::optional<std::string> refusal;
  style::Style style;
  style::EdgeView edges;
  std::vector<style::Predicate> filters;
  double zoom = 1;  // pixels per layout unit on a canvas of the window's size
  std::array<double, 2> center{0, 0};
};

class Interpreters : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // Typed edges without times: a type list is checked, a time window has nothing to hold.
    testkit::TestGraph g;
    g.n = 12;
    g.types = true;
    for (std::uint32_t i = 0; i < g.n; ++i) g.edges.push_back({i, (i + 1) % g.n, i % 2 ? "cites" : "links"});
    std::vector<std::optional<std::string>> kinds;
    for (std::uint32_t i = 0; i < g.n; ++i) kinds.push_back(i % 3 ? "a" : "b");
    g.node_props.push_back(testkit::label_prop(kinds));
    for (std::uint32_t i = 0; i < g.n; ++i) g.text_ids.push_back("n" + std::to_string(i));
    ds_ = testkit::build_graph(dir_ / "typed.zorva", g);
    ASSERT_TRUE(ds_);
    testing::save_slot(*ds_, "test", testing::circle_positions(g.n));
    open(dir_ / "typed.zorva");
    auto loaded = layout::slot::load_positions(*ds_, "test");
    ASSERT_TRUE(loaded);
    positions_ = loaded->positions;
  }

  // The window's view reset to the default style, no filters and the fitted camera, then
  // the command applied.
  Outcome window(const script::ScriptCommand& command) {
    window::OpenView& v = *state_->view;
    v.style = style::Style{};
    v.edges = {};
    v.filters.clear();
    v.camera = state::fit_camera(v.positions->bounds, state_->canvas_size);
    Outcome o;
    if (auto r = state::apply(*state_, command); !r) o.refusal = r.error();
    o.style = v.style;
    o.edges = v.edges;
    o.filters = v.filters;
    o.zoom = v.camera.zoom;
    o.center = v.camera.center;
    return o;
  }

  // The command as a render option on the default view, then the view prepared for a
  // picture the size of the window's canvas: a refusal of either step. `skipped` tells
  // whether the command was listed as not applied.
  Outcome command_line(const script::ScriptCommand& command, bool& skipped, bool& at_once) {
    Outcome o;
    headless::HeadlessView hv;
    at_once = false;
    if (auto r = headless::resolve_render_options(hv, *ds_, positions_, command); !r) {
      o.refusal = r.error().text();
      at_once = true;
      return o;
    }
    skipped = !hv.skipped.empty();
    o.style = hv.style;
    o.edges = hv.edges;
    o.filters = hv.filters;
    const std::array<script::PlacedCommand, 1> options{script::PlacedCommand{command, {}}};
    auto p = headless::render_view(ds_, headless::HeadlessView{}, options, std::nullopt,
                                   static_cast<std::uint32_t>(state_->canvas_size[0]),
                                   static_cast<std::uint32_t>(state_->canvas_size[1]), {}, false, false);
    if (!p) {
      o.refusal = p.error().text();
      return o;
    }
    o.zoom = p->zoom;
    o.center = p->center;
    return o;
  }

  store::dataset::DatasetHandle ds_;
  std::vector<geometry::Position> positions_;
};

TEST_F(Interpreters, EveryCommandIsRefusedOrAppliedAlikeByBoth) {
  const std::string out = (dir_ / "out").string();
  const std::vector<Row> rows = {
      // The camera.
      {"zoom 2"}, {"zoom 1e308"}, {"zoom 1e-300"}, {"zoom 1e-12"},
      {"look 5 -5 2"}, {"look 0 0 1e308"}, {"look 1 1 1e-300"}, {"look 1e308 0 1"}, {"look 1e20 -1e20 1"},
      {"center n3"}, {"center nobody"}, {"fit"},
      // Colour, size and layers.
      {"color label"}, {"color none"}, {"size in-degree"},
      {"scale lin"}, {"scale linear"}, {"scale auto"}, {"size-scale quantile"},
      {"palette stellar"}, {"palette categorical"}, {"groups max"},
      {"domain 1 0"}, {"domain auto"},
      {"show edges"}, {"hide edges"}, {"hide arrows"}, {"hide labels"}, {"show taper"}, {"hide crossing-dim"},
      {"node-px 0"}, {"node-px -3"}, {"size-range 30 2"}, {"edge-width 0"},
      {"edge-alpha 3"}, {"edge-alpha -1"}, {"edge-alpha 0.5"},
      {"edge-norm length"}, {"edge-norm out-degree"}, {"edge-norm none"},
      {"top-k 0"}, {"top-k 40"}, {"top-k off"},
      {"cvd-sim deutan"}, {"cvd-sim none"},
      {"classes jenks 1"}, {"classes quantile 30"}, {"classes equal-interval 5"}, {"classes custom 3 1 2"},
      {"classes off"},
      // The edge view, against the dataset's roles.
      {"window 1000 5000"}, {"window off"}, {"baseline 1 2"}, {"baseline off"},
      {"edge-types cites"}, {"edge-types cites nope"}, {"edge-types all"},
      // The style edits.
      {"node-color #e8553f"}, {"edge-color #00ff00"}, {"edge-color nodes"},
      {"category-color a #ff0000"}, {"category-color a auto"}, {"class-color 2 #0000ff"}, {"class-color 1 auto"},
      {"mark hubs color=#ff0000 size=3"}, {"mark-nodes hubs n1 n2"}, {"mark-remove nobody"},
      {"mark-rename nobody other"}, {"mark-order"}, {"dim-unmarked 0.5"}, {"dim-unmarked off"},
      // Filters.
      {"filter label != b"}, {"filter indeg = 1"}, {"filter outdeg > 0"}, {"clear filters"},
      // The window's own: what it draws over the canvas, selects, starts, writes or steps.
      {"show charts", Kind::Skipped}, {"hide communities", Kind::Skipped}, {"show arrangement", Kind::Skipped},
      {"show alluvial", Kind::Skipped}, {"show contours", Kind::Skipped}, {"show meta-graph", Kind::Skipped},
      {"show composite", Kind::Skipped}, {"show bundling", Kind::Skipped}, {"label-field label", Kind::Skipped},
      {"select n1", Kind::Skipped}, {"select-edge 0", Kind::Skipped}, {"select-group 0", Kind::Skipped},
      {"group", Kind::Skipped}, {"clear selection", Kind::Skipped}, {"clear all", Kind::Skipped},
      {"focus out 1 n1", Kind::Skipped}, {"path n1 n2", Kind::Skipped}, {"doi out 1 10 n1", Kind::Skipped},
      {"expand n1", Kind::Skipped}, {"reach out n1", Kind::Skipped}, {"search a", Kind::Skipped},
      {"save-marks", Kind::Skipped}, {"analyze degree", Kind::Skipped}, {"compute graph-ne", Kind::Skipped},
      {"set add nodes n1", Kind::Skipped}, {"set clear", Kind::Skipped}, {"meta-node m", Kind::Skipped},
      {"meta-node-remove m", Kind::Skipped}, {"lens fisheye", Kind::Skipped}, {"lens-at 0.5 0.5 20", Kind::Skipped},
      {"compare off", Kind::Skipped}, {"similar n1", Kind::Skipped}, {"suggest n1", Kind::Skipped},
      {"profile off", Kind::Skipped}, {"saveview v", Kind::Skipped}, {"loadview v", Kind::Skipped},
      {"exportsub out", Kind::Skipped}, {"export-graph out.gexf", Kind::Skipped},
      {"export-image out.png", Kind::Skipped}, {"export-positions out.csv", Kind::Skipped},
      {"undo", Kind::Skipped}, {"redo", Kind::Skipped},
      {"layout test", Kind::Own}, {"wait 2", Kind::Own},
  };
  std::set<std::size_t> covered;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    auto parsed = script::parse_script(row.line);
    ASSERT_TRUE(parsed) << parsed.error().text();
    ASSERT_EQ(parsed->size(), 1u);
    const script::ScriptCommand command = parsed->front();
    covered.insert(command.index());
    bool skipped = false, at_once = false;
    const Outcome cli = command_line(command, skipped, at_once);
    if (row.kind == Kind::Skipped) {
      EXPECT_TRUE(skipped);
      EXPECT_FALSE(cli.refusal);
      continue;
    }
    EXPECT_FALSE(skipped);
    if (row.kind == Kind::Own) continue;
    const Outcome win = window(command);
    ASSERT_EQ(win.refusal.has_value(), cli.refusal.has_value())
        << "window: " << win.refusal.value_or("applied") << "; command line: " << cli.refusal.value_or("applied");
    if (win.refusal) {
      // The command line names the line before the reason where the window's queue does. A
      // zoom only the picture's size makes too large is refused once the picture is framed.
      if (at_once) {
        EXPECT_TRUE(cli.refusal->ends_with(*win.refusal)) << *cli.refusal << " / " << *win.refusal;
      }
      continue;
    }
    EXPECT_EQ(win.style, cli.style);
    EXPECT_EQ(win.edges, cli.edges);
    EXPECT_EQ(win.filters, cli.filters);
    EXPECT_NEAR(win.zoom, cli.zoom, 1e-9 * std::abs(cli.zoom));
    EXPECT_EQ(win.center, cli.center);
  }
  // Every command of the language stands in the table.
  for (std::size_t i = 0; i < std::variant_size_v<script::ScriptCommand::variant>; ++i)
    EXPECT_TRUE(covered.contains(i)) << script::keyword_of(i);
}

// A script file's failure reads the same from both: its file and line, the command with its
// numbers as they read back briefly (1e200, not 201 digits), then the reason. What fails only
// once its work is done (a source the dataset lacks) names the same line and command.
TEST_F(Interpreters, AScriptsFailureNamesItsFileLineAndCommandAlike) {
  struct Row {
    const char* text;
    const char* said;  // the line and command
    bool same_reason = true;
  };
  const Row rows[] = {
      {"fit\nzoom 1e200\nzoom 1e200", "s.zorva-script, line 3: zoom 1e200"},
      {"fit\nlook 0 0 1e308", "s.zorva-script, line 2: look 0 0 1e308"},
      {"fit\nzoom 1e-30\nzoom 1e-300", "s.zorva-script, line 3: zoom 1e-300"},
      // A view reaching past the largest coordinate, refused at the first line that makes it.
      {"fit\nzoom 1e-200\nzoom 1e-200", "s.zorva-script, line 2: zoom 1e-200"},
      {"fit\nzoom 1e-300", "s.zorva-script, line 2: zoom 1e-300"},
      {"zoom 2\nlook 1e308 0 1", "s.zorva-script, line 2: look 1e308 0 1"},
      {"fit; zoom 2\n\ncenter nobody", "s.zorva-script, line 3: center nobody"},
      {"edge-types cites nope", "s.zorva-script, line 1: edge-types cites nope"},
      {"# marks\nmark-remove nobody", "s.zorva-script, line 2: mark-remove nobody"},
      {"fit\ncolor analysis:nope", "s.zorva-script, line 2: color analysis:nope", false},
      {"fit\nfilter nothing > 1", "s.zorva-script, line 2: filter nothing > 1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    window::OpenView& v = *state_->view;
    v.style = style::Style{};
    v.filters.clear();
    v.camera = state::fit_camera(v.positions->bounds, state_->canvas_size);
    std::string in_window;
    state_->notices.clear();
    ASSERT_TRUE(state::run_script_text(*state_, row.text, {"s.zorva-script", {}}));
    run_queue();
    settle();
    for (const auto& n : state_->notices)
      if (n.is_error && in_window.empty()) in_window = n.text;
    auto placed = script::parse_script(row.text, "s.zorva-script");
    ASSERT_TRUE(placed);
    auto p = headless::render_view(ds_, headless::HeadlessView{}, *placed, std::nullopt,
                                   static_cast<std::uint32_t>(state_->canvas_size[0]),
                                   static_cast<std::uint32_t>(state_->canvas_size[1]), {}, false, false);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().context(), row.said);
    if (row.same_reason) {
      EXPECT_EQ(in_window, p.error().context() + ": " + p.error().cause());
    } else {
      EXPECT_EQ(in_window.rfind(std::string(row.said) + ": ", 0), 0u) << in_window;
    }
  }
}


// A saved view's camera: where no picture could be drawn from it, the window refuses the
// whole view (keeping its own) and the command line refuses to render; its neighbours are
// taken by both as they are.
TEST_F(Interpreters, ASavedViewsCameraIsRefusedOrTakenAlikeByBoth) {
  const std::string past = "the view would reach past the largest coordinate";
  struct Case {
    style::Camera camera;
    bool refused;
  };
  const Case cases[] = {
      {{{1e308, -1e308}, 1.0}, true},
      {{{0.0, 0.0}, 1e-300}, true},
      {{{1e20, -1e20}, 1.0}, false},
      {{{0.0, 0.0}, 1e-12}, false},
  };
  const std::filesystem::path file = dir_ / "camera.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.camera.center) + " " + ::testing::PrintToString(c.camera.zoom));
    window::OpenView& v = *state_->view;
    v.style = style::Style{};
    v.camera = state::fit_camera(v.positions->bounds, state_->canvas_size);
    const style::Camera before = v.camera;
    auto record = state::saved_view_from_state(*state_);
    record.camera = c.camera;
    record.style.show_edges = !v.style.show_edges;
    auto text = files::saved_view_json(record);
    ASSERT_TRUE(text) << text.error();
    std::ofstream(file) << *text;
    state_->notices.clear();
    state::load_view(*state_, file);
    auto read = headless::read_view(file);
    ASSERT_TRUE(read) << read.error().text();
    auto p = headless::render_view(ds_, *read, {}, std::nullopt, static_cast<std::uint32_t>(state_->canvas_size[0]),
                                   static_cast<std::uint32_t>(state_->canvas_size[1]), {}, false, false);
    if (c.refused) {
      ASSERT_FALSE(state_->notices.empty());
      EXPECT_EQ(state_->notices.back().text, "load view: " + past);
      EXPECT_EQ(v.camera, before);
      EXPECT_NE(v.style.show_edges, record.style.show_edges);
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().text(), "the camera: " + past);
    } else {
      EXPECT_EQ(v.camera, c.camera);
      EXPECT_EQ(v.style.show_edges, record.style.show_edges);
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(p->center, c.camera.center);
      EXPECT_EQ(p->zoom, c.camera.zoom);
    }
  }
}

}  // namespace
}  // namespace zorva::workbench
