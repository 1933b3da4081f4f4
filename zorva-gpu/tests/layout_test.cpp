// The GPU quadtree build against the CPU tree of the same definition.
#include "zorva/gpu/layout.h"

#include <gtest/gtest.h>

#include <random>

#include "cpu_reference.h"
#include "zorva/testkit/gpu_fixture.h"

namespace zorva::gpu {
namespace {

using testkit::GpuTest;
using testkit::shared_kernels;

// Builds a quadtree on the GPU, reads its buffers back into host vectors and compares them with a
// tree the CPU builds from the same points and masses. A test draws points from a fixed seed,
// hands them to build, checks that it succeeded and passes the result to expect_same. The
// structure must agree exactly; only masses and centres of mass get a tolerance. Further tests
// cover small and degenerate inputs, the second position buffer, growth of the cell arrays and
// refusal at a binding limit.
struct GpuTree {
  QuadtreeLevels levels;
  std::vector<std::uint32_t> keys, order;
  std::vector<CellB> cell_b;
  std::vector<geometry::Position> cell_o;
  std::vector<CellA> cell_a;
  std::vector<geometry::Position> spos;
  std::uint32_t capacity = 0;
};

class QuadtreeTest : public GpuTest {
 protected:
  // Runs the build from the position buffer chosen by current, 0 or 1, and copies the result back.
  // An allocation or build error is returned, so a test can assert on it; a failed mass upload or
  // position write is recorded as a test failure instead.
  DatasetResult<GpuTree> build(const GpuKernels& k, const std::vector<geometry::Position>& pos, const std::vector<float>& mass,
                               int current = 0) {
    const auto n = static_cast<std::uint32_t>(pos.size());
    std::vector<geometry::Position> init = pos;
    if (current == 1) init.assign(n, geometry::Position{-7.0f, 7.0f});  // pos0 then holds something else
    auto set = layout::alloc_buffers(k, n, init);
    if (!set) return fail(set.error());
    if (current == 1) {
      // The real points go only into the second buffer. The first holds n copies of (-7, 7), so a
      // build that read the wrong one would find a single position and give a different tree.
      auto w = ctx_.queue.write_buffer(set->pos[1], 0, std::as_bytes(std::span<const geometry::Position>(pos)));
      EXPECT_TRUE(w.has_value());
    }
    auto mb = ctx_.device.create_buffer_init("mass", platform::usage::Storage | platform::usage::CopySrc,
                                             std::as_bytes(std::span<const float>(mass)));
    EXPECT_TRUE(mb.has_value());
    auto levels = layout::build_quadtree(k, *set, *mb, current);
    if (!levels) return fail(levels.error());
    GpuTree t;
    t.levels = *levels;
    t.capacity = set->cell_capacity;
    // Levels are pairs of first cell and cell count, laid out one after another, so the last pair
    // ends the used part of the arrays: {0, 1}, {1, 4}, {5, 3} would give 5 + 3 = 8 cells.
    const std::uint32_t cells = levels->back().first + levels->back().second;
    t.keys = *compute::readback<std::uint32_t>(ctx_, set->keys[0], n);
    t.order = *compute::readback<std::uint32_t>(ctx_, set->vals[0], n);
    t.spos = *compute::readback<geometry::Position>(ctx_, set->spos, n);
    auto cb = compute::readback<std::uint32_t>(ctx_, set->cell_b, 4 * std::size_t{cells});
    auto ca = compute::readback<float>(ctx_, set->cell_a, 4 * std::size_t{cells});
    auto co = compute::readback<geometry::Position>(ctx_, set->cell_o, cells);
    EXPECT_TRUE(cb && ca && co);
    for (std::uint32_t c = 0; c < cells; ++c) {
      t.cell_b.push_back({(*cb)[4 * c], (*cb)[4 * c + 1], (*cb)[4 * c + 2], (*cb)[4 * c + 3]});
      t.cell_a.push_back({(*ca)[4 * c], (*ca)[4 * c + 1], (*ca)[4 * c + 2], (*ca)[4 * c + 3]});
    }
    t.cell_o = *co;
    return t;
  }

