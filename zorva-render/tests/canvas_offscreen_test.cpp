// Offscreen export: the tile plan, row pitch and tile cameras; refusals; and an export
// across several tiles against one large render of the same scene.
#include "canvas_fixture.h"
#include "zorva/render/canvas/offscreen.h"

namespace zorva::render::canvas_testing {
namespace {

using offscreen::Tile;

TEST(CanvasExportPlan, TilesAndRowPitch) {
  struct Case {
    std::uint32_t w, h;
    std::vector<Tile> tiles;
  };
  const Case cases[] = {
      {1, 1, {{0, 0, 1, 1}}},
      {0, 7, {}},
      {7, 0, {}},
      {4096, 4096, {{0, 0, 4096, 4096}}},
      {4097, 10, {{0, 0, 4096, 10}, {4096, 0, 1, 10}}},
      {10, 5000, {{0, 0, 10, 4096}, {0, 4096, 10, 904}}},
      {7680, 4320, {{0, 0, 4096, 4096}, {4096, 0, 3584, 4096}, {0, 4096, 4096, 224}, {4096, 4096, 3584, 224}}},
  };
  for (const Case& c : cases) EXPECT_EQ(offscreen::tiles(c.w, c.h), c.tiles) << c.w << " x " << c.h;
  struct Pitch {
    std::uint32_t w;
    std::uint64_t pitch;
  };
  for (const Pitch p : {Pitch{1, 256}, Pitch{64, 256}, Pitch{65, 512}, Pitch{100, 512}, Pitch{4096, 16384}})
    EXPECT_EQ(offscreen::row_pitch(p.w), p.pitch) << p.w;
}

TEST(CanvasExportPlan, TileCamerasShowTheirPartOfTheImage) {
  const renderer::Camera cam{10.0, -2.0, 4.0};
  // The second tile of a 4097-wide image is its last column, centred on that column.
  const renderer::Camera c = offscreen::tile_camera(cam, 4097, 10, {4096, 0, 1, 10});
  EXPECT_DOUBLE_EQ(c.x, 10.0 + (4096.5 - 2048.5) / 4.0);
  EXPECT_DOUBLE_EQ(c.y, -2.0);
  EXPECT_DOUBLE_EQ(c.zoom, 4.0);
  // The top tile of a tall image lies above the centre (world y grows upwards).
  const renderer::Camera top = offscreen::tile_camera(cam, 10, 5000, {0, 0, 10, 4096});
  EXPECT_DOUBLE_EQ(top.y, -2.0 - (2048.0 - 2500.0) / 4.0);
  const renderer::Camera whole = offscreen::tile_camera(cam, 300, 200, {0, 0, 300, 200});
  EXPECT_DOUBLE_EQ(whole.x, cam.x);
  EXPECT_DOUBLE_EQ(whole.y, cam.y);
}

class CanvasExport : public CanvasTest {};

TEST_F(CanvasExport, RefusesWhatItCannotMake) {
  Renderer r = make_renderer();
  const DrawParams p;
  const std::array<double, 4> clear{0, 0, 0, 1};
  // Empty: no GPU work, no bytes.
  auto empty = offscreen::render_to_image(ctx_, r, {}, 0, 300, p, p, clear, platform::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // 2^32 bytes and more are refused before anything is allocated; 32-bit arithmetic
  // would have wrapped these to small sizes.
  for (auto [w, h] : {std::pair{65536u, 16384u}, std::pair{32768u, 32768u}, std::pair{4294967295u, 4294967295u}}) {
    auto big = offscreen::render_to_image(ctx_, r, {}, w, h, p, p, clear, platform::TextureFormat::Rgba8Unorm);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind(), DatasetError::Kind::Limit);
    EXPECT_NE(big.error().text().find("below 4 GiB"), std::string::npos) << big.error().text();
  }
  auto other = offscreen::render_to_image(ctx_, r, {}, 4, 4, p, p, clear, platform::TextureFormat::Bgra8Unorm);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), DatasetError::Kind::Validation);
}

