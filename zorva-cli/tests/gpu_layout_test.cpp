// The `--gpu` solvers of a layout run on the machine's adapter (lavapipe where there is
// no GPU): SNAP-tFDP and graph-NE epochs on the GPU draw a grid as well as the CPU
// epochs do, and the runner declines or fails as the layout run expects.
#include "zorva/layout/driver/gpu_solvers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "zorva/gpu/layout.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/gpu_fixture.h"
#include "zorva/layout/quality/global.h"
#include "zorva/layout/quality/np.h"

namespace zorva::cli {
namespace {

using testkit::TempDir;
using testkit::TestGraph;
using layout::meta::AlgorithmId;

TestGraph grid(std::uint32_t w) {
  TestGraph g;
  g.n = w * w;
  g.directed = false;
  for (std::uint32_t r = 0; r < w; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      if (c + 1 < w) g.edges.push_back({r * w + c, r * w + c + 1});
      if (r + 1 < w) g.edges.push_back({r * w + c, (r + 1) * w + c});
    }
  }
  return g;
}

class GpuLayout : public testkit::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    auto b = gpu::layout::build_backend(ctx_, 100, nullptr);
    ASSERT_TRUE(b) << b.error().text();
    backend_ = std::make_shared<gpu::GpuLayoutBackend>(std::move(*b));
  }
  std::shared_ptr<gpu::GpuLayoutBackend> backend_;
};

struct Quality {
  double spearman = 0;  // drawn against hop distances
  double np1 = 0;       // one-hop neighbourhood preservation
};

Quality quality_of(const store::dataset::Dataset& ds, const layout::LayoutResult& r) {
  std::vector<layout::Position> pts;
  for (const auto& p : r.positions) pts.push_back(p);
  const std::atomic<bool> cancel{false};
  auto g = layout::quality::global_metrics(ds, pts, 30, 400, 5, cancel);
  const std::uint32_t radius[] = {1};
  auto np = layout::quality::neighbourhood_preservation(ds, pts, radius, 1u << 20, 5, 1000, cancel);
  EXPECT_TRUE(g && np);
  return g && np ? Quality{g->spearman, np->np[0].mean} : Quality{};
}

TEST_F(GpuLayout, GpuEpochsDrawAGridAsWellAsTheCpuEpochs) {
  TempDir tmp;
  auto ds = testkit::build_graph(tmp / "grid.zorva", grid(24));
  const layout::LayoutGpu gpu = layout::gpu_solvers(backend_);
  for (AlgorithmId id : {AlgorithmId::SnapTfdp, AlgorithmId::GraphNe}) {
    layout::LayoutParams p = layout::LayoutParams::for_algorithm(id);
    p.snap()->init = layout::RandomInit{};
    p.snap()->epochs = 300;
    p.snap()->gpu_min_nodes = 100;
    layout::LayoutRunContext on_gpu;
    on_gpu.gpu = &gpu;
    auto g = layout::run(*ds, p, on_gpu);
    ASSERT_TRUE(g) << g.error().text();
    auto c = layout::run(*ds, p, layout::LayoutRunContext{});
    ASSERT_TRUE(c) << c.error().text();
    const char* name = id == AlgorithmId::SnapTfdp ? "snap-tfdp" : "graph-ne";
    EXPECT_EQ(g->meta.backend, "gpu (lock-free) for the largest component, cpu for the rest") << name;
    EXPECT_EQ(g->meta.giant.find("run")->find("backend")->as_string(), "gpu (lock-free, 1 part)") << name;
    EXPECT_EQ(g->meta.giant.find("run")->find("entries")->as_u64(), 2208u) << name;
    EXPECT_EQ(c->meta.giant.find("run")->find("backend")->as_string(), "cpu (sequential)") << name;
    const Quality qg = quality_of(*ds, *g);
    const Quality qc = quality_of(*ds, *c);
    // The same forces in single precision and another visiting order: not the same
    // drawing, but one as faithful to the grid.
    EXPECT_GT(qc.spearman, 0.7) << name;
    EXPECT_GT(qg.spearman, qc.spearman - 0.05) << name;
    EXPECT_GT(qg.np1, qc.np1 - 0.08) << name;
    // Both come out in the same units.
    const double mg = g->meta.giant.find("median_edge_length")->number_as_f64();
    const double mc = c->meta.giant.find("median_edge_length")->number_as_f64();
    EXPECT_NEAR(mg / mc, 1.0, 0.2) << name;
  }
}

