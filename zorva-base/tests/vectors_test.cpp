#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "zorva/base/vectors.h"

namespace zorva {
namespace {

// Filling a vector by many calls that each reserve room for their own few elements
// reallocates it only a logarithmic number of times, and each call finds its room.
TEST(Vectors, RoomForMoreGrowsGeometrically) {
  const struct {
    std::size_t start;  // elements already there
    std::size_t extra;  // room each call asks for
    std::size_t calls;
  } cases[] = {
      {0, 1, 100'000}, {1, 1, 100'000}, {0, 3, 50'000}, {5, 1000, 300}, {1000, 0, 10}, {0, 100'000, 3},
  };
  for (const auto& c : cases) {
    std::vector<std::int64_t> v(c.start, 7);
    std::size_t moves = 0;
    for (std::size_t k = 0; k < c.calls; ++k) {
      const std::size_t before = v.capacity();
      vectors::reserve_more(v, c.extra);
      ASSERT_GE(v.capacity(), v.size() + c.extra) << c.start << "+" << c.extra;
      if (v.capacity() != before) ++moves;
      v.insert(v.end(), c.extra, static_cast<std::int64_t>(k));
    }
    const std::size_t total = c.start + c.extra * c.calls;
    EXPECT_EQ(v.size(), total);
    EXPECT_LE(moves, static_cast<std::size_t>(std::bit_width(total)) + 1) << c.start << "+" << c.extra;
  }
}

}  // namespace
}  // namespace zorva
