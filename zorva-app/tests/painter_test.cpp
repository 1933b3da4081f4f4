// The interface painter's pictures on the GPU (lavapipe, validation layer): each draw
// command shows the picture its ID names, pictures can be replaced and freed while frames
// that use them are still in flight, and bad pictures are refused as errors.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app.h"
#include "ui_painter.h"
#include "views/textures.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::app {
namespace {

namespace p = gpu::platform;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kSide = 64;

// The colour of pixel (x, y) of a test picture; picture() makes one of `w` x `h` pixels.
Rgba colour_at(std::uint32_t x, std::uint32_t y, std::uint8_t seed) {
  return {static_cast<std::uint8_t>(seed + 40 * x), static_cast<std::uint8_t>(seed + 60 * y),
          static_cast<std::uint8_t>(200 - seed), 255};
}
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = colour_at(x, y, seed);
      std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * w + x) * 4));
    }
  return px;
}

struct Image {
  ImTextureID id;
  ImVec2 min, max;
};

class Painter : public testkit::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    ui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kSide, kSide);
    io.DeltaTime = 1.0f / 60.0f;
    auto t = UiTextures::create(ctx_);
    ASSERT_TRUE(t) << t.error().text();
    textures_ = *t;
    auto painter = UiPainter::create(textures_, p::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(painter) << painter.error().text();
    painter_.emplace(std::move(*painter));
  }
  void TearDown() override {
    views::set_texture_uploader(nullptr);
    painter_.reset();
    textures_.reset();
    ImGui::DestroyContext(ui_);
    GpuTest::TearDown();
  }

  // One frame of `images` over black, then a rectangle filled with the atlas's white
  // texel at (56, 56)-(64, 64); `before_submit` runs between recording and submission.
  std::vector<std::uint8_t> paint(const std::vector<Image>& images, const std::function<void()>& before_submit = {}) {
    ImGui::NewFrame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    for (const Image& i : images) dl->AddImage(i.id, i.min, i.max);
    dl->AddRectFilled(ImVec2(56, 56), ImVec2(64, 64), IM_COL32(10, 220, 30, 255));
    ImGui::Render();
    p::TextureDesc td;
    td.label = "painter-test";
    td.width = td.height = kSide;
    td.usage = p::texture_usage::RenderAttachment | p::texture_usage::CopySrc;
    auto target = ctx_.device.create_texture(td);
    EXPECT_TRUE(target);
    if (!target) return {};
    p::CommandEncoder enc = ctx_.device.create_command_encoder("painter-test");
    p::RenderPassDesc rp;
    rp.color_attachments = {{target->create_view(), p::LoadOp::Clear, p::StoreOp::Store, {0, 0, 0, 1}}};
    enc.begin_render_pass(rp).end();
    auto painted = painter_->paint(enc, target->create_view(), kSide, kSide, *ImGui::GetDrawData());
    EXPECT_TRUE(painted) << painted.error().text();
    const std::uint32_t pitch = 256;
    auto shot = ctx_.device.create_buffer("painter-test-read", std::uint64_t{pitch} * kSide,
                                          p::usage::MapRead | p::usage::CopyDst);
    EXPECT_TRUE(shot);
    if (!shot) return {};
    enc.copy_texture_to_buffer(*target, 0, 0, {*shot, 0, pitch, kSide}, kSide, kSide);
    auto cb = enc.finish();
    EXPECT_TRUE(cb);
    if (!cb) return {};
    if (before_submit) before_submit();
    EXPECT_TRUE(gpu::context::submit(ctx_, std::move(*cb)));
    EXPECT_TRUE(ctx_.queue.wait());
    auto mapped = shot->map_read();
    EXPECT_TRUE(mapped);
    if (!mapped) return {};
    return rgba_rows(*mapped, kSide, kSide, pitch, p::TextureFormat::Rgba8Unorm);
  }
  static Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kSide + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // The picture of `w` x `h` drawn into (x0, y0) with `scale` pixels a texel.
  static void expect_picture(const std::vector<std::uint8_t>& px, std::uint32_t x0, std::uint32_t y0,
                             std::uint32_t scale, std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        EXPECT_EQ(at(px, x0 + x * scale + scale / 2, y0 + y * scale + scale / 2), colour_at(x, y, seed))
            << "texel " << x << ", " << y << " of the picture at " << x0 << ", " << y0;
  }
  static void expect_atlas_rect(const std::vector<std::uint8_t>& px) {
    EXPECT_EQ(at(px, 60, 60), (Rgba{10, 220, 30, 255})) << "the font atlas was not bound after the pictures";
  }

  ImGuiContext* ui_ = nullptr;
  std::shared_ptr<UiTextures> textures_;
  std::optional<UiPainter> painter_;
};