  // The cell counts are asserted before the elements, so the loop over cells can't run past the
  // shorter array. A failed ASSERT returns only from this method, not from the calling test, so a
  // test that loops over cases goes on to the next one.
  void expect_same(const GpuTree& g, const testing::CpuTree& c, const std::vector<geometry::Position>& pos, const std::string& what) {
    EXPECT_EQ(g.keys, c.keys) << what;
    EXPECT_EQ(g.order, c.order) << what;
    ASSERT_EQ(g.levels, c.levels) << what;
    ASSERT_EQ(g.cell_b.size(), c.cell_b.size()) << what;
    for (std::size_t i = 0; i < g.spos.size(); ++i) ASSERT_EQ(g.spos[i], pos[c.order[i]]) << what << " point " << i;
    for (std::size_t i = 0; i < c.cell_b.size(); ++i) {
      ASSERT_EQ(g.cell_b[i], c.cell_b[i]) << what << " cell " << i;
      ASSERT_EQ(g.cell_o[i], c.cell_o[i]) << what << " cell " << i;
      const CellA& a = g.cell_a[i];
      const CellA& b = c.cell_a[i];
      // The tolerance grows with the coordinates but has a floor for centres near the origin: cx =
      // 9 and cy = 0 give 1e-4 * 10 = 1e-3. A centre comes from float sums, whose rounding depends
      // on the order of the additions.
      const float tol = 1e-4f * (1.0f + std::abs(b.cx) + std::abs(b.cy));
      ASSERT_NEAR(a.cx, b.cx, tol) << what << " cell " << i;
      ASSERT_NEAR(a.cy, b.cy, tol) << what << " cell " << i;
      ASSERT_NEAR(a.mass, b.mass, 1e-5f * (1.0f + b.mass)) << what << " cell " << i;
      ASSERT_EQ(a.width, b.width) << what << " cell " << i;
    }
  }
};

std::vector<float> random_masses(std::mt19937& rng, std::size_t n) {
  std::uniform_real_distribution<float> d(0.5f, 3.0f);
  std::vector<float> m(n);
  for (auto& x : m) x = d(rng);
  return m;
}

// Clusters of `per` identical points: every cluster becomes a chain of cells down to
// level 16, which needs many more cells than points.
std::vector<geometry::Position> clusters(std::mt19937& rng, std::uint32_t count, std::uint32_t per) {
  std::vector<geometry::Position> out;
  for (const geometry::Position& c : testing::random_points(rng, count))
    for (std::uint32_t i = 0; i < per; ++i) out.push_back(c);
  return out;
}

TEST_F(QuadtreeTest, MatchesTheCpuTreeOnRandomInputs) {
  const auto& k = shared_kernels();
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    std::vector<geometry::Position> pos;
  };
  // All cases draw from one generator in turn, so adding or moving a case changes the random data
  // drawn after it.
  std::vector<Case> cases;
  // 8 and 9 lie on either side of the leaf limit: 8 points stay in the root, 9 split it.
  for (std::uint32_t n : {1u, 8u, 9u, 100u, 257u, 1000u, 20000u})
    cases.push_back({"uniform", testing::random_points(rng, n)});
  // Dense core and sparse halo: a deep, uneven tree.
  std::vector<geometry::Position> uneven = testing::random_points(rng, 3000, 1.0f);
  for (const geometry::Position& p : testing::random_points(rng, 500, 5000.0f)) uneven.push_back(p);
  cases.push_back({"uneven", uneven});
  cases.push_back({"duplicates", clusters(rng, 40, 12)});
  for (const Case& c : cases) {
    std::vector<float> mass = random_masses(rng, c.pos.size());
    auto g = build(k, c.pos, mass);
    ASSERT_TRUE(g.has_value()) << g.error().text();
    expect_same(*g, testing::build_tree(c.pos, mass), c.pos, std::string(c.name) + " n=" + std::to_string(c.pos.size()));
  }
}

TEST_F(QuadtreeTest, LevelListsOfTheEdgeCases) {
  const auto& k = shared_kernels();
  std::mt19937 rng(9);
  {
    // At most 8 nodes: the root is a leaf.
    auto g = build(k, testing::random_points(rng, 8), std::vector<float>(8, 1.0f));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->levels, (QuadtreeLevels{{0, 1}}));
    EXPECT_EQ(g->cell_b[0], (CellB{0, 8, 0, 0}));
  }
  {
    // One position: a chain of single cells down to a level-16 leaf holding everything.
    std::vector<geometry::Position> same(30, geometry::Position{2.0f, 2.0f});
    auto g = build(k, same, std::vector<float>(30, 1.0f));
    ASSERT_TRUE(g);
    QuadtreeLevels want;
    // Cell l is the only one of level l, which makes 17 cells. The 30 points exceed the leaf limit
    // of 8, but level 16 is the deepest, so its cell keeps them all.
    for (std::uint32_t l = 0; l <= 16; ++l) want.push_back({l, 1});
    EXPECT_EQ(g->levels, want);
    EXPECT_EQ(g->cell_b[16], (CellB{0, 30, 0, 0}));
    EXPECT_EQ(g->cell_a[16].mass, 30.0f);
  }
  {
    // Zero total mass: the centre of mass is the cell's centre.
    auto pos = testing::random_points(rng, 5);
    auto g = build(k, pos, std::vector<float>(5, 0.0f));
    ASSERT_TRUE(g);
    const testing::Box box = testing::bounding_square(pos);
    EXPECT_EQ(g->cell_a[0].mass, 0.0f);
    EXPECT_FLOAT_EQ(g->cell_a[0].cx, box.min_x + 0.5f * g->cell_a[0].width);
    EXPECT_FLOAT_EQ(g->cell_a[0].cy, box.min_y + 0.5f * g->cell_a[0].width);
  }
}

