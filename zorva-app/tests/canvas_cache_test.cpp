// The kept canvas picture (lavapipe, validation layer): a frame whose canvas is drawn from
// what the last one was drawn from gets a copy, equal to drawing it again; any change
// draws again, and a picture that changes by itself is never kept.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "canvas_gpu_fixture.h"
#include "kit/kit.h"
#include "painter/ui_painter.h"
#include "window/canvas_cache.h"
#include "window_fixture.h"

namespace zorva::app::canvas_cache_test {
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
    const rr::Camera cam{v.camera.center[0], v.camera.center[1], v.camera.zoom * 96.0 / std::max(state_->canvas_size[0], 96.0f)};
    return {canvas_gpu_->uploads(), cam, plain_params(1.0f), plain_params(1.0f), {4, 2, w - 8, h - 4}, w, h};
  }
  // One frame through the cache into `t`, cleared to red first so that a frame which
  // leaves the target alone shows.
  void frame(const p::Texture& t, const ui::CanvasKey& k, bool changing = false) {
    p::CommandEncoder enc = ctx_.device.create_command_encoder("cache-test");
    p::RenderPassDesc rp;
    rp.color_attachments = {{t.create_view(), p::LoadOp::Clear, p::StoreOp::Store, {1, 0, 0, 1}}};
    enc.begin_render_pass(rp).end();
    auto d = cache_.draw(ctx_.device, enc, t, k,
                         [&](p::CommandEncoder& e, const p::TextureView& into, const rr::Viewport& port,
                             const rr::Camera& cam, const std::optional<rr::Viewport>& clip) -> DatasetResult<bool> {
      ++draws_;
      auto r = rr::draw(*renderer_, e, into, port, std::array<double, 4>{0, 0, 0, 1}, cam, k.main, k.overlay, clip);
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
    EXPECT_NE(base, k) << c.what;
    frame(t, base);
    draws_ = 0;
    frame(t, k);
    EXPECT_EQ(draws_, 1) << c.what;
    EXPECT_FALSE(cache_.reused()) << c.what;
    EXPECT_EQ(testkit::read_back(ctx_, t), drawn(k)) << c.what;
  }
  EXPECT_EQ(base, key());
  EXPECT_EQ(ui::settled(base), base);
}

TEST_F(CanvasCacheTest, AViewHoldingANaNIsKeptLikeAnUnchangedOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct Case {
    std::string what;
    std::function<void(ui::CanvasKey&)> change;
  } cases[] = {
      {"the zoom", [](ui::CanvasKey& k) { k.camera.zoom = std::numeric_limits<double>::quiet_NaN(); }},
      {"the edge alpha", [nan](ui::CanvasKey& k) { k.main.edge_alpha = nan; }},
      {"an edge colour", [nan](ui::CanvasKey& k) { k.main.edge_solid = std::array{nan, 0.0f, 0.0f}; }},
      {"the overlay's node size", [nan](ui::CanvasKey& k) { k.overlay.node_px = nan; }},
  };
  const p::Texture t = target(96, 64);
  for (const Case& c : cases) {
    ui::CanvasKey k = key();
    c.change(k);
    EXPECT_NE(k, k) << c.what;
    const ui::CanvasKey s = ui::settled(k);
    EXPECT_EQ(s, ui::settled(k)) << c.what;
    // Only the part holding the NaN falls back to its defaults.
    EXPECT_EQ(s.viewport, key().viewport) << c.what;
    EXPECT_TRUE(s.camera == key().camera || s.camera == rr::Camera{}) << c.what;
    EXPECT_TRUE(s.main == key().main || s.main == rr::DrawParams{}) << c.what;
    cache_.forget();
    draws_ = 0;
    frame(t, s);
    frame(t, ui::settled(k));
    EXPECT_EQ(draws_, 1) << c.what;
    EXPECT_TRUE(cache_.reused()) << c.what;
  }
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

// The largest difference of a channel between two pictures of one size.
int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  EXPECT_EQ(a.size(), b.size());
  int most = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// The pixels of a picture in the bands a move by (sx, sy) whole pixels uncovers that differ
// from another's.
int differing_in_bands(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::uint32_t w,
                       std::uint32_t h, int sx, int sy) {
  int differing = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const int ix = static_cast<int>(x), iy = static_cast<int>(y);
      const bool band = (sx > 0 && ix < sx) || (sx < 0 && ix >= static_cast<int>(w) + sx) || (sy > 0 && iy < sy) ||
                        (sy < 0 && iy >= static_cast<int>(h) + sy);
      const std::size_t i = (std::size_t{y} * w + x) * 4;
      if (band && !std::equal(a.begin() + static_cast<std::ptrdiff_t>(i), a.begin() + static_cast<std::ptrdiff_t>(i + 4),
                              b.begin() + static_cast<std::ptrdiff_t>(i)))
        ++differing;
    }
  return differing;
}

// A pan over the whole target by whole pixels keeps the picture, moved, and draws only what
// the move uncovers: the same picture as drawing it whole, to a step of a channel where the
// kept part was seen from the camera before, and bit for bit in the bands, which are drawn
// with the whole picture's camera. The ring is zoomed in past the target's sides, so the
// bands hold some of it.
TEST_F(CanvasCacheTest, AMoveByWholePixelsDrawsOnlyTheUncoveredBands) {
  const p::Texture t = target(96, 64);
  ui::CanvasKey base = key();
  base.viewport = {0, 0, 96, 64};
  base.camera.zoom *= 2.5;
  const auto pan = [](ui::CanvasKey k, double sx, double sy) {
    k.camera.x -= sx / k.camera.zoom;
    k.camera.y += sy / k.camera.zoom;
    return k;
  };
  const struct Case {
    const char* what;
    double sx, sy;
    int bands;  // drawn; 0 for the whole picture
  } cases[] = {
      {"right", 5, 0, 1},         {"left", -7, 0, 1},         {"down", 0, 4, 1},
      {"up", 0, -3, 1},           {"right and up", 6, -5, 2}, {"left and down", -9, 8, 2},
      {"half a pixel", 0.5, 0, 0}, {"half the picture", 48, 0, 0},
  };
  for (const Case& c : cases) {
    cache_.forget();
    frame(t, base);
    draws_ = 0;
    const ui::CanvasKey k = pan(base, c.sx, c.sy);
    frame(t, k);
    EXPECT_EQ(cache_.moved(), c.bands > 0) << c.what;
    EXPECT_EQ(draws_, std::max(c.bands, 1)) << c.what;
    const auto got = testkit::read_back(ctx_, t), want = drawn(k);
    EXPECT_LE(largest_difference(got, want), 1) << c.what;
    if (c.bands > 0) {
      EXPECT_EQ(differing_in_bands(got, want, 96, 64, static_cast<int>(c.sx), static_cast<int>(c.sy)), 0) << c.what;
    }
  }
  // A zoom with the move draws it whole; a pan after pan stays the picture of its camera.
  frame(t, base);
  ui::CanvasKey zoomed = pan(base, 4, 0);
  zoomed.camera.zoom *= 1.25;
  frame(t, zoomed);
  EXPECT_FALSE(cache_.moved());
  frame(t, base);
  ui::CanvasKey k = base;
  for (int i = 0; i < 12; ++i) {
    k = pan(k, 3, i % 3 - 1);
    frame(t, k);
    EXPECT_TRUE(cache_.moved()) << i;
  }
  EXPECT_LE(largest_difference(testkit::read_back(ctx_, t), drawn(k)), 1);
}

TEST_F(CanvasCacheTest, PartsOfTheKeptPictureGoToTheirPlacesAndNothingElse) {
  const p::Texture t = target(96, 64);
  const auto k = key();
  frame(t, k);
  const std::array<ui::PixelRect, 3> parts{ui::PixelRect{10, 5, 70, 40}, ui::PixelRect{80, 50, 93, 64},
                                           ui::PixelRect{0, 0, 0, 0}};
  p::CommandEncoder enc = ctx_.device.create_command_encoder("cache-test");
  p::RenderPassDesc rp;
  rp.color_attachments = {{t.create_view(), p::LoadOp::Clear, p::StoreOp::Store, {1, 0, 0, 1}}};
  enc.begin_render_pass(rp).end();
  ASSERT_TRUE(cache_.copy_into(ctx_.device, enc, t, parts));
  auto cb = enc.finish();
  ASSERT_TRUE(cb);
  ASSERT_TRUE(ctx_.queue.submit(std::move(*cb)));
  const auto got = testkit::read_back(ctx_, t), want = drawn(k);
  int inside = 0, outside = 0;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) {
      const std::size_t i = (std::size_t{y} * 96 + x) * 4;
      const bool in = std::any_of(parts.begin(), parts.end(), [&](const ui::PixelRect& part) {
        return x >= part.x0 && x < part.x1 && y >= part.y0 && y < part.y1;
      });
      const std::array<std::uint8_t, 4> px{got[i], got[i + 1], got[i + 2], got[i + 3]};
      if (in) inside += px == std::array{want[i], want[i + 1], want[i + 2], want[i + 3]};
      else outside += px == std::array<std::uint8_t, 4>{255, 0, 0, 255};
    }
  EXPECT_EQ(inside, 60 * 35 + 13 * 14);
  EXPECT_EQ(outside, 96 * 64 - 60 * 35 - 13 * 14);
  // Without a kept picture there is nothing to copy.
  cache_.forget();
  p::CommandEncoder again = ctx_.device.create_command_encoder("cache-test");
  EXPECT_FALSE(cache_.copy_into(ctx_.device, again, t, parts));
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
  const auto rect = [](ImU32 color, float x) {
    return [=](ImDrawList& l) { l.AddRectFilled({x, 10}, {x + 20, 30}, color); };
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

// Three windows' lists painted in points that are pixels; the boxes of a frame come sorted.
class FrameDamage : public ::testing::Test {
 protected:
  using Painting = std::function<void(ImDrawList&)>;
  void SetUp() override {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Build();
    io.IniFilename = nullptr;
    io.DisplaySize = {400, 300};
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();  // the lists' shared font and curve tables
    for (auto& l : lists_) l.emplace(ImGui::GetDrawListSharedData());
  }
  void TearDown() override {
    ImGui::EndFrame();
    for (auto& l : lists_) l.reset();
    ImGui::DestroyContext(ctx_);
  }
  struct Paint {
    float x = 0, y = 0;
    ImU32 color = 0xFF808080;
  };
  // A rectangle 20 x 10.
  static Painting rect(Paint paint) {
    return [=](ImDrawList& l) { l.AddRectFilled({paint.x, paint.y}, {paint.x + 20, paint.y + 10}, paint.color); };
  }
  // One frame: the lists given, in that order, each painted by its painting.
  std::vector<ui::PixelRect> frame(const std::vector<std::pair<int, Painting>>& shown, bool whole = false) {
    std::vector<ImDrawList*> order;
    for (const auto& [i, paint] : shown) {
      ImDrawList& l = *lists_[static_cast<std::size_t>(i)];
      l._ResetForNewFrame();
      l.PushClipRect({0, 0}, {400, 300});
      l.PushTextureID(ImGui::GetIO().Fonts->TexID);
      paint(l);
      order.push_back(&l);
    }
    ImDrawData data;
    data.Valid = true;
    data.CmdLists = order.data();
    data.CmdListsCount = static_cast<int>(order.size());
    data.DisplaySize = {400, 300};
    auto boxes = damage_.update(data, 400, 300, whole);
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const ui::PixelRect &a = boxes[i], &b = boxes[j];
        EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) << "boxes that overlap";
      }
    EXPECT_LE(boxes.size(), ui::Damage::kBoxes);
    std::sort(boxes.begin(), boxes.end(), [](const ui::PixelRect& a, const ui::PixelRect& b) {
      return std::tie(a.y0, a.x0, a.y1, a.x1) < std::tie(b.y0, b.x0, b.y1, b.x1);
    });
    return boxes;
  }

  ImGuiContext* ctx_ = nullptr;
  std::array<std::optional<ImDrawList>, 3> lists_;
  ui::Damage damage_;
};

