/*
 * Maps palette entries to colours and packs optional values into 32-bit colours through a table.
 * palette_table fills a table from entry 0 through palette_entries, which sends each index either
 * to the categorical list or to a ramp interpolated between six control points. pack_value_colors
 * then reads whatever table it is given, and class_entry tells which entry stands for a class.
 * There is no shared mutable state, so the calls need no order beyond having a table before
 * packing.
 */
#include "zorva/render/style/palette.h"

#include <algorithm>
#include <cmath>

#include "zorva/render/style/color.h"

namespace zorva::render::style {

namespace {

using Ramp = std::array<Rgb, 6>;

// Control points P0..P5 of the ramps, by palette code (Categorical has none).
constexpr std::array<Ramp, 9> kRamps{{
    {{{0.267f, 0.005f, 0.329f}, {0.254f, 0.265f, 0.530f}, {0.164f, 0.471f, 0.558f},
      {0.135f, 0.659f, 0.518f}, {0.478f, 0.821f, 0.318f}, {0.993f, 0.906f, 0.144f}}},  // Viridis
    {{{0.001f, 0.000f, 0.014f}, {0.232f, 0.060f, 0.438f}, {0.550f, 0.161f, 0.506f},
      {0.868f, 0.288f, 0.409f}, {0.995f, 0.624f, 0.427f}, {0.987f, 0.991f, 0.750f}}},  // Magma
    {{{0.050f, 0.030f, 0.528f}, {0.417f, 0.001f, 0.658f}, {0.693f, 0.165f, 0.565f},
      {0.881f, 0.392f, 0.383f}, {0.988f, 0.652f, 0.211f}, {0.940f, 0.975f, 0.131f}}},  // Plasma
    {{{0.001f, 0.000f, 0.014f}, {0.258f, 0.039f, 0.406f}, {0.578f, 0.148f, 0.404f},
      {0.865f, 0.317f, 0.226f}, {0.988f, 0.645f, 0.040f}, {0.988f, 1.000f, 0.645f}}},  // Inferno
    {},                                                                                  // Categorical
    {{{0.357f, 0.094f, 0.188f}, {0.549f, 0.133f, 0.212f}, {0.749f, 0.231f, 0.184f},
      {0.878f, 0.396f, 0.173f}, {0.941f, 0.604f, 0.251f}, {0.969f, 0.816f, 0.392f}}},  // Ember
    {{{0.090f, 0.212f, 0.318f}, {0.122f, 0.306f, 0.455f}, {0.184f, 0.435f, 0.596f},
      {0.314f, 0.588f, 0.725f}, {0.549f, 0.765f, 0.847f}, {0.831f, 0.925f, 0.953f}}},  // Ice
    {{{0.227f, 0.227f, 0.227f}, {0.333f, 0.333f, 0.333f}, {0.463f, 0.463f, 0.463f},
      {0.608f, 0.608f, 0.608f}, {0.776f, 0.776f, 0.776f}, {0.949f, 0.949f, 0.949f}}},  // Ash
    {{{1.000f, 0.706f, 0.420f}, {1.000f, 0.820f, 0.640f}, {1.000f, 0.918f, 0.843f},
      {0.957f, 0.957f, 1.000f}, {0.800f, 0.859f, 1.000f}, {0.620f, 0.710f, 1.000f}}},  // Stellar
}};

constexpr std::array<std::uint32_t, kCategoricalColors> kCategorical{
    0x3EE8FB, 0xE8CA19, 0x827FFE, 0xF06714, 0xBCE1A9, 0xB778B5, 0xED9092, 0x67B4FC,
    0xD0AF50, 0x8CD1C3, 0xB79CCF, 0x4AA961, 0xFE7EF8, 0x30DF6B, 0xFCBEEA, 0xF04C85,
    0x1FA4B3, 0xB08B5D, 0xFDB993, 0x94BA20, 0xA6EE48, 0x22F7BE, 0xC282FB, 0xB8C1FD,
    0x23C4A4, 0xE258C6, 0x7392CE, 0xF99022, 0x989910, 0xFA97D1, 0x96AE7B, 0x259AFF};

// The index equal to kCategoricalColors is the grey for the rest. Later indices wrap round the
// list, so kCategoricalColors + 1 gives colour 1 again.
Rgba categorical_entry(std::size_t i) {
  // Must come before the modulo, which would turn this index into colour 0.
  if (i == kCategoricalColors) return kRestGrey;
  const Rgb rgb = rgb_from_hex(kCategorical[i % kCategoricalColors]);
  return {rgb[0], rgb[1], rgb[2], 1.0f};
}

// Where entry t lies along the ramp; the first four ramps skip their darkest end.
float ramp_position(Palette p, float t) {
  switch (p) {
    case Palette::Viridis:
      return 0.92f * t + 0.08f;
    case Palette::Magma:
      return 0.78f * t + 0.22f;
    case Palette::Plasma:
      // Runs from 0.04 at t = 0 to 0.97 at t = 1, so this ramp also stops short of its bright end.
      return std::max(0.97f * t + 0.04f * (1.0f - t), 0.0f);
    case Palette::Inferno:
      return 0.8f * t + 0.2f;
    default:
      return t;
  }
}

// Linear blend within one of five segments. Entry 128 gives t = 0.502 and, on an unshifted ramp, s
// = 2.51: segment 2, about 51% of the way from P2 to P3. Rows of kRamps are indexed by the enum
// value, so the two orders must match.
Rgba ramp_entry(Palette p, std::size_t i) {
  const Ramp& r = kRamps[static_cast<std::size_t>(p)];
  float t = static_cast<float>(i) / 255.0f;
  float s = std::min(ramp_position(p, t), 1.0f) * 5.0f;
  // Entry 255 can reach s = 5. Holding the segment at 4 keeps r[k + 1] inside the ramp, and f = 1
  // then gives P5.
  float fk = std::clamp(std::floor(s), 0.0f, 4.0f);
  auto k = static_cast<std::size_t>(fk);
  float f = s - fk;
  Rgba c{0, 0, 0, 1};
  for (int ch = 0; ch < 3; ++ch) c[ch] = r[k][ch] + f * (r[k + 1][ch] - r[k][ch]);
  return c;
}

}  // namespace

// The span may be a slice of a table: out[j] receives entry first + j, not entry j.
void palette_entries(Palette p, std::size_t first, std::span<Rgba> out) {
  for (std::size_t j = 0; j < out.size(); ++j) {
    std::size_t i = first + j;
    out[j] = p == Palette::Categorical ? categorical_entry(i) : ramp_entry(p, i);
  }
}

std::vector<Rgba> palette_table(Palette p) {
  std::vector<Rgba> t(kPaletteSize);
  palette_entries(p, 0, t);
  return t;
}

std::vector<Rgba> unmapped_table() { return std::vector<Rgba>(kPaletteSize, kUnmappedGrey); }

// Spreads n classes evenly over 0..255: for n = 5 the entries are 0, 64, 128, 191 and 255. An i
// past the last class is capped at the last entry.
std::size_t class_entry(std::size_t i, std::size_t n) {
  // Also keeps n - 1 from being zero or wrapping round.
  if (n < 2) return 128;
  double v = std::round(static_cast<double>(i) / static_cast<double>(n - 1) * 255.0);
  return std::min<std::size_t>(static_cast<std::size_t>(std::max(v, 0.0)), kPaletteSize - 1);
}

// The result has one colour per value, in the same order; a missing value or an empty table gives
// the no-value colour.
std::vector<std::uint32_t> pack_value_colors(std::span<const Rgba> table, std::span<const std::optional<float>> values) {
  std::vector<std::uint32_t> out(values.size());
  const std::uint32_t none = pack_rgba(kNoValueColor);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] || table.empty()) {
      out[i] = none;
      continue;
    }
    // The empty table was handled above, so size() - 1 cannot wrap. A table shorter than the index
    // range repeats its last colour.
    std::size_t idx = std::min(table_index(*values[i]), table.size() - 1);
    out[i] = pack_rgba(table[idx]);
  }
  return out;
}

}  // namespace zorva::render::style
