// The similar-nodes panel and the suggested links overlay on a real bundle: suggestions
// computed for one node are listed only while that node is inspected, and stay dashed on
// the canvas whichever node is shown.
#include <imgui_internal.h>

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

// Rows of similar nodes and of suggested links name each node by its whole ID wherever the
// pane has room for it (IDs that share their first characters stay apart); only an ID
// longer than the pane is cut, and then shows whole on hover.
TEST_F(SimilarPanel, NodeIdsShowWholeWhereThePaneHasRoom) {
  const std::string longest(200, 'w');
  testkit::TestGraph g;
  g.text_ids = {"acc:@someone", "acc:@someone.example", "acc:@someone.example.org", "ch:nordkurier-regional", longest};
  g.n = static_cast<std::uint32_t>(g.text_ids.size());
  g.edges = {{0, 1}, {0, 2}, {1, 3}, {2, 4}};
  const fs::path bundle = dir_.path() / "ids.zorva";
  ASSERT_TRUE(testkit::build_graph(bundle, g));
  ws::open_dataset(*state_, {bundle, 0});
  settle();
  ASSERT_TRUE(state_->view);
  auto similar = std::make_shared<workbench::jobs::SimilarResult>();
  similar->node = 0;
  similar->dataset_id = state_->view->dataset->manifest.dataset_id;
  auto links = std::make_shared<workbench::jobs::SuggestedResult>();
  for (std::uint32_t n = 1; n < g.n; ++n) {
    similar->rows.push_back({n, 0.9f - 0.1f * static_cast<float>(n), n, analysis::similar::SameGroup::Unknown});
    links->rows.push_back({n, 2.0 / n, 0.5 / n, n});
  }
  state_->panels.similar = similar;
  state_->panels.suggested = links;
  state_->panels.suggested_node = 0;
  const auto draw = [&] { similar_panel(*state_, 0); };
  frame(draw);
  frame(draw);  // the table's fitted columns take their widths from the frame before
  const auto all = [&](std::string_view label) {
    std::vector<kit::Rect> found;
    for (const auto& [l, r] : probe_)
      if (l == label) found.push_back(r);
    return found;
  };
  for (std::size_t n = 1; n + 1 < g.n; ++n) {
    const auto shown = all(g.text_ids[n]);
    ASSERT_EQ(shown.size(), 2u) << g.text_ids[n] << ": in the table and among the links";
    for (const kit::Rect& r : shown) EXPECT_LE(r.max_x, 480.0f) << g.text_ids[n];
  }
  std::optional<kit::Rect> cut;
  for (const auto& [l, r] : probe_)
    if (l.starts_with("wwww") && l.ends_with("\u2026")) cut = r;
  ASSERT_TRUE(cut) << "the longest ID is cut";
  EXPECT_LE(cut->max_x, 480.0f);
  mouse(cut->min_x + 4.0f, cut->center()[1]);
  frame(draw);
  frame(draw);
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_TRUE(tip && tip->Active) << "its whole ID on hover";
}

}  // namespace
}  // namespace zorva::app::views::testing::views_likeness_test
