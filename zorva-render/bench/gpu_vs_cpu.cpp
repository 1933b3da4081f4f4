// The GPU layout kernels beside their CPU twins, on the same inputs in one process: a
// quadtree build, one force evaluation (tree, repulsion, springs, gravity) and one
// SNAP-tFDP epoch, at 100,000 and 1,000,000 nodes with ~8 entries per node.
// Before the timings it prints the adapter and whether the GPU solver takes a level
// on it, since on a software adapter the CPU path should be the one chosen.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "zorva/base/rng.h"
#include "zorva/gpu/layout.h"
#include "zorva/layout/solvers/graph.h"
#include "zorva/layout/solvers/quadtree.h"
#include "zorva/layout/solvers/snap.h"
#include "zorva/layout/solvers/solver.h"

namespace zorva {
namespace {

namespace L = zorva::layout;

// Builds one random graph per node count and times the CPU and GPU versions of each layout step on
// it. The backend and the graphs are created on first use and then shared by the benchmarks, which
// fetch what they need before their timed loops, so device setup and graph generation are not
// measured. The report in main runs first and already needs the backend, so without a usable GPU
// the process exits with status 1 before any timing, the CPU ones included. The quadtree and force
// loops wait for the queue in each iteration, so they measure finished work and not mere
// submission.
const gpu::GpuLayoutBackend& backend() {
  static const gpu::GpuLayoutBackend b = [] {
    auto inst = gpu::platform::Instance::create({});
    if (!inst) {
      std::fprintf(stderr, "no Vulkan: %s\n", inst.error().message.c_str());
      std::exit(1);
    }
    auto ctx = gpu::context::create_for_app(*inst);
    if (!ctx) {
      std::fprintf(stderr, "%s\n", ctx.error().text().c_str());
      std::exit(1);
    }
    auto r = gpu::layout::build_backend(*ctx, L::SnapParams{}.gpu_min_nodes, nullptr);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      std::exit(1);
    }
    return *r;
  }();
  return b;
}

// n nodes, 4n random undirected edges stored both ways: 8 entries per node on average.
struct Input {
  // Compressed rows: the neighbours of node v are targets[offsets[v]] up to, but not including,
  // targets[offsets[v + 1]], with weights in parallel.
  L::LayoutGraph g;
  std::vector<L::Position> pos;
  // The points of pos widened to double, which the epoch runs take.
  std::vector<L::Position64> pos64;
  std::vector<std::uint64_t> entries;
};

// Builds the graph for n on the first call and returns the same one afterwards. The fixed seeds
// make it repeatable, and the map owns each Input through a pointer, so a returned reference stays
// valid while other sizes are added. n must be at least 2, since the second endpoint is drawn from
// n - 1 values.
const Input& input(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Input>> cache;
  auto& slot = cache[n];
  if (slot) return *slot;
  slot = std::make_unique<Input>();
  Input& in = *slot;
  const std::size_t m = 4 * n;
  rng::Xoshiro256 stream(7);
  std::vector<std::uint32_t> src(m), dst(m);
  in.g.offsets.assign(n + 1, 0);
  for (std::size_t e = 0; e < m; ++e) {
    const auto a = static_cast<std::uint32_t>(stream.below(n));
    auto b = static_cast<std::uint32_t>(stream.below(n - 1));
    // Stepping past a rules out self loops and keeps the other nodes equally likely: with n = 5
    // and a = 2, the draws 0, 1, 2, 3 become 0, 1, 3, 4. Repeated pairs are not filtered out.
    if (b >= a) ++b;
    src[e] = a, dst[e] = b;
    // Degrees are counted one slot up, so that the running sum below turns them into row starts in
    // place: edges 0-1 and 0-2 on three nodes give 0, 2, 1, 1 and then 0, 2, 3, 4.
    ++in.g.offsets[a + 1], ++in.g.offsets[b + 1];
  }
  for (std::size_t i = 0; i < n; ++i) in.g.offsets[i + 1] += in.g.offsets[i];
  // One write cursor per row, starting at the row's offset. It is a copy because the cursors
  // advance while offsets must keep the starts; the final offset is an end, not a start, and is
  // left out.
  std::vector<std::uint64_t> fill(in.g.offsets.begin(), in.g.offsets.end() - 1);
  in.g.targets.resize(2 * m);
  for (std::size_t e = 0; e < m; ++e) {
    in.g.targets[fill[src[e]]++] = dst[e];
    in.g.targets[fill[dst[e]]++] = src[e];
  }
  in.g.weights.assign(2 * m, 1.0f);
  in.g.mass.assign(n, 1.0f);
  const float l = L::solver::natural_length(in.g, L::ForceParams{});
  in.pos = L::graph::random_disc_spread(3, l, n, 0, n);
  for (const auto& p : in.pos) in.pos64.push_back({p[0], p[1]});
  in.entries = L::snap::build_entries(in.g, 1);
  return in;
}

gpu::GpuGraphView view(const Input& in) { return {in.g.offsets, in.g.targets, in.g.weights, in.g.mass}; }

// Returns false at the first step that fails. Blocking here puts the execution of the commands,
// not just their recording, inside the caller's timed loop.
bool submit_and_wait(const gpu::GpuContext& ctx, gpu::platform::CommandEncoder& enc) {
  auto cb = enc.finish();
  if (!cb) return false;
  auto idx = gpu::context::submit(ctx, std::move(*cb));
  return idx && ctx.queue.wait(*idx);
}

void BM_CpuQuadtree(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    L::Quadtree t = L::quadtree::build(in.pos, in.g.mass);
    benchmark::DoNotOptimize(t.nodes.data());
  }
}

