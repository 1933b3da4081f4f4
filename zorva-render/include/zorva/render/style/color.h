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

// The rule from a component to a byte wherever a colour leaves floats: clamped to 0..1,
// times 255 in float, rounded half away from zero; NaN gives 0. The two variants below
// serve only the places whose pictures and files were made with them.
inline std::uint8_t unit_byte(float c) {
  if (!(c > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(std::round(std::min(c, 1.0f) * 255.0f), 255.0f));
}

// The same product worked in double, where it is exact: for 127 floats just below a half
// step the float product rounds up onto the half and unit_byte gives one more. The scene's
// own palette pick and the exported colour numbers keep this rule. NaN gives 0.
inline std::uint8_t exact_unit_byte(float c) {
  if (!(c > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::round(std::min(static_cast<double>(c), 1.0) * 255.0));
}

// Clamped to 0..1, times 255 in float, truncated; NaN gives 0 (the snapshot's tone curve).
inline std::uint8_t truncated_unit_byte(float c) {
  if (!(c > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(c, 1.0f) * 255.0f);
}

// A byte as a component: byte / 255, which unit_byte turns back into the same byte.
constexpr float byte_unit(std::uint8_t b) { return static_cast<float>(b) / 255.0f; }

// What a colour text may carry around its hexadecimal digits (either case), and whether the
// three-digit form stands for six (each digit twice: "#e85" is "#ee8855"):
//
//   form                     "#e8553f"  "e8553f"  "##e8553f"  " #e8553f "  "#e85"
//   ColorForm::style()       yes        yes       yes         yes          yes
//   ColorForm::word()        yes        yes       no          no           yes
//   ColorForm::hash_word()   yes        no        no          no           yes
//   ColorForm::background()  yes        yes       yes         no           no
//   ColorForm::keyframe()    yes        no        no          no           no
//
//  - style():      style edits and style files: blanks around, any number of "#".
//  - word():       script words and agent requests: at most one "#".
//  - hash_word():  a word that the script splitters keep as a colour rather than a comment.
//  - background(): the render's --background: any number of "#", six digits.
//  - keyframe():   an animation's background keyframe: "#" and six digits.
struct ColorForm {
  enum class Hashes : std::uint8_t { any, at_most_one, exactly_one };
  Hashes hashes = Hashes::any;
  bool blanks = true;        // Unicode white space around the text is dropped first
  bool three_digits = true;  // "#e85" as well as "#e8553f"

  static constexpr ColorForm style() { return {}; }
  static constexpr ColorForm word() { return {.hashes = Hashes::at_most_one, .blanks = false}; }
  static constexpr ColorForm hash_word() { return {.hashes = Hashes::exactly_one, .blanks = false}; }
  static constexpr ColorForm background() { return {.blanks = false, .three_digits = false}; }
  static constexpr ColorForm keyframe() {
    return {.hashes = Hashes::exactly_one, .blanks = false, .three_digits = false};
  }
};
// Red, green and blue bytes of a colour text in `form`; none for any other text ("#e8553",
// "red", "").
std::optional<std::array<std::uint8_t, 3>> parse_color_bytes(std::string_view text, ColorForm form);
// The same as components (byte_unit of each byte).
std::optional<Rgb> parse_color(std::string_view text, ColorForm form = ColorForm::style());
// "#rrggbb" in lower case, each component's unit_byte.
std::string color_hex(const Rgb& c);
// "#rrggbb" in lower case of a packed colour (red in the lowest byte; opacity dropped).
std::string packed_hex(std::uint32_t packed);
// A colour written as the number 0xRRGGBB (red in the highest byte of the three).
Rgb rgb_from_hex(std::uint32_t rrggbb);

// Four bytes as one word, red lowest and opacity highest (the toolkit's layout too).
constexpr std::uint32_t pack_bytes(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) | (std::uint32_t{a} << 24);
}
// Red, green, blue, opacity.
constexpr std::array<std::uint8_t, 4> unpack_bytes(std::uint32_t p) {
  return {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p >> 16),
          static_cast<std::uint8_t>(p >> 24)};
}
// The packed colour with its opacity byte replaced.
constexpr std::uint32_t with_alpha(std::uint32_t p, std::uint8_t a) {
  return (p & 0x00ffffffu) | (std::uint32_t{a} << 24);
}

// v × a / 255 to the nearest byte, in integers (255 is odd, so there is never a tie).
constexpr std::uint8_t premultiply(std::uint8_t v, std::uint8_t a) {
  return static_cast<std::uint8_t>((std::uint32_t{v} * a + 127u) / 255u);
}

// Each component's unit_byte; red lowest, opacity highest.
inline std::uint32_t pack_rgba(const Rgba& c) {
  return pack_bytes(unit_byte(c[0]), unit_byte(c[1]), unit_byte(c[2]), unit_byte(c[3]));
}
// b × k (an opacity, 0..1) in float, rounded half away from zero.
inline std::uint8_t scale_byte(std::uint8_t b, float k) {
  return static_cast<std::uint8_t>(std::lround(static_cast<float>(b) * k));
}

// The same product in double, rounded half away from zero: it differs from scale_byte for a
// few bytes (90 × 0.35 gives 31, not 32), and the canvas's leaf discs were drawn with it.
inline std::uint8_t exact_scale_byte(std::uint8_t b, double k) {
  return static_cast<std::uint8_t>(std::lround(k * static_cast<double>(b)));
}

// Each byte's byte_unit.
inline Rgba unpack_rgba(std::uint32_t p) {
  const auto b = unpack_bytes(p);
  return {byte_unit(b[0]), byte_unit(b[1]), byte_unit(b[2]), byte_unit(b[3])};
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
