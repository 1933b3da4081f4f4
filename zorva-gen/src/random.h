#pragma once
// The generator's own draw on top of the shared streams (zorva/base/rng.h): Q(k), cubically
// skewed towards index 0. Streams are keyed by seed and position, never by thread, so the
// same parameters give the same graph on any pool.
#include <cstdint>

#include "zorva/base/rng.h"

namespace zorva::gen {

// Q(k): truncation of k * u^3, modulo k (0 for k = 0), u the stream's next uniform draw.
constexpr std::uint64_t skewed(rng::Xoshiro256& stream, std::uint64_t k) {
  const double u = stream.uniform();
  const double y = static_cast<double>(k) * ((u * u) * u);
  return k == 0 ? 0 : static_cast<std::uint64_t>(y) % k;
}

}  // namespace zorva::gen