void BM_GpuQuadtree(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  const gpu::GpuKernels& k = backend().kernels;
  const auto n = static_cast<std::uint32_t>(in.pos.size());
  // Allocation and upload happen once, before the loop, so only the build and the wait for it are
  // timed.
  auto set = gpu::layout::alloc_buffers(k, n, in.pos);
  auto g = gpu::layout::upload_graph(k, view(in));
  if (!set || !g) {
    state.SkipWithError("GPU buffers");
    return;
  }
  for (auto _ : state) {
    auto r = gpu::layout::build_quadtree(k, *set, g->mass, 0);
    if (!r || !k.ctx.queue.wait()) {
      state.SkipWithError("quadtree build failed");
      // SkipWithError marks the run as failed but does not leave the loop, so the break is needed.
      break;
    }
  }
}

void BM_CpuForces(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  // Allocated once and reused, so the loop does not time this allocation.
  std::vector<L::Position> forces(in.pos.size());
  for (auto _ : state) {
    L::solver::evaluate_forces(in.g, in.pos, L::ForceParams{}, {0.0f, 0.0f}, forces);
    benchmark::DoNotOptimize(forces.data());
  }
}

// Tree plus forces, as the CPU evaluation builds its own tree too.
void BM_GpuForces(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  const gpu::GpuKernels& k = backend().kernels;
  const auto n = static_cast<std::uint32_t>(in.pos.size());
  auto set = gpu::layout::alloc_buffers(k, n, in.pos);
  auto g = gpu::layout::upload_graph(k, view(in));
  if (!set || !g) {
    state.SkipWithError("GPU buffers");
    return;
  }
  for (auto _ : state) {
    auto r = gpu::layout::build_quadtree(k, *set, g->mass, 0);
    gpu::platform::CommandEncoder enc = k.ctx.device.create_command_encoder("bench");
    // The tests short-circuit: nothing is encoded after a failed tree build, and nothing is
    // submitted after a failed encoding. The one explicit wait comes at the end, so tree and
    // forces are timed together.
    if (!r || !gpu::layout::encode_forces(k, enc, *set, *g, 0, {}) || !submit_and_wait(k.ctx, enc)) {
      state.SkipWithError("force evaluation failed");
      break;
    }
  }
}

void BM_CpuSnapEpoch(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  // Private copies, since the cached input is shared with the other benchmarks. They are not reset
  // between iterations.
  std::vector<std::uint64_t> entries = in.entries;
  std::vector<L::Position64> pos = in.pos64;
  L::SnapParams params;
  params.epochs = 1;
  for (auto _ : state) {
    auto r = L::snap::run_epochs_cpu(pos, pos.size(), entries, pos.size(), params, 1, true, nullptr);
    if (!r) {
      state.SkipWithError("CPU epoch failed");
      break;
    }
  }
}

