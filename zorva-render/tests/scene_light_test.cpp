// Scene colours for a light canvas: greys mirrored in lightness, other colours darker with
// their hue kept, and every place a colour is kept changed alike.
#include <gtest/gtest.h>

#include <cmath>

#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"

namespace zorva::render::scene {
namespace {

float lightness(const Rgba& c) { return style::srgb_to_oklab(style::Rgb{c[0], c[1], c[2]})[0]; }

TEST(LightBackground, GreysMirrorColorsDarken) {
  const float g = 219.0f / 255.0f;
  struct Case {
    Rgba in;
    float want_l;  // NaN: the input's own lightness
  };
  const float grey_l = lightness({g, g, g, 1});
  const Case cases[] = {
      {{g, g, g, 1}, std::max(1.0f - grey_l, 0.3f)},  // light grey becomes a dark grey
      {{0, 0, 0, 1}, 0.92f},          // black mirrored to 1, held at 0.92
      {{1, 1, 1, 0.5f}, 0.3f},        // white mirrored to 0, held at 0.3; opacity kept
      {{0.95f, 0.45f, 0.1f, 1}, lightness({0.95f, 0.45f, 0.1f, 1}) - 0.24f},
      {{0.1f, 0.02f, 0.15f, 1}, std::nanf("")},  // already darker than 0.25: kept
  };
  for (const Case& c : cases) {
    const Rgba out = darken_for_light_background(c.in);
    const float want = std::isnan(c.want_l) ? lightness(c.in) : c.want_l;
    EXPECT_NEAR(lightness(out), want, 2e-3) << c.in[0] << "," << c.in[1] << "," << c.in[2];
    EXPECT_EQ(out[3], c.in[3]);
  }
  // The hue stays: the OKLab a and b of an orange are kept.
  const auto before = style::srgb_to_oklab({0.95f, 0.45f, 0.1f});
  const Rgba out = darken_for_light_background({0.95f, 0.45f, 0.1f, 1});
  const auto after = style::srgb_to_oklab({out[0], out[1], out[2]});
  EXPECT_NEAR(std::atan2(after[2], after[1]), std::atan2(before[2], before[1]), 0.02);
}

TEST(LightBackground, EveryColorOfTheSceneChangesAlike) {
  Scene s;
  const Rgba c{0.9f, 0.3f, 0.2f, 1};
  s.palette.assign(4, c);
  s.cell_colors.assign(2, style::pack_rgba(c));
  s.legend.categories.push_back({"a", c, 3});
  s.legend.classes.push_back({0, 1, c, 2});
  s.marks.push_back(DrawnMark{"m", true, c, 1, false});
  darken_for_light_background(s);
  const Rgba d = darken_for_light_background(c);
  EXPECT_EQ(s.palette[3], d);
  EXPECT_EQ(s.legend.categories[0].color, d);
  EXPECT_EQ(s.legend.classes[0].color, d);
  EXPECT_EQ(s.marks[0].color, d);
  EXPECT_EQ(s.cell_colors[1], style::pack_rgba(darken_for_light_background(style::unpack_rgba(style::pack_rgba(c)))));
}

}  // namespace
}  // namespace zorva::render::scene
