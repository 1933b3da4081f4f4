// The interface painter's pictures on the GPU (lavapipe, validation layer): each draw
// command shows the picture its ID names, pictures can be replaced and freed while frames
// that use them are still in flight, and bad pictures are refused as errors.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app.h"
#include "kit/kit.h"
#include "kit/theme.h"
#include "painter/textures.h"
#include "painter/ui_painter.h"
#include "window/canvas_cache.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::app::painter_test {
namespace {

// A fixed window at (8, 8), 112 pixels square by default, without decorations, for the
// theme's pixel checks.
void begin_scene_window(ImVec2 size = {112, 112}) {
  ImGui::SetNextWindowPos(ImVec2(8, 8));
  ImGui::SetNextWindowSize(size);
  ImGui::Begin("scene", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
}

namespace p = gpu::platform;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kSide = 64;

// The colour of pixel (x, y) of a test picture; picture() makes one of `w` x `h` pixels.
Rgba color_at(std::uint32_t x, std::uint32_t y, std::uint8_t seed) {
  return {static_cast<std::uint8_t>(seed + 40 * x), static_cast<std::uint8_t>(seed + 60 * y),
          static_cast<std::uint8_t>(200 - seed), 255};
}
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = color_at(x, y, seed);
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
    return frame(
        kSide,
        [&](ImDrawList& dl) {
          for (const Image& i : images) dl.AddImage(i.id, i.min, i.max);
          dl.AddRectFilled(ImVec2(56, 56), ImVec2(64, 64), IM_COL32(10, 220, 30, 255));
        },
        {}, before_submit);
  }
  // One frame of `side` x `side` pixels: cleared to black, `under` records what lies below
  // the interface (the target has copy-destination usage), then `draw`'s shapes are painted
  // with `glass` as the frosted backdrop; the pixels read back.
  std::vector<std::uint8_t> frame(std::uint32_t side, const std::function<void(ImDrawList&)>& draw,
                                  const std::function<void(p::CommandEncoder&, const p::Texture&)>& under,
                                  const std::function<void()>& before_submit = {}, ImTextureID glass = nullptr) {
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(side), static_cast<float>(side));
    ImGui::NewFrame();
    draw(*ImGui::GetForegroundDrawList());
    ImGui::Render();
    const p::Texture target = frame_texture(side);
    if (!target) return {};
    p::CommandEncoder enc = ctx_.device.create_command_encoder("painter-test");
    p::RenderPassDesc rp;
    rp.color_attachments = {{target.create_view(), p::LoadOp::Clear, p::StoreOp::Store, {0, 0, 0, 1}}};
    enc.begin_render_pass(rp).end();
    if (under) under(enc, target);
    auto painted = painter_->paint(enc, target.create_view(), side, side, *ImGui::GetDrawData(), glass);
    EXPECT_TRUE(painted) << painted.error().text();
    const std::uint32_t pitch = (side * 4 + 255) / 256 * 256;
    auto shot = ctx_.device.create_buffer("painter-test-read", std::uint64_t{pitch} * side,
                                          p::usage::MapRead | p::usage::CopyDst);
    EXPECT_TRUE(shot);
    if (!shot) return {};
    enc.copy_texture_to_buffer(target, 0, 0, {*shot, 0, pitch, side}, side, side);
    auto cb = enc.finish();
    EXPECT_TRUE(cb);
    if (!cb) return {};
    if (before_submit) before_submit();
    EXPECT_TRUE(gpu::context::submit(ctx_, std::move(*cb)));
    EXPECT_TRUE(ctx_.queue.wait());
    auto mapped = shot->map_read();
    EXPECT_TRUE(mapped);
    if (!mapped) return {};
    return rgba_rows(*mapped, side, side, pitch, p::TextureFormat::Rgba8Unorm);
  }
  // Uploads `rgba` (side x side) into the frame texture before anything is painted over it.
  std::function<void(p::CommandEncoder&, const p::Texture&)> backdrop(std::vector<std::uint8_t> rgba,
                                                                     std::uint32_t side) {
    return [this, rgba = std::move(rgba), side](p::CommandEncoder& enc, const p::Texture& target) {
      put(enc, target, rgba, side, {0, 0, side, side});
    };
  }
  // Uploads the pixels `r` of `rgba` (side x side) into the same place of `target`.
  void put(p::CommandEncoder& enc, const p::Texture& target, const std::vector<std::uint8_t>& rgba,
           std::uint32_t side, const ui::PixelRect& r) {
    const std::uint32_t w = r.x1 - r.x0, h = r.y1 - r.y0, pitch = (w * 4 + 255) / 256 * 256;
    std::vector<std::byte> rows(std::size_t{pitch} * h);
    for (std::uint32_t y = 0; y < h; ++y)
      std::copy_n(reinterpret_cast<const std::byte*>(rgba.data()) + ((std::size_t{r.y0} + y) * side + r.x0) * 4, w * 4,
                  rows.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * pitch));
    auto b = ctx_.device.create_buffer_init("painter-test-backdrop", p::usage::CopySrc, rows);
    ASSERT_TRUE(b);
    enc.copy_buffer_to_texture({*b, 0, pitch, h}, target, r.x0, r.y0, w, h);
  }
  // A frame texture that can be painted into, copied from and uploaded into.
  p::Texture frame_texture(std::uint32_t side) {
    p::TextureDesc td;
    td.label = "painter-test";
    td.width = td.height = side;
    td.usage = p::texture_usage::RenderAttachment | p::texture_usage::CopySrc | p::texture_usage::CopyDst;
    auto t = ctx_.device.create_texture(td);
    EXPECT_TRUE(t);
    return t ? *t : p::Texture{};
  }
  static Rgba at(const std::vector<std::uint8_t>& px, std::uint32_t x, std::uint32_t y, std::uint32_t side = kSide) {
    const std::size_t i = (static_cast<std::size_t>(y) * side + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  // The picture of `w` x `h` drawn into (x0, y0) with `scale` pixels a texel.
  static void expect_picture(const std::vector<std::uint8_t>& px, std::uint32_t x0, std::uint32_t y0,
                             std::uint32_t scale, std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        EXPECT_EQ(at(px, x0 + x * scale + scale / 2, y0 + y * scale + scale / 2), color_at(x, y, seed))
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
  views::KeyedTexture member;
  const ImTextureID matrix = views::member_texture(member, "code-1|matrix-1", 3, picture(3, 3, 30));
  ASSERT_NE(matrix, nullptr);
  expect_picture(paint({{matrix, {0, 0}, {24, 24}}}), 0, 0, 8, 3, 3, 30);

  ASSERT_NE(keyed.get("c", 1, 1, picture(1, 1, 0)), nullptr);
  views::set_texture_uploader(nullptr);
  EXPECT_EQ(keyed.id(), nullptr);
  EXPECT_FALSE(keyed.holds("c"));
  EXPECT_EQ(keyed.get("c", 1, 1, picture(1, 1, 0)), nullptr) << "no uploader, no picture";
}


// --- The glass backdrop ---------------------------------------------------------------

TEST(GlassRules, TintStrengthTargetSizesAndBlur) {
  const auto straight = [](kit::Rgba c) { return kit::straight(c); };
  struct Tint {
    const char* what;
    std::uint32_t color;
    std::optional<float> strength;
  };
  for (const Tint& c : {Tint{"the tint", straight({15, 15, 16, 189}), 1.0f},
                        Tint{"faded to alpha 32", (straight({15, 15, 16, 189}) & 0x00FFFFFFu) | (32u << 24), 32.0f / 189},
                        Tint{"the same hue at alpha 20", (straight({15, 15, 16, 189}) & 0x00FFFFFFu) | (20u << 24),
                             std::nullopt},
                        Tint{"more opaque than the tint", straight({15, 15, 16, 189}) | 0xFF000000u, std::nullopt},
                        Tint{"the panel fill", straight({13, 13, 14, 255}), std::nullopt},
                        Tint{"another colour at the tint's alpha", IM_COL32(40, 20, 22, 189), std::nullopt}}) {
    SCOPED_TRACE(c.what);
    const auto s = glass::strength(c.color);
    ASSERT_EQ(s.has_value(), c.strength.has_value());
    if (s) {
      EXPECT_FLOAT_EQ(*s, *c.strength);
    }
  }
  using Sizes = std::array<std::array<std::uint32_t, 2>, 6>;
  EXPECT_EQ(glass::target_sizes(7, 7), (Sizes{{{7, 7}, {3, 3}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}}));
  EXPECT_EQ(glass::target_sizes(1920, 1080),
            (Sizes{{{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {240, 135}, {240, 135}}}));
  EXPECT_EQ(glass::target_sizes(0, 9), (Sizes{{{1, 9}, {1, 4}, {1, 2}, {1, 1}, {1, 1}, {1, 1}}}));
  for (auto [ppp, sigma] : {std::pair{1.0f, 3.5f}, {2.0f, 7.0f}, {3.0f, 7.0f}, {0.1f, 1.0f}})
    EXPECT_FLOAT_EQ(glass::sigma(ppp), sigma) << ppp;
}

// A canvas of a red left half and a black right half under a glass rectangle: inside it the
// edge is blurred into a ramp, the colour is lifted and the tint lies over it, with a brighter
// top row; outside, every pixel is as drawn. Without glass the rectangle is opaque.
TEST_F(Painter, GlassBlursAndTintsWhatLiesBehindItsRectangleOnly) {
  constexpr std::uint32_t side = 128;
  constexpr Rgba red{200, 40, 40, 255}, black{0, 0, 0, 255};
  std::vector<std::uint8_t> canvas(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x)
      std::copy_n((x < side / 2 ? red : black).begin(), 4,
                  canvas.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * side + x) * 4));
  // Made for another size: the first frame rebuilds it, and its picture keeps the ID.
  auto made = glass::create(textures_, p::TextureFormat::Rgba8Unorm, 7, 7);
  ASSERT_TRUE(made) << made.error().text();
  glass::Glass& g = **made;
  const ImTextureID id = glass::texture_id(g);
  const auto upload = backdrop(canvas, side);
  const auto panel = [](ImDrawList& dl) { glass::fill(dl, kit::Rect{16, 16, 112, 112}, 0.0f); };
  const auto px = frame(
      side, panel,
      [&](p::CommandEncoder& enc, const p::Texture& target) {
        upload(enc, target);
        // Sigma 1 at an eighth of the frame: a deviation of 8 pixels.
        ASSERT_TRUE(glass::record(g, enc, target, 0.25f));
      },
      {}, id);
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(glass::size(g), (std::array<std::uint32_t, 2>{side, side}));
  EXPECT_EQ(glass::texture_id(g), id);

  for (std::uint32_t x : {0u, 15u, 63u, 64u, 112u, 127u}) {
    EXPECT_EQ(at(px, x, 8, side), x < 64 ? red : black) << "outside, x " << x;
    EXPECT_EQ(at(px, x, 120, side), x < 64 ? red : black) << "outside, x " << x;
  }
  // Far from the edge: the tint (20, 20, 22) at 189/255 over the backdrop, whose red is lifted
  // by 15 % of saturation (l = 74.3: 219.3, 35.2, 35.2) and whose black stays black.
  const auto over = [](float tint, float behind) { return tint * 189.0f / 255.0f + behind * 66.0f / 255.0f; };
  const Rgba left = at(px, 20, 64, side), right = at(px, 108, 64, side);
  EXPECT_NEAR(left[0], over(20, 219.3f), 2);
  EXPECT_NEAR(left[1], over(20, 35.2f), 2);
  EXPECT_NEAR(left[2], over(22, 35.2f), 2);
  EXPECT_NEAR(right[0], over(20, 0), 1);
  EXPECT_NEAR(right[2], over(22, 0), 1);
  // The sharp edge became a ramp: strictly falling across it, no step left.
  int last = at(px, 48, 64, side)[0];
  for (std::uint32_t x = 52; x <= 76; x += 4) {
    const int r = at(px, x, 64, side)[0];
    EXPECT_LT(r, last) << "x " << x;
    EXPECT_LT(last - r, 20) << "a step at x " << x;
    last = r;
  }
  // The top row carries a faint white highlight.
  EXPECT_GT(at(px, 100, 16, side)[0], at(px, 100, 24, side)[0] + 6);

  // No glass: the same rectangle is the opaque fallback tint, whatever lies behind it.
  const auto opaque = frame(side, panel, upload);
  ASSERT_FALSE(opaque.empty());
  for (std::uint32_t x : {20u, 64u, 108u}) EXPECT_EQ(at(opaque, x, 64, side), (Rgba{20, 20, 22, 255})) << x;
  EXPECT_EQ(at(opaque, 20, 8, side), red);
}

// Only fills in the glass tint are frosted: the same hue too faint to be glass, other fills
// and text keep their colours beside a glass panel.
TEST_F(Painter, OnlyTheGlassTintIsFrosted) {
  auto made = glass::create(textures_, p::TextureFormat::Rgba8Unorm, kSide, kSide);
  ASSERT_TRUE(made) << made.error().text();
  glass::Glass& g = **made;
  std::vector<std::uint8_t> white(std::size_t{kSide} * kSide * 4, 255);
  const auto upload = backdrop(white, kSide);
  const auto px = frame(
      kSide,
      [](ImDrawList& dl) {
        glass::fill(dl, kit::Rect{0, 0, 32, 32}, 4.0f, 20.0f / 189.0f);
        dl.AddRectFilled(ImVec2(32, 0), ImVec2(64, 32), IM_COL32(10, 220, 30, 255));
        glass::fill(dl, kit::Rect{0, 32, 64, 64}, 4.0f);
      },
      [&](p::CommandEncoder& enc, const p::Texture& target) {
        upload(enc, target);
        ASSERT_TRUE(glass::record(g, enc, target, 1.0f));
      },
      {}, glass::texture_id(g));
  ASSERT_FALSE(px.empty());
  const auto faint = [](float tint) { return tint * 20.0f / 255.0f + 255.0f * 235.0f / 255.0f; };
  const Rgba a = at(px, 16, 16);
  EXPECT_NEAR(a[0], faint(20), 1) << "a faint tint is blended as it is";
  EXPECT_EQ(at(px, 48, 16), (Rgba{10, 220, 30, 255}));
  // Over white the backdrop is white: the tint over it, 255 - 189/255 * (255 - 20).
  const Rgba glass_px = at(px, 32, 48);
  EXPECT_NEAR(glass_px[0], 255.0f - 189.0f / 255.0f * 235.0f, 2);
  EXPECT_NEAR(glass_px[2], 255.0f - 189.0f / 255.0f * 233.0f, 2);
}

// The workbench's style on the glass, read back from the GPU: a window over a black canvas
// shows the tint (15, 15, 16) with its 1-pixel border in white at alpha 22 and corners
// rounded by 4; its content starts 12 pixels in; buttons are filled in the weak fill, white at
// alpha 11 (17 under the pointer), are the text height plus 3 above and below, stand 6 apart,
// and carry their label in (237, 237, 237).
TEST_F(Painter, TheThemeShowsItsColorsAndSizesOnTheGlass) {
  constexpr std::uint32_t side = 128;
  theme::install_style(ImGui::GetStyle());
  auto made = glass::create(textures_, p::TextureFormat::Rgba8Unorm, side, side);
  ASSERT_TRUE(made) << made.error().text();
  glass::Glass& g = **made;
  const auto scene = [](ImDrawList&) {
    begin_scene_window();
    ImGui::Button("A wide button");
    ImGui::Button("B wide button");
    ImGui::End();
  };
  const auto record = [&](p::CommandEncoder& enc, const p::Texture& target) {
    ASSERT_TRUE(glass::record(g, enc, target, 1.0f));
  };
  ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
  (void)frame(side, scene, record, {}, glass::texture_id(g));  // the window settles its size
  const float text = ImGui::GetFontSize();
  // The pointer on the second button, from the first one's place and the spacing.
  const float second_top = 8 + 12 + (text + 6) + 6;
  ImGui::GetIO().MousePos = ImVec2(40, second_top + 5);
  (void)frame(side, scene, record, {}, glass::texture_id(g));
  const auto px = frame(side, scene, record, {}, glass::texture_id(g));
  ASSERT_FALSE(px.empty());

  const auto over = [](float under, std::uint8_t veil) { return under + (255.0f - under) * veil / 255.0f; };
  const Rgba inside = at(px, 100, 100, side);
  EXPECT_NEAR(inside[0], 15, 1);
  EXPECT_NEAR(inside[1], 15, 1);
  EXPECT_NEAR(inside[2], 16, 1);
  EXPECT_EQ(at(px, 4, 64, side), (Rgba{0, 0, 0, 255})) << "outside the window the canvas shows";
  EXPECT_EQ(at(px, 8, 8, side), (Rgba{0, 0, 0, 255})) << "the rounded corner leaves the canvas";
  EXPECT_NEAR(at(px, 8, 100, side)[0], over(15, 22), 4) << "the left border";
  EXPECT_NEAR(at(px, 119, 100, side)[0], over(15, 22), 4) << "the right border";

  // The buttons' fills down the column 3 pixels inside their left edge.
  const std::uint32_t x = 8 + 12 + 3;
  const auto fill_rows = [&](std::uint32_t from, int level) {
    std::uint32_t first = 0, count = 0;
    for (std::uint32_t y = from; y < from + 40 && y < side; ++y)
      if (std::abs(at(px, x, y, side)[0] - level) <= 3) {
        if (count == 0) first = y;
        ++count;
      } else if (count > 0) {
        break;
      }
    return std::pair{first, count};
  };
  const int inactive = static_cast<int>(std::lround(over(15, 11))), hovered = static_cast<int>(std::lround(over(15, 17)));
  const auto [top_a, rows_a] = fill_rows(10, inactive);
  const auto [top_b, rows_b] = fill_rows(top_a + rows_a, hovered);
  // Inside the 1-pixel border: the text height and 3 above and below, less the border.
  EXPECT_EQ(top_a, 8u + 12u + 1u) << "the window's margin and the button's border";
  EXPECT_EQ(rows_a, static_cast<std::uint32_t>(text) + 6u - 2u);
  EXPECT_EQ(top_b, top_a + rows_a + 2u + 6u) << "the items' spacing";
  EXPECT_EQ(rows_b, rows_a) << "the hovered button is lit";
  EXPECT_LT(at(px, 8 + 12 - 2, top_a + 4, side)[0], inactive - 5) << "the button starts at the margin";
  // The label's brightest pixels are the text colour.
  int brightest = 0;
  for (std::uint32_t y = top_a; y < top_a + rows_a; ++y)
    for (std::uint32_t xx = 20; xx < 110; ++xx) brightest = std::max<int>(brightest, at(px, xx, y, side)[1]);
  EXPECT_NEAR(brightest, 237, 2);
}

// Shadows over a grey canvas: a floating window and a popup darken the canvas below them and
// not above; the window's shadow is deeper and reaches further down than the popup's; a
// window that paints its own card and a child area cast none.
TEST_F(Painter, WindowsAndPopupsCastTheirShadowsBelowThem) {
  constexpr std::uint32_t side = 256;
  constexpr std::uint8_t grey = 128;
  theme::install_style(ImGui::GetStyle());
  theme::install_shadows(*ui_);
  theme::install_shadows(*ui_);  // a second install adds no second shadow
  const std::vector<std::uint8_t> canvas(std::size_t{side} * side * 4, grey);
  constexpr ImGuiWindowFlags still = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                     ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
  const auto scene = [&](ImDrawList&) {
    ImGui::SetNextWindowPos(ImVec2(24, 24));
    ImGui::SetNextWindowSize(ImVec2(80, 60));
    ImGui::Begin("window", nullptr, still);
    ImGui::BeginChild("child", ImVec2(40, 20), true);
    ImGui::EndChild();
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(24, 160));
    ImGui::SetNextWindowSize(ImVec2(80, 40));
    ImGui::Begin("card", nullptr, still | ImGuiWindowFlags_NoBackground);
    if (!ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
    ImGui::SetNextWindowPos(ImVec2(150, 24));
    ImGui::SetNextWindowSize(ImVec2(80, 60));
    if (ImGui::BeginPopup("menu")) ImGui::EndPopup();
    ImGui::End();
  };
  ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
  (void)frame(side, scene, backdrop(canvas, side));  // the popup shows from its second frame
  const auto px = frame(side, scene, backdrop(canvas, side));
  ASSERT_FALSE(px.empty());
  const auto red = [&](std::uint32_t x, std::uint32_t y) { return static_cast<int>(at(px, x, y, side)[0]); };

  // Window: 24..104 x 24..84; popup: 150..230 x 24..84.
  for (std::uint32_t x : {64u, 190u}) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(red(x, 14), grey, 1) << "nothing above";
    EXPECT_LT(red(x, 88), grey - 40) << "dark just below";
  }
  EXPECT_LT(red(64, 88), red(190, 88)) << "the window's shadow is the deeper";
  EXPECT_LT(red(64, 128), grey - 8) << "the window's shadow reaches 44 px below it";
  EXPECT_NEAR(red(190, 128), grey, 1) << "the popup's does not";
  EXPECT_GT(red(64, 120), red(64, 96)) << "the shadow fades downwards";
  EXPECT_NEAR(red(64, 206), grey, 1) << "a window that paints its own card casts none";
  EXPECT_NEAR(red(24 + 12 + 20, 24 + 12 + 20 + 3), 20, 2) << "the child area casts none on its window";
}

