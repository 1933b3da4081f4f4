// The Communities window drawn without a display on a bundle coloured by its Leiden
// result: the matrix of the three groups, a click that makes two groups the node set, a
// double click that builds one group's member matrix, and its texture made once.
#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "painter/textures.h"
#include "ui/area_memory.h"
#include "views/views.h"
#include "views_fixture.h"
#include "zorva/render/community/meta_graph.h"

namespace zorva::app::views::testing::views_communities_test {
namespace {

class CommunitiesWindow : public ViewsTest {
 protected:
  void draw() { communities_window(*state_, memory_); }
  ui::CommunitiesMemory memory_;
};

TEST_F(CommunitiesWindow, MatrixSelectionAndInsideOne) {
  open_colored();
  state_->panels.communities_shown = true;
  frames_until([&] { draw(); }, [&] { return state_->view->meta_graph.data != nullptr; });
  const auto& g = *state_->view->meta_graph.data;
  ASSERT_EQ(g.nodes.size(), 3u);
  frame([&] { draw(); });
  EXPECT_EQ(state_->panels.matrix_order.order.size(), 3u);
  EXPECT_NE(state_->panels.matrix_order.key.find(*state_->view->meta_graph.key), std::string::npos);

  // The grid's left edge lies 110 points right of the content start; its first cell's
  // top is the grid's top.
  const float left = ImGui::GetStyle().WindowPadding.x + 110.0f;
  float top = -1.0f;
  for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount && top < 0; ++l)
    for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer)
      if (std::abs(v.pos.x - left) < 0.01f) {
        top = v.pos.y;
        break;
      }
  ASSERT_GE(top, 0.0f) << "no grid drawn";

  // A click on the first row's label selects that community's members.
  mouse(left - 40.0f, top + 2.0f);
  frame([&] { draw(); });
  button(true);
  frame([&] { draw(); });
  button(false);
  frame([&] { draw(); });
  ASSERT_TRUE(state_->view->node_set) << (state_->notices.empty() ? "" : state_->notices.back().text);
  EXPECT_EQ(state_->view->node_set->count, 12u);

  // A double click on a label builds that community's member matrix; its texture is made
  // once, however many frames draw it.
  int uploads = 0;
  set_texture_uploader([&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
    ++uploads;
    return reinterpret_cast<ImTextureID>(std::intptr_t{1});
  });
  ImGui::GetIO().MouseDoubleClickTime = 10.0f;
  for (int i = 0; i < 2; ++i) {
    button(true);
    frame([&] { draw(); });
    button(false);
    frame([&] { draw(); });
  }
  EXPECT_EQ(state_->panels.communities_tab, workbench::window::CommunitiesTab::InsideOne);
  frames_until([&] { draw(); }, [&] { return state_->panels.matrix && !state_->panels.matrix_busy; });
  EXPECT_EQ(state_->panels.matrix->members.size(), 12u);
  frame([&] { draw(); });
  frame([&] { draw(); });
  EXPECT_EQ(uploads, 1);

  // The wheel zooms in around the pointer (the bottom-right cell stays put); a click then
  // picks its row from the square on show, not from the whole matrix.
  std::vector<std::pair<std::string, kit::Rect>> probe;
  kit::current().probe = &probe;
  frame([&] { draw(); });
  kit::current().probe = nullptr;
  const auto square = std::find_if(probe.begin(), probe.end(), [](const auto& p) { return p.first == "member matrix"; });
  ASSERT_NE(square, probe.end());
  const kit::Rect r = square->second;
  const auto clicked_row = [&](ImVec2 at) -> std::optional<std::uint32_t> {
    mouse(at.x, at.y);
    frame([&] { draw(); });
    button(true);
    frame([&] { draw(); });
    button(false);
    frame([&] { draw(); });
    const auto* node = state_->view->selection ? std::get_if<workbench::window::selection::Node>(&*state_->view->selection) : nullptr;
    if (!node) return std::nullopt;
    return node->node;
  };
  const auto& members = state_->panels.matrix->members;
  ImGui::GetIO().MouseDoubleClickTime = 0.0f;
  EXPECT_EQ(clicked_row({r.min_x + 1.0f, r.min_y + 1.0f}), members[0]);
  mouse(r.max_x - 1.0f, r.max_y - 1.0f);
  ImGui::GetIO().MouseWheel = 1.0f;
  frame([&] { draw(); });
  EXPECT_EQ(clicked_row({r.max_x - 1.0f, r.max_y - 1.0f}), members[11]);
  EXPECT_EQ(clicked_row({r.min_x + 1.0f, r.min_y + 1.0f}), members[2]);
  set_texture_uploader(nullptr);
}

