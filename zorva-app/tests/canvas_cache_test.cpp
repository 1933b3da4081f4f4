// The kept canvas picture (lavapipe, validation layer): a frame whose canvas is drawn from
// what the last one was drawn from gets a copy, equal to drawing it again; any change
// draws again, and a picture that changes by itself is never kept.
#include <gtest/gtest.h>

#include <imgui.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "canvas_gpu_fixture.h"
#include "window/canvas_cache.h"
#include "window_fixture.h"

namespace zorva::app {
namespace {

namespace p = gpu::platform;
namespace rr = render::renderer;

class CanvasCacheTest : public testing::CanvasGpuTest {
 protected:
  void SetUp() override {
    CanvasGpuTest::SetUp();
    open(app_test::ring_bundle(dir_.path()));
    ASSERT_TRUE(state_->view && state_->view->positions && state_->view->style_result);
    upload();
  }
  p::Texture target(std::uint32_t w, std::uint32_t h, bool copy_into = true) {
    const std::uint32_t use = p::texture_usage::RenderAttachment | p::texture_usage::CopySrc |
                              (copy_into ? p::texture_usage::CopyDst : 0u);
    auto t = ctx_.device.create_texture({"cache-test", w, h, format_, use});
    EXPECT_TRUE(t);
    return *t;
  }
  ui::CanvasKey key(std::uint32_t w = 96, std::uint32_t h = 64) const {
    const auto& v = *state_->view;
    // The whole ring inside the small target.
    const rr::Camera cam{v.camera_center[0], v.camera_center[1], v.zoom * 96.0 / std::max(state_->canvas_size[0], 96.0f)};
    return {canvas_gpu_->uploads(), cam, plain_params(1.0f), plain_params(1.0f), {4, 2, w - 8, h - 4}, w, h};
  }
  // One frame through the cache into `t`, cleared to red first so that a frame which
  // leaves the target alone shows.
  void frame(const p::Texture& t, const ui::CanvasKey& k, bool changing = false) {
    p::CommandEncoder enc = ctx_.device.create_command_encoder("cache-test");
    p::RenderPassDesc rp;
    rp.color_attachments = {{t.create_view(), p::LoadOp::Clear, p::StoreOp::Store, {1, 0, 0, 1}}};
    enc.begin_render_pass(rp).end();
    auto d = cache_.draw(ctx_.device, enc, t, k, [&](const p::TextureView& into) -> DatasetResult<bool> {
      ++draws_;
      auto r = rr::draw(*renderer_, enc, into, k.viewport, std::array<double, 4>{0, 0, 0, 1}, k.camera, k.main,
                        k.overlay);
      if (!r) return r;
      return changing;
    });
    ASSERT_TRUE(d) << d.error().text();
    auto cb = enc.finish();
    ASSERT_TRUE(cb) << cb.error().message;
    ASSERT_TRUE(ctx_.queue.submit(std::move(*cb)));
  }
  // The same frame drawn straight into a target of its own.
  std::vector<std::uint8_t> drawn(const ui::CanvasKey& k) {
    const p::Texture t = target(k.width, k.height);
    p::CommandEncoder enc = ctx_.device.create_command_encoder("cache-test");
    EXPECT_TRUE(rr::draw(*renderer_, enc, t.create_view(), k.viewport, std::array<double, 4>{0, 0, 0, 1}, k.camera,
                         k.main, k.overlay));
    auto cb = enc.finish();
    EXPECT_TRUE(cb);
    EXPECT_TRUE(ctx_.queue.submit(std::move(*cb)));
    return testkit::read_back(ctx_, t);
  }

