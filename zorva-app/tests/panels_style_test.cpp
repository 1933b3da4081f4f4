// The Style tab's sections on a small bundle: controls edit the style they are given and
// queue the dispatcher's colour commands; the tab applies what changed as commands.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <functional>
#include <string>

#include "panels/style.h"
#include "panels_fixture.h"
#include "ui/area_memory.h"
#include "window/controls_host.h"
#include "zorva/analysis/result.h"
#include "zorva/render/style/style.h"
#include "zorva/script/command.h"
#include "zorva/workbench/state/history.h"

namespace panels_style_test {

using namespace zorva;
using StylePanel = app::testing::PanelTest;
namespace rs = render::style;
using app::panels::StyleOutputs;

namespace {

// The queued commands as the script prints them.
std::vector<std::string> lines(const std::vector<script::ScriptCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(script::format_command(c));
  return out;
}

ImVec2 at_fraction(const app::kit::Rect& track, float f) {
  return {track.min_x + 5.0f + (track.width() - 10.0f) * f, track.center()[1]};
}

}  // namespace

TEST(StyleColors, HexTextClampsAndRounds) {
  EXPECT_EQ(app::panels::hex_color(1.0f, 0.5f, 0.0f), "#ff8000");
  EXPECT_EQ(app::panels::hex_color(2.0f, -1.0f, 0.0f), "#ff0000");
  EXPECT_EQ(app::panels::hex_color(0.0f, 0.0f, 0.0f), "#000000");
}

// The chooser names the current source however it was written: a result's first column
// spelt "name/column" takes over the result's entry; anything else not listed is added.
TEST(StyleColors, CurrentSourceIsAlwaysOffered) {
  analysis::result::Meta ppr;
  ppr.name = "ppr-rev";
  for (const char* name : {"ppr", "rank"}) {
    analysis::result::ColumnMeta column;
    column.name = name;
    ppr.columns.push_back(column);
  }
  const std::vector<analysis::result::Meta> results{ppr};
  const app::panels::SourceChoices listed{{"none", rs::Source::none()},
                                          {"analysis: ppr-rev", rs::Source::analysis("ppr-rev")},
                                          {"analysis: ppr-rev/rank", rs::Source::analysis("ppr-rev/rank")}};
  const struct {
    rs::Source current;
    std::string label;  // the entry that now holds the current source
    std::size_t entries;
  } cases[] = {
      {rs::Source::analysis("ppr-rev"), "analysis: ppr-rev", 3},
      {rs::Source::analysis("ppr-rev/ppr"), "analysis: ppr-rev", 3},
      {rs::Source::analysis("ppr-rev/rank"), "analysis: ppr-rev/rank", 3},
      {rs::Source::analysis("gone/x"), "analysis: gone/x", 4},
      {rs::Source::property("platform"), "property: platform", 4},
      {rs::Source::in_degree(), rs::Source::in_degree().to_text(), 4},
  };
  for (const auto& c : cases) {
    const auto offered = app::panels::offered_sources(listed, c.current, results);
    EXPECT_EQ(offered.size(), c.entries) << c.current.to_text();
    const auto at = std::find_if(offered.begin(), offered.end(), [&](const auto& o) { return o.second == c.current; });
    ASSERT_NE(at, offered.end()) << c.current.to_text();
    EXPECT_EQ(at->first, c.label);
  }
}

TEST_F(StylePanel, SizeRowsEditTheMappingAndTheSizes) {
  open_graph(false);
  rs::Style style;
  const app::panels::SourceChoices sources{{"None", rs::Source::none()}, {"In-degree", rs::Source::in_degree()}};
  const auto body = [&] { app::panels::size_body(sources, style); };
  ui_.frame(body);
  ui_.drag(at_fraction(ui_.find("Node size"), 0.0f), at_fraction(ui_.find("Node size"), 1.0f), body);
  EXPECT_EQ(style.base_node_px, 16.0f);
  ui_.click(at_fraction(ui_.find("Largest"), 0.0f), body);
  EXPECT_EQ(style.size.max_px, 4.0f);
  ui_.click(ui_.centre_of("Log"), body);
  EXPECT_EQ(style.size.scale, rs::ScaleKind::Log);
}

TEST_F(StylePanel, EdgeRowsWriteTheStyleAndQueueColorCommands) {
  open_graph(false);
  rs::Style style;
  StyleOutputs out;
  const auto body = [&] { app::panels::edges_body(style, out); };
  ui_.frame(body);
  ui_.click(ui_.centre_of("From nodes"), body);  // already selected: nothing
  EXPECT_TRUE(out.commands.empty());
  ui_.click(ui_.centre_of("Single colour"), body);
  EXPECT_EQ(lines(out.commands), std::vector<std::string>{"edge-color #8c919e"});
  ui_.click(at_fraction(ui_.find("Opacity"), 1.0f), body);
  EXPECT_EQ(style.edge_alpha, 1.0f);
  ui_.click(ui_.centre_of("Arrowheads (directed)"), body);
  EXPECT_FALSE(style.show_arrows);
  ui_.click(ui_.centre_of("÷ length"), body);
  EXPECT_EQ(style.edge_norm, rs::EdgeNorm::Length);
  ui_.click(ui_.centre_of("Fade only crossed edges"), body);
  EXPECT_FALSE(style.crossing_dim);

  style.edge_color = rs::Rgb{0.2f, 0.2f, 0.2f};
  out.commands.clear();
  ui_.frame(body);
  ui_.click(ui_.centre_of("From nodes"), body);
  EXPECT_EQ(lines(out.commands), std::vector<std::string>{"edge-color nodes"});
}

// On an undirected graph arrowheads and taper do not apply: both rows show, dimmed and off,
// a press changes neither setting, and the ink rule divides by the degree.
TEST_F(StylePanel, ArrowheadsAndTaperDoNotApplyToAnUndirectedGraph) {
  open_graph(false);
  rs::Style style;
  style.show_arrows = true;
  style.taper = true;
  StyleOutputs out;
  const auto body = [&] { app::panels::edges_body(style, out, false); };
  ui_.frame(body);
  for (const char* row : {"Arrowheads (directed)", "Taper towards the target"}) ui_.click(ui_.centre_of(row), body);
  EXPECT_TRUE(style.show_arrows);
  EXPECT_TRUE(style.taper);
  EXPECT_TRUE(ui_.has("÷ degree"));
  // Directed, the same press switches arrowheads off.
  const auto directed = [&] { app::panels::edges_body(style, out, true); };
  ui_.frame(directed);
  ui_.click(ui_.centre_of("Arrowheads (directed)"), directed);
  EXPECT_FALSE(style.show_arrows);
}

TEST_F(StylePanel, ColorRowsFollowTheMapping) {
  open_graph(false);
  const app::panels::SourceChoices sources{{"None", rs::Source::none()}, {"In-degree", rs::Source::in_degree()}};
  rs::Style style;
  StyleOutputs out;
  bool categorical = false;
  const auto body = [&] { app::panels::color_body(sources, categorical, style, out); };

  // No source: the node colour and the colour-vision rows only.
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("Transform") || ui_.has("Auto"));
  EXPECT_TRUE(ui_.has("Normal"));
  ui_.click(ui_.centre_of("Protan"), body);
  EXPECT_EQ(style.color.cvd_sim, rs::Cvd::Protan);
  ui_.click(ui_.centre_of("Normal"), body);
  EXPECT_FALSE(style.color.cvd_sim);

