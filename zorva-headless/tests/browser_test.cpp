// An SVG render opened in a real browser (headless Chromium): its screenshot shows the
// picture the document describes. Skipped where no Chromium is installed.
#include <gtest/gtest.h>

#include "headless_fixture.h"
#include "zorva/headless/svg_render.h"
#include "zorva/testkit/process.h"

namespace zorva::headless {
namespace {

using namespace testing;

constexpr const char* kChromium = "/usr/bin/chromium";

// A screenshot of `page` at width × height, or an empty image when the browser failed.
Image screenshot(const fs::path& page, std::uint32_t width, std::uint32_t height, const fs::path& out) {
  const auto run = zorva::testkit::run_process(
      {kChromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--force-device-scale-factor=1",
       "--user-data-dir=" + (out.parent_path() / "profile").string(),
       "--window-size=" + std::to_string(width) + "," + std::to_string(height), "--screenshot=" + out.string(),
       "file://" + page.string()});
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
  if (!fs::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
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

}  // namespace
}  // namespace zorva::headless