  testkit::TempDir dir_{"zorva-canvas-cache"};
  ui::CanvasCache cache_;
  int draws_ = 0;
};

TEST_F(CanvasCacheTest, AFrameLikeTheLastIsACopyOfTheSamePicture) {
  const p::Texture t = target(96, 64);
  const auto k = key();
  frame(t, k);
  EXPECT_FALSE(cache_.reused());
  frame(t, k);
  frame(t, k);
  EXPECT_EQ(draws_, 1);
  EXPECT_TRUE(cache_.reused());
  const auto copied = testkit::read_back(ctx_, t);
  EXPECT_EQ(copied, drawn(k));
  // Not an empty picture: the ring is drawn over the black canvas.
  int lit = 0;
  for (std::size_t i = 0; i < copied.size(); i += 4) lit += copied[i] + copied[i + 1] + copied[i + 2] > 0;
  EXPECT_GT(lit, 20);
}

TEST_F(CanvasCacheTest, AnyChangeOfWhatTheCanvasIsDrawnFromDrawsItAgain) {
  const struct Case {
    std::string what;
    std::function<void(ui::CanvasKey&)> change;
  } cases[] = {
      {"an upload", [](ui::CanvasKey& k) { ++k.uploads; }},
      {"the camera's centre", [](ui::CanvasKey& k) { k.camera.x += 0.5; }},
      {"the zoom", [](ui::CanvasKey& k) { k.camera.zoom *= 1.1; }},
      {"the node size", [](ui::CanvasKey& k) { k.main.node_px += 1.0f; }},
      {"the edge colour", [](ui::CanvasKey& k) { k.main.edge_solid = std::array{1.0f, 0.0f, 0.0f}; }},
      {"the overlay's dimming", [](ui::CanvasKey& k) { k.overlay.dim = 0.5f; }},
      {"the arrows", [](ui::CanvasKey& k) { k.main.arrows = true; }},
      {"the viewport", [](ui::CanvasKey& k) { k.viewport.x += 1; }},
  };
  const p::Texture t = target(96, 64);
  const auto base = key();
  for (const Case& c : cases) {
    ui::CanvasKey k = base;
    c.change(k);
    EXPECT_FALSE(ui::same_picture(base, k)) << c.what;
    frame(t, base);
    draws_ = 0;
    frame(t, k);
    EXPECT_EQ(draws_, 1) << c.what;
    EXPECT_FALSE(cache_.reused()) << c.what;
    EXPECT_EQ(testkit::read_back(ctx_, t), drawn(k)) << c.what;
  }
  EXPECT_TRUE(ui::same_picture(base, key()));
}

TEST_F(CanvasCacheTest, DrawsAgainAfterACrossfadeAForgetOrANewSize) {
  const auto k = key();
  const p::Texture t = target(96, 64);
  frame(t, k, true);  // a crossfade runs: nothing kept
  frame(t, k);
  EXPECT_EQ(draws_, 2);
  cache_.forget();
  frame(t, k);
  EXPECT_EQ(draws_, 3);
  // A larger window: a picture of its size.
  const auto big = key(128, 80);
  const p::Texture t2 = target(128, 80);
  frame(t2, big);
  frame(t2, big);
  EXPECT_EQ(draws_, 4);
  EXPECT_EQ(testkit::read_back(ctx_, t2), drawn(big));
  // A target that cannot be copied into is drawn into every time.
  const p::Texture plain = target(96, 64, false);
  frame(plain, k);
  frame(plain, k);
  EXPECT_EQ(draws_, 6);
  EXPECT_FALSE(cache_.reused());
  EXPECT_EQ(testkit::read_back(ctx_, plain), drawn(k));
}

TEST_F(CanvasCacheTest, APartOfTheKeptPictureGoesToItsPlaceAndNothingElse) {
  const p::Texture t = target(96, 64);
  const auto k = key();
  frame(t, k);
  const ui::PixelRect part{10, 5, 70, 40};
  p::CommandEncoder enc = ctx_.device.create_command_encoder("cache-test");
  p::RenderPassDesc rp;
  rp.color_attachments = {{t.create_view(), p::LoadOp::Clear, p::StoreOp::Store, {1, 0, 0, 1}}};
  enc.begin_render_pass(rp).end();
  ASSERT_TRUE(cache_.copy_into(ctx_.device, enc, t, part));
  auto cb = enc.finish();
  ASSERT_TRUE(cb);
  ASSERT_TRUE(ctx_.queue.submit(std::move(*cb)));
  const auto got = testkit::read_back(ctx_, t), want = drawn(k);
  int inside = 0, outside = 0;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) {
      const std::size_t i = (std::size_t{y} * 96 + x) * 4;
      const bool in = x >= part.x0 && x < part.x1 && y >= part.y0 && y < part.y1;
      const std::array<std::uint8_t, 4> px{got[i], got[i + 1], got[i + 2], got[i + 3]};
      if (in) inside += px == std::array{want[i], want[i + 1], want[i + 2], want[i + 3]};
      else outside += px == std::array<std::uint8_t, 4>{255, 0, 0, 255};
    }
  EXPECT_EQ(inside, 60 * 35);
  EXPECT_EQ(outside, 96 * 64 - 60 * 35);
  // Without a kept picture there is nothing to copy.
  cache_.forget();
  p::CommandEncoder again = ctx_.device.create_command_encoder("cache-test");
  EXPECT_FALSE(cache_.copy_into(ctx_.device, again, t, part));
}

TEST(CanvasCacheHash, ChangesWithWhatADrawListPaints) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::GetIO().Fonts->Build();
  const auto hash_of = [](const std::function<void(ImDrawList&)>& paint) {
    ImDrawList list(ImGui::GetDrawListSharedData());
    list._ResetForNewFrame();
    list.PushClipRect({0, 0}, {200, 200});
    list.PushTextureID(ImGui::GetIO().Fonts->TexID);
    paint(list);
    return ui::draw_list_hash(list);
  };
  const auto rect = [](ImU32 colour, float x) {
    return [=](ImDrawList& l) { l.AddRectFilled({x, 10}, {x + 20, 30}, colour); };
  };
  const std::uint64_t base = hash_of(rect(0xFF102030, 10));
  EXPECT_EQ(hash_of(rect(0xFF102030, 10)), base);
  EXPECT_NE(hash_of(rect(0xFF102031, 10)), base) << "a colour";
  EXPECT_NE(hash_of(rect(0xFF102030, 11)), base) << "a place";
  EXPECT_NE(hash_of([](ImDrawList& l) {
              l.PushClipRect({0, 0}, {100, 100});
              l.AddRectFilled({10, 10}, {30, 30}, 0xFF102030);
            }),
            base)
      << "a clip rectangle";
  ImGui::DestroyContext(ctx);
}

