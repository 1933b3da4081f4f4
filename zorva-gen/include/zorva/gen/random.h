#pragma once
// The generator's random primitives: the SplitMix64 finaliser and step, a xoshiro256**
// stream seeded from one 64-bit value, and the three draws every rule uses: U (uniform in
// [0, 1)), R(k) (uniform below k by a 128-bit product, no rejection) and Q(k) (cubically
// skewed towards index 0). Streams are keyed by seed and position, never by thread, so
// the same parameters give the same graph on any pool.
#include <array>
#include <bit>
#include <cstdint>

namespace zorva::gen {

inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
// Spreads a chunk, slot or record index over the seed.
inline constexpr std::uint64_t kIndexMul = 0xD6E8FEB86659FD93ull;

constexpr std::uint64_t mix(std::uint64_t y) {
  y = (y ^ (y >> 30)) * 0xBF58476D1CE4E5B9ull;
  y = (y ^ (y >> 27)) * 0x94D049BB133111EBull;
  return y ^ (y >> 31);
}

// The SplitMix64 step of x.
constexpr std::uint64_t splitmix_step(std::uint64_t x) { return mix(x + kGolden); }

// floor(out * k / 2^64): a word reduced below k (0 for k = 0).
constexpr std::uint64_t scale_below(std::uint64_t out, std::uint64_t k) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(out) * k) >> 64);
}

class Xoshiro256 {
 public:
  // The state mix(z + i * golden), i = 1 .. 4.
  static constexpr Xoshiro256 from_z(std::uint64_t z) {
    return Xoshiro256({mix(z + 1 * kGolden), mix(z + 2 * kGolden), mix(z + 3 * kGolden), mix(z + 4 * kGolden)});
  }
  // A stream from a given state (the published test vectors start from one).
  static constexpr Xoshiro256 from_state(std::array<std::uint64_t, 4> s) { return Xoshiro256(s); }
  // The stream of a starting value x: seeded from its SplitMix64 step.
  static constexpr Xoshiro256 from_value(std::uint64_t x) { return from_z(splitmix_step(x)); }

  constexpr std::uint64_t next() {
    const std::uint64_t out = std::rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return out;
  }
  // U: the top 53 bits of a draw as a float in [0, 1).
  constexpr double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // R(k).
  constexpr std::uint64_t below(std::uint64_t k) { return scale_below(next(), k); }
  // Q(k): truncation of k * u^3, modulo k (0 for k = 0).
  constexpr std::uint64_t skewed(std::uint64_t k) {
    const double u = uniform();
    const double y = static_cast<double>(k) * ((u * u) * u);
    return k == 0 ? 0 : static_cast<std::uint64_t>(y) % k;
  }

  constexpr const std::array<std::uint64_t, 4>& state() const { return s_; }

 private:
  constexpr explicit Xoshiro256(std::array<std::uint64_t, 4> s) : s_(s) {}
  std::array<std::uint64_t, 4> s_;
};

}  // namespace zorva::gen