TEST_F(QuadtreeTest, BuildsFromTheSecondPositionBuffer) {
  const auto& k = shared_kernels();
  std::mt19937 rng(13);
  auto pos = testing::random_points(rng, 777);
  auto mass = random_masses(rng, pos.size());
  auto g = build(k, pos, mass, 1);
  ASSERT_TRUE(g) << g.error().text();
  expect_same(*g, testing::build_tree(pos, mass), pos, "pos1");
}

TEST_F(QuadtreeTest, GrowsTheCellArraysWhenALevelRunsOutOfCells) {
  const auto& k = shared_kernels();
  std::mt19937 rng(17);
  auto pos = clusters(rng, 1000, 9);
  auto mass = random_masses(rng, pos.size());
  const testing::CpuTree want = testing::build_tree(pos, mass);
  // The first capacity for 9000 points is 9000 / 2 + 4096 = 8596 cells. Nine equal points are one
  // too many for a leaf, so each position forces cells down to level 16.
  const std::uint32_t initial = static_cast<std::uint32_t>(pos.size() / 2 + 4096);
  ASSERT_GT(want.cell_b.size(), initial) << "the input must need more cells than the first capacity";
  auto g = build(k, pos, mass);
  ASSERT_TRUE(g) << g.error().text();
  EXPECT_GE(g->capacity, 2 * initial);
  expect_same(*g, want, pos, "grown");
}

TEST_F(QuadtreeTest, DeclinesToGrowPastTheGrantedBindingSize) {
  // The same context with a much smaller granted binding size: the doubled cell array
  // would not fit, and the build says so instead of creating it.
  auto report = std::make_shared<GpuReport>(*ctx_.report);
  // At 16 bytes a cell, the first 8596 cells take 137536 bytes and fit, while the doubled array
  // takes 275072 and doesn't. The points below use the growth test's seed, so the build does reach
  // that doubling.
  report->granted_limits.max_storage_buffer_binding_size = 200000;
  GpuKernels k = shared_kernels();
  k.ctx.report = report;
  std::mt19937 rng(17);
  auto pos = clusters(rng, 1000, 9);
  auto g = build(k, pos, std::vector<float>(pos.size(), 1.0f));
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().kind(), DatasetError::Kind::Limit);
  // Both sizes are rounded up in the text, 275072 and 200000 bytes alike to 1 MB, so the two
  // numbers look equal.
  EXPECT_EQ(g.error().text(), "limit exceeded: The GPU quadtree needs a GPU storage binding of 1 MB, more than this GPU (" +
                                  report->adapter_name + ") allows (1 MB)");
}

}  // namespace
}  // namespace zorva::gpu
