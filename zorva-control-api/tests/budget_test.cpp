#include "zorva/control-api/budget.h"

#include <gtest/gtest.h>

namespace zorva::budget {
namespace {

TEST(Budget, MemoryAvailableFromMeminfo) {
  EXPECT_EQ(parse_mem_available("MemTotal:       16000000 kB\nMemFree:  1 kB\nMemAvailable:    8000000 kB\n"),
            8000000ull * 1024);
  EXPECT_EQ(parse_mem_available("MemAvailable: 12 kB"), 12288u);
  EXPECT_EQ(parse_mem_available("MemFree: 12 kB\n"), std::nullopt);
  EXPECT_EQ(parse_mem_available("MemAvailable: many kB\n"), std::nullopt);
  EXPECT_EQ(parse_mem_available("MemAvailable: 99999999999999999999 kB\n"), std::nullopt);
  // Linux always reports it; a budget made from it is not the fixed 24 GiB one by accident.
  ASSERT_TRUE(available_memory().has_value());
  EXPECT_GT(MemoryBudget::make_available()->limit(), 0u);
}

}  // namespace
}  // namespace zorva::budget
