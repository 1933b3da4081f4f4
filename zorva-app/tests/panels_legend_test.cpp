// The legend entry row: its swatch opens the picker only when the colour can be chosen.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "kit_headless.h"
#include "panels/legend.h"
#include "panels_fixture.h"
#include "views/views.h"
#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"
#include "zorva/script/command.h"
#include "zorva/workbench/state/apply.h"

namespace panels_legend_test {

using namespace zorva::app;
using zorva::app::testing::Headless;

TEST(LegendEntryRow, PickableAndPlainSwatches) {
  Headless ui;
  // Empty during the first frame, so nothing is picked until the test sets an answer.
  std::optional<kit::SwatchPick> answer;
  std::string reset_seen;
  // The hook takes the place of the colour popup: it notes the reset label it was offered and
  // replies with the prepared answer.
  ui.kit().hooks.colour_popup = [&](const std::optional<zorva::color::Rgb>&, std::string_view reset,
                                    std::optional<kit::SwatchPick>& pick) {
    reset_seen = reset;
    pick = answer;
  };
  std::optional<kit::SwatchPick> got;
  kit::Response row;
  ui::LegendSwatch mode = ui::LegendSwatch::PickableWithReset;
  const auto body = [&] {
    auto [r, pick] = ui::legend_entry_row("community 3 with a very long name indeed", {200, 40, 40, 255}, 1234, 2.0f,
                                         7, mode);
    row = r;
    // Only a real pick is kept, so a later frame that returns none cannot wipe an earlier one.
    if (pick) got = pick;
  };
  ui.frame(body);
  // The long name must not make the row taller.
  EXPECT_EQ(row.rect.height(), 22.0f);
  const ImVec2 swatch{row.rect.min_x + 7.0f, row.rect.center()[1]};
  answer = kit::SwatchPick{kit::SwatchPick::Kind::Reset, {}};
  ui.click(swatch, body);
  // One more frame after the click gives the opened popup its turn to reply.
  ui.frame(body);
  EXPECT_EQ(reset_seen, "Use the palette colour");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, kit::SwatchPick::Kind::Reset);

  got.reset();
  // A marker the hook would overwrite if it ran. The answer still holds a reset, so a popup would
  // fill got as well.
  reset_seen = "none";
  mode = ui::LegendSwatch::Plain;
  ui.click(swatch, body);
  ui.frame(body);
  EXPECT_FALSE(got);
  EXPECT_EQ(reset_seen, "none");  // no popup at all
}

TEST(LegendCard, RampTicksFollowTheScale) {
  zorva::render::style::Legend l;
  struct Case {
    const char* scale;
    std::pair<double, double> domain;
    double t, value;
  };
  // The position t is interpolated in the scale's own space and mapped back. Log over 1 to 100 at
  // 0.5 gives 1 * 100^0.5 = 10; Sqrt over 0 to 100 runs from 0 to 10 in roots, so 0.5 gives 5 * 5
  // = 25.
  const Case cases[] = {{"Log", {1, 100}, 0.5, 10},   {"Log", {1, 100}, 1, 100},    {"Sqrt", {0, 100}, 0.5, 25},
                        {"Linear", {0, 10}, 0.5, 5},   {"Log", {0, 100}, 0.5, 50}};  // log from 0 falls back to linear
  for (const Case& c : cases) {
    l.scale = c.scale;
    EXPECT_NEAR(ui::legend_value_at(l, c.domain, c.t), c.value, 1e-9) << c.scale << " " << c.t;
  }
  l.scale = "Quantile";
  // Quantiles ignore even spacing over the domain: with five entries, 0.5 falls on index 2, which
  // holds 4, where a linear scale over 1 to 16 would give 8.5.
  l.quantiles = std::vector<double>{1, 2, 4, 8, 16};
  EXPECT_EQ(ui::legend_value_at(l, {1, 16}, 0.5), 4.0);
}

