#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "zorva/gen/edges.h"
#include "zorva/gen/random.h"

namespace zorva::gen {
namespace {

TEST(Random, SplitMixFinaliserGivesThePublishedSequenceOfSeedZero) {
  // SplitMix64 from state 0: outputs mix(i * golden), i = 1, 2, ...
  const std::uint64_t expected[] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull, 0x06C45D188009454Full,
                                    0xF88BB8A8724C81ECull, 0x1B39896A51A8749Bull};
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(mix((i + 1) * kGolden), expected[i]) << i;
  EXPECT_EQ(splitmix_step(0), 0xE220A8397B1DCDAFull);
}

TEST(Random, XoshiroStarStarGivesThePublishedOutputsFromOneTwoThreeFour) {
  Xoshiro256 s = Xoshiro256::from_state({1, 2, 3, 4});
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

TEST(Random, SeedingSpreadsTheSplitMixStepOverFourWords) {
  // The first chunk of seed 0 starts from z = mix(golden); its words are mix(z + i * golden).
  const std::uint64_t z = mix(kGolden);
  const Xoshiro256 s = Xoshiro256::from_value(0);
  for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(s.state()[i], mix(z + (i + 1) * kGolden)) << i;
  EXPECT_EQ(Xoshiro256::from_z(z).state(), s.state());
  EXPECT_NE(Xoshiro256::from_value(1).state(), s.state());
}

TEST(Random, UniformTakesTheTop53Bits) {
  Xoshiro256 a = Xoshiro256::from_state({1, 2, 3, 4});
  EXPECT_EQ(a.uniform(), 5 * 0x1.0p-53);  // 11520 >> 11 = 5
  EXPECT_EQ(a.uniform(), 0.0);
  EXPECT_EQ(a.uniform(), static_cast<double>(1509978240ull >> 11) * 0x1.0p-53);
}

TEST(Random, BelowIsTheHighHalfOfTheProduct) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(scale_below(std::uint64_t{1} << 63, 10), 5u);
  EXPECT_EQ(scale_below(top, 10), 9u);
  EXPECT_EQ(scale_below(0, 10), 0u);
  EXPECT_EQ(scale_below(top, 0), 0u);
  EXPECT_EQ(scale_below(top, top), top - 1);
  Xoshiro256 a = Xoshiro256::from_state({1, 2, 3, 4});
  Xoshiro256 b = a;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.below(1000), scale_below(b.next(), 1000));
}

TEST(Random, SkewedFavoursLowIndicesCubically) {
  Xoshiro256 s = Xoshiro256::from_value(42);
  const int draws = 200000;
  int low = 0, zero = 0;
  for (int i = 0; i < draws; ++i) {
    const std::uint64_t q = s.skewed(1000);
    ASSERT_LT(q, 1000u);
    low += q < 100;
    zero += q == 0;
  }
  // P(1000 u^3 < 100) = 0.1^(1/3) = 0.464; P(1000 u^3 < 1) = 0.1.
  EXPECT_NEAR(static_cast<double>(low) / draws, 0.4642, 0.005);
  EXPECT_NEAR(static_cast<double>(zero) / draws, 0.1, 0.003);
  EXPECT_EQ(s.skewed(1), 0u);
  EXPECT_EQ(s.skewed(0), 0u);
}

TEST(Random, EdgeTimesFallIn2025AndTemporalOnesInTheirWeek) {
  const std::uint64_t start = 1735689600, year = 31536000, week = 604800;
  for (std::uint64_t k = 0; k < 5000; ++k) {
    const std::uint64_t t = edge_time(7, Topology::Mixed, k);
    EXPECT_GE(t, start);
    EXPECT_LT(t, start + year);
    const std::uint64_t tt = edge_time(7, Topology::Temporal, k);
    EXPECT_EQ((tt - start) / week, temporal_week(7, k)) << k;
  }
  // The time draws on the slot alone: the first output of the stream seeded from v.
  const std::uint64_t v = splitmix_step(3 ^ (5 * kIndexMul) ^ 0x71AE);
  Xoshiro256 s = Xoshiro256::from_z(v);
  EXPECT_EQ(edge_time(3, Topology::Dag, 5), start + scale_below(s.next(), year));
}

}  // namespace
}  // namespace zorva::gen
