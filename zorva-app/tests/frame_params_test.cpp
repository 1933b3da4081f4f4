// The canvas's node scale for sparse layouts: nodes grow with the screen area each node of
// the packet region has, within [1, 3.5], and never in overview; and when the window draws
// again on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app.h"

namespace zorva::app::frame_params_test {
namespace {

TEST(SparseBoost, GrowsWithTheScreenAreaPerNodeWithinItsBounds) {
  struct Case {
    const char* what;
    double w, h, zoom;
    std::uint64_t nodes;
    float node_px, ppp;
    bool overview;
    float boost;
  };
  // 600 x 400 world units at zoom 1 hold 2400 square pixels per node for 100 nodes: a side of
  // 48.99 over six diameters of 4 pixels.
  const Case cases[] = {
      {"sparse", 600, 400, 1, 100, 4, 1, false, 2.0412415f},
      {"the same on a display of 2 pixels per point", 600, 400, 2, 100, 4, 2, false, 2.0412415f},
      {"dense", 600, 400, 1, 10000, 4, 1, false, 1.0f},
      {"very sparse", 600, 400, 1, 2, 4, 1, false, 3.5f},
      {"an empty region counts one node", 600, 400, 1, 0, 4, 1, false, 3.5f},
      {"overview", 600, 400, 1, 2, 4, 1, true, 1.0f},
      {"no node size", 600, 400, 1, 2, 0, 1, false, 1.0f},
      {"an empty rectangle", 0, 400, 1, 2, 4, 1, false, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(sparse_boost(c.w, c.h, c.zoom, c.nodes, c.node_px, c.ppp, c.overview), c.boost) << c.what;
}

}  // namespace
}  // namespace zorva::app::frame_params_test

// The frames that follow one asked for by input or a change: one more whatever it shows, then
// one after each that changed the picture, up to the chain's end; an unchanged frame stops them.
TEST(Settle, FollowsAStirUntilThePictureStopsChanging) {
  const struct {
    const char* what;
    bool stirred;
    std::vector<bool> changes;  // what each frame drawn showed
    std::vector<bool> due;      // whether a next frame was asked for after it
  } cases[] = {
      {"a stir, then nothing changes", true, {false, false}, {true, false}},
      {"a stir, then two changed frames", true, {true, true, true, false}, {true, true, true, false}},
      {"no stir, an unchanged frame", false, {false}, {false}},
      {"no stir, a changed frame", false, {true, false}, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zorva::app::Settle s;
    if (c.stirred) s.stirred();
    for (std::size_t i = 0; i < c.changes.size(); ++i) EXPECT_EQ(s.next(c.changes[i]), c.due[i]) << i;
  }
  // A picture that never settles is followed for the chain's length only, until the next stir.
  zorva::app::Settle s;
  s.stirred();
  int drawn = 0;
  while (s.next(true) && drawn < 1000) ++drawn;
  EXPECT_EQ(drawn, zorva::app::Settle::kChain + 1);
  s.stirred();
  EXPECT_TRUE(s.next(true));
}