TEST(LegendCard, InformationTextLines) {
  zorva::render::style::Legend l;
  l.population = 12345;
  l.nulls = 7;
  // The thousands are grouped with a thin space (U+2009), so a plain space here would not match.
  const std::string population = "population: all 12\u2009345 nodes; null or undefined: 7 (grey)";
  const std::string density = "overview density: brighter = more nodes per area, relative to the view";
  EXPECT_EQ(ui::legend_info(l), population + "\n" + density);
  l.notes = {"log scale", "clipped at p99"};
  l.aggregate_rule = "mean of members";
  // The order is fixed: notes, population, aggregate rule, density. The first check shows that
  // absent notes and an absent rule leave no blank lines.
  EXPECT_EQ(ui::legend_info(l), "log scale\nclipped at p99\n" + population + "\noverview: mean of members\n" + density);
}

TEST(LegendCard, TitleFitsItsRowAndShowsWholeOnHover) {
  Headless ui;
  zorva::render::style::Legend l;
  l.title = "analysis: a very long result name that cannot fit in the header of the card";
  kit::Response r;
  const auto body = [&] {
    ui::legend_title(l, true, 120.0f);
    r = kit::Response{};
    // ImGui reports the rectangle of the last item submitted, so it has to be read straight after
    // the title is drawn.
    r.rect = kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  ui.frame(body);
  EXPECT_LE(r.rect.width(), 120.0f);
  // The lower bound shows that the title is shortened to fit, not dropped.
  EXPECT_GT(r.rect.width(), 60.0f);
  ui.move(kit::middle(r.rect));
  ui.frame(body);
  ui.frame(body);
  // ImGui numbers its tooltip windows under this internal name. A window can still be found after
  // it stops showing, hence the check of its active flags as well.
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active || tip->WasActive);
  // Without a colour source the title is the marks' one.
  ui.frame([&] { ui::legend_title(l, false, 120.0f); });
  EXPECT_LT(ImGui::GetItemRectSize().x, 60.0f);
}

TEST(LegendCard, ClassPicksBecomeCommands) {
  Headless ui;
  zorva::render::style::Legend legend;
  // Class i covers i to i + 1, so the third one, at index 2, is the row labelled "2 – 3".
  for (int i = 0; i < 5; ++i) legend.classes.push_back({double(i), double(i + 1), {1, 0, 0, 1}, std::uint64_t(i * 10)});
  zorva::render::style::ColorMap cm;
  cm.classes = zorva::render::style::Classes{};
  cm.class_colors[2] = {0.5f, 0.5f, 0.5f};
  std::optional<kit::SwatchPick> answer = kit::SwatchPick{kit::SwatchPick::Kind::Color, {1, 0, 0}};
  std::vector<std::string> resets;
  ui.kit().hooks.colour_popup = [&](const std::optional<zorva::color::Rgb>&, std::string_view reset,
                                    std::optional<kit::SwatchPick>& pick) {
    resets.emplace_back(reset);
    pick = answer;
  };
  std::vector<zorva::script::ScriptCommand> commands;
  const auto body = [&] { ui::legend_color_sections(legend, cm, {}, 600.0f, commands); };
  ui.frame(body);
  const kit::Rect third = ui.find("2 – 3");
  ui.click({third.min_x + 7.0f, third.center()[1]}, body);
  ui.frame(body);
  ASSERT_FALSE(commands.empty());
  // Classes count from 1 in the command, so index 2 is written as 3, and the colour {1, 0, 0}
  // becomes #ff0000.
  EXPECT_EQ(zorva::script::format_command(commands.front()), "class-color 3 #ff0000");
  EXPECT_EQ(resets.front(), "Use the palette colour");  // the third class has its own colour
}

