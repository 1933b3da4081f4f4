#include <gtest/gtest.h>

#include <vector>

#include "zorva/analysis/community/nmi.h"

namespace zorva::analysis::community {
namespace {

using Codes = std::vector<std::uint32_t>;
constexpr std::uint32_t kNone = 4294967295u;

TEST(Nmi, AgreesWithIgraphAndItsEdgeCases) {
  // Values from igraph's compare_communities(method="nmi").
  EXPECT_NEAR(nmi(Codes{0, 0, 1, 1}, Codes{0, 0, 0, 1}), 0.3437110184854509, 1e-12);
  EXPECT_NEAR(nmi(Codes{0, 1, 2, 0, 1, 2, 3, 3}, Codes{1, 1, 0, 0, 2, 2, 2, 0}), 0.31521162057196905, 1e-12);
  // Symmetric, and blind to renaming.
  EXPECT_NEAR(nmi(Codes{0, 0, 0, 1}, Codes{0, 0, 1, 1}), 0.3437110184854509, 1e-12);
  EXPECT_NEAR(nmi(Codes{5, 5, 9, 9}, Codes{7, 7, 0, 0}), 1.0, 1e-12);
  // One community against singletons shares nothing.
  EXPECT_EQ(nmi(Codes{0, 0, 0}, Codes{0, 1, 2}), 0.0);
  // Nothing to tell apart, or nothing counted: 1.
  EXPECT_EQ(nmi(Codes{3, 3}, Codes{4, 4}), 1.0);
  EXPECT_EQ(nmi(Codes{}, Codes{1, 2}), 1.0);
  EXPECT_EQ(nmi(Codes{kNone, 1}, Codes{0, kNone}), 1.0);
  // Only the positions both lists have, and where neither says "none", count.
  EXPECT_NEAR(nmi(Codes{0, 0, 1, 1, 7}, Codes{0, 0, 0, 1}), 0.3437110184854509, 1e-12);
  EXPECT_NEAR(nmi(Codes{0, 0, 1, 1, kNone}, Codes{0, 0, 0, 1, 3}), 0.3437110184854509, 1e-12);
}

}  // namespace
}  // namespace zorva::analysis::community