  // Numbers with equal-interval classes: no "Quantile", and a stored Quantile reads Auto.
  style.color.source = rs::Source::in_degree();
  style.color.classes = rs::Classes{rs::ClassMethod::EqualInterval, 5, {}};
  style.color.scale = rs::ScaleKind::Quantile;
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("Quantile"));
  EXPECT_EQ(style.color.scale, rs::ScaleKind::Auto);
  ui_.click(ui_.centre_of("Max"), body);
  EXPECT_EQ(style.color.group_rule, rs::GroupRule::Max);
  style.color.classes->method = rs::ClassMethod::Quantile;
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("Sqrt"));  // quantile classes: no Transform row

  // Categories: the largest-in-view switch starts at 8 and shows its slider at once.
  categorical = true;
  ui_.frame(body);
  ui_.click(ui_.centre_of("Colour only the largest in view"), body);
  EXPECT_EQ(style.color.top_k, 8u);
  EXPECT_TRUE(ui_.has("Categories"));
  ui_.click(at_fraction(ui_.find("Categories"), 1.0f), body);
  EXPECT_EQ(style.color.top_k, 12u);
  ui_.click(ui_.centre_of("Colour only the largest in view"), body);
  EXPECT_FALSE(style.color.top_k);
}

TEST_F(StylePanel, TabAppliesCommandsAndHeaderSwitches) {
  open_graph(true);
  app::ui::StyleMemory memory;
  const auto tab = [&] { app::ui::style_tab(*state_, memory); };
  ui_.frame(tab);
  ui_.click(ui_.centre_of("Single colour"), tab);
  ASSERT_TRUE(state_->view->style.edge_color) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(app::panels::hex_color((*state_->view->style.edge_color)[0], (*state_->view->style.edge_color)[1],
                                    (*state_->view->style.edge_color)[2]),
            "#8c919e");
  // The "Edges" header's switch sits at its right end.
  const app::kit::Rect header = ui_.find("Edges");
  const bool edges_before = state_->view->style.show_edges;
  ui_.click({header.max_x - 12.0f, header.center()[1]}, tab);
  EXPECT_NE(state_->view->style.show_edges, edges_before);
  settle();
  EXPECT_EQ(ui_.shown_text(tab).find("Applying style…"), std::string::npos);
  // The size scale restyles. The tab's end is drawn after its commands are carried out, so
  // the release frame of the click already says the style is being applied.
  ui_.move(ui_.centre_of("Log"));
  ui_.frame(tab);
  ImGui::GetIO().MouseDown[0] = true;
  ui_.frame(tab);
  ImGui::GetIO().MouseDown[0] = false;
  EXPECT_NE(ui_.shown_text(tab).find("Applying style…"), std::string::npos);
  EXPECT_EQ(state_->view->style.size.scale, rs::ScaleKind::Log);
  settle();
}

