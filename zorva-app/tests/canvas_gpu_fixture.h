#pragma once
// A window state with the canvas renderer on the shared GPU device (lavapipe, validation
// layer): the renderer, the canvas uploads that feed it, and plain draw parameters for a
// picture at a pixel factor. Tear-down fails the test when the validation layer spoke.
#include <gtest/gtest.h>

#include <optional>

#include "image_export.h"
#include "workbench_fixture.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::app::testing {

class CanvasGpuTest : public workbench::testing::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ctx_ = testkit::shared_context();
    messages_ = ctx_.instance.validation_message_count();
    auto r = render::renderer::create(ctx_, format_);
    ASSERT_TRUE(r) << r.error().text();
    renderer_.emplace(std::move(*r));
    canvas_gpu_.emplace(*renderer_, ctx_.events);
  }
  void TearDown() override {
    testkit::pin_driver_libraries();
    EXPECT_TRUE(ctx_.queue.wait());
    EXPECT_EQ(ctx_.instance.validation_message_count(), messages_) << "the validation layer complained";
    canvas_gpu_.reset();
    renderer_.reset();
    WindowTest::TearDown();
  }
  // The view's packet and columns uploaded to the renderer, as the window does each frame.
  void upload() {
    auto& v = *state_->view;
    v.positions_dirty = v.colors_dirty = v.packet_dirty = true;
    workbench::state::install_packet(*state_, *canvas_gpu_);
    ASSERT_TRUE(canvas_gpu_->ready());
  }
  static render::renderer::DrawParams plain_params(float scale) {
    render::renderer::DrawParams d;
    d.node_px = 6.0f * scale;
    d.size_min = 2.0f * scale;
    d.size_max = 12.0f * scale;
    d.edge_px = 1.0f * scale;
    return d;
  }

  gpu::GpuContext ctx_;
  std::uint64_t messages_ = 0;
  gpu::platform::TextureFormat format_ = gpu::platform::TextureFormat::Rgba8Unorm;
  std::optional<render::renderer::Renderer> renderer_;
  std::optional<RendererCanvas> canvas_gpu_;
};

}  // namespace zorva::app::testing
