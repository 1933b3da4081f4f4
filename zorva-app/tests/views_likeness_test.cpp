// The similar-nodes panel and the suggested links overlay on a real bundle: suggestions
// computed for one node are listed only while that node is inspected, and stay dashed on
// the canvas whichever node is shown.
#include "ui/area_memory.h"
#include "views/layers.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "views_fixture.h"
#include "zorva/base/utf8.h"
#include "zorva/workbench/state/starters.h"

namespace zorva::app::views::testing::views_likeness_test {
namespace {

class SimilarPanel : public ViewsTest {
 protected:
  int vertices() const {
    int n = 0;
    const ImDrawData* d = ImGui::GetDrawData();
    for (int l = 0; l < d->CmdListsCount; ++l) n += d->CmdLists[l]->VtxBuffer.Size;
    return n;
  }
};

TEST_F(SimilarPanel, SuggestionsShowForTheirNodeAndStayOnTheCanvas) {
  frame([&] { similar_panel(*state_, 0); });  // no dataset: the action row only
  open_colored();
  ws::start_suggest_links(*state_, 0, 20);
  EXPECT_TRUE(state_->panels.likeness_busy);
  settle();
  ASSERT_TRUE(state_->panels.suggested);
  EXPECT_FALSE(state_->panels.likeness_busy);
  ASSERT_FALSE(state_->panels.suggested->rows.empty());
  frame([&] { similar_panel(*state_, 0); });
  const int shown = vertices();
  frame([&] { similar_panel(*state_, 1); });
  EXPECT_LT(vertices(), shown);

  // The canvas's layers end with them, in the canvas's own list: panels and windows over
  // the canvas stay on top of the dashes.
  const ImU32 ring = pm(kText);
  ImDrawList* canvas = nullptr;
  ui::CanvasLayerMemory layers;
  frame([&] {
    canvas = ImGui::GetWindowDrawList();
    paint_canvas_layers(*state_, layers, *canvas, {0, 0, 800, 600}, 1.0f);
  });
  int rings = 0;
  for (const ImDrawVert& v : canvas->VtxBuffer) rings += v.col == ring;
  EXPECT_GT(rings, 0);
  EXPECT_EQ(vertices_of(ImGui::GetDrawData(), ring), rings);
}

TEST_F(SimilarPanel, TextsWiderThanTheirCellEndInAnEllipsis) {
  // Long node IDs and time ranges are cut at a character with "…"; what fits stays whole.
  frame([&] {
    const float one = ImGui::CalcTextSize("x").x;
    const struct {
      std::string text;
      float width;
      bool cut;
    } cases[] = {
        {"n17", 100 * one, false},
        {"2026-03-01 10:00 – 2026-04-11 18:30", 12 * one, true},
        {"\u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9", 5 * one, true},  // never split inside a character
        {"abc", 0.0f, true},
    };
    for (const auto& c : cases) {
      const std::string got = text_fitting(c.text, c.width);
      if (!c.cut) {
        EXPECT_EQ(got, c.text);
        continue;
      }
      EXPECT_TRUE(got.ends_with("\u2026")) << got;
      EXPECT_TRUE(utf8::valid(got)) << got;
      EXPECT_TRUE(c.width == 0.0f || ImGui::CalcTextSize(got.c_str()).x <= c.width) << got;
      EXPECT_EQ(c.text.compare(0, got.size() - 3, got, 0, got.size() - 3), 0) << got;
    }
  });
}

}  // namespace
}  // namespace zorva::app::views::testing::views_likeness_test