// Shrinking the member matrix keeps every filled cell: each pixel shows the strongest cell
// it covers, within the square on show.
TEST(MemberMatrixPooling, FilledCellsSurviveShrinking) {
  using Px = std::array<std::uint8_t, 4>;
  const Px color{200, 40, 40, 255}, grey{60, 60, 66, 255}, none{0, 0, 0, 0};
  struct Cell {
    std::uint32_t i, j;
    Px px;
  };
  struct Case {
    const char* name;
    std::uint32_t n;
    std::vector<Cell> cells;
    std::uint32_t row0, col0, span, out;
    std::vector<Cell> want;  // every other output pixel is empty
  };
  const std::vector<Case> cases{
      {"one cell in a block of 16", 8, {{5, 2, color}}, 0, 0, 8, 2, {{1, 0, color}}},
      {"an edge beats the diagonal's grey", 4, {{0, 0, grey}, {1, 0, color}}, 0, 0, 4, 1, {{0, 0, color}}},
      {"the grey still shows alone", 4, {{3, 3, grey}}, 0, 0, 4, 2, {{1, 1, grey}}},
      {"blocks of uneven size reach the last cell", 7, {{6, 6, color}, {0, 0, grey}}, 0, 0, 7, 3,
       {{2, 2, color}, {0, 0, grey}}},
      {"a zoomed square leaves out what lies outside", 8, {{1, 1, color}, {5, 6, color}}, 4, 4, 4, 2,
       {{0, 1, color}}},
      {"a square past the edge draws nothing", 8, {{7, 7, color}}, 6, 6, 4, 2, {}},
      {"more pixels than cells draws nothing", 4, {{0, 0, color}}, 0, 0, 4, 8, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> rgba(std::size_t{c.n} * c.n * 4, 0);
    for (const auto& cell : c.cells) std::copy(cell.px.begin(), cell.px.end(), rgba.begin() + (cell.i * c.n + cell.j) * 4);
    const auto pooled = pool_max(rgba, c.n, c.row0, c.col0, c.span, c.out);
    ASSERT_EQ(pooled.size(), std::size_t{c.out} * c.out * 4) << c.name;
    for (std::uint32_t y = 0; y < c.out; ++y)
      for (std::uint32_t x = 0; x < c.out; ++x) {
        Px want = none;
        for (const auto& w : c.want)
          if (w.i == y && w.j == x) want = w.px;
        const Px got{pooled[(y * c.out + x) * 4], pooled[(y * c.out + x) * 4 + 1], pooled[(y * c.out + x) * 4 + 2],
                     pooled[(y * c.out + x) * 4 + 3]};
        EXPECT_EQ(got, want) << c.name << " at " << y << "," << x;
      }
  }
}

TEST_F(CommunitiesWindow, AskForAPartitionWithoutACategoricalColoring) {
  ws::open_dataset(*state_, {leiden_bundle(dir_.path()), 0});
  settle();
  ASSERT_TRUE(state_->view);
  frame([&] { draw(); });
  EXPECT_FALSE(state_->view->meta_graph.in_flight);
  EXPECT_FALSE(state_->view->meta_graph.data);
}

}  // namespace
}  // namespace zorva::app::views::testing::views_communities_test
