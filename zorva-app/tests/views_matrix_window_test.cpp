// The Communities window's matrix in the real window on a virtual display: its cells look the
// same whatever the canvas under the window shows, the "none" cells of groups without edges
// between them included, so the blurred canvas never shows through the grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/testkit/graph_fixture.h"

namespace views_matrix_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// A bright grid of 60 × 40 nodes in three bands of 20 columns, "a", "b" and "c" from left
// to right, each node linked to its right and lower neighbours: edges run a → b and b → c,
// none between a and c nor back from b to a or from c to b.
fs::path bands_bundle(const fs::path& dir) {
  testkit::TestGraph g;
  constexpr std::uint32_t kCols = 60, kRows = 40;
  g.n = kCols * kRows;
  std::vector<std::array<float, 2>> xy;
  std::vector<std::optional<std::string>> band;
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) {
      const std::uint32_t i = r * kCols + c;
      xy.push_back({2.0f * static_cast<float>(c), -2.0f * static_cast<float>(r)});
      band.emplace_back(std::string(1, static_cast<char>('a' + c / 20)));
      if (c + 1 < kCols) g.edges.push_back({i, i + 1});
      if (r + 1 < kRows) g.edges.push_back({i, i + kCols});
    }
  g.node_props.push_back(testkit::label_prop(band));
  return placed_bundle(dir / "bands.zorva", g, xy);
}

}  // namespace

TEST(MatrixWindow, CellsHideTheCanvasUnderTheWindow) {
  if (const std::string why = missing_tools(false); !why.empty()) FAIL() << why;
  WindowRun window("views-matrix");
  // The matrix over the fitted grid, then over an empty canvas (the camera far off).
  const std::string steps = R"SH(
WAIT=1800
wait_for "^canvas: " || fail
settle
printf 'color label\nshow communities\n' > "$D/s1.zorva-script"; echo "$D/s1.zorva-script" > "$D/drop.txt"
wait_for "^widget community matrix: " || fail
settle; settle
shoot over-graph
keep over-graph
printf 'look 100000 100000 1\n' > "$D/s2.zorva-script"; echo "$D/s2.zorva-script" > "$D/drop.txt"
settle; settle; settle
shoot over-nothing
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, bands_bundle(window.dir()), steps, Capture::Each));
  const std::string dump = window.step("over-graph");
  const auto m = dump_numbers(dump, "widget community matrix");
  ASSERT_EQ(m.size(), 6u) << dump;
  const Image lit = window.shot("over-graph"), dark = window.shot("over-nothing");
  ASSERT_GT(lit.width, 0u);
  ASSERT_EQ(lit.width, dark.width);
  // Three communities: a 3 × 3 grid right of the 110-point label column, 4 points shorter
  // than the widget.
  const int left = m[2] + 110, top = m[3], side = m[5] - m[3] - 4;
  ASSERT_GT(side, 30) << dump;
  int changed = 0, dim = 0;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      const auto x = static_cast<std::uint32_t>(left + (2 * col + 1) * side / 6);
      const auto y = static_cast<std::uint32_t>(top + (2 * row + 1) * side / 6);
      changed += std::abs(lit.sum(x, y) - dark.sum(x, y)) > 6;
      dim += lit.sum(x, y) < 120;  // a "none" cell
    }
  EXPECT_GE(dim, 4) << "the bands leave four pairs without edges";
  EXPECT_EQ(changed, 0) << "cells show the canvas under the window";
}

}  // namespace views_matrix_window_test
