/*
 * Checks the 256-entry colour tables built for each palette, and the helpers that pick entries
 * from them and pack them into 32-bit words. Expected ramp ends are written out as interpolations
 * between control colours, so a wrong segment or fraction shows up as a channel error. The
 * categorical table is checked by index pattern instead, because it repeats a list and does not
 * blend. The last two tests follow a value on its way to the screen: position to table index, then
 * to a packed colour, with missing values kept apart.
 */
#include <gtest/gtest.h>

#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"

namespace zorva::render::style {
namespace {

const Palette kAll[] = {Palette::Viridis, Palette::Magma, Palette::Plasma, Palette::Inferno, Palette::Categorical,
                        Palette::Ember,   Palette::Ice,   Palette::Ash,    Palette::Stellar};

// Colour channels may differ by 1e-6, since they come from interpolation, but alpha must be
// exactly 1.
void expect_rgb(const Rgba& got, std::array<float, 3> want, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " channel " << i;
  EXPECT_EQ(got[3], 1.0f) << what;
}

TEST(StylePalette, RampEnds) {
  // Entry 255 reaches P5 except Plasma (P4 + 0.85 (P5 - P4)); the first four ramps start
  // part-way along.
  expect_rgb(palette_table(Palette::Viridis)[255], {0.993f, 0.906f, 0.144f}, "viridis 255");
  expect_rgb(palette_table(Palette::Magma)[255], {0.987f, 0.991f, 0.750f}, "magma 255");
  expect_rgb(palette_table(Palette::Inferno)[255], {0.988f, 1.000f, 0.645f}, "inferno 255");
  expect_rgb(palette_table(Palette::Stellar)[255], {0.620f, 0.710f, 1.000f}, "stellar 255");
  expect_rgb(palette_table(Palette::Plasma)[255],
             {0.988f + 0.85f * (0.940f - 0.988f), 0.652f + 0.85f * (0.975f - 0.652f),
              0.211f + 0.85f * (0.131f - 0.211f)},
             "plasma 255");
  expect_rgb(palette_table(Palette::Ember)[0], {0.357f, 0.094f, 0.188f}, "ember 0");
  expect_rgb(palette_table(Palette::Ice)[0], {0.090f, 0.212f, 0.318f}, "ice 0");
  expect_rgb(palette_table(Palette::Ash)[0], {0.227f, 0.227f, 0.227f}, "ash 0");
  expect_rgb(palette_table(Palette::Stellar)[0], {1.000f, 0.706f, 0.420f}, "stellar 0");
  // Viridis starts 8 % along its five segments: 0.08 x 5 = 0.4, so entry 0 lies at fraction 0.4 of
  // segment 0.
  expect_rgb(palette_table(Palette::Viridis)[0],
             {0.267f + 0.4f * (0.254f - 0.267f), 0.005f + 0.4f * (0.265f - 0.005f), 0.329f + 0.4f * (0.530f - 0.329f)},
             "viridis 0");
  // Magma 0 lies 22 % along: segment 1, fraction 0.1.
  expect_rgb(palette_table(Palette::Magma)[0],
             {0.232f + 0.1f * (0.550f - 0.232f), 0.060f + 0.1f * (0.161f - 0.060f), 0.438f + 0.1f * (0.506f - 0.438f)},
             "magma 0");
  // Ash 51 is exactly P1 (t = 0.2).
  expect_rgb(palette_table(Palette::Ash)[51], {0.333f, 0.333f, 0.333f}, "ash 51");
}

TEST(StylePalette, CategoricalTable) {
  auto t = palette_table(Palette::Categorical);
  expect_rgb(t[0], {0x3E / 255.0f, 0xE8 / 255.0f, 0xFB / 255.0f}, "colour 0");
  expect_rgb(t[31], {0x25 / 255.0f, 0x9A / 255.0f, 0xFF / 255.0f}, "colour 31");
  // Entry 32 alone is the rest grey. From 33 on, the entry is the index modulo 32, so 33 gives
  // colour 1, 64 gives colour 0 and 255 gives colour 31.
  EXPECT_EQ(t[32], kRestGrey);
  expect_rgb(t[33], {0xE8 / 255.0f, 0xCA / 255.0f, 0x19 / 255.0f}, "33 is colour 1");
  EXPECT_EQ(t[64], t[0]);
  EXPECT_EQ(t[255], t[255 % 32]);
}

TEST(StylePalette, EveryTableIsOpaqueAndFull) {
  for (Palette p : kAll) {
    auto t = palette_table(p);
    ASSERT_EQ(t.size(), 256u);
    for (const Rgba& c : t) {
      EXPECT_EQ(c[3], 1.0f);
      for (int i = 0; i < 3; ++i) {
        EXPECT_GE(c[i], 0.0f);
        EXPECT_LE(c[i], 1.0f);
      }
    }
    // A range asked for alone equals the same entries of the whole table.
    std::array<Rgba, 10> part{};
    palette_entries(p, 100, part);
    for (std::size_t i = 0; i < part.size(); ++i) EXPECT_EQ(part[i], t[100 + i]);
  }
  // Red sits in the low byte and alpha in the top one, so this is opaque grey with 0xdb in each
  // channel.
  for (const Rgba& c : unmapped_table()) EXPECT_EQ(pack_rgba(c), 0xffdbdbdbu);
}

TEST(StylePalette, TableIndexAndClassEntries) {
  struct Case {
    float t;
    std::size_t want;
  };
  // Positions are rounded, not cut: 0.002 x 255 = 0.51 gives entry 1. Positions outside 0..1 are
  // held to the ends, and NaN goes to entry 0.
  const Case cases[] = {{0.999f, 255}, {0.5f, 128}, {-0.2f, 0}, {0.0f, 0}, {1.0f, 255}, {7.0f, 255},
                        {NAN, 0},      {-INFINITY, 0}, {INFINITY, 255}, {1.01f, 255}, {0.002f, 1}};
  for (const auto& c : cases) EXPECT_EQ(table_index(c.t), c.want) << c.t;
  // Class i of n sits at i / (n - 1), so class 1 of 3 is at 0.5, entry 128. A single class has no
  // such quotient and takes the middle. A class number past the last, such as 9 of 3, is held to
  // the last entry.
  EXPECT_EQ(class_entry(0, 1), 128u);
  EXPECT_EQ(class_entry(0, 2), 0u);
  EXPECT_EQ(class_entry(1, 2), 255u);
  EXPECT_EQ(class_entry(0, 3), 0u);
  EXPECT_EQ(class_entry(1, 3), 128u);
  EXPECT_EQ(class_entry(2, 3), 255u);
  EXPECT_EQ(class_entry(9, 3), 255u);
}

TEST(StylePalette, PackedValueColors) {
  EXPECT_EQ(pack_rgba(kNoValueColor), 92u | 94u << 8 | 105u << 16 | 153u << 24);
  auto table = palette_table(Palette::Ash);
  std::vector<std::optional<float>> values{0.0f, std::nullopt, 1.0f, 2.5f, -1.0f};
  auto packed = pack_value_colors(table, values);
  ASSERT_EQ(packed.size(), 5u);
  EXPECT_EQ(packed[0], pack_rgba(table[0]));
  EXPECT_EQ(packed[1], pack_rgba(kNoValueColor));
  EXPECT_EQ(packed[2], pack_rgba(table[255]));
  EXPECT_EQ(packed[3], pack_rgba(table[255]));  // positions past the end use the last entry
  EXPECT_EQ(packed[4], pack_rgba(table[0]));
}

}  // namespace
}  // namespace zorva::render::style