// The stock widgets stroke their frame in the colour of the state they are in, and light their
// label in the state's foreground colour; the checkbox is a 14-pixel box.
TEST_F(Painter, StockWidgetsStrokeTheStateTheyAreIn) {
  constexpr std::uint32_t side = 128;
  theme::install_style(ImGui::GetStyle());
  kit::Kit kit{kit::Fonts{}};
  kit::bind(&kit);
  const auto scene = [](ImDrawList&) {
    begin_scene_window();
    kit::stock_button("Stock");
    bool on = true;
    kit::stock_checkbox("Box", on);
    ImGui::End();
  };
  // Over the window's opaque tint (no glass), the button's weak fill, then its stroke.
  const auto over = [](float under, std::uint8_t veil) { return under + (255.0f - under) * veil / 255.0f; };
  struct State {
    const char* what;
    bool pointer_on, pressed;
    std::uint8_t weak_fill, stroke, label;
  };
  for (const State& st : {State{"inactive", false, false, 11, 22, 237}, State{"hovered", true, false, 17, 36, 255},
                          State{"active", true, true, 23, 77, 255}}) {
    SCOPED_TRACE(st.what);
    ImGui::GetIO().MousePos = st.pointer_on ? ImVec2(60, 32) : ImVec2(-1000, -1000);
    ImGui::GetIO().MouseDown[0] = false;
    (void)frame(side, scene, {});
    ImGui::GetIO().MouseDown[0] = st.pressed;
    (void)frame(side, scene, {});
    const auto px = frame(side, scene, {});
    ASSERT_FALSE(px.empty());
    // The button: 20..(20 + width) x 20..44, the interact height tall.
    const float fill = over(20, st.weak_fill);
    EXPECT_NEAR(at(px, 20, 32, side)[0], over(fill, st.stroke), 3) << "the left stroke";
    EXPECT_NEAR(at(px, 40, 20, side)[0], over(fill, st.stroke), 3) << "the top stroke";
    EXPECT_NEAR(at(px, 40, 43, side)[0], over(fill, st.stroke), 3) << "the bottom stroke, 24 px down";
    EXPECT_NEAR(at(px, 21, 32, side)[0], fill, 3) << "the fill inside the one-pixel stroke";
    EXPECT_NEAR(at(px, 40, 45, side)[0], 20, 2) << "below the button";
    int brightest = 0;
    for (std::uint32_t y = 22; y < 42; ++y)
      for (std::uint32_t x = 22; x < 100; ++x) brightest = std::max<int>(brightest, at(px, x, y, side)[1]);
    EXPECT_NEAR(brightest, st.label, 2) << "the label";
    if (std::string_view(st.what) != "inactive") continue;
    // The checkbox below: a 14-pixel box from y = 50, its frame filled with the inactive fill
    // and an 8-pixel mark centred in it.
    const float box = over(20, 31);
    std::uint32_t rows = 0;
    for (std::uint32_t y = 44; y < 72; ++y)
      if (std::abs(at(px, 27, y, side)[0] - 20) > 2) ++rows;
    EXPECT_EQ(rows, 14u) << "the box's height";
    EXPECT_NEAR(at(px, 27, 50, side)[0], over(box, 22), 3) << "the box's stroke";
    EXPECT_NEAR(at(px, 27, 51, side)[0], box, 3) << "the box's fill";
    EXPECT_NEAR(at(px, 20, 57, side)[0], over(box, 22), 3) << "the box's left stroke";
    std::uint32_t left = side, right = 0;
    for (std::uint32_t y = 50; y < 64; ++y)
      for (std::uint32_t x = 20; x < 34; ++x)
        if (at(px, x, y, side)[0] > 150) left = std::min(left, x), right = std::max(right, x);
    ASSERT_LE(left, right) << "a mark in the box";
    EXPECT_GE(left, 20u + 3u);
    EXPECT_LE(right, 20u + 11u);
  }
  kit::bind(nullptr);
}