TEST_F(FrameDamage, IsTheBoxesOfWhatChangedThenAndNow) {
  const Paint a{10, 10}, b{200, 100};
  const ui::PixelRect all{0, 0, 400, 300};
  struct Case {
    std::string what;
    std::vector<std::pair<int, Painting>> next;
    bool whole;
    std::vector<ui::PixelRect> damage;
  } cases[] = {
      {"nothing changed", {{0, rect(a)}, {1, rect(b)}}, false, {}},
      {"a colour", {{0, rect(a)}, {1, rect({200, 100, 0xFF8080FF})}}, false, {{199, 99, 221, 111}}},
      {"a move: both places", {{0, rect({30, 40})}, {1, rect(b)}}, false, {{9, 9, 31, 21}, {29, 39, 51, 51}}},
      {"a move onto itself: one box", {{0, rect({15, 12})}, {1, rect(b)}}, false, {{9, 9, 36, 23}}},
      {"a new window on top", {{0, rect(a)}, {1, rect(b)}, {2, rect({100, 50})}}, false, {{99, 49, 121, 61}}},
      {"a window gone", {{1, rect(b)}}, false, {{9, 9, 31, 21}}},
      {"another order", {{1, rect(b)}, {0, rect(a)}}, false, {all}},
      {"asked for the whole frame", {{0, rect(a)}, {1, rect(b)}}, true, {all}},
      {"a shape clipped out of sight",
       {{0,
         [&](ImDrawList& l) {
           rect(a)(l);
           l.PushClipRect({0, 0}, {5, 5});
           l.AddRectFilled({300, 200}, {320, 220}, 0xFFFFFFFF);
         }},
        {1, rect(b)}},
       false,
       {}},
  };
  for (const Case& c : cases) {
    frame({{0, rect(a)}, {1, rect(b)}});
    EXPECT_EQ(frame(c.next, c.whole), c.damage) << c.what;
  }
}