// One run of one epoch, as the layout driver would start it: the entry upload is inside.
void BM_GpuSnapEpoch(benchmark::State& state) {
  const Input& in = input(static_cast<std::size_t>(state.range(0)));
  std::vector<L::Position64> pos = in.pos64;
  L::SnapParams params;
  params.epochs = 1;
  gpu::GpuSnapRun run;
  run.n = static_cast<std::uint32_t>(pos.size());
  run.entries = in.entries;
  run.positions = pos;
  // Both schedules are derived from params, so epochs has to be set before this point.
  run.steps = L::snap::step_schedule(params);
  run.rho = L::snap::exaggeration_schedule(params);
  run.alpha = params.alpha;
  run.beta = params.beta;
  run.negatives = params.negatives;
  run.part_constants = [](std::uint32_t e, std::uint32_t p) {
    // Epoch and part are packed into one seed, so the constants depend on nothing else: epoch 2,
    // part 3 gives 131075. Seeds stay distinct while parts are below 65536.
    rng::Xoshiro256 r((std::uint64_t{e} << 16) | p);
    std::uint32_t mul = 0;
    // Draws until the number is odd, which makes it invertible modulo 2^32.
    do mul = static_cast<std::uint32_t>(r.next()); while (!(mul & 1u));
    return std::array<std::uint32_t, 3>{mul, static_cast<std::uint32_t>(r.next()), static_cast<std::uint32_t>(r.next())};
  };
  for (auto _ : state) {
    auto r = gpu::snap::run(backend().snap, run, nullptr, {}, nullptr);
    // An error and an empty result are different outcomes: the second means the GPU declined. Both
    // end the run, so a declined epoch is not reported as a very fast one.
    if (!r || !r->has_value()) {
      state.SkipWithError("GPU epoch failed or declined");
      break;
    }
  }
  state.counters["entries"] = static_cast<double>(in.entries.size());
}

// Wall time is the measure because the calling thread can sit idle while the GPU works, which CPU
// time would not show.
#define SIZES ->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_CpuQuadtree) SIZES;
BENCHMARK(BM_GpuQuadtree) SIZES;
BENCHMARK(BM_CpuForces) SIZES;
BENCHMARK(BM_GpuForces) SIZES;
BENCHMARK(BM_CpuSnapEpoch) SIZES;
BENCHMARK(BM_GpuSnapEpoch) SIZES;

// Which path a 100,000-node level takes here: the GPU solver declines (nothing) when it
// leaves the level to the CPU loop.
void report_choice() {
  const gpu::GpuContext& ctx = backend().kernels.ctx;
  std::fprintf(stderr, "adapter: %s (device type %s)\n", ctx.report->adapter_name.c_str(),
               ctx.report->device_type.c_str());
  const Input& in = input(100000);
  // A copy, so that the solver is not handed the cached positions the benchmarks start from.
  std::vector<geometry::Position> pos = in.pos;
  auto r = gpu::layout::solve(backend().kernels, view(in), pos, {}, 1, 1.0f, 1.0f, nullptr, nullptr);
  const char* force = !r ? "error" : r->has_value() ? "GPU" : "CPU (GPU declined)";
  std::vector<L::Position64> p64 = in.pos64;
  gpu::GpuSnapRun run;
  run.n = static_cast<std::uint32_t>(p64.size());
  run.entries = in.entries;
  run.positions = p64;
  // Schedules of one element each, written by hand: the probe only asks which path is taken.
  run.steps = {0.0};
  run.rho = {1.0};
  run.part_constants = [](std::uint32_t, std::uint32_t) { return std::array<std::uint32_t, 3>{1, 0, 0}; };
  auto s = gpu::snap::run(backend().snap, run, nullptr, {}, nullptr);
  const char* snap = !s ? "error" : s->has_value() ? "GPU" : "CPU (GPU declined)";
  std::fprintf(stderr, "100000-node level on this adapter: force solver -> %s, SNAP epochs -> %s\n", force, snap);
}

}  // namespace
}  // namespace zorva

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv, so whatever is left is a mistake and ends the
  // run before the costly setup.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zorva::report_choice();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
