#include "zorva/layout/community.h"

#include <gtest/gtest.h>

namespace zorva::layout {
namespace {

TEST(CommunityLocalRow, KeepsMembersAsLocalIndicesInNeighbourOrder) {
  const std::vector<std::uint32_t> members{2, 5, 9, 14};
  struct Case {
    std::vector<std::uint32_t> neighbours;
    graph::Row expected;
  };
  const std::vector<Case> cases{
      {{14, 3, 2, 9, 9}, {{3, 1.0f}, {0, 1.0f}, {2, 1.0f}, {2, 1.0f}}},
      {{0, 1, 100}, {}},  // all outside: empty row
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(community::local_row(c.neighbours, members), c.expected);
  const std::vector<std::uint32_t> one{7};
  const std::vector<std::uint32_t> nb{6, 7, 8};
  EXPECT_EQ(community::local_row(nb, one), (graph::Row{{0, 1.0f}}));
}

TEST(CommunityOutShare, SharesOfOutgoingEntries) {
  // Node 0: out 2, in 0; node 1: out 0, in 0; node 2: out 1, in 3.
  const std::vector<std::uint64_t> out{0, 2, 2, 3};
  const std::vector<std::uint64_t> in{0, 0, 0, 3};
  EXPECT_EQ(community::out_share(out, in, 0), (std::pair<float, float>{1.0f, 2.0f}));
  EXPECT_EQ(community::out_share(out, in, 1), (std::pair<float, float>{0.5f, 0.0f}));
  EXPECT_EQ(community::out_share(out, in, 2), (std::pair<float, float>{0.25f, 4.0f}));
}

}  // namespace
}  // namespace zorva::layout
