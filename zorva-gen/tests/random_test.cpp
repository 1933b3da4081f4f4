/*
 * Checks the random helpers by sampling: the distribution and bounds of skewed(), and the time
 * that edge_time() gives an edge slot.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "zorva/base/rng.h"
#include "edges.h"
#include "random.h"

namespace zorva::gen {
namespace {

TEST(Random, SkewedFavoursLowIndicesCubically) {
  rng::Xoshiro256 s(rng::splitmix_step(42));
  const int draws = 200000;
  int low = 0, zero = 0;
  for (int i = 0; i < draws; ++i) {
    const std::uint64_t q = skewed(s, 1000);
    ASSERT_LT(q, 1000u);
    low += q < 100;
    zero += q == 0;
  }
  // P(1000 u^3 < 100) = 0.1^(1/3) = 0.464; P(1000 u^3 < 1) = 0.1.
  EXPECT_NEAR(static_cast<double>(low) / draws, 0.4642, 0.005);
  // With 200000 draws the standard error is about 0.0007 here and 0.0011 above, so both tolerances
  // are more than four of them wide.
  EXPECT_NEAR(static_cast<double>(zero) / draws, 0.1, 0.003);
  // A range of one and an empty range both give 0.
  EXPECT_EQ(skewed(s, 1), 0u);
  EXPECT_EQ(skewed(s, 0), 0u);
}

TEST(Random, EdgeTimesFallIn2025AndTemporalOnesInTheirWeek) {
  const std::uint64_t start = 1735689600, year = 31536000, week = 604800;
  for (std::uint64_t k = 0; k < 5000; ++k) {
    const std::uint64_t t = edge_time(7, Topology::Mixed, k);
    EXPECT_GE(t, start);
    EXPECT_LT(t, start + year);
    const std::uint64_t tt = edge_time(7, Topology::Temporal, k);
    // Integer division gives a week counted from 0: 604800 seconds after the start is week 1.
    EXPECT_EQ((tt - start) / week, temporal_week(7, k)) << k;
  }
  // The time draws on the slot alone: the first output of the stream seeded from v.
  const std::uint64_t v = rng::splitmix_step(3 ^ (5 * rng::kIndexMul) ^ 0x71AE);
  rng::Xoshiro256 s(v);
  EXPECT_EQ(edge_time(3, Topology::Dag, 5), start + rng::range_draw(s.next(), year));
}

}  // namespace
}  // namespace zorva::gen
