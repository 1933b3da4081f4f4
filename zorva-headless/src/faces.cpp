/*
 * Hands out spans over font files linked into the program as byte arrays; they own nothing and
 * stay valid for the whole run, and a value without a case of its own gets the regular face.
 */
#include "zorva/headless/faces.h"

#include <cstddef>

namespace zorva::headless {

namespace faces {
extern const std::uint8_t kGeistRegular[], kGeistMedium[], kGeistLight[], kGeistMono[];
extern const std::size_t kGeistRegularSize, kGeistMediumSize, kGeistLightSize, kGeistMonoSize;
}  // namespace faces

std::span<const std::uint8_t> carried_face(CarriedFace face) {
  switch (face) {
    case CarriedFace::Medium: return {faces::kGeistMedium, faces::kGeistMediumSize};
    case CarriedFace::Light: return {faces::kGeistLight, faces::kGeistLightSize};
    case CarriedFace::Mono: return {faces::kGeistMono, faces::kGeistMonoSize};
    case CarriedFace::Regular: break;
  }
  return {faces::kGeistRegular, faces::kGeistRegularSize};
}

}  // namespace zorva::headless
