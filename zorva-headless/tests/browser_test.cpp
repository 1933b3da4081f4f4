// An SVG render opened in a real browser (headless Chromium): its screenshot shows the
// picture the document describes, in the shape the PNG render of the same view has.
// Skipped where no Chromium is installed.
#include <gtest/gtest.h>

#include <algorithm>

#include "headless_fixture.h"
#include "zorva/headless/png_render.h"
#include "zorva/headless/svg_render.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/testkit/process.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::headless {
namespace {

using namespace testing;

constexpr const char* kChromium = "/usr/bin/chromium";

// A screenshot of `page` at width × height, or an empty image when the browser failed.
Image screenshot(const fs::path& page, std::uint32_t width, std::uint32_t height, const fs::path& out) {
  // The browser's one-instance socket goes in TMPDIR.
  const zorva::testkit::TempDir sockets("zorva-chromium", zorva::testkit::kForSockets);
  const auto run = zorva::testkit::run_process(
      {kChromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
       "--user-data-dir=" + (out.parent_path() / "profile").string(),
       "--window-size=" + std::to_string(width) + "," + std::to_string(height), "--screenshot=" + out.string(),
       "file://" + page.string()},
      {"TMPDIR=" + sockets.path().string()});
  if (run.status != 0 || !fs::exists(out)) {
    ADD_FAILURE() << "chromium failed: " << run.err;
    return {};
  }
  return read_png(out);
}

bool lit(const Image& img, std::uint32_t x, std::uint32_t y, int threshold = 40) {
  if (x >= img.width || y >= img.height) return false;
  const std::uint8_t* p = img.at(x, y);
  return p[0] + p[1] + p[2] > threshold;
}

TEST(Browser, SvgScreenshotShowsTheNodesWhereTheDocumentPutsThem) {
  if (!fs::exists(kChromium)) FAIL() << "no " << kChromium;
  Showcase s;
  make_showcase(s);
  constexpr std::uint32_t w = 480, h = 360;
  auto p = render_view(s.bundle, {}, "node-px 8", w, h, {}, false);
  ASSERT_TRUE(p) << p.error().text();
  const fs::path svg = s.dir / "view.svg";
  ASSERT_TRUE(render_svg(*p, w, h, svg, {0, 0, 0}, false));
  const Image shot = screenshot(svg, w, h, s.dir / "shot.png");
  ASSERT_EQ(shot.width, w);
  ASSERT_EQ(shot.height, h);
  // Every drawn node is lit at its centre; far from every node and edge the page is black.
  const auto& pos = *p->spatial->positions;
  for (const std::uint32_t n : p->packet.node_ids) {
    const double x = (pos[n][0] - p->center[0]) * p->zoom + w / 2.0, y = h / 2.0 - (pos[n][1] - p->center[1]) * p->zoom;
    EXPECT_TRUE(lit(shot, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) << "node " << n;
  }
  EXPECT_FALSE(lit(shot, 10, 10));
  EXPECT_FALSE(lit(shot, w - 10, 10));
  EXPECT_FALSE(lit(shot, w / 2, h - 60));
}

// The share of `a`'s lit pixels above row `rows` with a lit pixel of `b` within `reach`
// pixels.
double covered(const Image& a, const Image& b, std::uint32_t rows, int threshold, int reach) {
  std::size_t lit_a = 0, near = 0;
  for (std::uint32_t y = 0; y < std::min(rows, a.height); ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (!lit(a, x, y, threshold)) continue;
      ++lit_a;
      bool found = false;
      for (int dy = -reach; dy <= reach && !found; ++dy)
        for (int dx = -reach; dx <= reach && !found; ++dx)
          found = lit(b, static_cast<std::uint32_t>(static_cast<int>(x) + dx), static_cast<std::uint32_t>(static_cast<int>(y) + dy),
                      threshold);
      near += found;
    }
  return lit_a == 0 ? 0.0 : static_cast<double>(near) / static_cast<double>(lit_a);
}

class GpuBrowser : public ShowcaseSuite<testkit::GpuTest> {};

// The same view as PNG (canvas renderer) and as SVG in the browser: what is lit in one is
// lit, within a pixel or two, in the other, both ways. A node or edge missing from either,
// shifted, mirrored or scaled shows as a share well below the bound. Arrows are hidden
// (the SVG draws none) and the SVG's caption line at the bottom is left out.
TEST_F(GpuBrowser, SvgScreenshotHasThePngsShape) {
  if (!fs::exists(kChromium)) FAIL() << "no " << kChromium;
  constexpr std::uint32_t w = 480, h = 360;
  const PreparedRender p = prepare("node-px 8\nhide arrows", false, w, h);
  TempDir tmp;
  ASSERT_TRUE(render_png(p, w, h, tmp / "view.png", {0, 0, 0}, false));
  ASSERT_TRUE(render_svg(p, w, h, tmp / "view.svg", {0, 0, 0}, false));
  const Image png = read_png(tmp / "view.png");
  const Image shot = screenshot(tmp / "view.svg", w, h, tmp / "shot.png");
  ASSERT_EQ(shot.width, w);
  ASSERT_EQ(shot.height, h);
  // Everything drawn is lit (faint edges included); the caption's rows are left out.
  EXPECT_GE(covered(png, shot, h - 28, 40, 2), 0.95) << "the PNG's ink missing from the SVG";
  EXPECT_GE(covered(shot, png, h - 28, 40, 2), 0.95) << "the SVG's ink missing from the PNG";
}

}  // namespace
}  // namespace zorva::headless
