// GPU graph upload, force evaluation and solver loop against CPU versions of the same law.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "cpu_reference.h"
#include "host_memory_cases.h"
#include "log_capture.h"
#include "zorva/testkit/gpu_fixture.h"
#include "gpu_log.h"
#include "zorva/gpu/layout.h"

namespace zorva::gpu {
namespace {

using testkit::GpuTest;
using testkit::shared_kernels;

// Checks graph upload, force passes and solver loop on the GPU against numbers worked out by hand
// and against cpu_forces, which applies the same law over the CPU tree. Random graphs come from
// graph_with_rows as compressed rows and reach the GPU code through view. gpu_forces runs upload,
// tree build and force passes once, while the loop tests call solve, which writes new positions
// into the vector it is given. Device limits and budgets are imitated by giving copied kernels a
// changed report.
struct Graph {
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> targets;
  std::vector<float> weights;
  std::vector<float> mass;
  GpuGraphView view() const { return {offsets, targets, weights, mass}; }
};

// Rows of the given lengths with random neighbours and weights.
Graph graph_with_rows(std::mt19937& rng, const std::vector<std::uint32_t>& lengths) {
  Graph g;
  const auto n = static_cast<std::uint32_t>(lengths.size());
  std::uniform_real_distribution<float> w(0.5f, 2.0f);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t e = 0; e < lengths[i]; ++e) {
      // Any node but i can be drawn, even more than once, and each entry counts as a spring of its
      // own. Entries are not mirrored, so the spring forces of two nodes need not cancel. A row
      // with entries needs n of at least 2.
      g.targets.push_back((i + 1 + rng() % (n - 1)) % n);
      g.weights.push_back(w(rng));
    }
    g.offsets.push_back(g.targets.size());
    g.mass.push_back(1.0f + static_cast<float>(rng() % 3));
  }
  return g;
}

GpuKernels with_binding_limit(std::uint64_t bytes) {
  GpuKernels k = shared_kernels();
  // The report is copied first because the kernels hold it by shared pointer: lowering the limit
  // in place would change it for the shared kernels too.
  auto r = std::make_shared<GpuReport>(*k.ctx.report);
  r->granted_limits.max_storage_buffer_binding_size = bytes;
  k.ctx.report = r;
  return k;
}

