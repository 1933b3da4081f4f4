#include "zorva/layout/multilevel.h"

#include <gtest/gtest.h>

#include <limits>

#include "zorva/base/json/writer.h"

namespace zorva::layout {
namespace {

TEST(CoarseningLevelJson, FieldsAndNonFiniteRatio) {
  CoarseningLevel level{1000, 5000, 0.5, true, false};
  EXPECT_EQ(json::to_text(multilevel::level_json(level)),
            R"({"aggressive":true,"entries":5000,"nodes":1000,"ratio":0.5,"retained":false})");
  level.ratio = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(multilevel::level_json(level).find("ratio")->is_null());
}

}  // namespace
}  // namespace zorva::layout
