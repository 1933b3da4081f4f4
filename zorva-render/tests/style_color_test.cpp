/*
 * Exercises colour conversion between text, packed 32-bit words, float components, OKLab and
 * simulated colour vision deficiencies. Most tests are tables of inputs with hand-checked results,
 * followed by loops over all byte values to show that a conversion and its inverse lose nothing.
 * Throughout, a packed word keeps red in its lowest byte and opacity in its highest. Rounding gets
 * the closest attention, because float, double and truncating rules differ only on a few inputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "zorva/render/style/color.h"

namespace zorva::render::style {
namespace {

// Splits a packed word into red, green, blue and opacity, so a failure prints four readable
// numbers. The top byte needs no mask because the shift leaves only 8 bits.
std::array<std::uint32_t, 4> bytes(std::uint32_t packed) {
  return {packed & 255, (packed >> 8) & 255, (packed >> 16) & 255, packed >> 24};
}

TEST(StyleColor, ParsesColorTexts) {
  struct Case {
    const char* text;
    std::optional<std::array<int, 3>> bytes;
  };
  // Surrounding space is trimmed, including the UTF-8 no-break space and em space, and repeated #
  // signs are accepted. Three digits are doubled, so e85 reads as ee8855. A sign is not a digit:
  // +e8553 has six characters and is still refused.
  const Case cases[] = {
      {"#e8553f", {{0xe8, 0x55, 0x3f}}}, {"e8553f", {{0xe8, 0x55, 0x3f}}}, {"#E8553F", {{0xe8, 0x55, 0x3f}}},
      {"  ##e8553f\t", {{0xe8, 0x55, 0x3f}}}, {"\xc2\xa0#e85\xe2\x80\x83", {{0xee, 0x88, 0x55}}},
      {"fff", {{255, 255, 255}}}, {"#fff", {{255, 255, 255}}}, {"#000000", {{0, 0, 0}}},
      {"#e8553", std::nullopt}, {"#ffff", std::nullopt}, {"red", std::nullopt}, {"#", std::nullopt},
      {"", std::nullopt}, {"#e8 553f", std::nullopt}, {"#e8553f00", std::nullopt}, {"+e8553", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_color(c.text);
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.text;
    if (!got) continue;
    // Compared for exact equality, so the parser must yield the same float as byte / 255.0f, not
    // merely a close one.
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*got)[i], static_cast<float>((*c.bytes)[i]) / 255.0f) << c.text;
  }
}

// The texts that set the forms apart: what each caller has always read and refused.
TEST(StyleColor, EachFormReadsItsOwnTexts) {
  struct Case {
    const char* text;
    // style, word, hash_word, background, keyframe
    std::array<bool, 5> read;
  };
  // The order must match the columns of Case::read, since one index f picks both the form and its
  // expected answer.
  const ColorForm forms[] = {ColorForm::style(), ColorForm::word(), ColorForm::hash_word(), ColorForm::background(),
                             ColorForm::keyframe()};
  const Case cases[] = {
      {"#e8553f", {true, true, true, true, true}},     {"#E8553F", {true, true, true, true, true}},
      {"e8553f", {true, true, false, true, false}},    {"##e8553f", {true, false, false, true, false}},
      {" #e8553f ", {true, false, false, false, false}}, {"#e85", {true, true, true, false, false}},
      {"e85", {true, true, false, false, false}},      {"##e85", {true, false, false, false, false}},
      {"#e8553", {false, false, false, false, false}}, {"#", {false, false, false, false, false}},
      {"", {false, false, false, false, false}},       {"#e8553g", {false, false, false, false, false}},
      {"#e8 553f", {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    for (std::size_t f = 0; f < std::size(forms); ++f) {
      const auto got = parse_color_bytes(c.text, forms[f]);
      ASSERT_EQ(got.has_value(), c.read[f]) << '"' << c.text << "\" in form " << f;
      // Three digits stand for six, each written twice.
      const std::string_view t = c.text;
      // Counts the characters that are neither # nor a space. For refused texts the count may be
      // anything, as the wanted bytes are used only when something was read.
      const bool three = std::count_if(t.begin(), t.end(), [](char ch) { return ch != '#' && ch != ' '; }) == 3;
      const std::array<std::uint8_t, 3> want = three ? std::array<std::uint8_t, 3>{0xee, 0x88, 0x55}
                                                     : std::array<std::uint8_t, 3>{0xe8, 0x55, 0x3f};
      if (got) {
        EXPECT_EQ(*got, want) << c.text;
      }
    }
  }
}

TEST(StyleColor, HexAndPackingRoundHalfAwayFromZero) {
  struct Case {
    Rgb c;
    const char* hex;
  };
  const Case cases[] = {
      {{0.5f, 0, 1}, "#8000ff"},          // 127.5 -> 128
      {{-0.01f, 1.01f, 0.2f}, "#00ff33"},  // clamped; 51.0
      {{0.9098039f, 0.33333334f, 0.24705882f}, "#e8553f"},
      {{NAN, 0, 0}, "#000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(color_hex(c.c), c.hex);
  // Every colour text written reads back to the same text.
  for (int v = 0; v < 256; v += 5) {
    Rgb c{v / 255.0f, (255 - v) / 255.0f, 0.5f};
    auto back = parse_color(color_hex(c));
    ASSERT_TRUE(back);
    EXPECT_EQ(color_hex(*back), color_hex(c));
  }
  // 0.5 gives 127.5 and rounds to 128, 1.2 and -1 are clamped to 255 and 0, and 0.6 gives 153.
  EXPECT_EQ(bytes(pack_rgba({0.5f, 1.2f, -1, 0.6f})), (std::array<std::uint32_t, 4>{128, 255, 0, 153}));
  EXPECT_EQ(pack_rgba({1, 0, 0, 1}), 0xff0000ffu);
  // NaN becomes 0 in any position, while the infinities clamp like other values out of range, so
  // only the green byte is set.
  EXPECT_EQ(pack_rgba({NAN, INFINITY, -INFINITY, NAN}), 0x0000ff00u);
}

TEST(StyleColor, OneByteRuleForEveryComponent) {
  struct Case {
    float c;
    int byte;
  };
  // The rule is c * 255 rounded to nearest: 0.002 gives 0.51 and so 1, while 0.0019 gives 0.4845
  // and so 0.
  const Case cases[] = {
      {0.0f, 0},   {1.0f, 255},        {0.5f, 128},        {127.49f / 255, 127},  {-0.2f, 0},
      {1.5f, 255}, {NAN, 0},           {INFINITY, 255},    {-INFINITY, 0},        {0.2f, 51},
      {0.9f, 230}, {1e-30f, 0},        {0.002f, 1},        {0.0019f, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unit_byte(c.c), c.byte) << c.c;
  // Every byte read back as byte / 255 gives the same byte, so colours read from text or
  // from a packed word keep their bytes through any later packing.
  for (std::uint32_t b = 0; b < 256; ++b) {
    EXPECT_EQ(std::uint32_t{unit_byte(static_cast<float>(b) / 255.0f)}, b);
    // Multiplying by the odd numbers 7 and 13 modulo 256 reorders the bytes without repeats, so
    // over the loop each of the four channels takes every value once. For b = 1 the channels are
    // 1, 254, 7 and 13.
    const std::uint32_t p = b | ((255 - b) << 8) | (((b * 7) & 255) << 16) | (((b * 13) & 255) << 24);
    EXPECT_EQ(pack_rgba(unpack_rgba(p)), p) << b;
  }
}

TEST(StyleColor, ByteRuleVariantsPartOnlyWhereStated) {
  struct Case {
    float c;
    int unit, exact, truncated;
  };
  // The three rules part in two ways. On halves and near the top, truncation falls one short: 0.5
  // gives 127.5, so 128, 128 and 127, and 0.999 gives 254.745, so 255, 255 and 254. Just under a
  // half, the float product can be rounded up to the half itself, which lifts unit_byte one above
  // the exact rule.
  const Case cases[] = {
      // The float product of this one rounds up onto 128.5; the exact one lies below it.
      {0x1.020202p-1f, 129, 128, 128},
      {0.5f, 128, 128, 127},
      {0.999f, 255, 255, 254},
      {1.0f, 255, 255, 255},
      {7.0f, 255, 255, 255},
      {INFINITY, 255, 255, 255},
      {0.0019f, 0, 0, 0},
      {0.002f, 1, 1, 0},
      {-0.2f, 0, 0, 0},
      {-INFINITY, 0, 0, 0},
      {NAN, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unit_byte(c.c), c.unit) << c.c;
    EXPECT_EQ(exact_unit_byte(c.c), c.exact) << c.c;
    EXPECT_EQ(truncated_unit_byte(c.c), c.truncated) << c.c;
  }
  // On every byte's own component the three rules agree.
  for (std::uint32_t b = 0; b < 256; ++b) {
    // Truncation is the rule at risk here: a product landing a hair below b would come out as b -
    // 1.
    const float c = byte_unit(static_cast<std::uint8_t>(b));
    EXPECT_EQ(std::uint32_t{exact_unit_byte(c)}, b);
    EXPECT_EQ(std::uint32_t{truncated_unit_byte(c)}, b);
  }
}

TEST(StyleColor, BytesOfAWord) {
  // The first argument goes into the lowest byte, so the written word shows the bytes in reverse.
  // Being checked by static_assert, pack_bytes must stay usable at compile time.
  constexpr std::uint32_t p = pack_bytes(0x12, 0x34, 0x56, 0x78);
  static_assert(p == 0x78563412u);
  EXPECT_EQ(unpack_bytes(p), (std::array<std::uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
  // Only the top byte is replaced; the old opacity 0x78 is discarded, not scaled.
  EXPECT_EQ(with_alpha(p, 0), 0x00563412u);
  EXPECT_EQ(with_alpha(p, 255), 0xff563412u);
  EXPECT_EQ(with_alpha(0xffffffffu, 0x80), 0x80ffffffu);
  EXPECT_EQ(unpack_rgba(p), (Rgba{byte_unit(0x12), byte_unit(0x34), byte_unit(0x56), byte_unit(0x78)}));
  // An opacity scales a byte, halves away from zero.
  EXPECT_EQ(scale_byte(255, 0.5f), 128);
  // 50.5 is a half and goes up to 51.
  EXPECT_EQ(scale_byte(101, 0.5f), 51);
  EXPECT_EQ(scale_byte(100, 0.38f), 38);
  EXPECT_EQ(scale_byte(200, 1.0f), 200);
  EXPECT_EQ(scale_byte(200, 0.0f), 0);
  // The double product parts from the float one only on a near-half.
  EXPECT_EQ(scale_byte(90, 0.35f), 32);
  // 0.35 has no exact binary form and is stored slightly low, so the double product stays just
  // under 31.5 and gives 31. The float product above is rounded onto 31.5 and gives 32.
  EXPECT_EQ(exact_scale_byte(90, 0.35), 31);
  EXPECT_EQ(exact_scale_byte(101, 0.5), 51);
  EXPECT_EQ(exact_scale_byte(255, 0.9), 230);
  // Premultiplying rounds v × a / 255 to the nearest byte, never more than half a step off.
  for (std::uint32_t v = 0; v < 256; ++v) {
    EXPECT_EQ(premultiply(static_cast<std::uint8_t>(v), 255), v);
    EXPECT_EQ(premultiply(static_cast<std::uint8_t>(v), 0), 0);
    for (std::uint32_t a = 0; a < 256; ++a) {
      // Signed 64-bit values, because the difference below can be negative. Half a step is 127.5
      // when scaled by 255, so a whole-number error of at most 127 proves the nearest byte was
      // chosen. For 100 × 128 the result is 50: 12750 against 12800, off by 50.
      const auto got = static_cast<std::int64_t>(premultiply(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(a)));
      ASSERT_LE(std::abs(got * 255 - static_cast<std::int64_t>(v * a)), 127) << v << " " << a;
    }
  }
}

TEST(StyleColor, PackedAndNumberedColors) {
  EXPECT_EQ(packed_hex(0xff563412u), "#123456");  // red lowest, opacity dropped
  EXPECT_EQ(packed_hex(0x00000000u), "#000000");
  EXPECT_EQ(packed_hex(0x00a0b0c0u), "#c0b0a0");
  // Read from the lowest byte up: red 0x33, green 0x00, blue 0xff, opacity 0x80.
  EXPECT_EQ(unpack_rgba(0x80ff0033u), (Rgba{0x33 / 255.0f, 0.0f, 1.0f, 0x80 / 255.0f}));
  // Numbers written 0xRRGGBB: red in the highest of the three bytes.
  EXPECT_EQ(rgb_from_hex(0xff5a4f), (Rgb{1.0f, 0x5a / 255.0f, 0x4f / 255.0f}));
  // The same digits mean different colours in the two layouts: 0x0000ff is blue here, but as a
  // packed word its low byte would be red.
  EXPECT_EQ(rgb_from_hex(0x0000ff), (Rgb{0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(color_hex(rgb_from_hex(0x3ee8fb)), "#3ee8fb");
  // The right side is an optional; an empty one never equals a colour, so this also fails if the
  // text is refused.
  EXPECT_EQ(rgb_from_hex(0x3ee8fb), parse_color("#3ee8fb"));
}

TEST(StyleColor, SrgbTransferAgainstPublishedValues) {
  // 0.5 lies on the power curve: ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.21404.
  EXPECT_NEAR(srgb_decode(0.5f), 0.2140411f, 1e-6);
  EXPECT_NEAR(srgb_encode(0.2140411f), 0.5f, 1e-6);
  EXPECT_NEAR(srgb_encode(0.5f), 0.7353570f, 1e-6);
  // The two pieces meet at the published break points.
  EXPECT_NEAR(srgb_decode(0.04045f), 0.0031308f, 1e-7);
  // Below the break the curve is a straight line of slope 12.92, and 0.0031308 × 12.92 is about
  // 0.04045.
  EXPECT_NEAR(srgb_encode(0.0031308f), 0.04045f, 1e-6);
  EXPECT_EQ(srgb_decode(0.0f), 0.0f);
  EXPECT_NEAR(srgb_decode(1.0f), 1.0f, 1e-6);
  EXPECT_NEAR(srgb_encode(1.0f), 1.0f, 1e-6);
}

TEST(StyleColor, OklabAgainstReferenceColors) {
  struct Case {
    Rgb srgb;
    Oklab lab;
  };
  // Published OKLab coordinates of the sRGB primaries and white.
  const Case cases[] = {
      {{1, 1, 1}, {1.0f, 0.0f, 0.0f}},
      {{1, 0, 0}, {0.627955f, 0.224863f, 0.125846f}},
      {{0, 1, 0}, {0.866440f, -0.233888f, 0.179498f}},
      {{0, 0, 1}, {0.452014f, -0.032457f, -0.311528f}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The round trip starts from the computed coordinates, not the table's, so the rounding of the
    // published figures does not add to the error on the way back.
    Oklab lab = srgb_to_oklab(c.srgb);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], c.lab[i], 2e-4) << i;
    Rgb back = oklab_to_srgb(lab);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.srgb[i], 1e-3) << i;
  }
  // Outside the sRGB gamut the result is clamped into 0..1.
  for (Oklab lab : {Oklab{1.0f, 0.4f, 0.0f}, Oklab{0.2f, -0.5f, 0.5f}, Oklab{1.5f, 0, 0}, Oklab{-0.5f, 0, 0}}) {
    // The four inputs cover two strongly saturated colours and a lightness above 1 and below 0, so
    // both ends of the clamp are reached.
    for (float v : oklab_to_srgb(lab)) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
}

// The ramp runs from blue at -1 through grey at 0 to orange at 1, blending each component
// linearly. At -0.5 the mean of grey and blue is (0.425, 0.575, 0.81), which times 255 rounds to
// 108, 147 and 207.
TEST(StyleColor, DivergingRamp) {
  using B = std::array<std::uint32_t, 4>;
  EXPECT_EQ(bytes(diverging_color(0)), (B{153, 153, 158, 255}));
  EXPECT_EQ(bytes(diverging_color(-1)), (B{64, 140, 255, 255}));
  EXPECT_EQ(bytes(diverging_color(1)), (B{255, 140, 26, 255}));
  // Inputs beyond -1..1 are clamped to the end colours.
  EXPECT_EQ(diverging_color(2), diverging_color(1));
  EXPECT_EQ(diverging_color(-7), diverging_color(-1));
  // Halfway between grey (0.60, 0.60, 0.62) and blue (0.25, 0.55, 1.0): straight in sRGB.
  EXPECT_EQ(bytes(diverging_color(-0.5f)), (B{108, 147, 207, 255}));
}

TEST(StyleColor, CvdSimulationUsesThePublishedMatrices) {
  struct Case {
    Cvd kind;
    Rgb input;
    std::array<float, 3> linear;  // the matrix column of the lit primary, clamped at 0
  };
  const Case cases[] = {
      {Cvd::Protan, {1, 0, 0}, {0.152286f, 0.114503f, 0.0f}},
      {Cvd::Protan, {0, 1, 0}, {1.0f, 0.786281f, 0.0f}},  // 1.052583 clamped
      {Cvd::Deutan, {1, 0, 0}, {0.367322f, 0.280085f, 0.0f}},
      {Cvd::Deutan, {0, 0, 1}, {0.0f, 0.047413f, 0.968881f}},
      {Cvd::Tritan, {0, 1, 0}, {0.0f, 0.930809f, 0.691367f}},
      {Cvd::Tritan, {0, 0, 1}, {0.0f, 0.147602f, 0.303900f}},
  };
  for (const auto& c : cases) {
    // A primary at 1 is also 1 in linear light, so multiplying by the matrix picks out a single
    // column. The output is sRGB again and has to be decoded before it can be compared with that
    // column.
    Rgba out = simulate_cvd({c.input[0], c.input[1], c.input[2], 0.3f}, c.kind);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(srgb_decode(out[i]), c.linear[i], 2e-5) << static_cast<int>(c.kind) << i;
    // Opacity passes through untouched, hence the exact comparison.
    EXPECT_EQ(out[3], 0.3f);
  }
  for (Cvd k : {Cvd::Protan, Cvd::Deutan, Cvd::Tritan}) {
    EXPECT_EQ(simulate_cvd({0, 0, 0, 0.7f}, k), (Rgba{0, 0, 0, 0.7f}));
    // Rows sum to 1: white and greys stay as they are.
    Rgba w = simulate_cvd({1, 1, 1, 1}, k);
    // Float row sums and the transfer curve leave a tiny error, so white is compared with a
    // tolerance, whereas black is exact.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], 1.0f, 1e-5);
  }
}

}  // namespace
}  // namespace zorva::render::style
