#pragma once
// The one float colour type of every component: sRGB-encoded red, green and blue, nominally
// 0..1, and the same with an opacity. Here rather than in render's style so that the importer's
// exports, which sit beside render, speak the same type; colour arithmetic stays in render.
#include <array>

namespace zorva::color {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;  // Rgb and an opacity

}  // namespace zorva::color
