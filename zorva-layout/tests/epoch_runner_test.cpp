// The GPU epoch runner as the SNAP-tFDP / graph-NE run and the layouts that call it see
// it: when it is tried, what a declining or failing runner does, and what the run
// reports. The runner here is a stand-in that places nodes on a circle.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "zorva/testkit/graph_fixture.h"
#include "zorva/layout/driver/driver.h"

namespace zorva::layout {
namespace {

using testkit::TempDir;
using testkit::TestGraph;
using meta::AlgorithmId;

TestGraph ring(std::uint32_t n) {
  TestGraph g;
  g.n = n;
  g.directed = false;
  for (std::uint32_t i = 0; i < n; ++i) g.edges.push_back({i, (i + 1) % n});
  return g;
}

// A runner that records its calls and answers as told.
struct FakeGpu {
  enum class Answer { Run, Decline, Fail };
  Answer answer = Answer::Run;
  int calls = 0;
  std::uint64_t seen_entries = 0;
  double seen_initial_step = 0;
  EpochRunner runner() {
    return [this](std::size_t n, std::span<const std::uint64_t> entries, std::span<Position64> pos,
                  const SnapParams& p, std::uint64_t, const std::atomic<bool>*,
                  const std::function<void(std::uint64_t)>& progress, const budget::SharedBudget&)
               -> DatasetResult<std::optional<GpuEpochReport>> {
      ++calls;
      seen_entries = entries.size();
      seen_initial_step = p.initial_step;
      if (answer == Answer::Fail) return fail(DatasetError::other("GPU SNAP-tFDP produced non-finite positions"));
      if (answer == Answer::Decline) return std::optional<GpuEpochReport>();
      for (std::size_t i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        pos[i] = Position64{std::cos(a), std::sin(a)};
      }
      progress(p.epochs);
      return std::optional<GpuEpochReport>(GpuEpochReport{"gpu (lock-free, 1 part)", 0.25, 0.0125});
    };
  }
};

class EpochRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ds_ = testkit::build_graph(tmp_ / "ring.zorva", ring(300)); }

  struct Out {
    DatasetResult<SnapOutput> result;
    bool gpu_used;
    std::uint64_t done;
  };
  Out run_ring(const SnapParams& p, bool main, const EpochRunner* gpu, bool gpu_used = false) {
    const std::size_t n = ds_->node_count();
    std::vector<std::uint32_t> members(n);
    std::iota(members.begin(), members.end(), 0u);
    LayoutRunContext ctx;
    ctx.progress = &progress_;
    auto r = run_snap(topology_of(*ds_), members, members, p, 7, main, ctx, gpu, gpu_used, std::nullopt);
    return Out{std::move(r), gpu_used, progress_.snapshot().done};
  }
  static SnapParams params(bool ne) {
    const LayoutParams request = LayoutParams::for_algorithm(ne ? AlgorithmId::GraphNe : AlgorithmId::SnapTfdp);
    SnapParams p = *request.snap();
    p.init = RandomInit{};
    p.epochs = 20;
    p.gpu_min_nodes = 300;
    return p;
  }

  TempDir tmp_;
  store::dataset::DatasetHandle ds_;
  progress::ProgressState progress_{"layout"};
};

TEST_F(EpochRunnerTest, TriedOnlyByAMainRunOfEnoughNodesThatMayBeStochastic) {
  struct Case {
    const char* name;
    bool main;
    bool deterministic;
    std::uint64_t gpu_min_nodes;
    bool tried;
  };
  const Case cases[] = {
      {"main, 300 nodes of at least 300", true, false, 300, true},
      {"one node short", true, false, 301, false},
      {"not the main run", false, false, 300, false},
      {"deterministic", true, true, 300, false},
  };
  for (bool ne : {false, true}) {
    for (const Case& c : cases) {
      FakeGpu fake;
      const EpochRunner runner = fake.runner();
      SnapParams p = params(ne);
      p.deterministic = c.deterministic;
      p.gpu_min_nodes = c.gpu_min_nodes;
      Out o = run_ring(p, c.main, &runner);
      ASSERT_TRUE(o.result) << c.name << ": " << o.result.error().text();
      EXPECT_EQ(fake.calls, c.tried ? 1 : 0) << c.name;
      EXPECT_EQ(o.gpu_used, c.tried) << c.name;
      if (!c.main) continue;
      const json::Value& run = *o.result->notes.find("run");
      const std::string& backend = run.find("backend")->as_string();
      if (c.tried) {
        // The GPU report with the entry count; the positions are the runner's, scaled.
        EXPECT_EQ(backend, "gpu (lock-free, 1 part)") << c.name;
        EXPECT_EQ(run.find("entries")->as_u64(), 600u) << c.name;
        EXPECT_DOUBLE_EQ(run.find("final_step")->as_f64(), 0.0125) << c.name;
        EXPECT_DOUBLE_EQ(run.find("seconds")->as_f64(), 0.25) << c.name;
        EXPECT_EQ(run.find("threads"), nullptr) << c.name;
        EXPECT_EQ(o.done, p.epochs) << c.name;
        const auto& pos = o.result->positions;
        const double r0 = std::hypot(pos[0][0], pos[0][1]);
        EXPECT_GT(r0, 1.0) << c.name;
        for (std::size_t i = 0; i < pos.size(); ++i) EXPECT_NEAR(std::hypot(pos[i][0], pos[i][1]), r0, 1e-3 * r0);
      } else {
        EXPECT_EQ(backend, "cpu (sequential)") << c.name;
      }
    }
  }
}