// The force the passes add up, on the CPU: Barnes-Hut over the CPU tree with the GPU's
// visiting order, springs and gravity towards the origin.
std::vector<geometry::Position> cpu_forces(const Graph& g, const std::vector<geometry::Position>& pos, const GpuForceParams& fp) {
  const std::size_t n = pos.size();
  const testing::CpuTree t = testing::build_tree(pos, g.mass);
  std::vector<geometry::Position> f(n);
  const float theta2 = fp.theta * fp.theta, eps2 = fp.eps * fp.eps;
  // k counts points in tree order, the order in which leaf ranges are given; t.order[k] leads back
  // to the input node for its mass and for storing the result.
  for (std::uint32_t k = 0; k < n; ++k) {
    const geometry::Position q = pos[t.order[k]];
    const float qm = g.mass[t.order[k]];
    double fx = 0, fy = 0;
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const std::uint32_t c = stack.back();
      stack.pop_back();
      const CellA& a = t.cell_a[c];
      if (a.mass == 0) continue;
      const float dx = q[0] - a.cx, dy = q[1] - a.cy, d2 = dx * dx + dy * dy;
      const geometry::Position o = t.cell_o[c];
      // A point inside a cell must open it, however the size test turns out, because the cell's
      // sum includes the point's own mass.
      const bool outside = q[0] < o[0] || q[1] < o[1] || q[0] > o[0] + a.width || q[1] > o[1] + a.width;
      // Compares width / distance with theta without a square root: at theta 0.8, a cell of width
      // 4 stands in for its points once d2 exceeds 16 / 0.64 = 25, a distance of 5. At theta 0 no
      // cell passes, so the walk goes down to the single points.
      if (outside && a.width * a.width < theta2 * d2) {
        fx += qm * a.mass / (d2 + eps2) * dx, fy += qm * a.mass / (d2 + eps2) * dy;
        continue;
      }
      const CellB& b = t.cell_b[c];
      if (b.child_count == 0) {
        for (std::uint32_t j = b.first; j < b.first + b.count; ++j) {
          if (j == k) continue;
          const geometry::Position p = pos[t.order[j]];
          const float ex = q[0] - p[0], ey = q[1] - p[1];
          const float s = qm * g.mass[t.order[j]] / (ex * ex + ey * ey + eps2);
          fx += s * ex, fy += s * ey;
        }
      } else {
        // Opening a cell removes one stack entry and adds at most four, a net three per level.
        // With 16 levels above the deepest, that needs at most 1 + 3 * 16 = 49 entries, so the
        // bound of 64 is not reached.
        for (std::uint32_t ch = 0; ch < b.child_count && stack.size() < 64; ++ch) stack.push_back(b.first_child + ch);
      }
    }
    f[t.order[k]] = {static_cast<float>(fp.kr * fx), static_cast<float>(fp.kr * fy)};
  }
  for (std::size_t v = 0; v < n; ++v) {
    double ax = 0, ay = 0;
    for (std::uint64_t e = g.offsets[v]; e < g.offsets[v + 1]; ++e) {
      const float w = g.weights.empty() ? 1.0f : g.weights[e];
      ax += w * (pos[g.targets[e]][0] - pos[v][0]), ay += w * (pos[g.targets[e]][1] - pos[v][1]);
    }
    // Repulsion is already in f[v], so springs and gravity are added to it. Gravity grows with
    // both the node's mass and its distance from the origin.
    f[v][0] += static_cast<float>(fp.ka * ax - fp.kg * g.mass[v] * pos[v][0]);
    f[v][1] += static_cast<float>(fp.ka * ay - fp.kg * g.mass[v] * pos[v][1]);
  }
  return f;
}

class SolveTest : public GpuTest {
 protected:
  // Evaluates the forces once at the given positions. The steps depend on each other: the tree
  // build takes the uploaded mass, the force passes need the tree, and the readback must follow
  // the submit. The 0 in both calls picks the same position buffer. uploaded, if given, receives
  // the graph so that a caller can check how it was cut.
  std::vector<geometry::Position> gpu_forces(const GpuKernels& k, const Graph& g, const std::vector<geometry::Position>& pos,
                               const GpuForceParams& fp, GpuLayoutGraph* uploaded = nullptr) {
    auto up = layout::upload_graph(k, g.view());
    EXPECT_TRUE(up) << up.error().text();
    auto set = layout::alloc_buffers(k, static_cast<std::uint32_t>(pos.size()), pos);
    EXPECT_TRUE(set);
    EXPECT_TRUE(layout::build_quadtree(k, *set, up->mass, 0));
    platform::CommandEncoder enc = ctx_.device.create_command_encoder("test");
    EXPECT_TRUE(layout::encode_forces(k, enc, *set, *up, 0, fp));
    auto cb = enc.finish();
    EXPECT_TRUE(cb);
    EXPECT_TRUE(context::submit(ctx_, std::move(*cb)));
    if (uploaded) *uploaded = *up;
    return *compute::readback<geometry::Position>(ctx_, set->force, pos.size());
  }
};

void expect_close(const std::vector<geometry::Position>& got, const std::vector<geometry::Position>& want, float rel, const std::string& what) {
  ASSERT_EQ(got.size(), want.size());
  double scale = 0;
  // The tolerance follows the largest force of the whole set, because a node whose pushes and
  // pulls nearly cancel has a small result that still carries the rounding error of large terms.
  for (const geometry::Position& w : want) scale = std::max<double>(scale, std::hypot(w[0], w[1]));
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_NEAR(got[i][0], want[i][0], rel * scale) << what << " node " << i;
    ASSERT_NEAR(got[i][1], want[i][1], rel * scale) << what << " node " << i;
  }
}

