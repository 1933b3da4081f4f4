/*
 * Parses and writes hex colours and converts between sRGB, linear light and Oklab. The matrices
 * work on linear values, so conversions decode sRGB first and encode last. oklab_to_linear returns
 * unclamped channels, while oklab_to_srgb and simulate_cvd clamp before encoding. diverging_color
 * instead blends its sRGB values directly, without the linear step.
 */
#include "zorva/render/style/color.h"

#include <algorithm>
#include <cmath>

#include "zorva/base/hex.h"
#include "zorva/base/utf8.h"

namespace zorva::render::style {

namespace {

using Mat3 = std::array<std::array<float, 3>, 3>;

std::array<float, 3> mul(const Mat3& m, const std::array<float, 3>& v) {
  std::array<float, 3> r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

// Each row sums to about 1, so white (1, 1, 1) gives three equal responses. In kLmsToLab the first
// row also sums to about 1 and the others to about 0, which is why greys get a and b near 0.
constexpr Mat3 kLinearToLms{{{0.4122214708f, 0.5363325363f, 0.0514459929f},
                             {0.2119034982f, 0.6806995451f, 0.1073969566f},
                             {0.0883024619f, 0.2817188376f, 0.6299787005f}}};
constexpr Mat3 kLmsToLab{{{0.2104542553f, 0.7936177850f, -0.0040720468f},
                          {1.9779984951f, -2.4285922050f, 0.4505937099f},
                          {0.0259040371f, 0.7827717662f, -0.8086757660f}}};
constexpr Mat3 kLabToLms{{{1.0f, 0.3963377774f, 0.2158037573f},
                          {1.0f, -0.1055613458f, -0.0638541728f},
                          {1.0f, -0.0894841775f, -1.2914855480f}}};
constexpr Mat3 kLmsToLinear{{{4.0767416621f, -3.3077115913f, 0.2309699292f},
                             {-1.2684380046f, 2.6097574011f, -0.3413193965f},
                             {-0.0041960863f, -0.7034186147f, 1.7076147010f}}};

// Machado, Oliveira and Fernandes (2009), severity 1.0, on linear sRGB.
constexpr Mat3 kProtan{{{0.152286f, 1.052583f, -0.204868f},
                        {0.114503f, 0.786281f, 0.099216f},
                        {-0.003882f, -0.048116f, 1.051998f}}};
constexpr Mat3 kDeutan{{{0.367322f, 0.860646f, -0.227968f},
                        {0.280085f, 0.672501f, 0.047413f},
                        {-0.011820f, 0.042940f, 0.968881f}}};
constexpr Mat3 kTritan{{{1.255528f, -0.076749f, -0.178779f},
                        {-0.078411f, 0.930809f, 0.147602f},
                        {0.004733f, 0.691367f, 0.303900f}}};

}  // namespace

std::optional<std::array<std::uint8_t, 3>> parse_color_bytes(std::string_view text, ColorForm form) {
  if (form.blanks) text = utf8::trim_white_space(text);
  // A "#" left over is no digit, so the text is refused below.
  const auto drop_hash = [&text] {
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
  };
  switch (form.hashes) {
    case ColorForm::Hashes::any:
      while (!text.empty() && text[0] == '#') text.remove_prefix(1);
      break;
    case ColorForm::Hashes::exactly_one:
      if (text.empty() || text[0] != '#') return std::nullopt;
      drop_hash();
      break;
    // Takes off one hash at most: "##e8553f" becomes "#e8553f", which is seven characters long and
    // fails the length test.
    case ColorForm::Hashes::at_most_one: drop_hash(); break;
  }
  if (text.size() != 6 && !(form.three_digits && text.size() == 3)) return std::nullopt;
  int d[6] = {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    d[i] = hex::digit_value(text[i]);
    if (d[i] < 0) return std::nullopt;
  }
  std::array<std::uint8_t, 3> out{};
  // A lone digit is doubled, since d * 17 equals d * 16 + d: "e" is 14 and gives 238, or 0xee. The
  // pair "e8" gives 14 * 16 + 8 = 232.
  for (std::size_t i = 0; i < 3; ++i)
    out[i] = static_cast<std::uint8_t>(text.size() == 3 ? d[i] * 17 : d[2 * i] * 16 + d[2 * i + 1]);
  return out;
}

std::optional<Rgb> parse_color(std::string_view text, ColorForm form) {
  const auto bytes = parse_color_bytes(text, form);
  if (!bytes) return std::nullopt;
  return Rgb{byte_unit((*bytes)[0]), byte_unit((*bytes)[1]), byte_unit((*bytes)[2])};
}

std::string packed_hex(std::uint32_t p) {
  const auto bytes = unpack_bytes(p);
  std::string s = "#";
  for (std::size_t i = 0; i < 3; ++i) hex::append_byte(s, bytes[i]);
  return s;
}

std::string color_hex(const Rgb& c) { return packed_hex(pack_rgba({c[0], c[1], c[2], 1.0f})); }

Rgb rgb_from_hex(std::uint32_t c) {
  // 0xff5a4f unpacks to 0x4f, 0x5a, 0xff, so the order is reversed to put red first. The top byte
  // is ignored.
  const auto b = unpack_bytes(c);  // blue lowest in this writing
  return {byte_unit(b[2]), byte_unit(b[1]), byte_unit(b[0])};
}

// Small and negative values take the linear branch, so pow never gets a negative base; 0.5 decodes
// to about 0.214.
float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Inverse of srgb_decode; the two branches meet near 0.0031308 * 12.92 = 0.04045.
float srgb_encode(float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; }

Oklab srgb_to_oklab(const Rgb& c) {
  std::array<float, 3> lin{srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2])};
  auto lms = mul(kLinearToLms, lin);
  // cbrt accepts negative inputs, where pow with a fractional exponent would return NaN.
  for (float& x : lms) x = std::cbrt(x);
  return mul(kLmsToLab, lms);
}