TEST_F(Painter, EachDrawCommandShowsThePictureItNames) {
  auto a = textures_->make(4, 2, picture(4, 2, 0));
  auto b = textures_->make(2, 3, picture(2, 3, 100));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(textures_->count(), 2u);
  const auto px = paint({{*a, {0, 0}, {32, 16}}, {*b, {0, 24}, {16, 48}}, {*a, {40, 0}, {48, 4}}});
  ASSERT_FALSE(px.empty());
  expect_picture(px, 0, 0, 8, 4, 2, 0);
  expect_picture(px, 0, 24, 8, 2, 3, 100);
  expect_picture(px, 40, 0, 2, 4, 2, 0);
  expect_atlas_rect(px);
  EXPECT_EQ(at(px, 36, 36), (Rgba{0, 0, 0, 255}));
}

// Drawn smaller than itself, a pixel shows the mean of the texels under it: a checker
// of single black and white texels at half size is an even grey, not one of the two.
TEST_F(Painter, AShrunkPictureShowsTheMeanOfItsTexels) {
  std::vector<std::uint8_t> checker(8 * 8 * 4, 255);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      if ((x + y) % 2 == 0) std::fill_n(checker.begin() + (y * 8 + x) * 4, 3, std::uint8_t{0});
  auto id = textures_->make(8, 8, checker);
  ASSERT_TRUE(id);
  const auto px = paint({{*id, {0, 0}, {4, 4}}});
  ASSERT_FALSE(px.empty());
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      const Rgba c = at(px, x, y);
      EXPECT_NEAR(c[0], 128, 2) << x << ", " << y;
      EXPECT_EQ(c[0], c[1]);
      EXPECT_EQ(c[0], c[2]);
    }
}

