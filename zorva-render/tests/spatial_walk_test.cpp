/*
 * Walks a spatial index under an item budget and checks which single nodes and which whole cells,
 * called groups, come out. Each test builds an index from generated or hand-placed points, derives
 * walk parameters from a region and zoom, and runs the walk through one helper that collects both
 * lists. A shared cover check then confirms that nothing in view is lost or shown twice. Other
 * tests pin the budget limits, the size rules for merging, node filters, the pull of the focus
 * rectangle and equal output for different thread counts.
 */
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <limits>
#include <map>

#include "spatial_fixture.h"
#include "spatial/walk.h"

namespace zorva::render::spatial {
namespace {

using testing::Cloud;
using testing::make_cloud;
using testing::Shape;

constexpr float kInf = std::numeric_limits<float>::infinity();

struct WalkOut {
  std::vector<std::uint32_t> nodes, groups;
  std::uint64_t budget_groups = 0;
};

// Starts from empty lists, so the result holds this walk's output alone. The default filter leaves
// every test that passes none unfiltered.
WalkOut run(const SpatialIndex& ix, const WalkParams& p, const Rect& focus, std::uint64_t budget,
            const NodeFilter& f = {}) {
  WalkOut o;
  o.budget_groups = visible_walk(ix, p, focus, budget, f, o.nodes, o.groups);
  return o;
}

// Every node of a cell meeting the region is shown once: singly, or inside exactly one
// emitted group; and no shown thing lies in a cell that misses the region.
void check_cover(const SpatialIndex& ix, const WalkParams& p, const WalkOut& o) {
  // Counts by node id. A cell names its nodes as the range node_start..node_end in ix.order, so a
  // group is expanded through that array before counting. The walk must be unfiltered, since a
  // node dropped by a filter would count as missing here.
  std::vector<int> shown(ix.order.size(), 0);
  for (std::uint32_t n : o.nodes) ++shown[n];
  for (std::uint32_t g : o.groups) {
    // A fatal assertion returns from this helper alone; the calling test goes on with its next
    // statement.
    ASSERT_TRUE(meets(p.region, ix.cells[g]));
    for (std::uint32_t i = ix.cells[g].node_start; i < ix.cells[g].node_end; ++i) ++shown[ix.order[i]];
  }
  // Nodes whose leaf meets the region (and whose ancestors do) must be shown exactly once.
  std::vector<std::uint32_t> stack{0};
  // Goes down from the root and drops a cell as soon as it misses the region, so a leaf is held to
  // the exactly-once rule only if its whole chain of ancestors meets the region too.
  while (!stack.empty()) {
    const SpatialCell& c = ix.cells[stack.back()];
    stack.pop_back();
    if (!meets(p.region, c)) continue;
    if (c.is_leaf()) {
      for (std::uint32_t i = c.node_start; i < c.node_end; ++i) ASSERT_EQ(shown[ix.order[i]], 1) << ix.order[i];
    }
    for (std::uint32_t ch : c.children)
      if (ch != kNoCell) stack.push_back(ch);
  }
  // Nodes outside the required leaves may still appear, for instance inside a large group that
  // straddles the region's edge, but never twice.
  for (int s : shown) ASSERT_LE(s, 1);
}

// The dense flag turns the merging rules on. Without it merge_px is 0 and the crowd ratio is
// infinite, so neither size nor crowding merges cells and any group in the output comes from the
// budget.
WalkParams params_for(const SpatialIndex& ix, const Rect& region, float zoom, bool dense) {
  WalkParams p;
  p.region = region;
  p.px_per_unit = zoom;
  p.node_px = 4.0f;
  p.crowd_px = 4.0f;
  p.merge_px = dense ? 1.5f : 0.0f;
  p.crowd_ratio = dense ? 6.0f : kInf;
  return p;
}

TEST(LevelOfDetailWalk, StaysWithinBudgetAndCoversTheRegion) {
  struct Case {
    const char* name;
    Shape shape;
    Rect region;
    float zoom;
    bool dense;
  };
  const Case cases[] = {
      {"whole uniform, sparse", Shape::Uniform, {-10, -10, 110, 110}, 8.0f, false},
      {"whole clustered, dense", Shape::Clustered, {-10, -10, 110, 110}, 2.0f, true},
      {"zoomed clustered", Shape::Clustered, {}, 40.0f, false},
      {"grid corner", Shape::Grid, {0, 0, 25, 25}, 10.0f, true},
  };
  for (const Case& k : cases) {
    const Cloud c = make_cloud(k.shape, 6000, 0, 31);
    const SpatialIndex ix = testing::index_of(c);
    Rect region = k.region;
    // An empty region in the table stands for an 8 by 8 square around the cloud's first node,
    // which guarantees at least one node in view.
    if (region == Rect{}) region = {c.pos[0][0] - 4, c.pos[0][1] - 4, c.pos[0][0] + 4, c.pos[0][1] + 4};
    const WalkParams p = params_for(ix, region, k.zoom, k.dense);
    for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{5},
                                 std::uint64_t{50}, std::uint64_t{700}, std::uint64_t{3000},
                                 std::uint64_t{100000}}) {
      SCOPED_TRACE(::testing::Message() << k.name << " budget " << budget);
      const WalkOut o = run(ix, p, region, budget);
      const std::uint64_t items = o.nodes.size() + o.groups.size();
      // A budget of 0 is treated like 1 here, because the walk still emits one item for a region
      // that has content.
      EXPECT_LE(items, std::max<std::uint64_t>(budget, 1));
      EXPECT_GE(items, 1u);
      // Groups may come from the size rules as well as from the budget, so the budget's share can
      // be smaller than the whole list.
      EXPECT_LE(o.budget_groups, o.groups.size());
      check_cover(ix, p, o);
    }
  }
}