Rgb oklab_to_linear(const Oklab& lab) {
  auto lms = mul(kLabToLms, lab);
  for (float& x : lms) x = x * x * x;
  return mul(kLmsToLinear, lms);
}

Rgb oklab_to_srgb(const Oklab& lab) {
  const Rgb lin = oklab_to_linear(lab);
  Rgb out{};
  // Oklab can describe colours outside the sRGB range, so each channel is cut to 0..1 on its own,
  // which can shift the hue.
  for (int i = 0; i < 3; ++i) out[i] = srgb_encode(std::clamp(lin[i], 0.0f, 1.0f));
  return out;
}

std::uint32_t diverging_color(float x) {
  // NaN sits at the neutral middle rather than at an end.
  float t = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
  constexpr Rgb kMid{0.60f, 0.60f, 0.62f};
  constexpr Rgb kNeg{0.25f, 0.55f, 1.0f};
  constexpr Rgb kPos{1.0f, 0.55f, 0.1f};
  const Rgb& end = t < 0 ? kNeg : kPos;
  float f = std::abs(t);
  Rgba c{0, 0, 0, 1};
  // x = 0.5 goes half way to kPos: red 0.60 + 0.40 * 0.5 = 0.80, green 0.575, blue 0.36. Values
  // beyond -1 or 1 give the end colours.
  for (int i = 0; i < 3; ++i) c[i] = kMid[i] + (end[i] - kMid[i]) * f;
  return pack_rgba(c);
}

Rgba simulate_cvd(const Rgba& c, Cvd kind) {
  // Kinds other than Protan and Deutan use kTritan. The rows of all three matrices sum to about 1,
  // so greys stay grey.
  const Mat3& m = kind == Cvd::Protan ? kProtan : kind == Cvd::Deutan ? kDeutan : kTritan;
  auto lin = mul(m, {srgb_decode(c[0]), srgb_decode(c[1]), srgb_decode(c[2])});
  return {srgb_encode(std::clamp(lin[0], 0.0f, 1.0f)), srgb_encode(std::clamp(lin[1], 0.0f, 1.0f)),
          srgb_encode(std::clamp(lin[2], 0.0f, 1.0f)), c[3]};
}

}  // namespace zorva::render::style
