// Labels over the canvas in the real window on a virtual display: a meta-node's name lies on
// the selected node, whose own label then keeps off it; and the lens's caption over a dense
// area sits on glass, so the picture does not show through around its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "window_fixture.h"
#include "zorva/testkit/graph_fixture.h"

namespace views_labels_window_test {

using namespace zorva;
using namespace zorva::app_test;
namespace fs = std::filesystem;

namespace {

// A dense grid (81 × 41 nodes, 2.5 units apart, few enough for one label request, each linked to its right and lower
// neighbours) below three nodes named by their label: "hub-of-the-pair" at (0, 60) halfway between
// "left-one" and "right-one", so a meta-node of those two is centred on it.
fs::path labels_bundle(const fs::path& dir) {
  testkit::TestGraph g;
  std::vector<std::array<float, 2>> xy{{0.0f, 60.0f}, {-40.0f, 60.0f}, {40.0f, 60.0f}};
  g.text_ids = {"hub-of-the-pair", "left-one", "right-one"};
  g.edges = {{1, 0}, {0, 2}};
  constexpr std::uint32_t kCols = 81, kRows = 41, kFirst = 3;
  for (std::uint32_t r = 0; r < kRows; ++r)
    for (std::uint32_t c = 0; c < kCols; ++c) {
      const std::uint32_t i = kFirst + r * kCols + c;
      xy.push_back({-100.0f + 2.5f * static_cast<float>(c), -2.5f * static_cast<float>(r)});
      g.text_ids.push_back("g" + std::to_string(i));
      if (c + 1 < kCols) g.edges.push_back({i, i + 1});
      if (r + 1 < kRows) g.edges.push_back({i, i + kCols});
    }
  g.n = static_cast<std::uint32_t>(xy.size());
  // Only the three are named, so theirs are the only node labels.
  std::vector<std::optional<std::string>> names(g.n);
  for (std::size_t i = 0; i < 3; ++i) names[i] = g.text_ids[i];
  g.node_props.push_back(testkit::label_prop(names));
  g.label_field = "label";
  return placed_bundle(dir / "labels.zorva", g, std::move(xy));
}

using Box = PixelBox;

Box box_of(const std::string& dump, const std::string& widget) {
  const auto v = dump_numbers(dump, "widget " + widget);
  if (v.size() < 6) return {0, 0, 0, 0};
  return {v[2], v[3], v[4], v[5]};
}

// The mean channel sum over `b`, and how many of its pixels are light grey (a node label's
// text: all three channels above 150, within 40 of each other).
struct Tally {
  double mean = 0;
  int grey = 0, pixels = 0;
};
Tally tally(const Image& img, Box b) {
  Tally t;
  double sum = 0;
  for (int y = std::max(b.y0, 0); y < std::min(b.y1, static_cast<int>(img.height)); ++y)
    for (int x = std::max(b.x0, 0); x < std::min(b.x1, static_cast<int>(img.width)); ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4;
      const int r = img.rgba[i], g = img.rgba[i + 1], bl = img.rgba[i + 2];
      sum += r + g + bl;
      t.grey += std::min({r, g, bl}) > 150 && std::max({r, g, bl}) - std::min({r, g, bl}) < 40;
      ++t.pixels;
    }
  t.mean = t.pixels ? sum / t.pixels : 0.0;
  return t;
}

// An undirected graph whose every node is named: "left-member" (−40, 60), "left-foot"
// (−40, 0) and "middle" (0, 30) make the group "left", centred at (−26.7, 30); "right-member"
// (40, 60) and "right-foot" (40, 0) the group "right", centred at (40, 30). The pair's label
// lies at (6.7, 30), where the member "middle" would put its label first.
fs::path undirected_pair_bundle(const fs::path& dir) {
  testkit::TestGraph g;
  g.directed = false;
  std::vector<std::array<float, 2>> xy{{-40.0f, 60.0f}, {40.0f, 60.0f}, {0.0f, 30.0f}, {-40.0f, 0.0f}, {40.0f, 0.0f}};
  g.text_ids = {"left-member", "right-member", "middle", "left-foot", "right-foot"};
  // Written both ways round: the pair's one count either way.
  g.edges = {{0, 1}, {1, 0}, {2, 0}, {1, 2}, {0, 3}, {4, 1}};
  g.n = static_cast<std::uint32_t>(xy.size());
  std::vector<std::optional<std::string>> names(g.text_ids.begin(), g.text_ids.end());
  g.node_props.push_back(testkit::label_prop(names));
  g.label_field = "label";
  return placed_bundle(dir / "pair.zorva", g, std::move(xy));
}

}  // namespace

TEST(LabelsWindow, OverlayLabelsWinOverNodeLabelsAndTheLensCaptionSitsOnGlass) {
  if (const std::string why = missing_tools(false); !why.empty()) FAIL() << why;
  WindowRun window("views-labels");
  const std::string steps = R"SH(
WAIT=1800
wait_for "^canvas: " || fail
settle
printf 'show edges\nshow labels\nlabel-field label\nselect hub-of-the-pair\nset replace nodes left-one right-one\nmeta-node pair\nlens raw\nlens-at 0.5 0.62 50\n' > "$D/steps.zorva-script"
echo "$D/steps.zorva-script" > "$D/drop.txt"
wait_for "^widget meta-node label: " || fail
wait_for "^widget lens caption: " || fail
settle; settle
shoot labels
keep labels
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, labels_bundle(window.dir()), steps, Capture::Each));
  const std::string dump = window.step("labels");
  const Image img = window.shot("labels");
  ASSERT_GT(img.width, 0u);

  // The meta-node's name lies where the selected node's label would go first; inside it
  // (its rounded corners left out) no node label's light text shows.
  const Box name = box_of(dump, "meta-node label");
  ASSERT_GT(name.x1 - name.x0, 20) << dump;
  const Tally on_name = tally(img, {name.x0 + 3, name.y0 + 2, name.x1 - 3, name.y1 - 2});
  EXPECT_EQ(on_name.grey, 0) << "of " << on_name.pixels << " pixels inside the meta-node's name";

  // The caption's backdrop over the dense grid: its margins beside the text are dark, while
  // the grid just outside it is lit.
  const Box caption = box_of(dump, "lens caption");
  ASSERT_GT(caption.x1 - caption.x0, 40) << dump;
  const Tally margin = tally(img, {caption.x0 + 1, caption.y0 + 1, caption.x0 + 5, caption.y1 - 1});
  const Tally beside = tally(img, {caption.x0 - 24, caption.y0, caption.x0 - 4, caption.y1});
  EXPECT_GT(beside.mean, 120.0) << "the area is dense";
  EXPECT_LT(margin.mean, 0.6 * beside.mean) << "the picture shows through around the caption";
}


