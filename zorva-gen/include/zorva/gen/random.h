#pragma once
// The generator's random primitives: the SplitMix64 finaliser and step, a xoshiro256**
// stream seeded from one 64-bit value, and the three draws every rule uses: U (uniform in
// [0, 1)), R(k) (uniform below k by a 128-bit product, no rejection) and Q(k) (cubically
// skewed towards index 0). Streams are keyed by seed and position, never by thread, so
// the same parameters give the same graph on any pool.
#include <array>
#include <bit>
#include <cstdint>

#include "zorva/base/rng.h"

namespace zorva::gen {

inline constexpr std::uint64_t kGolden = rng::kGamma;
// Spreads a chunk, slot or record index over the seed.
inline constexpr std::uint64_t kIndexMul = 0xD6E8FEB86659FD93ull;

constexpr std::uint64_t mix(std::uint64_t y) { return rng::splitmix_finalise(y); }
using rng::splitmix_step;
// floor(out * k / 2^64): a word reduced below k (0 for k = 0).
constexpr std::uint64_t scale_below(std::uint64_t out, std::uint64_t k) { return rng::range_draw(out, k); }

// The shared xoshiro256** with the generator's seedings and its skewed draw Q.
class Xoshiro256 : public rng::Xoshiro256 {
 public:
  // The state mix(z + i * golden), i = 1 .. 4.
  static constexpr Xoshiro256 from_z(std::uint64_t z) { return Xoshiro256(rng::Xoshiro256(z)); }
  static constexpr Xoshiro256 from_state(std::array<std::uint64_t, 4> s) {
    return Xoshiro256(rng::Xoshiro256::from_state(s));
  }
  // The stream of a starting value x: seeded from its SplitMix64 step.
  static constexpr Xoshiro256 from_value(std::uint64_t x) { return from_z(splitmix_step(x)); }

  // Q(k): truncation of k * u^3, modulo k (0 for k = 0).
  constexpr std::uint64_t skewed(std::uint64_t k) {
    const double u = uniform();
    const double y = static_cast<double>(k) * ((u * u) * u);
    return k == 0 ? 0 : static_cast<std::uint64_t>(y) % k;
  }

 private:
  constexpr explicit Xoshiro256(rng::Xoshiro256 base) : rng::Xoshiro256(base) {}
};

}  // namespace zorva::gen