class UploadTest : public GpuTest {};

TEST_F(UploadTest, WindowAndSplitFollowTheBindingLimit) {
  struct Case {
    std::uint64_t binding;
    std::uint64_t window;
    std::uint32_t split;
  };
  // The numbers fit one rule. Entries take 4 bytes, and a window is the binding's entry count less
  // 64, but at least 64: 1024 / 4 - 64 = 192. A window starts at a multiple of 64, up to 63
  // entries before its first row, so the longest row sure to fit has 192 - 63 = 129 entries. That
  // split is capped at 256.
  for (Case c : {Case{1073741824, 268435392, 256}, Case{1024, 192, 129}, Case{16, 64, 1}}) {
    GpuKernels k = with_binding_limit(c.binding);
    Graph g;
    g.offsets = {0, 1};
    g.targets = {0};
    g.mass = {1.0f};
    auto up = layout::upload_graph(k, g.view());
    ASSERT_TRUE(up) << up.error().text();
    EXPECT_EQ(up->window, c.window);
    EXPECT_EQ(up->split, c.split);
  }
}

TEST_F(UploadTest, CutsLongRowsIntoSegmentsAndKeepsWindowsWithinTheLimit) {
  std::mt19937 rng(21);
  // Binding 1024 bytes: W = 192 entries, S = 129. Rows: short, exactly S, S + 1, longer
  // than a window, short again.
  GpuKernels k = with_binding_limit(1024);
  // The row offsets are 0, 3, 132, 262, 562, 564, 569. Rows longer than 129 are hubs: row 2 is cut
  // into 129 + 1 entries, row 3 into 129 + 129 + 42.
  Graph g = graph_with_rows(rng, {3, 129, 130, 300, 2, 5});
  auto up = layout::upload_graph(k, g.view());
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(up->hub_count, 2u);  // rows 2 and 3
  EXPECT_EQ(up->segment_count, 2u + 3u);
  // A tile lists entry start, entry end, first row and row end. The start is rounded down to a
  // multiple of 64, so row 2, which begins at 132, gets 128. It can't join the first tile, which
  // would then span 262 entries, more than 192.
  const std::vector<RowTile> tiles = {
      {0, 132, 0, 2},      // rows 0 and 1 fit one window
      {128, 262, 2, 3},    // row 2 (a hub) in a window of its own
      {256, 256, 3, 4},    // row 3 does not fit any window: empty range
      {512, 569, 4, 6},
  };
  EXPECT_EQ(up->tiles, tiles);
  // A group lists entry start, entry end, first segment and segment count. Segment 2 covers 262 to
  // 391 and stands alone, since with segment 3 the group would span 256 to 520, or 264 entries.
  // Segments 3 and 4 fit together from 384 on.
  const std::vector<SegmentGroup> groups = {{128, 262, 0, 2}, {256, 391, 2, 1}, {384, 562, 3, 2}};
  EXPECT_EQ(up->groups, groups);
  for (const SegmentGroup& gr : up->groups) EXPECT_LE(gr.eend - gr.ebase, up->window);
  for (const RowTile& t : up->tiles) {
    EXPECT_EQ(t.ebase % 64, 0u);
    EXPECT_LE(t.eend - t.ebase, up->window);
  }

  // Without hubs the segment buffers are placeholders.
  Graph small = graph_with_rows(rng, {2, 2, 2});
  auto plain = layout::upload_graph(shared_kernels(), small.view());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->hub_count, 0u);
  EXPECT_TRUE(plain->groups.empty());
  EXPECT_EQ(plain->partial.size(), 16u);
  EXPECT_EQ(plain->segs.size(), 16u);
}