TEST_F(CanvasExport, DeviceLossEndsTheExportAtItsStep) {
  // A device of its own, so that losing it leaves the shared one alone.
  auto own = gpu::context::create(ctx_.instance, ctx_.adapter);
  ASSERT_TRUE(own) << own.error().text();
  auto r = renderer::create(*own, platform::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(r) << r.error().text();
  random_canvas(22, 6, 4, 3).upload(*r);
  own->device.destroy();
  const DrawParams p;
  auto img = offscreen::render_to_image(*own, *r, {0, 0, 10}, 5000, 20, p, p, {0, 0, 0, 1},
                                        platform::TextureFormat::Rgba8Unorm);
  ASSERT_FALSE(img);
  const std::string text = img.error().text();
  EXPECT_NE(text.find("offscreen export: tile 1 of 2 at (0, 0): texture: GPU device lost"), std::string::npos) << text;
}

TEST_F(CanvasExport, SmallImagesReadBackTightly) {
  Renderer r = make_renderer();
  const TestCanvas c = random_canvas(20, 6, 4, 3);
  c.upload(r);
  DrawParams p;
  p.node_px = 8;
  for (auto [wi, hi] : {std::pair{1u, 1u}, std::pair{100u, 3u}, std::pair{64u, 5u}}) {
    const std::uint32_t w = wi, h = hi;
    auto img = offscreen::render_to_image(ctx_, r, {0, 0, 10}, w, h, p, p, {0.2, 0.4, 0.6, 1.0},
                                          platform::TextureFormat::Rgba8Unorm);
    ASSERT_TRUE(img) << img.error().text();
    ASSERT_EQ(img->size(), std::size_t{w} * h * 4);
    EXPECT_EQ(*img, gpu_picture(ctx_, r, w, h, [&] {
      Frame f;
      f.viewport = {0, 0, w, h};
      f.clear = std::array<double, 4>{0.2, 0.4, 0.6, 1.0};
      f.camera = {0, 0, 10};
      f.main = f.overlay = p;
      return std::vector<Frame>{f};
    }()));
  }
}

// A scene stretched along one axis so that it spans two tiles, drawn as one export and
// as one large render.
void expect_seamless(CanvasTest& t, const gpu::GpuContext& ctx, Renderer& r, std::uint32_t w, std::uint32_t h,
                     bool wide) {
  std::mt19937 rng(wide ? 31 : 32);
  TestCanvas c = random_canvas(wide ? 33 : 34, 120, 160, 1);
  std::uniform_real_distribution<float> along(-41.0f, 41.0f), across(-0.55f, 0.55f);
  for (Vec2& p : c.pos) p = wide ? Vec2{along(rng), across(rng)} : Vec2{across(rng), along(rng)};
  for (int i = 0; i < 6; ++i) {
    const float a = along(rng), b = across(rng);
    c.packet.groups.push_back({wide ? a : b, wide ? b : a, 0.2f, 30.0f, 0xFF40A0E0u});
  }
  c.selected = {3, 40, 77};
  c.upload(r);
  DrawParams p;
  p.node_px = 7, p.size_min = 4, p.size_max = 16, p.edge_px = 1.5f, p.edge_alpha = 0.5f, p.arrows = true;
  const renderer::Camera cam{0.3, -0.1, 50.0};
  const std::array<double, 4> clear{0.05, 0.05, 0.07, 1.0};
  auto img = offscreen::render_to_image(ctx, r, cam, w, h, p, p, clear, platform::TextureFormat::Rgba8Unorm);
  ASSERT_TRUE(img) << img.error().text();
  ASSERT_EQ(offscreen::tiles(w, h).size(), 2u);
  Frame f;
  f.viewport = {0, 0, w, h};
  f.clear = clear;
  f.camera = cam;
  f.main = f.overlay = p;
  const std::vector<std::uint8_t> whole = gpu_picture(ctx, r, w, h, {f});
  ASSERT_EQ(img->size(), whole.size());
  // Positions are rounded against each tile's own centre, which may move an anti-aliased
  // border by a step, or, rarely, tip a pixel lying on a hard border (an arrow head's
  // side) the other way. Neither may gather along the seam.
  std::size_t differ = 0, flipped = 0, drawn = 0, at_seam = 0;
  for (std::size_t p = 0; p < whole.size() / 4; ++p) {
    int d = 0;
    for (std::size_t k = 0; k < 4; ++k) d = std::max(d, std::abs(int{(*img)[p * 4 + k]} - int{whole[p * 4 + k]}));
    const std::int64_t along_px = wide ? static_cast<std::int64_t>(p % w) : static_cast<std::int64_t>(p / w);
    differ += d > 0;
    flipped += d > 1;
    at_seam += d > 1 && std::abs(along_px - 4096) <= 2;
    drawn += whole[p * 4] != static_cast<std::uint8_t>(std::lround(clear[0] * 255));
  }
  EXPECT_LT(differ, whole.size() / 4 / 500);
  EXPECT_LE(flipped, whole.size() / 4 / 20000);
  EXPECT_EQ(at_seam, 0u);
  EXPECT_GT(drawn, whole.size() / 4 / 20);
  dump(wide ? "export-wide" : "export-tall", w, h, *img);
  (void)t;
}

TEST_F(CanvasExport, TwoTilesEqualOneLargeRender) {
  Renderer r = make_renderer();
  expect_seamless(*this, ctx_, r, 4200, 64, true);
  Renderer r2 = make_renderer();
  expect_seamless(*this, ctx_, r2, 64, 4200, false);
}

TEST_F(CanvasExport, BgraTilesReadBackAsRgba) {
  Renderer rgba = make_renderer();
  Renderer bgra = make_renderer(platform::TextureFormat::Bgra8Unorm);
  const TestCanvas c = random_canvas(21, 20, 20, 20);
  c.upload(rgba);
  c.upload(bgra);
  DrawParams p;
  const std::array<double, 4> clear{0.8, 0.2, 0.4, 1.0};
  auto a = offscreen::render_to_image(ctx_, rgba, {0, 0, 2}, 80, 60, p, p, clear, platform::TextureFormat::Rgba8Unorm);
  auto b = offscreen::render_to_image(ctx_, bgra, {0, 0, 2}, 80, 60, p, p, clear, platform::TextureFormat::Bgra8Unorm);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  // Red first: the clear colour's pixels read 204, 51, 102.
  bool clear_seen = false;
  for (std::size_t i = 0; i < a->size(); i += 4)
    clear_seen |= (*a)[i] == 204 && (*a)[i + 1] == 51 && (*a)[i + 2] == 102 && (*a)[i + 3] == 255;
  EXPECT_TRUE(clear_seen);
}

}  // namespace
}  // namespace zorva::render::canvas_testing
