#pragma once
// The seeded random streams every component draws from: the SplitMix64 finaliser and
// step, the 128-bit range draw and xoshiro256**. One definition, so that a stream keyed
// by the same seed gives the same numbers wherever it is used.
#include <array>
#include <bit>
#include <cstdint>

namespace zorva::rng {

inline constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ull;

// The SplitMix64 finaliser.
constexpr std::uint64_t splitmix_finalise(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// The SplitMix64 step of x.
constexpr std::uint64_t splitmix_step(std::uint64_t x) { return splitmix_finalise(x + kGamma); }

// Spreads an item, chunk or slot index over a seed.
inline constexpr std::uint64_t kIndexMul = 0xd6e8feb86659fd93ull;

// The per-item seed of (seed, item): the SplitMix64 step of seed XOR item * kIndexMul.
constexpr std::uint64_t mix_seed(std::uint64_t seed, std::uint64_t item) {
  return splitmix_step(seed ^ (item * kIndexMul));
}

// An index below k from one 64-bit output: the high half of the 128-bit product, no
// rejection (0 for k = 0).
constexpr std::uint64_t range_draw(std::uint64_t r, std::uint64_t k) {
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(r) * k) >> 64);
}

// xoshiro256**. Seeded from one value, its state words are the finalised seed + g,
// seed + 2g, seed + 3g and seed + 4g (the next four SplitMix64 outputs).
class Xoshiro256 {
 public:
  explicit constexpr Xoshiro256(std::uint64_t seed) {
    for (std::uint64_t i = 0; i < 4; ++i) s_[i] = splitmix_finalise(seed + (i + 1) * kGamma);
  }
  // A stream from a given state (published test vectors start from one).
  static constexpr Xoshiro256 from_state(std::array<std::uint64_t, 4> s) { return Xoshiro256(s); }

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
  // Uniform in [0, 1): the top 53 bits of a draw, times 2^-53.
  constexpr double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // An index below k.
  constexpr std::uint64_t below(std::uint64_t k) { return range_draw(next(), k); }

  constexpr const std::array<std::uint64_t, 4>& state() const { return s_; }

 protected:
  constexpr explicit Xoshiro256(std::array<std::uint64_t, 4> s) : s_(s) {}

 private:
  std::array<std::uint64_t, 4> s_{};
};

}  // namespace zorva::rng