// The toolkit's slider drawn on the theme's rail: 140 pixels wide, a 2-pixel rail lit up to
// the handle and no frame fill; its value follows the rail. A drag field strokes its field in
// the state's colour and not its label.
TEST_F(Painter, StockSlidersTakeTheRailAndDragsStrokeTheirField) {
  constexpr std::uint32_t side = 256;
  theme::install_style(ImGui::GetStyle());
  kit::Kit kit{kit::Fonts{}};
  kit::bind(&kit);
  const auto scene = [](ImDrawList&) {
    begin_scene_window({240, 112});
    int value = 50;
    kit::stock_slider(kit::unlabelled("half"), value, 0, 100);
    float amount = 1.0f;
    ImGui::SetNextItemWidth(100);
    kit::stock_drag("Drag", ImGuiDataType_Float, &amount, 0.1f, nullptr, nullptr, "%.1f");
    ImGui::End();
  };
  const auto over = [](float under, std::uint8_t veil) { return under + (255.0f - under) * veil / 255.0f; };
  const float tint = 20;  // the window's tint over black, without glass
  ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
  (void)frame(side, scene, {});
  auto px = frame(side, scene, {});
  ASSERT_FALSE(px.empty());
  const auto red = [&](std::uint32_t x, std::uint32_t y) { return static_cast<int>(at(px, x, y, side)[0]); };
  const float frame_h = ImGui::GetFrameHeight();
  // The slider's frame: 20..160 x 20..(20 + frame height); the handle's centre runs from 8 px
  // inside its left end to 8 px inside its right end, so 50 of 0..100 sits at x = 90.
  const auto lit_rows = [&](std::uint32_t x, auto&& lit) {
    std::uint32_t first = 0, count = 0;
    for (std::uint32_t y = 20; y < 20 + static_cast<std::uint32_t>(frame_h); ++y)
      if (lit(red(x, y))) {
        if (count == 0) first = y;
        ++count;
      }
    return std::pair{first, count};
  };
  const auto bright = [](int r) { return r > 200; };
  const auto rail = [&](int r) { return std::abs(r - over(tint, 31)) <= 3; };
  const auto [filled_top, filled] = lit_rows(40, bright);
  EXPECT_EQ(filled, 2u) << "the rail is 2 pixels tall, lit before the handle";
  const auto [rail_top, unfilled] = lit_rows(140, rail);
  EXPECT_EQ(unfilled, 2u) << "and in the frames' fill after it";
  EXPECT_EQ(rail_top, filled_top);
  EXPECT_NEAR(red(40, filled_top - 3), tint, 2) << "no frame fill round the rail";
  EXPECT_TRUE(bright(red(90, filled_top - 4))) << "the handle at the value";
  EXPECT_FALSE(bright(red(100, filled_top - 4)));
  EXPECT_TRUE(rail(red(151, filled_top))) << "the rail ends 8 px inside the frame";
  EXPECT_NEAR(red(154, filled_top), tint, 2);
  std::uint32_t text_left = side;
  for (std::uint32_t y = 20; y < 20 + static_cast<std::uint32_t>(frame_h); ++y)
    for (std::uint32_t x = 150; x < 200; ++x)
      if (bright(red(x, y))) text_left = std::min(text_left, x);
  EXPECT_GE(text_left, 160u + 4u) << "the value after the 140-pixel frame and the inner spacing";
  EXPECT_LT(text_left, 160u + 10u);

  // The drag field below: 20..120 wide, then its label.
  const auto drag_top = static_cast<std::uint32_t>(20 + frame_h + 6);
  const float fill = over(tint, 31);
  EXPECT_NEAR(red(60, drag_top), over(fill, 22), 3) << "the field's top stroke, inactive";
  EXPECT_NEAR(red(119, drag_top + 5), over(fill, 22), 3) << "its right stroke at the field's width";
  EXPECT_NEAR(red(124, drag_top), tint, 2) << "no stroke over the label";
  ImGui::GetIO().MousePos = ImVec2(60, static_cast<float>(drag_top) + 5);
  (void)frame(side, scene, {});
  px = frame(side, scene, {});
  EXPECT_NEAR(red(60, drag_top), over(over(tint, 41), 36), 3) << "hovered: the hovered fill and stroke";
  kit::bind(nullptr);
}