// Meta-node labels are drawn whatever they meet: on undirected data the pair's one count lies
// where its member "middle" would put its label first, and that label (selected, so always
// wanted) keeps off it instead of taking its place.
TEST(LabelsWindow, AMetaNodePairsLabelOnUndirectedDataIsDrawnWhateverItMeets) {
  if (const std::string why = missing_tools(false); !why.empty()) FAIL() << why;
  WindowRun window("views-pair-label");
  const std::string steps = R"SH(
WAIT=1800
wait_for "^canvas: " || fail
settle
printf 'show labels\nlabel-field label\nset replace nodes left-member left-foot middle\nmeta-node left\nset replace nodes right-member right-foot\nmeta-node right\nset clear\nselect middle\n' > "$D/steps.zorva-script"
echo "$D/steps.zorva-script" > "$D/drop.txt"
wait_for "^widget meta-node pair label: " || fail
settle; settle
shoot pair
keep pair
touch "$D/when"; kill $pid; wait $pid
exit 0
)SH";
  ASSERT_NO_FATAL_FAILURE(window.drive(ZORVA_PROGRAM, undirected_pair_bundle(window.dir()), steps, Capture::Each));
  const std::string dump = window.step("pair");
  const Image img = window.shot("pair");
  ASSERT_GT(img.width, 0u);
  const Box pair = box_of(dump, "meta-node pair label");
  ASSERT_GT(pair.x1 - pair.x0, 3) << dump;
  // The count's white text shows inside its box, and the member's label lies elsewhere.
  const Tally on_pair = tally(img, pair);
  EXPECT_GT(on_pair.grey, 0) << "the pair's count is not drawn, of " << on_pair.pixels << " pixels";
  const Box member = box_of(dump, "selected node label");
  ASSERT_GT(member.x1 - member.x0, 20) << dump;
  EXPECT_TRUE(member.x1 < pair.x0 || member.x0 > pair.x1 || member.y1 < pair.y0 || member.y0 > pair.y1)
      << "the member's label covers the pair's count";
  EXPECT_EQ(dump.find("widget meta-node pair label: ", dump.find("widget meta-node pair label: ") + 1), std::string::npos)
      << "one pair, one label";
}

}  // namespace views_labels_window_test