TEST_F(Painter, UpdatedPicturesKeepTheirId) {
  struct Case {
    std::uint32_t w, h;
  };
  for (const Case c : {Case{4, 2}, Case{8, 4}, Case{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    auto id = textures_->make(4, 2, picture(4, 2, 0));
    ASSERT_TRUE(id);
    ASSERT_TRUE(textures_->update(*id, c.w, c.h, picture(c.w, c.h, 50)));
    const auto px = paint({{*id, {0, 0}, {static_cast<float>(4 * c.w), static_cast<float>(4 * c.h)}}});
    ASSERT_FALSE(px.empty());
    expect_picture(px, 0, 0, 4, c.w, c.h, 50);
    textures_->free(*id);
  }
  EXPECT_EQ(textures_->count(), 0u);
}

TEST_F(Painter, AFreedPictureOutlivesTheFramesThatDrawIt) {
  auto id = textures_->make(4, 2, picture(4, 2, 0));
  ASSERT_TRUE(id);
  // Freed after the frame is recorded and before it is submitted: the frame still draws it.
  const auto px = paint({{*id, {0, 0}, {32, 16}}}, [&] { textures_->free(*id); });
  ASSERT_FALSE(px.empty());
  expect_picture(px, 0, 0, 8, 4, 2, 0);
  EXPECT_EQ(textures_->count(), 0u);
  // A later frame naming it draws nothing there, and everything else as before.
  const auto later = paint({{*id, {0, 0}, {32, 16}}});
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(at(later, 4, 4), (Rgba{0, 0, 0, 255}));
  expect_atlas_rect(later);
  textures_->free(*id);  // twice is harmless
}

TEST_F(Painter, BadPicturesAreRefused) {
  const std::uint32_t limit = ctx_.device.limits().max_texture_dimension_2d;
  struct Case {
    const char* what;
    std::uint32_t w, h;
    std::size_t bytes;
  };
  for (const Case c : {Case{"no width", 0, 4, 0}, Case{"no height", 4, 0, 0}, Case{"short", 4, 2, 31},
                       Case{"long", 4, 2, 33}, Case{"too wide", limit + 1, 1, (std::size_t{limit} + 1) * 4}}) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> px(c.bytes, 7);
    EXPECT_FALSE(textures_->make(c.w, c.h, px));
  }
  auto id = textures_->make(4, 2, picture(4, 2, 0));
  ASSERT_TRUE(id);
  EXPECT_FALSE(textures_->update(*id, 4, 2, std::vector<std::uint8_t>(8)));
  EXPECT_FALSE(textures_->update(reinterpret_cast<ImTextureID>(std::uintptr_t{999}), 4, 2, picture(4, 2, 0)));
  EXPECT_FALSE(textures_->update(ImGui::GetIO().Fonts->TexID, 4, 2, picture(4, 2, 0))) << "the atlas is not a picture";
  textures_->free(ImGui::GetIO().Fonts->TexID);
  EXPECT_EQ(textures_->count(), 1u);
  // The refused update left the picture as it was, and the atlas is still there.
  const auto px = paint({{*id, {0, 0}, {32, 16}}});
  ASSERT_FALSE(px.empty());
  expect_picture(px, 0, 0, 8, 4, 2, 0);
  expect_atlas_rect(px);
}

// The interface's keyed pictures through the window's uploader: a picture is uploaded
// once per key, replaced in place when the key changes, freed when cleared, and forgotten
// (not freed twice) when the uploader goes.
TEST_F(Painter, KeyedPicturesThroughTheViewsUploader) {
  lend_to_views(textures_);
  const std::uint64_t made = views::textures_made();
  views::KeyedTexture keyed;
  const ImTextureID first = keyed.get("a", 4, 2, picture(4, 2, 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(keyed.get("a", 4, 2, picture(4, 2, 90)), first);
  EXPECT_EQ(views::textures_made(), made + 1);
  expect_picture(paint({{first, {0, 0}, {32, 16}}}), 0, 0, 8, 4, 2, 0);

  EXPECT_EQ(keyed.get("b", 2, 2, picture(2, 2, 90)), first);
  EXPECT_EQ(textures_->count(), 1u);
  expect_picture(paint({{first, {0, 0}, {16, 16}}}), 0, 0, 8, 2, 2, 90);

  keyed.clear();
  EXPECT_EQ(textures_->count(), 0u);
  EXPECT_EQ(keyed.id(), nullptr);

  // The communities window's member matrix goes the same way.
  const ImTextureID matrix = views::member_texture("code-1|matrix-1", 3, picture(3, 3, 30));
  ASSERT_NE(matrix, nullptr);
  expect_picture(paint({{matrix, {0, 0}, {24, 24}}}), 0, 0, 8, 3, 3, 30);

  ASSERT_NE(keyed.get("c", 1, 1, picture(1, 1, 0)), nullptr);
  views::set_texture_uploader(nullptr);
  EXPECT_EQ(keyed.id(), nullptr);
  EXPECT_FALSE(keyed.holds("c"));
  EXPECT_EQ(keyed.get("c", 1, 1, picture(1, 1, 0)), nullptr) << "no uploader, no picture";
}

}  // namespace
}  // namespace zorva::app
