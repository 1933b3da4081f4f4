// Region grid on hand-made drawings: dominant groups, purity, stride, images and labels.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <random>

#include "zorva/render/community/regions.h"
#include "zorva/render/spatial/index.h"

namespace zorva::render::community {
namespace {

struct Drawing {
  std::vector<Position> positions;
  std::vector<std::uint32_t> codes;
  void add(float x, float y, std::uint32_t code, int copies = 1) {
    for (int i = 0; i < copies; ++i) {
      positions.push_back({x, y});
      codes.push_back(code);
    }
  }
  spatial::SpatialIndex index() const { return spatial::build(positions, {}, {}); }
};

Rgba palette(std::uint32_t code) {
  switch (code % 3) {
    case 0: return {1.0f, 0.0f, 0.0f, 1.0f};
    case 1: return {0.0f, 0.0f, 1.0f, 1.0f};
    default: return {0.0f, 1.0f, 0.0f, 1.0f};
  }
}

RegionGrid grid_of(const Drawing& d, RegionParams p) {
  const auto index = d.index();
  auto g = region_grid(index, d.positions, d.codes, p, palette);
  EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().message());
  return g ? std::move(*g) : RegionGrid{};
}

TEST(RegionGrid, DominantGroupPurityAndMix) {
  // A 4 x 4 grid over [0, 4]^2; one cell holds three of group 4, three of group 2 and
  // two ungrouped nodes; another only ungrouped nodes.
  Drawing d;
  d.add(0.5f, 0.5f, 4, 3);
  d.add(0.5f, 0.5f, 2, 3);
  d.add(0.5f, 0.5f, kNoGroup, 2);
  d.add(2.5f, 3.5f, kNoGroup, 2);
  d.add(4.0f, 4.0f, 1);  // on the max corner: counted, never sampled
  RegionParams p;
  p.rect = {0.0f, 0.0f, 4.0f, 4.0f};
  p.cols = p.rows = 4;
  p.min_label_cells = 1;
  const RegionGrid g = grid_of(d, p);
  const RegionCells& c = g.cells;
  EXPECT_EQ(c.stride, 1u);
  EXPECT_EQ(c.dominant[0], 2u);  // equal runs: the smaller code
  EXPECT_FLOAT_EQ(c.purity[0], 0.375f);
  EXPECT_FLOAT_EQ(c.estimate[0], 8.0f);
  EXPECT_EQ(c.mix[0].present, 1.0f);
  // Green (group 2) and blue (group 4) mixed in OKLab: both channels, no red.
  EXPECT_LT(c.mix[0].r, 0.2f);
  EXPECT_GT(c.mix[0].g, 0.3f);
  EXPECT_GT(c.mix[0].b, 0.3f);
  const std::size_t ungrouped = 2 + 4 * 3;
  EXPECT_EQ(c.dominant[ungrouped], kNoGroup);
  EXPECT_FLOAT_EQ(c.estimate[ungrouped], 2.0f);
  EXPECT_EQ(c.mix[ungrouped].present, 0.0f);
  EXPECT_FLOAT_EQ(c.estimate[15], 0.0f);  // the max-corner node is not sampled

  // Images: grid row 0 is the last image row; the ungrouped cell gets no pixels.
  const std::size_t first = ((4 - 1 - 0) * 4 + 0) * 4;
  EXPECT_EQ(g.fill_image[first + 0], 0);
  EXPECT_EQ(g.fill_image[first + 1], 255);
  EXPECT_EQ(g.fill_image[first + 3], static_cast<std::uint8_t>(std::round((0.375f * 0.22f + 0.1f) * 255.0f)));
  EXPECT_EQ(g.mix_image[first + 3], static_cast<std::uint8_t>(std::round(0.85f * 255.0f)));
  const std::size_t lonely = ((4 - 1 - 3) * 4 + 2) * 4;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g.fill_image[lonely + k], 0);
    EXPECT_EQ(g.mix_image[lonely + k], 0);
  }
  ASSERT_EQ(g.labels.size(), 1u);
  EXPECT_EQ(g.labels[0].group, 2u);
  EXPECT_TRUE(g.labels[0].outline.empty());  // one cell softens below the level
  EXPECT_EQ(g.labels[0].position, (Position{0.5f, 0.5f}));
}

