// The Render tab drawn frame after frame without a window (a toolkit context of its own):
// on a bundle with a layout it makes a composition, prepares its scene, asks for a preview
// at the frame's pixel size and draws the frame the window uploads; a new look brings a
// new frame.
#include <gtest/gtest.h>
#include <imgui.h>

#include "../../zorva-workbench/tests/workbench_fixture.h"
#include "kit/kit.h"
#include "render/render_tab.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/workbench/render/pane.h"

namespace zorva::app::render {
namespace {

namespace rt = workbench::render_tab;
using namespace std::chrono_literals;

class RenderTabUi : public workbench::testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    state_->gpu = std::make_shared<const gpu::GpuContext>(testkit::shared_context());
    messages_before_ = testkit::shared_context().instance.validation_message_count();
    ui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    kit_ = std::make_unique<kit::Kit>(kit::Fonts::add_to(*io.Fonts, 1.0f));
    kit::bind(kit_.get());
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    host_.texture = [this](const workbench::jobs::PreviewFrame& frame) {
      uploaded_.push_back(frame.frame_key);
      return reinterpret_cast<ImTextureID>(std::uintptr_t{0x5eed});
    };
  }
  void TearDown() override {
    kit::bind(nullptr);
    ImGui::DestroyContext(ui_);
    WindowTest::TearDown();
    const auto& ctx = testkit::shared_context();
    testkit::pin_driver_libraries();
    ASSERT_TRUE(ctx.queue.wait().has_value());
    EXPECT_EQ(ctx.instance.validation_message_count(), messages_before_) << "the validation layer complained";
  }
  // One frame: the tick, then the tab; true when the tab drew the uploaded picture.
  bool draw() {
    workbench::state::tick(*state_);
    ImGui::NewFrame();
    render::workspace(*state_, host_, ImVec2(0, 0), ImVec2(1280, 800));
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
      for (const ImDrawCmd& cmd : data->CmdLists[i]->CmdBuffer) {
        if (cmd.TextureId == reinterpret_cast<ImTextureID>(std::uintptr_t{0x5eed})) return true;
      }
    }
    return false;
  }
  bool draw_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < limit) {
      const bool drew = draw();
      if (drew && done()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  ImGuiContext* ui_ = nullptr;
  std::unique_ptr<kit::Kit> kit_;
  std::uint64_t messages_before_ = 0;
  RenderHost host_;
  std::vector<std::uint64_t> uploaded_;
};

TEST_F(RenderTabUi, MakesPreparesAndPreviewsACompositionAndFollowsItsLook) {
  open(small_bundle());
  state_->render_tab.workspace = rt::Workspace::Render;
  ASSERT_TRUE(draw_until([&] { return !uploaded_.empty(); }))
      << (state_->notices.empty() ? "" : state_->notices.back().text);
  auto& tab = state_->render_tab;
  ASSERT_TRUE(tab.composition);
  EXPECT_EQ(tab.composition->name, "Composition");
  ASSERT_TRUE(tab.preview_frame);
  EXPECT_EQ(tab.preview_frame->frame_key, rt::frame_key(*tab.composition, std::nullopt, tab.script_text));
  // The frame fills the pane beside the 300-point controls at the output's aspect.
  EXPECT_EQ(tab.preview_frame->width / 16, 0u + (1280 - 300 - 16) / 16);

  tab.composition->look.bloom = 2.5f;
  const auto key = rt::frame_key(*tab.composition, std::nullopt, tab.script_text);
  EXPECT_TRUE(draw_until([&] { return uploaded_.back() == key; }));
}

}  // namespace
}  // namespace zorva::app::render