// On a device whose memory is host memory the levels the GPU solves are admitted in the
// run's budget on top of what the CPU side holds: a budget that admits the CPU run but not
// a level's GPU buffers refuses the run instead of letting the buffers overrun it.
TEST_F(GpuLayout, HostMemoryLevelsAreAdmittedInTheRunsBudget) {
  TempDir tmp;
  auto ds = testkit::build_graph(tmp / "grid.zorva", grid(24));
  auto host = std::make_shared<gpu::GpuLayoutBackend>(*backend_);
  auto report = std::make_shared<gpu::GpuReport>(*host->kernels.ctx.report);
  report->device_type = "Cpu";
  host->kernels.ctx.report = report;
  const layout::LayoutGpu gpu = layout::gpu_solvers(host);
  const layout::LayoutParams p = layout::LayoutParams::for_algorithm(AlgorithmId::Multilevel);
  auto run = [&](const layout::LayoutGpu* solvers, std::uint64_t limit) {
    layout::LayoutRunContext ctx;
    ctx.gpu = solvers;
    ctx.budget = budget::MemoryBudget::make(limit, [] { return std::uint64_t{0}; });
    auto r = layout::run(*ds, p, ctx);
    return std::make_pair(std::move(r), ctx.budget->peak());
  };
  const auto [cpu, cpu_peak] = run(nullptr, 1ull << 30);
  ASSERT_TRUE(cpu) << cpu.error().text();
  const auto [roomy, gpu_peak] = run(&gpu, 1ull << 30);
  ASSERT_TRUE(roomy) << roomy.error().text();
  EXPECT_EQ(roomy->meta.backend, "cpu coarse levels + gpu large levels");
  // The smallest level footprint the GPU solver classifies: 32 MiB besides its arrays.
  EXPECT_GE(gpu_peak, cpu_peak + 33554432);

  const auto [tight, tight_peak] = run(&gpu, cpu_peak + 16 * 1048576);
  ASSERT_FALSE(tight);
  EXPECT_EQ(tight.error().kind(), DatasetError::Kind::Admission);
  EXPECT_EQ(tight.error().text().rfind("admission refused: a GPU layout level of ", 0), 0u) << tight.error().text();
  EXPECT_LE(tight_peak, cpu_peak);
  const auto [cpu_tight, cpu_tight_peak] = run(nullptr, cpu_peak + 16 * 1048576);
  EXPECT_TRUE(cpu_tight) << cpu_tight.error().text();
}

TEST_F(GpuLayout, RunnerDeclinesSmallOrEdgelessSetsAndReportsFailures) {
  const layout::EpochRunner runner = layout::gpu_epoch_runner(backend_);
  const layout::SnapParams params = *layout::LayoutParams::for_algorithm(AlgorithmId::SnapTfdp).snap();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<std::uint64_t> entries;
    double start;  // every starting coordinate
    bool cancel;
    const char* error;  // nullptr: declined
  };
  const std::vector<Case> cases = {
      {"two nodes", 2, {1, 1ull << 32}, 1.0, false, nullptr},
      {"no entries", 10, {}, 1.0, false, nullptr},
      {"non-finite start", 3, {1, 1ull << 32, 2, 2ull << 32}, nan, false,
       "GPU SNAP-tFDP produced non-finite positions"},
      {"cancelled", 3, {1, 1ull << 32}, 1.0, true, "cancelled"},
  };
  for (const Case& c : cases) {
    std::vector<layout::Position64> pos(c.n, layout::Position64{c.start, -c.start});
    const std::vector<layout::Position64> before = pos;
    const std::atomic<bool> cancel{c.cancel};
    int calls = 0;
    auto r = runner(c.n, c.entries, pos, params, 1, &cancel, [&](std::uint64_t) { ++calls; }, nullptr);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().text();
      EXPECT_FALSE(r->has_value()) << c.name;
      EXPECT_EQ(calls, 0) << c.name;
      EXPECT_EQ(pos, before) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace zorva::cli
