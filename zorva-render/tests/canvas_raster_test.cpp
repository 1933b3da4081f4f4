// The host's rasteriser that the canvas's and the offline renderer's fills share: which
// primitives each bin holds and in what order, that every bin is filled once in either
// order on any number of threads, the sums' halves in either layout, and the rounding of
// pixel positions.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "zorva/base/half.h"
#include "zorva/render/canvas/raster.h"

namespace zorva::render {
namespace {

struct Rect {
  std::int32_t x0, x1, y0, y1;
};

// A target whose last column and row of bins are short, and rectangles over it: some a
// texel, some across many bins, some empty, some ending on a bin's border; enough of them
// to be counted in several chunks.
TEST(CanvasRaster, BinsHoldWhatReachesThemInDrawingOrderOnAnyThreads) {
  constexpr std::uint32_t kW = 1000, kH = 300, kBinW = 128, kBinH = 32;
  std::mt19937 rng(3);
  std::vector<Rect> rects = {{0, 1, 0, 1}, {127, 129, 31, 33}, {0, 1000, 0, 300}, {5, 5, 0, 10}, {128, 256, 32, 64},
                             {999, 1000, 299, 300}};
  for (int i = 0; i < 40000; ++i) {
    const auto x = static_cast<std::int32_t>(rng() % kW), y = static_cast<std::int32_t>(rng() % kH);
    const auto w = static_cast<std::int32_t>(rng() % (i % 10 == 0 ? 600 : 40)), h = static_cast<std::int32_t>(rng() % 40);
    rects.push_back({x, std::min<std::int32_t>(kW, x + w), y, std::min<std::int32_t>(kH, y + h)});
  }
  using Order = raster::Bins::Order;
  for (const auto& [threads, order] : {std::pair{1, Order::busiest_first}, std::pair{8, Order::busiest_first},
                                       std::pair{1, Order::neighbours}, std::pair{8, Order::neighbours}}) {
    SCOPED_TRACE(std::to_string(threads) + (order == Order::neighbours ? " threads, neighbours" : " threads, busiest first"));
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    raster::Bins bins;
    bins.cover(kW, kH, kBinW, kBinH);
    ASSERT_EQ(bins.columns(), 8u);
    ASSERT_EQ(bins.rows(), 10u);
    EXPECT_EQ(bins.rect(bins.size() - 1), (raster::Part{896, 288, 1000, 300}));
    bins.sort(rects.size(), [&](std::size_t i, auto&& to) {
      bins.of_rect(rects[i].x0, rects[i].x1, rects[i].y0, rects[i].y1, to);
    });
    std::vector<std::vector<std::uint32_t>> seen(bins.size()), fetched(bins.size());
    std::vector<std::atomic<int>> visits(bins.size());
    bins.fill(order, [&](std::size_t b) {
      ++visits[b];
      bins.each(b, [&](std::uint32_t i) { fetched[b].push_back(i); }, [&](std::uint32_t i) { seen[b].push_back(i); });
    });
    for (std::size_t b = 0; b < bins.size(); ++b) {
      const raster::Part p = bins.rect(b);
      std::vector<std::uint32_t> want;
      for (std::uint32_t i = 0; i < rects.size(); ++i) {
        const Rect& r = rects[i];
        const bool meets = r.x0 < r.x1 && r.y0 < r.y1 && r.x0 < static_cast<std::int32_t>(p.x1) &&
                           r.x1 > static_cast<std::int32_t>(p.x0) && r.y0 < static_cast<std::int32_t>(p.y1) &&
                           r.y1 > static_cast<std::int32_t>(p.y0);
        if (meets) want.push_back(i);
      }
      EXPECT_EQ(visits[b].load(), 1) << "bin " << b;
      EXPECT_EQ(seen[b], want) << "bin " << b;
      // What is fetched ahead is what is drawn eight later.
      const std::vector<std::uint32_t> ahead(want.begin() + std::min<std::size_t>(8, want.size()), want.end());
      EXPECT_EQ(fetched[b], ahead) << "bin " << b;
    }
  }
}

// The same sums in either layout give the same halves, each as the scalar conversion
// rounds it, only inside the target's part; the rest of each row and its padding keep what
// they held. An image that was never made writes nothing, and a clear zeroes what was drawn.
TEST(CanvasRaster, ImageHalvesInEitherLayoutWriteOnlyThePart) {
  constexpr std::uint32_t kW = 37, kH = 21;
  constexpr std::size_t kPitch = 4 * kW + 12;
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(0.0f, 3.0f);
  std::vector<float> sums(std::size_t{kW} * kH * 4);
  for (float& v : sums) v = rng() % 5 == 0 ? 0.0f : (rng() % 7 == 0 ? u(rng) * 1e-6f : u(rng));
  raster::Image texels(raster::Image::Layout::texels), planes(raster::Image::Layout::planes);
  texels.clear(kW, kH);
  planes.clear(kW, kH, false);
  EXPECT_TRUE(planes.values().empty());
  for (std::uint32_t y = 0; y < kH; ++y)
    for (std::uint32_t x = 0; x < kW; ++x)
      for (std::uint32_t c = 0; c < 4; ++c) {
        const float v = sums[(std::size_t{y} * kW + x) * 4 + c];
        texels.data()[(std::size_t{y} * kW + x) * 4 + c] = v;
        planes.data()[(std::size_t{c} * kH + y) * kW + x] = v;
      }
  texels.drew(), planes.drew();
  const std::optional<raster::Part> parts[] = {std::nullopt, raster::Part{3, 2, 30, 19}, raster::Part{5, 0, 6, 40}};
  for (const auto& part : parts) {
    const raster::Target probe{kW, kH, kPitch, {}, part};
    const raster::Part in = probe.written();
    std::vector<std::uint16_t> a(kPitch * kH, 0xabcd), b = a;
    texels.to_halves({kW, kH, kPitch, a, part});
    planes.to_halves({kW, kH, kPitch, b, part});
    EXPECT_EQ(a, b);
    int wrong = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::size_t i = 0; i < kPitch; ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(i / 4);
        const bool inside = i < 4 * kW && x >= in.x0 && x < in.x1 && y >= in.y0 && y < in.y1;
        const std::uint16_t want = inside ? half::f16_bits(sums[std::size_t{y} * kW * 4 + i]) : 0xabcd;
        if (a[y * kPitch + i] != want && wrong++ < 5) ADD_FAILURE() << x << "," << y << " half " << i % 4;
      }
    EXPECT_EQ(wrong, 0);
  }
  raster::Image unmade(raster::Image::Layout::planes);
  unmade.clear(kW, kH, false);
  std::vector<std::uint16_t> untouched(kPitch * kH, 0xabcd);
  unmade.to_halves({kW, kH, kPitch, untouched, std::nullopt});
  EXPECT_EQ(untouched, std::vector<std::uint16_t>(kPitch * kH, 0xabcd));
  for (raster::Image* img : {&texels, &planes}) {
    img->clear(kW, kH);
    EXPECT_FALSE(img->drawn());
    EXPECT_EQ(std::count(img->values().begin(), img->values().end(), 0.0f), static_cast<std::ptrdiff_t>(sums.size()));
  }
}

// floor and ceil as the library's, and snapping to the nearest 1/256 with ties to even, on
// integers, halves, values a hair off them, both zeros, and the ends of the range kept.
TEST(CanvasRaster, RoundingAgreesWithTheLibrary) {
  const double values[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.999999, -2.000001, 7.0 / 3, -7.0 / 3,
                           1e15, -1e15 + 0.5, 4503599627370495.5, -4503599627370495.5, 1e-300, -1e-300};
  for (const double v : values) {
    EXPECT_EQ(raster::floor_fast(v), std::floor(v)) << v;
    EXPECT_EQ(raster::ceil_fast(v), std::ceil(v)) << v;
  }
  const float snapped[] = {0.0f, 1.5f / 256, 2.5f / 256, -1.5f / 256, 100.3f, -4095.99f, 1234.5678f, 0.0019f};
  for (const float v : snapped) EXPECT_EQ(raster::snap(v), std::nearbyint(double{v} * 256.0) / 256.0) << v;
}

}  // namespace
}  // namespace zorva::render