// A list that covers the screen (the main window: its backdrop, a frame-time readout, a
// button) changes in small parts: each costs its own box, not the list's.
TEST_F(FrameDamage, APartOfAListCostsItsOwnBox) {
  const auto main_window = [](std::string readout, Paint button, int extra = 0) -> Painting {
    return [=](ImDrawList& l) {
      l.AddRectFilled({0, 0}, {400, 300}, 0xFF202020);
      l.AddRectFilled(ImVec2(button.x, button.y), ImVec2(button.x + 20, button.y + 10), button.color);
      for (int i = 0; i < extra; ++i) l.AddRectFilled({100, 150}, {110, 160}, 0xFF0000FF);
      l.AddText({340, 280}, 0xFFFFFFFF, readout.c_str());
    };
  };
  const Painting base = main_window("12.3 ms", {10, 10});
  const auto area = [](const std::vector<ui::PixelRect>& boxes) {
    std::uint64_t a = 0;
    for (const auto& r : boxes) a += std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0);
    return a;
  };
  const ui::PixelRect readout{339, 279, 400, 300};
  const auto inside = [](const ui::PixelRect& r, const ui::PixelRect& in) {
    return r.x0 >= in.x0 && r.y0 >= in.y0 && r.x1 <= in.x1 && r.y1 <= in.y1;
  };

  // Another number of the same length: the glyphs that differ.
  frame({{0, base}});
  auto boxes = frame({{0, main_window("12.4 ms", {10, 10})}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(inside(boxes[0], readout));
  EXPECT_LT(area(boxes), 400u);

  // A longer one: the readout's glyphs from the first that differs.
  frame({{0, base}});
  boxes = frame({{0, main_window("112.3 ms", {10, 10})}});
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(inside(boxes[0], readout));

  // The button and the readout, far apart: two boxes.
  frame({{0, base}});
  boxes = frame({{0, main_window("12.4 ms", {10, 10, 0xFF00FF00})}});
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (ui::PixelRect{9, 9, 31, 21}));
  EXPECT_TRUE(inside(boxes[1], readout));

  // A shape added between them (another count of pieces): what lies between the first and
  // the last difference, the backdrop not among it.
  frame({{0, base}});
  boxes = frame({{0, main_window("12.4 ms", {10, 10}, 1)}});
  EXPECT_LT(area(boxes), 1200u);
  EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const auto& r) { return inside({99, 149, 111, 161}, r); }));

  // Many changes apart from each other: at most kBoxes boxes that still cover them all.
  const auto many = [](ImU32 color) -> Painting {
    return [=](ImDrawList& l) {
      for (int i = 0; i < 9; ++i) l.AddRectFilled(ImVec2(40.0f * i, 40.0f * (i % 3)), ImVec2(40.0f * i + 5, 40.0f * (i % 3) + 5), color);
    };
  };
  frame({{0, many(0xFF0000FF)}});
  boxes = frame({{0, many(0xFF00FF00)}});
  EXPECT_EQ(boxes.size(), ui::Damage::kBoxes);
  for (int i = 0; i < 9; ++i) {
    const ui::PixelRect shape{static_cast<std::uint32_t>(40 * i), static_cast<std::uint32_t>(40 * (i % 3)),
                              static_cast<std::uint32_t>(40 * i + 5), static_cast<std::uint32_t>(40 * (i % 3) + 5)};
    EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(), [&](const auto& r) { return inside(shape, r); })) << i;
  }
}