// A category pick prints a line the script reads back as the same command, whatever the
// name holds.
TEST(LegendCard, CategoryPicksReadBackWhole) {
  Headless ui;
  const struct {
    const char* name;
    bool reset;
    const char* line;
  } cases[] = {
      {"Reddit", false, "category-color Reddit #00ff00"},
      {"Eastwind TV", false, "category-color \"Eastwind TV\" #00ff00"},
      {"say \"hi\"", true, "category-color \"say \\\"hi\\\"\" auto"},
  };
  for (const auto& c : cases) {
    zorva::render::style::Legend legend;
    legend.categories.push_back({c.name, {0, 0, 1, 1}, 5});
    // One code is added for the one category, keeping the two lists the same length.
    legend.category_codes.emplace_back(0);
    zorva::render::style::ColorMap cm;
    // The reset case starts from a category that has a colour of its own, so there is something to
    // reset.
    if (c.reset) cm.category_colors[c.name] = {1, 0, 0};
    const kit::SwatchPick answer =
        c.reset ? kit::SwatchPick{kit::SwatchPick::Kind::Reset, {}} : kit::SwatchPick{kit::SwatchPick::Kind::Color, {0, 1, 0}};
    // The hook refers to this round's answer, so it is set again in each round before the first
    // frame is drawn.
    ui.kit().hooks.colour_popup = [&](const std::optional<zorva::color::Rgb>&, std::string_view,
                                      std::optional<kit::SwatchPick>& pick) { pick = answer; };
    std::vector<zorva::script::ScriptCommand> commands;
    const auto body = [&] { ui::legend_color_sections(legend, cm, {}, 600.0f, commands); };
    ui.frame(body);
    const kit::Rect row = ui.find(c.name);
    ui.click({row.min_x + 7.0f, row.center()[1]}, body);
    ui.frame(body);
    ASSERT_FALSE(commands.empty()) << c.name;
    const std::string line = zorva::script::format_command(commands.front());
    EXPECT_EQ(line, c.line);
    const auto back = zorva::script::parse_script(line);
    ASSERT_TRUE(back) << line << ": " << back.error().text();
    // A name with a space or quotes must still read back as a single command.
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), commands.front()) << line;
  }
}

using LegendCardHost = zorva::app::testing::PanelTest;

TEST_F(LegendCardHost, ShowsTheColoringOrTheMarksAndFolds) {
  open_graph(true);
  EXPECT_FALSE(ui::legend_card_wanted(*state_));  // no colour source, no mark
  ASSERT_TRUE(zorva::workbench::state::apply(*state_, zorva::script::cmd::Color{"label"}));
  settle();
  ASSERT_TRUE(ui::legend_card_wanted(*state_));
  bool open = true;
  std::vector<zorva::script::ScriptCommand> commands;
  const auto body = [&] { ui::legend_card_body(*state_, open, [&] { views::legend_marks(*state_); }, commands); };
  ui_.frame(body);
  for (const char* category : {"a", "b", "c"}) EXPECT_TRUE(ui_.has(category)) << category;
  // On a narrow canvas the body narrows: its header's buttons keep to the width it is given.
  const auto narrow = [&] { ui::legend_card_body(*state_, open, [&] { views::legend_marks(*state_); }, commands, 96.0f); };
  // Taken before the narrow frame is drawn, because the button's position changes there. The right
  // edge should then move by 232 - 96 = 136.
  const float wide_right = ui_.find("Collapse").max_x;
  ui_.frame(narrow);
  EXPECT_FLOAT_EQ(wide_right - ui_.find("Collapse").max_x, 232.0f - 96.0f);
  // Back to the full width first, so that the click below aims at the button where this body draws
  // it.
  ui_.frame(body);
  // The collapse button takes effect from the frame after its click.
  ui_.click(ui_.centre_of("Collapse"), body);
  EXPECT_FALSE(open);
  EXPECT_TRUE(ui_.has("a")) << "the click's own frame still shows the categories";
  EXPECT_TRUE(ui_.has("Collapse"));
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("a"));
  EXPECT_TRUE(ui_.has("Expand"));

  // Without a colour source a visible mark keeps the card, which lists no categories.
  ASSERT_TRUE(zorva::workbench::state::apply(*state_, zorva::script::cmd::Color{"none"}));
  ASSERT_TRUE(zorva::workbench::state::apply(*state_, zorva::script::cmd::MarkNodes{"Hubs", {"0", "1"}}));
  settle();
  EXPECT_TRUE(ui::legend_card_wanted(*state_));
  // The collapse above left the card folded; unless it is opened again, the missing category would
  // prove nothing.
  open = true;
  ui_.frame(body);
  EXPECT_FALSE(ui_.has("a"));
  // Drawing, folding and unfolding the card must not issue script commands.
  EXPECT_TRUE(commands.empty());
}

}  // namespace panels_legend_test
