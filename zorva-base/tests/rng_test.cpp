/*
 * Pins the exact numbers a seeded generator gives, so a changed constant, shift or order of steps
 * shows up as a mismatch. The SplitMix functions spread a seed into the four state words of
 * Xoshiro256; its next output is then turned into a double by uniform or into a bounded integer by
 * below. A Xoshiro256 advances with each draw, so the order of the expectations matters.
 */
#include "zorva/base/rng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zorva::rng {
namespace {

TEST(Rng, SplitMixGivesThePublishedSequenceOfSeedZero) {
  // SplitMix64 from state 0: outputs finalise(i * gamma), i = 1, 2, ...
  const std::uint64_t expected[] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full,
                                    0xF88BB8A8724C81ECull, 0x1B39896A51A8749Bull};
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(splitmix_finalise((i + 1) * kGamma), expected[i]) << i;
  // The step adds kGamma itself, so step(0) equals finalise(kGamma), the first value above.
  EXPECT_EQ(splitmix_step(0), 0xE220A8397B1DCDAFull);
}

TEST(Rng, XoshiroStarStarGivesThePublishedOutputsFromOneTwoThreeFour) {
  Xoshiro256 s = Xoshiro256::from_state({1, 2, 3, 4});
  // The first output can be checked by hand: the second word times 5 is 10, rotated left by 7
  // gives 1280, times 9 gives 11520.
  const std::uint64_t expected[] = {11520ull,
                                    0ull,
                                    1509978240ull,
                                    1215971899390074240ull,
                                    1216172134540287360ull,
                                    607988272756665600ull,
                                    16172922978634559625ull,
                                    8476171486693032832ull,
                                    10595114339597558777ull,
                                    2904607092377533576ull};
  for (std::uint64_t e : expected) EXPECT_EQ(s.next(), e);
}

TEST(Rng, SeedingSpreadsTheSplitMixStepOverFourWords) {
  const std::uint64_t z = splitmix_finalise(kGamma);
  const Xoshiro256 s(z);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(s.state()[i], splitmix_finalise(z + (i + 1) * kGamma)) << i;
  EXPECT_NE(Xoshiro256(z + 1).state(), s.state());
  // Computed independently from the published definitions.
  Xoshiro256 g(1);
  EXPECT_EQ(g.next(), 0xb3f2af6d0fc710c5ull);
  EXPECT_EQ(g.next(), 0x853b559647364ceaull);
  EXPECT_EQ(g.next(), 0x92f89756082a4514ull);
}

TEST(Rng, UniformTakesTheTop53Bits) {
  Xoshiro256 a = Xoshiro256::from_state({1, 2, 3, 4});
  EXPECT_EQ(a.uniform(), 5 * 0x1.0p-53);  // 11520 >> 11 = 5
  EXPECT_EQ(a.uniform(), 0.0);
  EXPECT_EQ(a.uniform(), static_cast<double>(1509978240ull >> 11) * 0x1.0p-53);
}

TEST(Rng, RangeDrawIsTheHighHalfOfTheProduct) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(range_draw(std::uint64_t{1} << 63, 10), 5u);
  EXPECT_EQ(range_draw(top, 10), 9u);
  EXPECT_EQ(range_draw(0, 10), 0u);
  EXPECT_EQ(range_draw(top, 1), 0u);
  EXPECT_EQ(range_draw(top, 0), 0u);
  // The product is 2^128 - 2^65 + 1, whose high 64 bits are 2^64 - 2, so even here the draw stays
  // below the bound.
  EXPECT_EQ(range_draw(top, top), top - 1);
  Xoshiro256 a = Xoshiro256::from_state({1, 2, 3, 4});
  // The copy starts from the same state, so equality also shows that below uses up one output per
  // call.
  Xoshiro256 b = a;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.below(1000), range_draw(b.next(), 1000));
}

TEST(Rng, MixSeedIsTheStepOfSeedAndSpreadIndex) {
  EXPECT_EQ(mix_seed(0, 0), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(mix_seed(0, 5), 0xb95e02333b35f202ull);
  EXPECT_EQ(mix_seed(7, 3), 0x14e3a7e06fcc4e26ull);
  EXPECT_EQ(mix_seed(42, 7), splitmix_step(42 ^ (7 * kIndexMul)));
  EXPECT_NE(mix_seed(1, 7), mix_seed(2, 7));
}

}  // namespace
}  // namespace zorva::rng