// The painter frosts a run of glass triangles as one (its strength and its top highlight
// come from all of them): a change to one panel of a run repaints the whole run.
TEST_F(FrameDamage, AGlassRunIsOnePiece) {
  const auto panels = [](float opacity, bool above) -> Painting {
    return [=](ImDrawList& l) {
      glass::fill(l, kit::Rect{50, 40, 150, 100}, 6.0f);
      glass::fill(l, kit::Rect{50, 110, 150, 140}, 6.0f, opacity);
      if (above) glass::fill(l, kit::Rect{60, 10, 140, 30}, 0.0f);
      l.AddRectFilled({200, 200}, {220, 220}, 0xFFFFFFFF);  // not glass: a piece of its own
      glass::fill(l, kit::Rect{300, 40, 350, 80}, 0.0f);
    };
  };
  for (const bool above : {false, true}) {
    frame({{0, panels(1.0f, false)}});
    const auto boxes = frame({{0, above ? panels(1.0f, true) : panels(0.6f, false)}});
    ASSERT_EQ(boxes.size(), 1u) << above;
    // The rounded panels' smoothed edges reach half a pixel further.
    EXPECT_EQ(boxes[0].y0, above ? 9u : 38u) << "the whole run: the top highlight and the strength of all";
    EXPECT_EQ(boxes[0].y1, 142u);
    EXPECT_EQ(boxes[0].x0, 48u);
    EXPECT_EQ(boxes[0].x1, 152u);
  }
}