// A menu is at least the menu width, keeps the menu margin inside its edge and its rows 2
// pixels apart; the row under the pointer takes the hovered stroke and weak fill.
TEST_F(Painter, MenusTakeTheMenuWidthSpacingAndHoveredStroke) {
  constexpr std::uint32_t side = 320;
  theme::install_style(ImGui::GetStyle());
  kit::Kit kit{kit::Fonts{}};
  kit::bind(&kit);
  const auto scene = [](ImDrawList&) {
    begin_scene_window();
    if (!ImGui::IsPopupOpen("menu")) ImGui::OpenPopup("menu");
    ImGui::SetNextWindowPos(ImVec2(40, 40));
    if (kit::stock_menu_popup("menu")) {
      kit::stock_menu_item("One");
      kit::stock_menu_item("Two", "Ctrl+T");
      kit::stock_menu_item("Three", {}, true);
      kit::stock_end_menu();
    }
    ImGui::End();
  };
  const auto over = [](float under, std::uint8_t veil) { return under + (255.0f - under) * veil / 255.0f; };
  const float tint = 20;
  ImGui::GetIO().MousePos = ImVec2(-1000, -1000);
  (void)frame(side, scene, {});  // the menu opens
  const float text = ImGui::GetFontSize();
  // Rows of the text height, 2 apart, from the 4-pixel margin inside the menu's top.
  const float row_two = 40 + 4 + text + 2;
  ImGui::GetIO().MousePos = ImVec2(100, row_two + text * 0.5f);
  for (int i = 0; i < 2; ++i) (void)frame(side, scene, {});
  const auto px = frame(side, scene, {});
  ASSERT_FALSE(px.empty());
  const auto red = [&](std::uint32_t x, std::uint32_t y) { return static_cast<int>(at(px, x, y, side)[0]); };
  std::uint32_t right = 0;
  for (std::uint32_t x = 40; x < side; ++x)
    if (red(x, 42) > 5) right = x;
  EXPECT_EQ(right + 1 - 40, 240u) << "the menu width";
  // The hovered row's outline: it reaches 1 pixel into the spacing above and below it.
  const float lit = over(tint, 17);
  const auto y0 = static_cast<std::uint32_t>(row_two - 1), y1 = static_cast<std::uint32_t>(row_two + text + 1) - 1;
  EXPECT_NEAR(red(100, y0), over(lit, 36), 3) << "the hovered row's top stroke";
  EXPECT_NEAR(red(100, y0 + 1), lit, 3) << "its weak fill";
  EXPECT_NEAR(red(100, y1), over(lit, 36), 3) << "its bottom stroke: rows of the text height and the spacing";
  EXPECT_NEAR(red(100, y1 + 1), tint, 3) << "the next row is not lit";
  EXPECT_NEAR(red(100, y0 - 1), tint, 3) << "nor the one before";
  kit::bind(nullptr);
}