TEST_F(StylePanel, NumbersShowTheColorScaleAndThePalettes) {
  open_graph(false);
  const app::panels::SourceChoices sources{{"None", rs::Source::none()}, {"In-degree", rs::Source::in_degree()}};
  rs::Style style;
  style.color.source = rs::Source::in_degree();
  StyleOutputs out;
  int chips = 0;
  app::panels::ColorContext context;
  context.scale_editor = [&] { ++chips; };
  context.class_count = 5;
  const auto body = [&] { app::panels::color_body(sources, false, style, out, context); };
  ui_.frame(body);
  EXPECT_EQ(chips, 1);
  // The offered palettes in their order; the categorical table is not one.
  const char* offered[] = {"Ember", "Ice", "Ash", "Viridis", "Plasma", "Magma", "Inferno", "Stellar"};
  float y = -1.0f;
  for (const char* name : offered) {
    EXPECT_GT(ui_.find(name).min_y, y) << name;
    y = ui_.find(name).min_y;
  }
  EXPECT_FALSE(ui_.has("Categorical"));
  ui_.click(ui_.centre_of("Ember"), body);  // already the palette
  ui_.click(ui_.centre_of("Magma"), body);
  EXPECT_EQ(style.color.palette, rs::Palette::Magma);

  // Categories and no source have neither row.
  style.color.source = rs::Source::none();
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("Ember"));
  ui_.frame([&] { app::panels::color_body(sources, true, style, out, context); });
  EXPECT_FALSE(ui_.has("Ember"));
  EXPECT_EQ(chips, 7);  // one frame, then two clicks of three frames; none since
}