TEST(LevelOfDetailWalk, BudgetEdges) {
  const Cloud c = make_cloud(Shape::Uniform, 3000, 0, 5);
  const SpatialIndex ix = testing::index_of(c);
  const Rect all{-1, -1, 101, 101};
  const WalkParams p = params_for(ix, all, 8.0f, false);

  // Enough for everything: the exact walk's answer, with no budget groups.
  const WalkOut big = run(ix, p, all, c.pos.size() + ix.cells.size());
  EXPECT_EQ(big.budget_groups, 0u);
  EXPECT_EQ(big.nodes.size(), c.pos.size());
  EXPECT_TRUE(big.groups.empty());

  const WalkOut one = run(ix, p, all, 1);
  EXPECT_EQ(one.nodes.size() + one.groups.size(), 1u);
  // Cell 0 is the root: with no budget the whole cloud collapses into that one group, and it is
  // counted as a budget group.
  const WalkOut zero = run(ix, p, all, 0);
  EXPECT_TRUE(zero.nodes.empty());
  EXPECT_EQ(zero.groups, std::vector<std::uint32_t>{0});
  EXPECT_EQ(zero.budget_groups, 1u);

  // The region lies wholly outside the cloud, so the output is empty even though the budget would
  // allow ten items.
  const WalkOut none = run(ix, params_for(ix, Rect{500, 500, 600, 600}, 8.0f, false), all, 10);
  EXPECT_EQ(none.budget_groups, 0u);
  EXPECT_TRUE(none.nodes.empty() && none.groups.empty());
}

TEST(LevelOfDetailWalk, OutputListsKeepWhatTheyHeld) {
  const Cloud c = make_cloud(Shape::Uniform, 2000, 0, 6);
  const SpatialIndex ix = testing::index_of(c);
  const Rect all{-1, -1, 101, 101};
  WalkOut o;
  o.nodes = {9999};
  o.groups = {8888};
  // The walk appends to the lists it is given. The two planted values must stay in front, and they
  // are subtracted again below before the count is held against the budget of 100.
  visible_walk(ix, params_for(ix, all, 8.0f, false), all, 100, {}, o.nodes, o.groups);  // falls back
  EXPECT_EQ(o.nodes.front(), 9999u);
  EXPECT_EQ(o.groups.front(), 8888u);
  EXPECT_LE(o.nodes.size() + o.groups.size() - 2, 100u);
}

TEST(LevelOfDetailWalk, TinyPairsStayNodesAndSizeRulesMerge) {
  // Two nodes far below merge_px on screen: still two nodes. A crowded cluster of 40
  // nodes shrunk on screen: one group.
  std::vector<Position> two{{0, 0}, {0.01f, 0.01f}};
  const SpatialIndex ix2 = build(two, {}, {});
  // At 1 px per unit the pair spans about 0.01 px, far under the merge_px of 100 set next, yet two
  // nodes are not worth a group.
  WalkParams p = params_for(ix2, Rect{-1, -1, 1, 1}, 1.0f, true);
  p.merge_px = 100.0f;
  const WalkOut o2 = run(ix2, p, p.region, 10);
  EXPECT_EQ(o2.nodes.size(), 2u);
  EXPECT_TRUE(o2.groups.empty());

  std::vector<Position> cluster;
  // Forty nodes in rows of seven: five full rows and a sixth with five nodes, so the cluster is 6
  // units wide and 5 high.
  for (int i = 0; i < 40; ++i) cluster.push_back({float(i % 7), float(i / 7)});
  const SpatialIndex ix = build(cluster, {}, {});
  p.region = {-1, -1, 10, 10};
  p.px_per_unit = 0.1f;  // the root is ~0.7 px
  p.merge_px = 0.0f;
  p.crowd_px = 4.0f;
  p.crowd_ratio = 6.0f;
  // The budget of 1000 is far above 40 nodes and merge_px is 0, which leaves crowding as the
  // reason for the single group.
  const WalkOut o = run(ix, p, p.region, 1000);
  EXPECT_EQ(o.groups, std::vector<std::uint32_t>{0});
  EXPECT_TRUE(o.nodes.empty());
  p.crowd_ratio = kInf;  // sparse: never merged for crowding
  const WalkOut sparse = run(ix, p, p.region, 1000);
  EXPECT_EQ(sparse.nodes.size(), 40u);
}

