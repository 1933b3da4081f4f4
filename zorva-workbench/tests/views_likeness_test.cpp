// The similar-nodes panel's texts and the suggested links' shading and placement.
#include <gtest/gtest.h>

#include "zorva/workbench/views/likeness.h"

namespace zorva::workbench::likeness {
namespace {

TEST(Likeness, TieNoteLinkTextsAndShading) {
  EXPECT_TRUE(tie_note(11, 20));
  EXPECT_FALSE(tie_note(10, 20));
  EXPECT_EQ(tie_note(1, 1)->substr(0, 43), "1 matches score within 0.001 of the best: t");
  EXPECT_FALSE(tie_note(0, 0));
  EXPECT_EQ(link_caption({7, 1.23456, 0.012345, 3}), "AA 1.23 · RA 0.0123 · 3 common");
  EXPECT_EQ(link_alpha(2.0, 2.0), 255);
  EXPECT_EQ(link_alpha(1.0, 2.0), 167);  // 167.5 cut
  EXPECT_EQ(link_alpha(0.0, 2.0), 80);
  const CanvasMapping m{10, 20, 800, 600, {{0, 0}, 2}, 2};
  EXPECT_EQ(to_screen(m, 0, 0), (std::array<float, 2>{210, 170}));
  EXPECT_EQ(to_screen(m, 10, 10), (std::array<float, 2>{220, 160}));  // world y grows upwards
}

}  // namespace
}  // namespace zorva::workbench::likeness