// Two windows' lists, a rectangle each, painted in points that are pixels.
class FrameDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGui::GetIO().Fonts->Build();
    for (auto& l : lists_) l.emplace(ImGui::GetDrawListSharedData());
  }
  void TearDown() override {
    for (auto& l : lists_) l.reset();
    ImGui::DestroyContext(ctx_);
  }
  struct Paint {
    float x = 0, y = 0;
    ImU32 colour = 0xFF808080;
  };
  // One frame: the lists given, in that order, each with its one rectangle 20 x 10.
  std::optional<ui::PixelRect> frame(std::vector<std::pair<int, Paint>> shown, bool whole = false) {
    std::vector<ImDrawList*> order;
    for (auto& [i, paint] : shown) {
      ImDrawList& l = *lists_[static_cast<std::size_t>(i)];
      l._ResetForNewFrame();
      l.PushClipRect({0, 0}, {400, 300});
      l.PushTextureID(ImGui::GetIO().Fonts->TexID);
      l.AddRectFilled({paint.x, paint.y}, {paint.x + 20, paint.y + 10}, paint.colour);
      order.push_back(&l);
    }
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = order.data();
    data.CmdListsCount = static_cast<int>(order.size());
    data.DisplaySize = {400, 300};
    return damage_.update(data, 400, 300, whole);
  }

  ImGuiContext* ctx_ = nullptr;
  std::array<std::optional<ImDrawList>, 3> lists_;
  ui::Damage damage_;
};

TEST_F(FrameDamage, IsTheBoxOfWhatChangedThenAndNow) {
  const Paint a{10, 10}, b{200, 100};
  const ui::PixelRect all{0, 0, 400, 300};
  struct Case {
    std::string what;
    std::vector<std::pair<int, Paint>> next;
    bool whole;
    std::optional<ui::PixelRect> damage;
  } cases[] = {
      {"nothing changed", {{0, a}, {1, b}}, false, std::nullopt},
      {"a colour", {{0, a}, {1, {200, 100, 0xFF8080FF}}}, false, ui::PixelRect{199, 99, 221, 111}},
      {"a move: both places", {{0, {30, 40}}, {1, b}}, false, ui::PixelRect{9, 9, 51, 51}},
      {"a new window on top", {{0, a}, {1, b}, {2, {100, 50}}}, false, ui::PixelRect{99, 49, 121, 61}},
      {"a window gone", {{1, b}}, false, ui::PixelRect{9, 9, 31, 21}},
      {"another order", {{1, b}, {0, a}}, false, all},
      {"asked for the whole frame", {{0, a}, {1, b}}, true, all},
  };
  for (const Case& c : cases) {
    frame({{0, a}, {1, b}});
    EXPECT_EQ(frame(c.next, c.whole), c.damage) << c.what;
  }
}

TEST_F(FrameDamage, ClippingNarrowsEveryCommandToTheRectangle) {
  frame({{0, {10, 10}}});
  ImDrawList& l = *lists_[0];
  l.PushClipRect({50, 0}, {400, 300});
  l.AddRectFilled({60, 10}, {70, 20}, 0xFFFFFFFF);
  ui::clip_to(l, {20, 5, 55, 400});
  ASSERT_EQ(l.CmdBuffer.Size, 2);
  const ImVec4 first = l.CmdBuffer[0].ClipRect, second = l.CmdBuffer[1].ClipRect;
  EXPECT_EQ((std::array{first.x, first.y, first.z, first.w}), (std::array{20.0f, 5.0f, 55.0f, 300.0f}));
  EXPECT_EQ((std::array{second.x, second.y, second.z, second.w}), (std::array{50.0f, 5.0f, 55.0f, 300.0f}));
}

}  // namespace
}  // namespace zorva::app
