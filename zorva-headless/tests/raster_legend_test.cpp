// The raster legend: metrics at several image sizes (found from the pixels it visits, which
// all end opaque), blending, swatches, the ramp bar and text in the carried face.
#include <gtest/gtest.h>

#include <cmath>

#include "headless_fixture.h"
#include "zorva/headless/png.h"
#include "raster_legend.h"

namespace zorva::headless::legend {
namespace {

using namespace testing;
using Rows = std::vector<LegendRow>;

// A canvas of one grey whose alpha bytes are 0, so the pixels the legend visits show as
// the ones with alpha 255.
struct TestCanvas {
  std::vector<std::uint8_t> bytes;
  std::uint32_t w, h;
  TestCanvas(std::uint32_t w_, std::uint32_t h_, std::uint8_t grey = 40) : bytes(std::size_t{w_} * h_ * 4), w(w_), h(h_) {
    for (std::size_t i = 0; i < bytes.size(); i += 4) bytes[i] = bytes[i + 1] = bytes[i + 2] = grey;
  }
  LegendCanvas canvas() { return {bytes, w, h}; }
  const std::uint8_t* px(std::uint32_t x, std::uint32_t y) const { return bytes.data() + (std::size_t{y} * w + x) * 4; }
  // Smallest and largest x and y of visited pixels: {x0, y0, x1, y1}, or all -1.
  std::array<long, 4> visited() const {
    std::array<long, 4> b{-1, -1, -1, -1};
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (px(x, y)[3] == 255) {
          if (b[0] < 0 || x < b[0]) b[0] = x;
          if (b[1] < 0) b[1] = y;
          b[2] = std::max<long>(b[2], x);
          b[3] = y;
        }
    return b;
  }
};

TEST(RasterLegend, PanelMetricsAtThreeImageSizes) {
  const std::vector<LegendRow> rows{Title{"Communities"}, Swatch{"c1  12", {1, 0, 0, 1}}, Note{"3 without a value"}};
  struct Case {
    std::uint32_t w, h;
    float k;
  };
  for (const Case c : {Case{500, 400, 0.6f}, Case{1600, 1200, 1.0f}, Case{4000, 3000, 2.5f}}) {
    SCOPED_TRACE(c.w);
    TestCanvas t(c.w, c.h);
    draw_raster_legend(t.canvas(), rows, false);
    const PanelBox box = legend_panel(c.w, c.h, rows);
    const float margin = 16.8f * c.k, pad = 12.0f * c.k;
    EXPECT_FLOAT_EQ(box.bottom, (20.7f + 18.0f + 18.0f) * c.k + 2 * margin);
    auto face = Face::carried();
    ASSERT_TRUE(face);
    const float widest = std::max(text_width(*face, 15 * c.k, "Communities"),
                                  text_width(*face, 12.5f * c.k, "c1  12") + 19.6f * c.k);
    EXPECT_FLOAT_EQ(box.content_width, widest);
    EXPECT_FLOAT_EQ(box.right, margin + widest + 2 * pad);
    const auto v = t.visited();
    EXPECT_EQ(v[0], static_cast<long>(std::floor(margin)));
    EXPECT_EQ(v[1], static_cast<long>(std::floor(margin)));
    EXPECT_EQ(v[2], static_cast<long>(std::ceil(box.right)) - 1);
    EXPECT_EQ(v[3], static_cast<long>(std::ceil(box.bottom)) - 1);
  }
}

TEST(RasterLegend, TitleRowAt1600By1200) {
  TestCanvas t(1600, 1200);
  draw_raster_legend(t.canvas(), Rows{Title{"T"}}, false);
  // Panel 16.8 .. 54.3: row 16 covered 0.2, row 54 covered 0.3, both at 0.78 opacity.
  const auto blend = [](float cover, float panel, std::uint8_t old) {
    const float a = cover * 0.78f;
    return static_cast<int>(std::round((panel * a + old / 255.0f * (1 - a)) * 255.0f));
  };
  EXPECT_EQ(t.px(30, 15)[3], 0);
  EXPECT_NEAR(t.px(20, 16)[0], blend(0.2f, 0.06f, 40), 1);
  EXPECT_NEAR(t.px(16, 16)[0], blend(0.2f * 0.2f, 0.06f, 40), 1);
  EXPECT_EQ(t.px(16, 16)[3], 255);
  EXPECT_NEAR(t.px(20, 54)[0], blend(0.3f, 0.06f, 40), 1);
  EXPECT_EQ(t.px(20, 55)[3], 0);
  // The text sits on the baseline 38.16: ink above it, none far below.
  int ink_above = 0, ink_below = 0;
  for (std::uint32_t y = 20; y < 55; ++y)
    for (std::uint32_t x = 29; x < 40; ++x) {
      const bool bright = t.px(x, y)[0] > 80;  // text 235 over a panel of about 20
      (y <= 38 ? ink_above : ink_below) += bright;
    }
  EXPECT_GT(ink_above, 8);
  EXPECT_EQ(ink_below, 0);
}

TEST(RasterLegend, WidthCapSwatchAlphaRampAndClipping) {
  {
    TestCanvas t(1000, 800);
    const std::string long_label(400, 'W');
    draw_raster_legend(t.canvas(), Rows{Note{long_label}}, false);
    const PanelBox box = legend_panel(1000, 800, Rows{Note{long_label}});
    EXPECT_FLOAT_EQ(box.content_width, 600.0f);
    EXPECT_EQ(t.visited()[2], 999);  // the text runs on past the panel, clipped at the edge
  }
  {
    TestCanvas t(1200, 1200, 100);
    draw_raster_legend(t.canvas(), Rows{Swatch{"", {1, 0, 0, 0}}}, true);
    // The disc centre at (28.8 + 5, 25.2 + 12.96 - 4.5): colour of the panel only, alpha set.
    const std::uint8_t* c = t.px(33, 33);
    EXPECT_EQ(c[3], 255);
    EXPECT_EQ(c[0], c[1]);
  }
  {
    TestCanvas t(1200, 1200);
    draw_raster_legend(t.canvas(), Rows{Ramp{{{0, 0, 1, 1}}, "0", "1"}}, false);
    const PanelBox box = legend_panel(1200, 1200, Rows{Ramp{{{0, 0, 1, 1}}, "0", "1"}});
    EXPECT_FLOAT_EQ(box.content_width, 160.0f);
    // Inside 29.7 .. 40.5; the one-pixel strips start at 28.8, so each pixel is blended by two.
    const std::uint8_t* bar = t.px(100, 34);
    EXPECT_LT(bar[0], 10);
    EXPECT_GT(bar[2], 200);
    TestCanvas none(1200, 1200);
    draw_raster_legend(none.canvas(), Rows{Ramp{{}, "0", "1"}}, false);  // no stops: no bar, no crash
    EXPECT_NE(none.px(100, 34)[2], 255);
  }
  {
    TestCanvas t(300, 40);  // a legend taller than the image
    std::vector<LegendRow> rows(20, Note{"n"});
    draw_raster_legend(t.canvas(), rows, false);
    EXPECT_EQ(t.visited()[3], 39);
  }
  {
    TestCanvas t(50, 50);
    draw_raster_legend(t.canvas(), {}, false);
    EXPECT_EQ(t.visited()[0], -1);
  }
}

TEST(RasterLegend, BlendPixelRule) {
  TestCanvas t(2, 1, 100);
  LegendCanvas c = t.canvas();
  blend_pixel(c, 0, 0, {1.0f, 0.0f, 0.5f, 0.4f}, 1.0f);
  // a = 0.4: red (1 * 0.4 + 100/255 * 0.6) * 255 = 162, green 60, blue 51 + 60.
  EXPECT_EQ(t.px(0, 0)[0], 162);
  EXPECT_EQ(t.px(0, 0)[1], 60);
  EXPECT_EQ(t.px(0, 0)[2], 111);
  EXPECT_EQ(t.px(0, 0)[3], 255);
  blend_pixel(c, -1, 0, {1, 1, 1, 1}, 1);
  blend_pixel(c, 2, 0, {1, 1, 1, 1}, 1);
  blend_pixel(c, 0, 1, {1, 1, 1, 1}, 1);
  EXPECT_EQ(t.px(1, 0)[3], 0);
  blend_pixel(c, 1, 0, {1, 1, 1, 1}, 7.0f);  // coverage clamped to 1
  EXPECT_EQ(t.px(1, 0)[0], 255);
}

TEST(RasterLegend, TextWidthFromTheFacesAdvances) {
  auto face = Face::carried();
  ASSERT_TRUE(face);
  EXPECT_EQ(face->ascender(), 1005);
  EXPECT_EQ(face->descender(), -295);
  EXPECT_EQ(text_width(*face, 13.0f, ""), 0.0f);
  const float a = text_width(*face, 13.0f, "A"), aa = text_width(*face, 13.0f, "AA");
  EXPECT_GT(a, 0.0f);
  EXPECT_FLOAT_EQ(aa, 2 * a);  // no legacy kerning table: pairs add nothing
  EXPECT_FLOAT_EQ(text_width(*face, 26.0f, "A"), 2 * a);
  // A character outside the face takes the missing glyph's advance.
  EXPECT_FLOAT_EQ(text_width(*face, 13.0f, "\u4e2d"), text_width(*face, 13.0f, "\u4e8c"));
  EXPECT_GT(text_width(*face, 13.0f, "\u4e2d"), 0.0f);
}

TEST(RasterLegend, GoldenLegendsOnBothBackgrounds) {
  TempDir tmp;
  std::vector<Rgba> ramp;
  for (int i = 0; i < 256; ++i) ramp.push_back({i / 255.0f, 0.3f, 1 - i / 255.0f, 1});
  const std::vector<LegendRow> rows{Title{"pagerank \u00b7 pagerank"}, Swatch{"alpha  1,234", {0.9f, 0.4f, 0.2f, 1}},
                                    Swatch{"b\u00e9ta  5", {0.2f, 0.6f, 0.9f, 0.5f}}, Note{"\u2026 3 more in colour"},
                                    Ramp{ramp, "0.01", "0.056  (sqrt)"}, Note{"12 without a value"}};
  for (const bool light : {false, true}) {
    TestCanvas t(640, 480, light ? 245 : 12);
    for (std::size_t i = 3; i < t.bytes.size(); i += 4) t.bytes[i] = 255;
    draw_raster_legend(t.canvas(), rows, light);
    const fs::path out = tmp / "legend.png";
    ASSERT_TRUE(png::write(out, 640, 480, png::Channels::Rgba, t.bytes));
    expect_golden_png(light ? "golden/png/legend_light.png" : "golden/png/legend_dark.png", out);
  }
}

}  // namespace
}  // namespace zorva::headless::legend
