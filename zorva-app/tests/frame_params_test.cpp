// The canvas's node scale for sparse layouts: nodes grow with the screen area each node of
// the packet region has, within [1, 3.5], and never in overview.
#include <gtest/gtest.h>

#include <cstdint>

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