TEST_F(UploadTest, RefusesPositionsBeyondTheBindingLimit) {
  GpuKernels k = with_binding_limit(64);
  std::mt19937 rng(1);
  Graph g = graph_with_rows(rng, std::vector<std::uint32_t>(9, 1));
  auto up = layout::upload_graph(k, g.view());
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().kind(), DatasetError::Kind::Limit);
  EXPECT_EQ(up.error().message(), "positions: 72 bytes exceeds the granted storage binding size 64");
}

TEST_F(SolveTest, ForcesMatchTheCpu) {
  std::mt19937 rng(33);
  const std::uint32_t n = 1500;
  std::vector<std::uint32_t> lengths(n);
  for (auto& l : lengths) l = rng() % 6;
  lengths[7] = 257;   // a hub of two segments
  lengths[11] = 256;  // exactly the split length: summed by the row's own invocation
  lengths[900] = 4100;  // longer than the window of the narrow limit below
  Graph g = graph_with_rows(rng, lengths);
  auto pos = testing::random_points(rng, n, 50.0f);
  struct Case {
    const char* name;
    std::uint64_t binding;  // 0: the device's own
    std::uint32_t chunk;
    float theta;
  };
  // The narrow case allows 16384 bytes, which gives a window of 4096 - 64 = 4032 entries, too
  // short for the row of 4100, and 1500 points make three chunks of 500. Neither may change the
  // forces, so it is held to the same tolerance as the others.
  const Case cases[] = {
      {"exact", 0, 262144, 0.0f},
      {"barnes-hut", 0, 262144, 0.8f},
      {"narrow windows, chunked repulsion", 8 * 2048, 500, 0.8f},
  };
  for (const Case& c : cases) {
    GpuKernels k = c.binding ? with_binding_limit(c.binding) : shared_kernels();
    k.repulse_chunk = c.chunk;
    GpuForceParams fp;
    fp.theta = c.theta;
    fp.ka = 0.7f, fp.kr = 1.3f, fp.kg = 0.05f;
    GpuLayoutGraph up;
    auto got = gpu_forces(k, g, pos, fp, &up);
    expect_close(got, cpu_forces(g, pos, fp), 2e-5f, c.name);
    if (c.binding) {
      EXPECT_GT(up.groups.size(), 1u) << "the hub row must span several segment groups";
    }
  }
}

TEST_F(SolveTest, DeclinesWhatTheGpuShouldNotRun) {
  std::mt19937 rng(2);
  Graph g = graph_with_rows(rng, std::vector<std::uint32_t>(40, 2));
  Graph empty = g;
  empty.offsets.assign(41, 0);
  empty.targets.clear();
  empty.weights.clear();
  auto pos = testing::random_points(rng, 40);
  GpuKernels k = shared_kernels();
  k.min_nodes = 40;
  GpuKernels strict = k;
  strict.min_nodes = 41;
  auto tight = std::make_shared<GpuReport>(*k.ctx.report);
  tight->memory_budget.bytes = 1000;
  GpuKernels poor = k;
  poor.ctx.report = tight;
  GpuForceParams linear;
  linear.repulsion = 1;

  struct Case {
    const char* name;
    const GpuKernels* k;
    const Graph* g;
    GpuForceParams fp;
  };
  const Case cases[] = {
      {"below min_nodes", &strict, &g, {}},
      {"no entries", &k, &empty, {}},
      {"linear repulsion", &k, &g, linear},
      {"over budget", &poor, &g, {}},
  };
  // The capture spans all four cases, so the single line expected below also shows that the other
  // three decline without logging.
  testing::LogCapture log(log::Level::Info);
  for (const Case& c : cases) {
    std::vector<geometry::Position> p = pos;
    auto r = layout::solve(*c.k, c.g->view(), p, c.fp, 10, 1.0f, 1.0f, nullptr, nullptr);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->has_value()) << c.name;
    EXPECT_EQ(p, pos) << c.name;
  }
  ASSERT_EQ(log.lines.size(), 1u);
  // The need is 160 * 40 nodes + 8 * 80 entries + 33554432 = 33561472 bytes.
  EXPECT_EQ(log.lines[0], "zorva_gpu::layout layout level of 40 nodes stays on the CPU: OverBudget { need: 33561472, "
                          "budget: 1000 }");
}

