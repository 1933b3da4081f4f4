/*
 * Turns per-node group codes and node positions into group data, then builds a whole scene index
 * and attaches groups to it or takes them off again. The inputs are small enough to work out the
 * expected values by hand, with NaN coordinates and missing input mixed in. The last test converts
 * a progress fraction into whole units.
 */
#include <gtest/gtest.h>

#include <limits>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/render/spatial/scene_index.h"

namespace zorva::render::scene {
namespace {

namespace at = testkit;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kNo = 4294967295u;

TEST(GroupIndex, BuildsFromCodes) {
  const std::vector<Position> pos{{0, 0}, {5, 5}, {2, 0}, {9, 9}};
  // Slots point into the sorted distinct codes, so code 3 gets slot 0 and code 7 slot 1. Code 7
  // holds (0, 0) and (2, 0): centroid (1, 0), farthest member 1 away.
  const auto g = build_group_index(pos, std::vector<std::uint32_t>{7, 3, 7, kNo});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->codes, (std::vector<std::uint32_t>{3, 7}));
  EXPECT_EQ(g->counts, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(g->slots, (std::vector<std::uint32_t>{1, 0, 1, kNo}));
  EXPECT_EQ(g->centroids, (std::vector<Position>{{5, 5}, {1, 0}}));
  EXPECT_EQ(g->radii, (std::vector<float>{0, 1}));

  struct Case {
    const char* name;
    std::vector<std::uint32_t> codes;
    bool present;
    std::vector<std::uint32_t> slots;
  };
  // Codes pair with the four nodes by position: nodes past the end of a short list get no group,
  // and surplus codes add no slots.
  const Case cases[] = {
      {"no codes", {}, false, {}},
      {"all without group", {kNo, kNo, kNo, kNo}, false, {}},
      {"shorter than the nodes", {4, 4}, true, {0, 0, kNo, kNo}},
      {"longer than the nodes", {1, 2, 1, 2, 9, 9}, true, {0, 1, 0, 1}},
  };
  for (const Case& k : cases) {
    const auto gi = build_group_index(pos, k.codes);
    EXPECT_EQ(gi.has_value(), k.present) << k.name;
    if (gi) {
      EXPECT_EQ(gi->slots, k.slots) << k.name;
    }
  }
  // A NaN distance never becomes the radius.
  const auto nan = build_group_index(std::vector<Position>{{0, 0}, {2, 0}, {kNaN, 1}}, std::vector<std::uint32_t>{1, 1, 2});
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->radii, (std::vector<float>{1, 0}));
}

TEST(SceneIndex, BuildsOverDatasetEdgesAndPositions) {
  at::TempDir dir;
  at::TestGraph g;
  g.n = 20;
  for (std::uint32_t i = 0; i + 1 < 20; ++i) g.edges.push_back({i, i + 1});
  const auto ds = at::build_graph(dir / "g", g);
  ASSERT_TRUE(ds);
  auto pos = std::make_shared<std::vector<Position>>();
  // Node 3 has a NaN y, which must not spoil the bounds: they still span 0..19 by 0..4.
  for (int i = 0; i < 20; ++i) pos->push_back({float(i), i == 3 ? kNaN : float(i % 5)});
  std::vector<float> calls;
  SceneIndex ix = build_spatial_index(42, ds, pos, [&](float f) { calls.push_back(f); });
  EXPECT_EQ(ix.layout_key, 42u);
  EXPECT_EQ(ix.bounds, (geometry::Rect{0, 0, 19, 4}));
  EXPECT_EQ(ix.spatial->edge_order.size(), 19u);
  EXPECT_EQ(ix.spatial->cells[0].subtree_edges, 19u);
  EXPECT_EQ(calls.back(), 1.0f);

  // The index is moved in and handed back, so the result has to be assigned each time.
  ix = attach_group_index(std::move(ix), std::vector<std::uint32_t>(20, 5));
  ASSERT_TRUE(ix.groups);
  EXPECT_EQ(ix.groups->counts, std::vector<std::uint32_t>{20});
  ix = attach_group_index(std::move(ix), std::nullopt);
  EXPECT_FALSE(ix.groups);

  // No positions; every x NaN.
  const SceneIndex empty = build_spatial_index(1, nullptr, std::make_shared<std::vector<Position>>());
  EXPECT_EQ(empty.bounds, (geometry::Rect{0, 0, 1, 1}));
  EXPECT_EQ(empty.spatial->cells.size(), 1u);
  const SceneIndex nan_x = build_spatial_index(
      1, nullptr, std::make_shared<std::vector<Position>>(std::vector<Position>{{kNaN, 1}, {kNaN, 3}}));
  // With no usable x the range stays inverted, from +inf to -inf, while y still spans 1..3.
  EXPECT_EQ(nan_x.bounds, (geometry::Rect{kInf, 1, -kInf, 3}));
}

TEST(SceneIndex, ProgressUnits) {
  // Units are thousandths, cut rather than rounded: 0.6549 gives 654. Negative and NaN fractions
  // give 0, and a huge one stops at the largest 64-bit value.
  const std::pair<float, std::uint64_t> cases[] = {
      {0.0f, 0}, {0.25f, 250}, {0.6549f, 654}, {1.0f, 1000}, {-0.5f, 0}, {kNaN, 0}, {1e30f, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& [f, units] : cases) EXPECT_EQ(progress_units(f), units) << f;
}

}  // namespace
}  // namespace zorva::render::scene