// The reset button under the picked colours queues one line per entry that the script reads
// back: class numbers count from 1, a category name with spaces stays whole.
TEST_F(StylePanel, PickedColorsResetInTheScriptsOwnSpelling) {
  open_graph(false);
  const app::panels::SourceChoices sources{{"None", rs::Source::none()}, {"In-degree", rs::Source::in_degree()}};
  app::panels::ColorContext context;
  struct Case {
    bool categorical;
    std::function<void(rs::ColorMap&)> pick;
    const char* button;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {true, [](rs::ColorMap& cm) { cm.category_colors = {{"b x", {1, 0, 0}}, {"a", {0, 1, 0}}}; },
       "Reset 2 picked colours", {"category-color a auto", "category-color \"b x\" auto"}},
      {false,
       [](rs::ColorMap& cm) {
         cm.classes = rs::Classes{};
         cm.class_colors = {{4, {0, 0, 1}}, {0, {0, 1, 0}}};
       },
       "Reset 2 picked colours", {"class-color 1 auto", "class-color 5 auto"}},
      {true, [](rs::ColorMap& cm) { cm.category_colors = {{"c", {1, 0, 0}}}; }, "Reset 1 picked colour",
       {"category-color c auto"}},
  };
  for (const Case& c : cases) {
    rs::Style style;
    style.color.source = rs::Source::in_degree();
    c.pick(style.color);
    StyleOutputs out;
    const auto body = [&] { app::panels::color_body(sources, c.categorical, style, out, context); };
    ui_.frame(body);
    ASSERT_TRUE(ui_.has(c.button)) << c.button;
    EXPECT_TRUE(out.commands.empty()) << "nothing before the click";
    ui_.click(ui_.centre_of(c.button), body);
    EXPECT_EQ(lines(out.commands), c.lines);
    for (const std::string& line : lines(out.commands)) EXPECT_TRUE(script::parse_script(line)) << line;
  }
  // Without picked colours there is no button.
  rs::Style plain;
  plain.color.source = rs::Source::in_degree();
  StyleOutputs out;
  ui_.frame([&] { app::panels::color_body(sources, true, plain, out, context); });
  EXPECT_FALSE(ui_.has("Reset 0 picked colours"));
  EXPECT_FALSE(ui_.has("Reset 1 picked colour"));
}

TEST_F(StylePanel, SourceChooserRestylesAndKeepsCustomBreaksForTheSameSource) {
  open_graph(false);
  const app::panels::SourceChoices sources{
      {"None", rs::Source::none()}, {"In-degree", rs::Source::in_degree()}, {"Out-degree", rs::Source::out_degree()}};
  rs::Style style;
  style.color.source = rs::Source::in_degree();
  style.color.classes = rs::Classes{rs::ClassMethod::Custom, 3, {2.0, 5.0}};
  StyleOutputs out;
  const auto body = [&] { app::panels::color_body(sources, false, style, out); };
  const auto pick = [&](const char* label) {
    ui_.frame(body);
    ui_.click(ui_.centre_of("color-src"), body);
    ui_.frame(body);  // the list takes its place in its second frame
    ASSERT_TRUE(ui_.has(label)) << "the list is open";
    ui_.click(ui_.centre_of(label), body);
  };
  // The same source again keeps the breaks the user dragged.
  pick("In-degree");
  EXPECT_EQ(style.color.classes->method, rs::ClassMethod::Custom);
  EXPECT_EQ(style.color.classes->breaks.size(), 2u);
  // Another source's values make those breaks meaningless: quantiles instead.
  out = {};
  pick("Out-degree");
  EXPECT_EQ(style.color.source, rs::Source::out_degree());
  EXPECT_EQ(style.color.classes->method, rs::ClassMethod::Quantile);
  EXPECT_TRUE(style.color.classes->breaks.empty());
}

