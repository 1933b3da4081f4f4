// The legend entry row: its swatch opens the picker only when the colour can be chosen.
#include <gtest/gtest.h>

#include "kit_headless.h"
#include "panels/legend.h"

using namespace zorva::app;
using zorva::app::testing::Headless;

TEST(LegendEntryRow, PickableAndPlainSwatches) {
  Headless ui;
  std::optional<kit::SwatchPick> answer;
  std::string reset_seen;
  ui.kit().hooks.colour_popup = [&](const std::optional<kit::Rgb>&, std::string_view reset,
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
    if (pick) got = pick;
  };
  ui.frame(body);
  EXPECT_EQ(row.rect.height(), 22.0f);
  const ImVec2 swatch{row.rect.min.x + 7.0f, row.rect.center().y};
  answer = kit::SwatchPick{kit::SwatchPick::Kind::Reset, {}};
  ui.click(swatch, body);
  ui.frame(body);
  EXPECT_EQ(reset_seen, "Use the palette colour");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, kit::SwatchPick::Kind::Reset);

  got.reset();
  reset_seen = "none";
  mode = ui::LegendSwatch::Plain;
  ui.click(swatch, body);
  ui.frame(body);
  EXPECT_FALSE(got);
  EXPECT_EQ(reset_seen, "none");  // no popup at all
}