TEST_F(FrameDamage, ClippingNarrowsEveryCommandToEachBox) {
  frame({{0, rect({10, 10})}});
  ImDrawList& l = *lists_[0];
  l.PushClipRect({50, 0}, {400, 300});
  l.AddRectFilled({60, 10}, {70, 20}, 0xFFFFFFFF);
  const std::array<ui::PixelRect, 2> boxes{ui::PixelRect{20, 5, 55, 400}, ui::PixelRect{300, 0, 320, 20}};
  ui::clip_to(l, std::span(boxes).first(1));
  ASSERT_EQ(l.CmdBuffer.Size, 2);
  const ImVec4 first = l.CmdBuffer[0].ClipRect, second = l.CmdBuffer[1].ClipRect;
  EXPECT_EQ((std::array{first.x, first.y, first.z, first.w}), (std::array{20.0f, 5.0f, 55.0f, 300.0f}));
  EXPECT_EQ((std::array{second.x, second.y, second.z, second.w}), (std::array{50.0f, 5.0f, 55.0f, 300.0f}));
  // Two boxes: each command once for each box it meets, in the list's order.
  frame({{0, rect({10, 10})}});
  l.PushClipRect({50, 0}, {400, 300});
  l.AddRectFilled({60, 10}, {70, 20}, 0xFFFFFFFF);
  const int idx = l.CmdBuffer[1].IdxOffset;
  ui::clip_to(l, boxes);
  ASSERT_EQ(l.CmdBuffer.Size, 4);
  const auto clip = [&](int i) {
    const ImVec4 c = l.CmdBuffer[i].ClipRect;
    return std::array{c.x, c.y, c.z, c.w};
  };
  EXPECT_EQ(clip(0), (std::array{20.0f, 5.0f, 55.0f, 300.0f}));
  EXPECT_EQ(clip(1), (std::array{300.0f, 0.0f, 320.0f, 20.0f}));
  EXPECT_EQ(clip(2), (std::array{50.0f, 5.0f, 55.0f, 300.0f}));
  EXPECT_EQ(clip(3), (std::array{300.0f, 0.0f, 320.0f, 20.0f}));
  EXPECT_EQ(l.CmdBuffer[3].IdxOffset, static_cast<unsigned>(idx));
  // No box: nothing is painted.
  ui::clip_to(l, {});
  EXPECT_EQ(l.CmdBuffer.Size, 0);
}

}  // namespace
}  // namespace zorva::app::canvas_cache_test
