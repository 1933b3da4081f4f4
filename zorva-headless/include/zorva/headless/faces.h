#pragma once
// The typefaces the programs carry (zorva-headless/fonts): the window's interface text and
// the raster legends read the same bytes, embedded once.
#include <cstdint>
#include <span>

namespace zorva::headless {

enum class CarriedFace : std::uint8_t { Regular, Medium, Light, Mono };

// The face's bytes: Geist at weights 400, 500 and 300, and Geist Mono.
std::span<const std::uint8_t> carried_face(CarriedFace face);

}  // namespace zorva::headless