TEST_F(SolveTest, LoopRunsTheBudgetOrStopsAtConvergence) {
  std::mt19937 rng(4);
  const std::uint32_t n = 300;
  Graph g = graph_with_rows(rng, std::vector<std::uint32_t>(n, 3));
  auto pos = testing::random_points(rng, n, 20.0f);
  GpuKernels k = shared_kernels();
  k.min_nodes = 1;
  GpuForceParams fp;

  {
    std::vector<geometry::Position> p = pos;
    auto r = layout::solve(k, g.view(), p, fp, 0, 2.5f, 1.0f, nullptr, nullptr);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(p, pos);
    EXPECT_EQ((*r)->iterations, 0u);
    EXPECT_EQ((*r)->final_step, 2.5f);
    EXPECT_EQ((*r)->stop, "iteration budget");
    EXPECT_EQ((*r)->backend, "gpu");
  }
  {
    // One iteration moves every node exactly one step along its force.
    std::vector<geometry::Position> p = pos;
    auto r = layout::solve(k, g.view(), p, fp, 1, 0.5f, 1.0f, nullptr, nullptr);
    ASSERT_TRUE(r && r->has_value());
    // The forces are taken at the starting positions, the ones the single iteration saw; p has
    // moved by now. Dividing by norm leaves a move of 0.5 whatever the size of the force.
    const std::vector<geometry::Position> f = cpu_forces(g, pos, fp);
    for (std::uint32_t i = 0; i < n; ++i) {
      const float norm = std::hypot(f[i][0], f[i][1]);
      EXPECT_NEAR(p[i][0], pos[i][0] + 0.5f * f[i][0] / norm, 1e-3f) << i;
      EXPECT_NEAR(p[i][1], pos[i][1] + 0.5f * f[i][1] / norm, 1e-3f) << i;
    }
    EXPECT_EQ((*r)->iterations, 1u);
  }
  {
    // Budget 10 without convergence: state read after iterations 8 and 10.
    std::vector<geometry::Position> p = pos;
    // The last number is the length L. At 0 it makes the tolerance step L * tol zero as well, so
    // no step falls below it.
    auto r = layout::solve(k, g.view(), p, fp, 10, 0.5f, 0.0f, nullptr, nullptr);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->iterations, 10u);
    EXPECT_EQ((*r)->stop, "iteration budget");
    // Every node moves by the same step, so the mean move is that step.
    EXPECT_EQ((*r)->mean_displacement, (*r)->final_step);
  }
  {
    // A tolerance step above the first step converges in iteration 1; the run notices at
    // iteration 8 and the positions are those of one iteration.
    std::vector<geometry::Position> once = pos;
    ASSERT_TRUE(layout::solve(k, g.view(), once, fp, 1, 0.5f, 1.0f, nullptr, nullptr));
    std::vector<geometry::Position> p = pos;
    // fp is shared with the runs above, which need its default tolerance, so this change has to
    // come after them.
    fp.tol = 10.0f;  // tol_step = L * tol = 10
    auto r = layout::solve(k, g.view(), p, fp, 100, 0.5f, 1.0f, nullptr, nullptr);
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->stop, "converged (step below tolerance)");
    EXPECT_EQ((*r)->iterations, 1u);
    EXPECT_EQ(p, once);
  }
}