// The main window's repaint of a part: over a kept copy of the last frame, only the boxes the
// damage gives are painted again, the canvas put back into them first and every command
// narrowed to them. Each frame must equal the same frame painted whole, with text, glass
// panels (frosted and lit as one run), moved shapes and windows that come and go.
// A scrolled area's floating bar over the area's opaque panel fill (13): nothing while the
// pointer is away; while it is on the area, a 6-pixel bar 2 pixels inside the area's edge, the
// track at opacity 0.4 and the handle at 0.6; on the bar 0.7 and 1, the handle lighter, and
// lighter again while dragged. The handle is as long as the visible part and lies where the
// scroll puts it.
TEST_F(Painter, ScrolledAreasShowAFloatingBarAsThePointerComesNear) {
  constexpr std::uint32_t side = 128;
  theme::install_style(ImGui::GetStyle());
  theme::install_scroll_bars(*ui_);
  // The area: (20, 20)-(100, 100) over 320 of content at half its scroll of 240: track
  // 22..98 (76 long), handle 76 * 80 / 320 = 19 long from 22 + (76 - 19) / 2 = 50.5.
  const auto scene = [](ImDrawList&) {
    begin_scene_window();
    ImGui::BeginChild("list", ImVec2(80, 80), false);
    ImGui::SetScrollY(120);
    ImGui::Dummy(ImVec2(80, 320));
    ImGui::EndChild();
    ImGui::End();
  };
  const auto over = [](float under, std::uint8_t value, float alpha) { return under + (value - under) * alpha; };
  constexpr float panel = 13;
  struct State {
    const char* what;
    ImVec2 pointer;
    bool pressed;
    float track, handle;  // opacities; the handle's white veil
    std::uint8_t veil;
  };
  for (const State& st : {State{"dormant", {-1000, -1000}, false, 0, 0, 0},
                          State{"active", {40, 60}, false, 0.4f, 0.6f, 36},
                          State{"interacting", {95, 40}, false, 0.7f, 1, 77},
                          State{"dragging", {95, 60}, true, 0.7f, 1, 128}}) {
    SCOPED_TRACE(st.what);
    ImGui::GetIO().MousePos = st.pointer;
    ImGui::GetIO().MouseDown[0] = false;
    (void)frame(side, scene, {});
    ImGui::GetIO().MouseDown[0] = st.pressed;
    (void)frame(side, scene, {});
    const auto px = frame(side, scene, {});
    ImGui::GetIO().MouseDown[0] = false;
    ASSERT_FALSE(px.empty());
    const auto red = [&](std::uint32_t x, std::uint32_t y) { return static_cast<float>(at(px, x, y, side)[0]); };
    const float track = over(panel, 8, st.track);
    const float handle = over(track, 255, st.handle * static_cast<float>(st.veil) / 255.0f);
    EXPECT_NEAR(red(95, 40), track, 2) << "the track above the handle";
    EXPECT_NEAR(red(95, 85), track, 2) << "the track below it";
    EXPECT_NEAR(red(95, 60), handle, 3) << "the handle";
    EXPECT_NEAR(red(60, 60), panel, 1) << "the content beside the bar";
    for (std::uint32_t x : {91u, 98u, 99u}) EXPECT_NEAR(red(x, 60), panel, 1) << "outside the bar at x " << x;
    if (std::string_view(st.what) == "dormant") continue;
    for (std::uint32_t x = 92; x < 98; ++x) EXPECT_NEAR(red(x, 60), handle, 3) << "inside the bar at x " << x;
    std::uint32_t first = side, rows = 0;
    for (std::uint32_t y = 20; y < 100; ++y)
      if (red(95, y) > (track + handle) / 2) first = std::min(first, y), ++rows;
    EXPECT_NEAR(static_cast<float>(first), 50.5f, 0.5f) << "the handle's top";
    EXPECT_NEAR(rows, 19, 1) << "the handle's length";
  }
}

