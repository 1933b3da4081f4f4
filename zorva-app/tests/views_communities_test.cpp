// The Communities window drawn without a display on a bundle coloured by its Leiden
// result: the matrix of the three groups, a click that makes two groups the node set, a
// double click that builds one group's member matrix, and its texture made once.
#include "views/textures.h"
#include "zorva/render/community/meta_graph.h"
#include "views/views.h"
#include "views_fixture.h"

namespace zorva::app::views::testing::views_communities_test {
namespace {

class CommunitiesWindow : public ViewsTest {
 protected:
  void draw() { communities_window(*state_); }
};

TEST_F(CommunitiesWindow, MatrixSelectionAndInsideOne) {
  open_coloured();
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
  EXPECT_EQ(state_->panels.communities_tab, 2);
  frames_until([&] { draw(); }, [&] { return state_->panels.matrix && !state_->panels.matrix_busy; });
  EXPECT_EQ(state_->panels.matrix->members.size(), 12u);
  frame([&] { draw(); });
  frame([&] { draw(); });
  EXPECT_EQ(uploads, 1);
  set_texture_uploader(nullptr);
}

TEST_F(CommunitiesWindow, AskForAPartitionWithoutACategoricalColouring) {
  ws::open_dataset(*state_, {leiden_bundle(dir_.path()), 0});
  settle();
  ASSERT_TRUE(state_->view);
  frame([&] { draw(); });
  EXPECT_FALSE(state_->view->meta_graph.in_flight);
  EXPECT_FALSE(state_->view->meta_graph.data);
}

}  // namespace
}  // namespace zorva::app::views::testing::views_communities_test
