#pragma once
// Colour arithmetic shared by every drawing path: the colour text of commands ("#e8553f"),
// packing into 32-bit words (red in the lowest byte, opacity in the highest), sRGB <-> OKLab,
// the diverging ramp for signed values, and colour-vision simulation. Pure functions.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/render/style/style.h"

namespace zorva::render::style {

using Oklab = std::array<float, 3>;  // L, a, b

// The one rule from a component to a byte, wherever a colour leaves floats: clamped to
// 0..1, times 255 in float, rounded half away from zero; NaN gives 0.
inline std::uint8_t unit_byte(float c) {
  if (!(c > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(std::round(std::min(c, 1.0f) * 255.0f), 255.0f));
}

// "#e8553f", "e8553f", "#E85", "  ##e85 " read; "#e8553", "red" do not.
std::optional<Rgb> parse_color(std::string_view text);
// "#rrggbb" in lower case, each component's unit_byte.
std::string color_hex(const Rgb& c);
// "#rrggbb" in lower case of a packed colour (red in the lowest byte; opacity dropped).
std::string packed_hex(std::uint32_t packed);
// A colour written as the number 0xRRGGBB (red in the highest byte of the three).
Rgb rgb_from_hex(std::uint32_t rrggbb);

// Each component's unit_byte; red lowest, opacity highest.
inline std::uint32_t pack_rgba(const Rgba& c) {
  return std::uint32_t{unit_byte(c[0])} | (std::uint32_t{unit_byte(c[1])} << 8) |
         (std::uint32_t{unit_byte(c[2])} << 16) | (std::uint32_t{unit_byte(c[3])} << 24);
}
// The packed colour's bytes divided by 255.
inline Rgba unpack_rgba(std::uint32_t p) {
  return {static_cast<float>(p & 0xffu) / 255.0f, static_cast<float>((p >> 8) & 0xffu) / 255.0f,
          static_cast<float>((p >> 16) & 0xffu) / 255.0f, static_cast<float>(p >> 24) / 255.0f};
}

// The sRGB transfer function: encoded component -> linear light, and back.
float srgb_decode(float c);
float srgb_encode(float v);

// Ottosson's OKLab for linear sRGB. The input of srgb_to_oklab is not clamped; the output
// of oklab_to_srgb always lies in 0..1 (linear components clamped before encoding).
Oklab srgb_to_oklab(const Rgb& c);
Rgb oklab_to_srgb(const Oklab& lab);
// Linear-light red, green, blue of an OKLab colour, not clamped (outside 0..1: out of gamut).
Rgb oklab_to_linear(const Oklab& lab);

// Packed colour of x in -1..1 (clamped): blue below 0, grey at 0, orange above, straight
// interpolation of the encoded components; opacity 255.
std::uint32_t diverging_color(float x);

// The colour as a viewer with the deficiency sees it (full severity); opacity unchanged.
Rgba simulate_cvd(const Rgba& c, Cvd kind);

}  // namespace zorva::render::style