TEST_F(Painter, RepaintingTheChangedBoxesGivesTheWholeFrame) {
  constexpr std::uint32_t side = 128;
  const std::vector<std::uint8_t> canvas = picture(side, side, 30);
  auto made = glass::create(textures_, p::TextureFormat::Rgba8Unorm, side, side);
  ASSERT_TRUE(made) << made.error().text();
  glass::Glass& g = **made;
  struct Scene {
    std::string what, readout;
    float brush = 40, panel_top = 30;
    bool popup = false;
    ImU32 button = IM_COL32(90, 90, 200, 255);
    float legend = 1.0f;  // the opacity of the glass legend drawn right after the panel
    bool tip = false;     // a glass tip above the panel, in the same run
    std::optional<std::size_t> boxes = std::nullopt;
  };
  const Scene scenes[] = {
      {"the first frame", "12.3 ms"},
      {"nothing changed", "12.3 ms", 40, 30, false, IM_COL32(90, 90, 200, 255), 1.0f, false, 0},
      {"the readout", "9.87 ms", 40, 30, false, IM_COL32(90, 90, 200, 255), 1.0f, false, 1},
      {"the readout and the brush", "10.2 ms", 52, 30, false, IM_COL32(90, 90, 200, 255), 1.0f, false, 2},
      {"the panel grows upwards", "10.2 ms", 52, 22},
      {"a popup opens over both", "10.2 ms", 52, 22, true},
      {"the popup closes, a button lights", "10.2 ms", 52, 22, false, IM_COL32(200, 90, 90, 255)},
      {"a longer readout and the brush", "100.25 ms", 60, 22},
      {"the legend fades: the panel of its run too", "100.25 ms", 60, 22, false, IM_COL32(200, 90, 90, 255), 0.6f},
      {"a tip above the panel: the run's highlight moves", "100.25 ms", 60, 22, false, IM_COL32(200, 90, 90, 255),
       0.6f, true},
  };
  std::array<std::optional<ImDrawList>, 3> lists;
  for (auto& l : lists) l.emplace(ImGui::GetDrawListSharedData());
  ui::Damage damage;
  const p::Texture kept = frame_texture(side);
  ASSERT_TRUE(kept);
  const auto submit = [&](p::CommandEncoder& enc) {
    auto cb = enc.finish();
    ASSERT_TRUE(cb);
    ASSERT_TRUE(gpu::context::submit(ctx_, std::move(*cb)));
    ASSERT_TRUE(ctx_.queue.wait());
  };
  const ui::PixelRect all{0, 0, side, side};
  for (std::size_t i = 0; i < std::size(scenes); ++i) {
    const Scene& sc = scenes[i];
    ImGui::GetIO().DisplaySize = ImVec2(side, side);
    ImGui::NewFrame();
    std::vector<ImDrawList*> shown;
    for (std::size_t k = 0; k < (sc.popup ? 3u : 2u); ++k) {
      ImDrawList& l = *lists[k];
      l._ResetForNewFrame();
      l.PushClipRect({0, 0}, {side, side});
      l.PushTextureID(ImGui::GetIO().Fonts->TexID);
      shown.push_back(&l);
    }
    ImDrawList &main = *lists[0], &charts = *lists[1], &popup = *lists[2];
    glass::fill(main, kit::Rect{0, 104, 128, 128}, 0.0f);
    main.AddText({60, 110}, IM_COL32(237, 237, 237, 255), sc.readout.c_str());
    main.AddRectFilled({4, 4}, {24, 16}, sc.button, 3.0f);
    glass::fill(charts, kit::Rect{30, sc.panel_top, 110, 80}, 6.0f);
    glass::fill(charts, kit::Rect{30, 84, 110, 98}, 4.0f, sc.legend);
    if (sc.tip) glass::fill(charts, kit::Rect{40, 6, 100, 16}, 0.0f);
    charts.AddRectFilled({sc.brush, 50}, {sc.brush + 24, 70}, IM_COL32(255, 255, 255, 60));
    charts.AddRect({sc.brush, 50}, {sc.brush + 24, 70}, IM_COL32(255, 255, 255, 200));
    if (sc.popup) {
      glass::fill(popup, kit::Rect{10, 20, 70, 60}, 4.0f);
      popup.AddText({14, 30}, IM_COL32(237, 237, 237, 255), "Popup");
    }
    ImGui::Render();
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = shown.data();
    data.CmdListsCount = static_cast<int>(shown.size());
    data.DisplaySize = ImVec2(side, side);
    data.FramebufferScale = ImVec2(1, 1);
    const std::vector<ui::PixelRect> boxes = damage.update(data, side, side, i == 0);

    // The whole frame: the canvas, its blur, everything painted.
    const p::Texture whole = frame_texture(side);
    p::CommandEncoder enc = ctx_.device.create_command_encoder("painter-test");
    put(enc, whole, canvas, side, all);
    ASSERT_TRUE(glass::record(g, enc, whole, 1.0f));
    ASSERT_TRUE(painter_->paint(enc, whole.create_view(), side, side, data, glass::texture_id(g)));
    submit(enc);
    // The kept frame: the boxes only, over the same blur.
    p::CommandEncoder part = ctx_.device.create_command_encoder("painter-test");
    for (const ui::PixelRect& r : boxes) put(part, kept, canvas, side, r);
    for (ImDrawList* l : shown) ui::clip_to(*l, boxes);
    ASSERT_TRUE(painter_->paint(part, kept.create_view(), side, side, data, glass::texture_id(g)));
    submit(part);

    const auto want = testkit::read_back(ctx_, whole), got = testkit::read_back(ctx_, kept);
    ASSERT_EQ(got.size(), want.size());
    int differ = 0;
    for (std::size_t b = 0; b < got.size(); b += 4) differ += !std::equal(&got[b], &got[b] + 4, &want[b]);
    EXPECT_EQ(differ, 0) << sc.what;
    std::uint32_t area = 0;
    for (const ui::PixelRect& r : boxes) area += (r.x1 - r.x0) * (r.y1 - r.y0);
    if (sc.boxes) {
      EXPECT_EQ(boxes.size(), *sc.boxes) << sc.what;
    }
    if (sc.what == "the readout") {
      EXPECT_LT(area, side * side / 20) << "the readout alone, not its window";
    }
  }
}

}  // namespace
}  // namespace zorva::app::painter_test