// What the tab's controls change reaches the session log as the same lines a script of
// those changes would have written, one step per settled change.
TEST_F(StylePanel, TabChangesAreLoggedAsTheirCommands) {
  open_graph(true, true);  // directed: its arrowheads switch takes input
  workbench::session::tick(*state_);  // the first view
  ASSERT_TRUE(state_->session.current);
  app::ui::StyleMemory memory;
  const auto tab = [&] { app::ui::style_tab(*state_, memory); };
  const std::size_t first = state_->session.steps.size();
  const auto step = [&](auto&& act) {
    ui_.frame(tab);
    act();
    ui_.frame(tab);
    settle();
    workbench::state::commit_view(*state_);
  };
  step([&] { ui_.click(ui_.centre_of("Log"), tab); });
  step([&] {
    const app::kit::Rect header = ui_.find("Edges");
    ui_.click({header.max_x - 12.0f, header.center()[1]}, tab);
  });
  step([&] { ui_.click(ui_.centre_of("÷ length"), tab); });
  step([&] { ui_.click(at_fraction(ui_.find("Opacity"), 1.0f), tab); });
  step([&] { ui_.click(ui_.centre_of("Arrowheads (directed)"), tab); });
  step([&] { ui_.click(ui_.centre_of("Single colour"), tab); });
  std::vector<std::string> logged;
  for (std::size_t i = first; i < state_->session.steps.size(); ++i)
    logged.push_back(script::format_command(state_->session.steps[i].command));
  EXPECT_EQ(logged, (std::vector<std::string>{"size-scale log", "show edges", "edge-norm length", "edge-alpha 1",
                                              "hide arrows", "edge-color #8c919e"}));
}

TEST_F(StylePanel, MarksSitBetweenSizeAndEdges) {
  open_graph(true);
  app::ui::StyleMemory memory;
  const auto tab = [&] { app::ui::style_tab(*state_, memory); };
  ui_.frame(tab);
  ASSERT_TRUE(ui_.has("Marks"));
  EXPECT_GT(ui_.find("Marks").min_y, ui_.find("Size").min_y);
  EXPECT_LT(ui_.find("Marks").min_y, ui_.find("Edges").min_y);
}

TEST_F(StylePanel, CommunityLayersTakeInputOnlyWithCategories) {
  open_graph(false);
  for (const bool categorical : {false, true}) {
    rs::Style style;
    const auto body = [&] { app::panels::communities_body(categorical, style); };
    ui_.frame(body);
    for (const char* row : {"Regions", "Meta-graph", "Composite colour", "Bundled connections"}) {
      const app::kit::Rect r = ui_.find(row);
      ui_.click({r.max_x - 12.0f, r.center()[1]}, body);
    }
    EXPECT_EQ(style.contours, categorical) << categorical;
    EXPECT_EQ(style.meta_graph, categorical);
    EXPECT_EQ(style.composite, categorical);
    EXPECT_EQ(style.bundle, categorical);
  }
}

TEST_F(StylePanel, LensEndsTheTabClosed) {
  open_graph(true);
  settle();  // the style job's note above it comes and goes
  app::ui::StyleMemory memory;
  const auto tab = [&] { app::ui::style_tab(*state_, memory); };
  ui_.frame(tab);
  ASSERT_TRUE(ui_.has("Lens"));
  EXPECT_GT(ui_.find("Lens").min_y, ui_.find("Communities").min_y);
  EXPECT_FALSE(ui_.has("Fisheye"));  // the lens modes are its body
  ui_.click(ui_.centre_of("Lens"), tab);
  ui_.frame(tab);
  EXPECT_TRUE(ui_.has("Fisheye"));
}

}  // namespace panels_style_test
