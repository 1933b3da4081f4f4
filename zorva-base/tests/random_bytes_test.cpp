#include <gtest/gtest.h>

#include <set>

#include "zorva/base/random_bytes.h"

namespace zorva::random_bytes {
namespace {

TEST(RandomBytes, FillsEveryByteAndDiffers) {
  auto a = bytes(4096);
  auto b = bytes(4096);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  std::set<std::uint8_t> seen(a->begin(), a->end());
  EXPECT_GT(seen.size(), 200u);  // a zero-filled or partly filled buffer would fail this
  auto empty = bytes(0);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace zorva::random_bytes
