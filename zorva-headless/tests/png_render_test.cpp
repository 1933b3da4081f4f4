// PNG renders through the canvas renderer: the picture lies where the prepared camera puts
// the nodes, on the background colour; the legend only covers its corner; a failed write
// leaves nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "headless_fixture.h"
#include "zorva/headless/png_render.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::headless {
namespace {

using namespace testing;

// On the test kit's GPU fixture: its device keeps the driver loaded while each render opens
// and closes a device of its own, and its checks run after every test.
class GpuPng : public ShowcaseSuite<testkit::GpuTest> {};

TEST_F(GpuPng, NodesWhereTheCameraPutsThemOnTheBackground) {
  constexpr std::uint32_t w = 240, h = 180;
  struct Case {
    std::string background;
    Background color;
    std::array<std::uint8_t, 4> pixel;
  };
  const Case cases[] = {{"light", {1, 1, 1}, {255, 255, 255, 255}}, {"#204060", {0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f}, {0x20, 0x40, 0x60, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.background);
    TempDir tmp;
    const PreparedRender p = prepare("color analysis:leiden\nzoom 0.8", is_light_background(c.color), w, h);
    const fs::path out = tmp / "v.png";
    auto r = render_png(p, w, h, out, c.color, false);
    ASSERT_TRUE(r) << r.error().text();
    const Image img = read_png(out);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ASSERT_EQ(img.channels, 4u);
    for (auto [x, y] : {std::array<std::uint32_t, 2>{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
      EXPECT_EQ((std::array<std::uint8_t, 4>{img.at(x, y)[0], img.at(x, y)[1], img.at(x, y)[2], img.at(x, y)[3]}), c.pixel)
          << x << "," << y;
    std::size_t off_background = 0;
    for (std::size_t n = 0; n < show_->positions.size(); ++n) {
      const double x = (show_->positions[n][0] - p.center[0]) * p.zoom + w / 2.0;
      const double y = h / 2.0 - (show_->positions[n][1] - p.center[1]) * p.zoom;
      const std::uint8_t* px = img.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      off_background += px[0] != c.pixel[0] || px[1] != c.pixel[1] || px[2] != c.pixel[2];
    }
    EXPECT_EQ(off_background, show_->positions.size());
  }
}

// A device made on its own thread while the view was prepared draws what a device made
// on the spot draws; one never taken is waited for and released.
TEST_F(GpuPng, ADeviceStartedAheadDrawsTheSamePicture) {
  constexpr std::uint32_t w = 200, h = 150;
  TempDir tmp;
  { const PendingDevice unused = PendingDevice::start(); }
  PendingDevice ahead = PendingDevice::start();
  const PreparedRender p = prepare("color analysis:leiden\nzoom 1.5", false, w, h);
  ASSERT_TRUE(render_png(p, w, h, tmp / "ahead.png", {0, 0, 0}, true, std::move(ahead)));
  ASSERT_TRUE(render_png(p, w, h, tmp / "here.png", {0, 0, 0}, true));
  const Image a = read_png(tmp / "ahead.png"), b = read_png(tmp / "here.png");
  ASSERT_EQ(a.bytes.size(), std::size_t{w} * h * 4);
  EXPECT_TRUE(a.bytes == b.bytes);
}

TEST_F(GpuPng, LegendOnlyInItsCornerAndFailedWritesLeaveNothing) {
  constexpr std::uint32_t w = 320, h = 240;
  TempDir tmp;
  const PreparedRender p = prepare("color analysis:leiden", false, w, h);
  ASSERT_TRUE(render_png(p, w, h, tmp / "plain.png", {0, 0, 0}, false));
  ASSERT_TRUE(render_png(p, w, h, tmp / "legend.png", {0, 0, 0}, true));
  const Image plain = read_png(tmp / "plain.png"), legend = read_png(tmp / "legend.png");
  ASSERT_EQ(plain.bytes.size(), legend.bytes.size());
  std::uint32_t right = 0, bottom = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (!std::equal(plain.at(x, y), plain.at(x, y) + 4, legend.at(x, y))) {
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  EXPECT_GT(right, 20u);  // the legend was painted
  EXPECT_LT(right, w / 2);
  EXPECT_LT(bottom, h / 2);

  auto missing = render_png(p, w, h, tmp / "no" / "v.png", {0, 0, 0}, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().context(),
            (tmp / "no" / "v.png").string() + " (the folder " + (tmp / "no").string() + " does not exist)");
  EXPECT_EQ(std::get<IoError>(missing.error().wrapped()).text(), "No such file or directory");
  EXPECT_FALSE(fs::exists(tmp / "no"));
  auto huge = render_png(p, 32768, 32768, tmp / "huge.png", {0, 0, 0}, true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "the PNG of 32768×32768 pixels is too large: an image must have fewer than 1073741824 pixels");
  EXPECT_FALSE(fs::exists(tmp / "huge.png"));
}

}  // namespace
}  // namespace zorva::headless
