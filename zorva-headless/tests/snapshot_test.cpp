// The CPU snapshot: pixel values of nodes and edge samples, the mapping of the layout onto
// the square, the size checks, and the PNG it writes.
#include <gtest/gtest.h>

#include "headless_fixture.h"
#include "zorva/headless/snapshot.h"

namespace zorva::headless::snapshot {
namespace {

using namespace testing;

struct Pixel {
  int r, g, b;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& o, const Pixel& p) { return o << p.r << "," << p.g << "," << p.b; }

Pixel at(const std::vector<std::uint8_t>& rgb, std::uint32_t size, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = rgb.data() + (std::size_t{y} * size + x) * 3;
  return {p[0], p[1], p[2]};
}

std::size_t lit(const std::vector<std::uint8_t>& rgb) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3) n += rgb[i] || rgb[i + 1] || rgb[i + 2];
  return n;
}

struct Graph {
  TempDir dir;
  store::dataset::DatasetHandle ds;
  Graph(std::uint32_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> edges) {
    ds = testkit::build_graph(dir / "g.zorva", testkit::plain(n, true, std::move(edges)));
  }
};

TEST(Snapshot, NodesAndEdgeSamplesAddLight) {
  Graph g(2, {{0, 1}});
  const std::vector<Position> pos{{0, 0}, {1, 0}};
  auto rgb = raster(*g.ds, pos, {0, 0, 1, 0}, 100, true);
  ASSERT_TRUE(rgb) << rgb.error().text();
  // Span 1 maps onto 80 pixels from column 10; the edge takes 81 samples, one per column.
  EXPECT_EQ(at(rgb->rgb, 100, 50, 10), (Pixel{9, 14, 24}));
  EXPECT_EQ(at(rgb->rgb, 100, 10, 10), (Pixel{133, 94, 46}));  // node and the edge's first sample
  EXPECT_EQ(lit(rgb->rgb), 81u);
  auto nodes_only = raster(*g.ds, pos, {0, 0, 1, 0}, 100, false);
  EXPECT_EQ(at(nodes_only->rgb, 100, 10, 10), (Pixel{128, 84, 24}));
  EXPECT_EQ(at(nodes_only->rgb, 100, 90, 10), (Pixel{128, 84, 24}));
  EXPECT_EQ(lit(nodes_only->rgb), 2u);
}

TEST(Snapshot, SelfLoopAddsTwoSamplesOnItsNode) {
  Graph g(1, {{0, 0}});
  auto rgb = raster(*g.ds, std::vector<Position>{{3, 3}}, {3, 3, 3, 3}, 64, true);
  ASSERT_TRUE(rgb);
  // Zero extent: the node at column 10, row 10, with 0.35 + 2 × 0.02 red and so on.
  EXPECT_EQ(at(rgb->rgb, 64, 10, 10), (Pixel{138, 103, 66}));
  EXPECT_EQ(lit(rgb->rgb), 1u);
}

TEST(Snapshot, LargerYIsHigherAndSmallSizesMirror) {
  Graph g(2, {});
  const std::vector<Position> pos{{0, 0}, {1, 1}};
  auto rgb = raster(*g.ds, pos, {0, 0, 1, 1}, 30, false);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(at(rgb->rgb, 30, 10, 20), (Pixel{128, 84, 24}));  // (0, 0) bottom left
  EXPECT_EQ(at(rgb->rgb, 30, 20, 10), (Pixel{128, 84, 24}));  // (1, 1) top right
  auto small = raster(*g.ds, pos, {0, 0, 1, 1}, 15, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(at(small->rgb, 15, 10, 5), (Pixel{128, 84, 24}));
  EXPECT_EQ(at(small->rgb, 15, 5, 10), (Pixel{128, 84, 24}));
}

TEST(Snapshot, EmptyBundleIsBlackAndSizesAreChecked) {
  Graph g(0, {});
  auto rgb = raster(*g.ds, {}, {0, 0, 1, 1}, 32, true);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(lit(rgb->rgb), 0u);
  auto zero = raster(*g.ds, {}, {0, 0, 1, 1}, 0, true);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().text(), "the snapshot needs a width and a height of at least 1 pixel");
  auto huge = raster(*g.ds, {}, {0, 0, 1, 1}, 40000, false);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(),
            "the snapshot of 40000×40000 pixels is too large: an image must have fewer than 1073741824 pixels");
}

// The accumulation image and the bytes stay admitted while the picture lives, so its
// writing is covered; a budget that cannot hold them refuses the size.
TEST(Snapshot, ThePictureKeepsItsAdmissionUntilDropped) {
  Graph g(2, {{0, 1}});
  const std::vector<Position> pos{{0, 0}, {1, 0}};
  constexpr std::uint64_t kHeld = 64 * 64 * (3 * sizeof(float) + 3);
  const auto memory = budget::MemoryBudget::make(kHeld, [] { return std::uint64_t{0}; });
  {
    auto picture = raster(*g.ds, pos, {0, 0, 1, 0}, 64, true, memory);
    ASSERT_TRUE(picture) << picture.error().text();
    EXPECT_EQ(picture->held.bytes(), kHeld);
    EXPECT_EQ(memory->reserved(), kHeld);
    auto second = raster(*g.ds, pos, {0, 0, 1, 0}, 1, true, memory);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().text().find("admission refused: the snapshot needs"), std::string::npos)
        << second.error().text();
  }
  EXPECT_EQ(memory->reserved(), 0u);
}

TEST(Snapshot, WritesAnRgbPng) {
  Showcase s;
  make_showcase(s, false);
  const fs::path out = s.dir / "snap.png";
  ASSERT_TRUE(rasterize(*s.ds, s.positions, {-14, -4, 14, 16}, out, 256, true));
  const Image img = read_png(out);
  EXPECT_EQ(img.width, 256u);
  EXPECT_EQ(img.channels, 3u);
  auto rgb = raster(*s.ds, s.positions, {-14, -4, 14, 16}, 256, true);
  EXPECT_EQ(img.bytes, rgb->rgb);
}

}  // namespace
}  // namespace zorva::headless::snapshot
