/*
 * Prints a default Style as JSON, reads it back, and expects an equal value and the same text when
 * printed again.
 */
#include <gtest/gtest.h>

#include "zorva/render/style/legend.h"
#include "zorva/render/style/style.h"

namespace zorva::render::style {
namespace {

TEST(StyleRecords, DefaultStyleRoundTrips) {
  Style s;
  std::string text = json::to_pretty(s);
  auto back = json::from_text<Style>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(json::to_pretty(*back), text);
}

}  // namespace
}  // namespace zorva::render::style