TEST_F(EpochRunnerTest, DecliningRunnerLeavesTheEpochsToTheCpuAndFailingOneFailsTheRun) {
  // Declining: the CPU runs, the caller's flag keeps what it held.
  for (bool before : {false, true}) {
    FakeGpu fake;
    fake.answer = FakeGpu::Answer::Decline;
    const EpochRunner runner = fake.runner();
    Out o = run_ring(params(false), true, &runner, before);
    ASSERT_TRUE(o.result) << o.result.error().text();
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(o.gpu_used, before);
    EXPECT_EQ(o.result->notes.find("run")->find("backend")->as_string(), "cpu (sequential)");
    EXPECT_EQ(o.result->notes.find("run")->find("epochs")->as_u64(), 20u);
  }
  // Failing: no CPU fallback.
  FakeGpu fake;
  fake.answer = FakeGpu::Answer::Fail;
  const EpochRunner runner = fake.runner();
  Out o = run_ring(params(true), true, &runner);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().text(), "GPU SNAP-tFDP produced non-finite positions");
  EXPECT_FALSE(o.gpu_used);
  // An empty runner counts as none.
  const EpochRunner empty;
  Out e = run_ring(params(false), true, &empty);
  ASSERT_TRUE(e.result);
  EXPECT_FALSE(e.gpu_used);
}

TEST_F(EpochRunnerTest, LayoutRunAndCommunityFirstReportTheGpu) {
  FakeGpu fake;
  LayoutGpu gpu{multilevel::LevelSolver(), fake.runner()};
  LayoutRunContext ctx;
  ctx.gpu = &gpu;
  for (AlgorithmId id : {AlgorithmId::SnapTfdp, AlgorithmId::GraphNe}) {
    LayoutParams p = LayoutParams::for_algorithm(id);
    p.snap()->init = RandomInit{};
    p.snap()->epochs = 5;
    p.snap()->gpu_min_nodes = 300;
    auto r = run(*ds_, p, ctx);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->meta.backend, "gpu (lock-free) for the largest component, cpu for the rest");
    // Too small for the runner: the CPU's, as the largest component's run reports it.
    p.snap()->gpu_min_nodes = 301;
    auto c = run(*ds_, p, ctx);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_EQ(c->meta.backend, "cpu (sequential)");
  }
  EXPECT_EQ(fake.calls, 2);
}

// Without a GPU the run's backend is the one the largest component's run names: sequential
// below 65536 adjacency entries, lock-free parallel from there, never one in its report and
// the other at its top, with anchoring or without.
TEST(EpochRunnerCpu, TheTopLevelBackendIsTheOneTheLargestComponentRanOn) {
  TempDir tmp;
  struct Case {
    std::uint32_t ring;
    bool deterministic;
    const char* backend;  // at the top; the run's own is the same but for the deterministic one
    const char* run;
  };
  const Case cases[] = {
      {300, false, "cpu (sequential)", "cpu (sequential)"},
      {40000, false, "cpu (lock-free parallel)", "cpu (lock-free parallel)"},
      {40000, true, "cpu (sequential, deterministic)", "cpu (sequential)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ring) + (c.deterministic ? " deterministic" : ""));
    auto ds = testkit::build_graph(tmp / ("ring" + std::to_string(c.ring) + ".zorva"), ring(c.ring));
    ASSERT_TRUE(ds);
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::SnapTfdp);
    p.snap()->init = RandomInit{};
    p.snap()->epochs = 2;
    p.snap()->deterministic = c.deterministic;
    auto r = run(*ds, p, LayoutRunContext{});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->meta.backend, c.backend);
    EXPECT_EQ(r->meta.giant.find("run")->find("backend")->as_string(), c.run);
  }
}

TEST(EpochRunnerCommunity, ALargeCommunityOfTwentyThousandRunsOnTheGpu) {
  // One community of 20000 members (the size at which a community's run is main) and a
  // small one; the large one takes the GPU and the report says so.
  TempDir tmp;
  TestGraph g = ring(20000);
  g.n = 20010;
  for (std::uint32_t i = 20000; i + 1 < 20010; ++i) g.edges.push_back({i, i + 1});
  g.edges.push_back({0, 20000});
  std::vector<std::optional<std::string>> labels(20010, "big");
  for (std::uint32_t i = 20000; i < 20010; ++i) labels[i] = "small";
  g.node_props.push_back(testkit::label_prop(labels));
  auto ds = testkit::build_graph(tmp / "two.zorva", g);
  for (bool with_gpu : {false, true}) {
    FakeGpu fake;
    LayoutGpu gpu{multilevel::LevelSolver(), fake.runner()};
    LayoutRunContext ctx;
    if (with_gpu) ctx.gpu = &gpu;
    LayoutParams p = LayoutParams::for_algorithm(AlgorithmId::CommunityFirst);
    std::get<3>(p.algorithm).partition = "label";
    std::get<3>(p.algorithm).snap_min_nodes = 100;
    auto r = run(*ds, p, ctx);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(fake.calls, with_gpu ? 1 : 0);
    EXPECT_EQ(fake.seen_entries, with_gpu ? 40000u : 0u);
    EXPECT_EQ(r->meta.giant.find("gpu")->as_bool(), with_gpu);
    EXPECT_EQ(r->meta.backend, with_gpu ? "cpu stress + gpu for large communities" : "cpu");
  }
}

}  // namespace
}  // namespace zorva::layout
