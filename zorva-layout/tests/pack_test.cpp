#include "solvers/pack.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zorva::layout {
namespace {

TEST(PackSplit, LargeAndSmallComponents) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<float> radii;
    float threshold;
    std::vector<std::uint32_t> large, small;
  };
  const std::vector<Case> cases{
      {{3.0f}, 10.0f, {0}, {}},                      // one component
      {{5, 1, 9}, 2.0f, {0, 2}, {1}},
      {{5, 2, 3}, 2.0f, {0, 2}, {1}},                // equal to the threshold: small
      {{0.5f, 1, 9}, 2.0f, {0, 2}, {1}},             // component 0 is always large
      {{nan, nan, 1, 9}, 2.0f, {0, 3}, {2}},         // NaN radius (not 0): in neither list
      {{}, 1.0f, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack::large_components(c.radii, c.threshold), c.large);
    EXPECT_EQ(pack::small_components(c.radii, c.threshold), c.small);
  }
  const std::vector<float> radii{5, 1, 9};
  const std::vector<std::uint32_t> large{0, 2};
  EXPECT_EQ(pack::gather_radii(large, radii), (std::vector<float>{5, 9}));
}

}  // namespace
}  // namespace zorva::layout