TEST_F(SolveTest, CancelNavigationAndNonFiniteResults) {
  std::mt19937 rng(6);
  Graph g = graph_with_rows(rng, std::vector<std::uint32_t>(50, 2));
  auto pos = testing::random_points(rng, 50);
  GpuKernels k = shared_kernels();
  k.min_nodes = 1;
  k.navigating = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> cancel{true};
  std::vector<geometry::Position> p = pos;
  auto r = layout::solve(k, g.view(), p, {}, 5, 1.0f, 1.0f, &cancel, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);

  // Cancelled while navigation holds the solver back: it does not wait forever.
  k.navigating->store(true);
  std::atomic<bool> later{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later.store(true);
  });
  r = layout::solve(k, g.view(), p, {}, 5, 1.0f, 1.0f, &later, nullptr);
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Cancelled);
  EXPECT_EQ(p, pos);

  // Navigation has to be off again, since the next solve has no cancel flag to end its wait.
  k.navigating->store(false);
  std::vector<geometry::Position> bad = pos;
  bad[3][0] = std::numeric_limits<float>::quiet_NaN();
  std::vector<geometry::Position> before = bad;
  r = layout::solve(k, g.view(), bad, {}, 3, 1.0f, 1.0f, nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "GPU solver produced non-finite coordinates");
  // NaN is not equal to itself, so the whole vectors can't be compared; node 3 is tested with
  // isnan and node 0 is compared as a sample of the rest.
  EXPECT_TRUE(std::isnan(bad[3][0]));
  EXPECT_EQ(bad[0], before[0]);
}

// A software driver's buffers are the process's memory: admitted in the process budget
// before any is made, held while the level solves, refused like any other admission.
// A discrete GPU's are not the process's to account.
TEST_F(SolveTest, HostMemoryDeviceAdmitsItsBuffersInTheProcessBudget) {
  std::mt19937 rng(9);
  const std::uint32_t n = 300;
  Graph g = graph_with_rows(rng, std::vector<std::uint32_t>(n, 3));
  const auto pos = testing::random_points(rng, n, 20.0f);
  // 160 * 300 + 8 * 900 + 33554432 = 33609632 bytes, which the refusal message prints as 0.03 GiB.
  const std::uint64_t footprint = 160 * std::uint64_t{n} + 8 * g.targets.size() + 33554432;
  for (const testing::HostMemoryCase& c : testing::host_memory_cases(footprint)) {
    GpuKernels k = shared_kernels();
    k.min_nodes = 1;
    k.ctx = testing::as_device(k.ctx, c.device_type);
    const budget::SharedBudget memory = budget::MemoryBudget::make(c.limit, [] { return std::uint64_t{0}; });
    std::vector<geometry::Position> p = pos;
    auto r = layout::solve(k, g.view(), p, {}, 3, 1.0f, 1.0f, nullptr, memory);
    if (c.refused) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind(), DatasetError::Kind::Admission) << c.name;
      EXPECT_EQ(r.error().text().rfind("admission refused: a GPU layout level of 300 nodes needs 0.03 GiB; 0.00 of ", 0),
                0u)
          << c.name << ": " << r.error().text();
      EXPECT_EQ(p, pos) << c.name;
    } else {
      ASSERT_TRUE(r && r->has_value()) << c.name << ": " << (r ? "declined" : r.error().text());
    }
    EXPECT_EQ(memory->peak(), c.peak) << c.name;
    EXPECT_EQ(memory->reserved(), 0u) << c.name;
  }
}

TEST_F(SolveTest, AutomaticChoiceKeepsToTheCpuOnASoftwareAdapter) {
  const GpuContext& ctx = testkit::shared_context();
  auto b = layout::automatic_backend(ctx, 20000, nullptr);
  ASSERT_TRUE(b) << b.error().text();
  // One equality covers both kinds of device: there is no backend exactly when the report says
  // Cpu.
  EXPECT_EQ(ctx.report->device_type == "Cpu", !b->has_value()) << ctx.report->device_type;
  auto soft = ctx;
  auto report = std::make_shared<GpuReport>(*ctx.report);
  report->device_type = "DiscreteGpu";
  soft.report = report;
  EXPECT_FALSE(layout::prefers_cpu(soft));
  // soft holds this same report object, so the change reaches it without another copy.
  report->device_type = "Cpu";
  EXPECT_TRUE(layout::prefers_cpu(soft));
}

}  // namespace
}  // namespace zorva::gpu