TEST(LevelOfDetailWalk, FilteredNodesStillCountAgainstTheBudget) {
  const Cloud c = make_cloud(Shape::Uniform, 1000, 0, 12);
  const SpatialIndex ix = testing::index_of(c);
  const Rect all{-1, -1, 101, 101};
  const WalkParams p = params_for(ix, all, 8.0f, false);
  // One bit per node, rounded up to whole 64-bit words: 1000 nodes need 16. Node 70, for example,
  // is bit 6 of word 1.
  std::vector<std::uint64_t> mask((c.pos.size() + 63) / 64, 0);
  for (std::uint32_t i = 0; i < c.pos.size(); i += 10) mask[i / 64] |= std::uint64_t{1} << (i % 64);
  NodeFilter f;
  f.node_mask = mask;
  // 100 nodes pass, but 1000 items are counted: a budget of 500 forces the refinement.
  const WalkOut o = run(ix, p, all, 500, f);
  EXPECT_GT(o.budget_groups, 0u);
  for (std::uint32_t n : o.nodes) EXPECT_EQ(n % 10, 0u);
  // The limit is inclusive: 1000 counted items fit a budget of exactly 1000, so no budget group
  // appears and all 100 passing nodes come out.
  const WalkOut full = run(ix, p, all, 1000, f);
  EXPECT_EQ(full.budget_groups, 0u);
  EXPECT_EQ(full.nodes.size(), 100u);

  // Hidden groups: members of a hidden slot are skipped, others pass.
  std::vector<std::uint32_t> slot(c.pos.size(), kNoCell);
  // Node ids cycle through three states: slot 0, which is hidden, slot 1, which is shown, and no
  // slot at all. Of 1000 nodes, 334 are multiples of 3 and drop out, leaving 666.
  for (std::uint32_t i = 0; i < c.pos.size(); ++i) slot[i] = i % 3 == 0 ? 0 : (i % 3 == 1 ? 1 : kNoCell);
  const std::vector<std::uint8_t> hidden{1, 0};
  NodeFilter g;
  g.group_slot = slot;
  g.group_hidden = hidden;
  const WalkOut h = run(ix, p, all, 100000, g);
  EXPECT_EQ(h.nodes.size(), c.pos.size() - (c.pos.size() + 2) / 3);
  for (std::uint32_t n : h.nodes) EXPECT_NE(n % 3, 0u);
}

TEST(LevelOfDetailWalk, FocusIsRefinedFirst) {
  // Two identical clusters left and right; the focus covers the left one. With a
  // tight budget, the left half gets the finer cells.
  std::vector<Position> pos;
  for (int i = 0; i < 400; ++i) pos.push_back({float(i % 20), float(i / 20)});
  for (int i = 0; i < 400; ++i) pos.push_back({80.0f + float(i % 20), float(i / 20)});
  pos.push_back({0, 100});  // square the root
  const SpatialIndex ix = build(pos, {}, {});
  WalkParams p = params_for(ix, Rect{-1, -1, 101, 101}, 8.0f, false);
  const WalkOut o = run(ix, p, Rect{0, 0, 30, 30}, 120);
  std::uint64_t left = 0, right = 0;
  // Node 800, the extra corner point, counts as right when shown singly although its x is 0. That
  // works against the assertion, never for it.
  for (std::uint32_t n : o.nodes) (n < 400 ? left : right) += 1;
  for (std::uint32_t g : o.groups) (ix.cells[g].x < 50 ? left : right) += 1;
  EXPECT_GT(left, right);
}

TEST(LevelOfDetailWalk, SameListsWhateverTheThreadCount) {
  // Large enough for the parallel branches of the exact walk (cells of >= 32768 nodes).
  const Cloud c = make_cloud(Shape::Clustered, 120000, 0, 40);
  const SpatialIndex ix = testing::index_of(c);
  const Rect all{-10, -10, 110, 110};
  for (std::uint64_t budget : {std::uint64_t{1000000}, std::uint64_t{50000}, std::uint64_t{3000}}) {
    // The first budget exceeds the 120000 nodes; the other two lie below that count.
    const WalkParams p = params_for(ix, all, 3.0f, true);
    WalkOut one;
    {
      // The limit holds only while this object lives, so the inner scope must end before the
      // second run or both would use one thread.
      tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
      one = run(ix, p, Rect{20, 20, 60, 60}, budget);
    }
    const WalkOut many = run(ix, p, Rect{20, 20, 60, 60}, budget);
    // Vectors compare element by element, so the order of the output must match too, not just the
    // set of items.
    EXPECT_EQ(one.nodes, many.nodes) << budget;
    EXPECT_EQ(one.groups, many.groups) << budget;
    EXPECT_EQ(one.budget_groups, many.budget_groups) << budget;
    EXPECT_LE(many.nodes.size() + many.groups.size(), budget);
    check_cover(ix, p, many);
  }
}

}  // namespace
}  // namespace zorva::render::spatial