TEST(RegionGrid, EmptyViewAndStride) {
  Drawing d;
  d.add(50.0f, 50.0f, 1);
  RegionParams p;
  p.rect = {0.0f, 0.0f, 10.0f, 10.0f};
  p.cols = p.rows = 8;
  const RegionGrid empty = grid_of(d, p);
  EXPECT_EQ(empty.cells.stride, 1u);
  EXPECT_TRUE(empty.labels.empty());
  EXPECT_EQ(empty.fill_image, std::vector<std::uint8_t>(8 * 8 * 4, 0));
  EXPECT_EQ(empty.mix_image, std::vector<std::uint8_t>(8 * 8 * 4, 0));

  Drawing many;
  for (int i = 0; i < 10; ++i) many.add(1.0f + 0.1f * static_cast<float>(i), 1.0f, 0);
  p.budget = 4;  // 10 nodes, budget 4: every third node sampled
  const RegionGrid sampled = grid_of(many, p);
  EXPECT_EQ(sampled.cells.stride, 3u);
  float total = 0.0f;
  for (float e : sampled.cells.estimate) total += e;
  EXPECT_FLOAT_EQ(total, 12.0f);  // 4 samples x stride 3
}

TEST(RegionGrid, ABlockGetsAClosedOutlineAndACentredLabel) {
  // Group 7 fills a 3 x 3 block of cells in a 9 x 9 grid over [0, 9]^2; group 5 dominates
  // 11 cells elsewhere, one short of the label minimum.
  Drawing d;
  for (int c = 3; c <= 5; ++c)
    for (int r = 3; r <= 5; ++r) d.add(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f, 7);
  for (int k = 0; k < 11; ++k) d.add(static_cast<float>(k % 9) + 0.5f, k < 9 ? 0.5f : 8.5f, 5);
  RegionParams p;
  p.rect = {0.0f, 0.0f, 9.0f, 9.0f};
  p.cols = p.rows = 9;
  p.min_label_cells = 9;
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    const RegionGrid g = grid_of(d, p);
    ASSERT_EQ(g.labels.size(), 2u);  // 5 has 11 cells, 7 has 9
    EXPECT_EQ(g.labels[0].group, 5u);
    EXPECT_EQ(g.labels[1].group, 7u);
    EXPECT_EQ(g.labels[1].cells, 9u);
    EXPECT_EQ(g.labels[1].position, (Position{4.5f, 4.5f}));
    const auto& ring = g.labels[1].outline;
    ASSERT_FALSE(ring.empty());
    for (const Segment& s : ring) {
      const float mx = (s[0] + s[2]) / 2 - 4.5f, my = (s[1] + s[3]) / 2 - 4.5f;
      EXPECT_GT(std::hypot(mx, my), 0.4f);
      EXPECT_LT(std::hypot(mx, my), 2.0f);
    }
    p.min_label_cells = 12;
    EXPECT_TRUE(grid_of(d, p).labels.empty());
    p.min_label_cells = 9;
    p.max_labels = 1;
    EXPECT_EQ(grid_of(d, p).labels.size(), 1u);
    p.max_labels = 24;
  }
}

TEST(RegionGrid, RefusesOversizedGridsAndAnExhaustedBudget) {
  Drawing d;
  d.add(1.0f, 1.0f, 0);
  const auto index = d.index();
  RegionParams p;
  p.rect = {0.0f, 0.0f, 2.0f, 2.0f};
  p.cols = 1ull << 16;
  p.rows = 1ull << 16;
  EXPECT_FALSE(region_grid(index, d.positions, d.codes, p, palette).has_value());
  p.cols = p.rows = 0;
  EXPECT_FALSE(region_grid(index, d.positions, d.codes, p, palette).has_value());
  p.cols = p.rows = 400;
  auto r = region_grid(index, d.positions, d.codes, p, palette, budget::MemoryBudget::make(1000));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission);
}

}  // namespace
}  // namespace zorva::render::community
