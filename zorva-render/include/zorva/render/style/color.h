#pragma once
// Colour arithmetic shared by every drawing path: the colour text of commands ("#e8553f"),
// packing into 32-bit words (red in the lowest byte, opacity in the highest), sRGB <-> OKLab,
// the diverging ramp for signed values, and colour-vision simulation. Pure functions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/render/style/style.h"

namespace zorva::render::style {

using Oklab = std::array<float, 3>;  // L, a, b

// "#e8553f", "e8553f", "#E85", "  ##e85 " read; "#e8553", "red" do not.
std::optional<Rgb> parse_color(std::string_view text);
// "#rrggbb" in lower case, each component clamped to 0..1 and rounded half away from zero.
std::string color_hex(const Rgb& c);
// Each component clamped to 0..1, times 255, rounded half away from zero; red lowest.
std::uint32_t pack_rgba(const Rgba& c);
// The packed colour's bytes divided by 255.
Rgba unpack_rgba(std::uint32_t packed);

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
