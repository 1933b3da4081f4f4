// Times the GPU compute primitives and one quadtree build on the machine's adapter
// (lavapipe where there is no GPU). Each iteration records, submits and waits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "zorva/gpu/compute.h"
#include "zorva/gpu/layout.h"

namespace zorva::gpu {
namespace {

// Storage for binding to the kernels, and both copy directions because the sort benchmark copies
// between two of these buffers.
constexpr std::uint32_t k_storage = platform::usage::Storage | platform::usage::CopySrc | platform::usage::CopyDst;

// Built on the first call and then shared by the benchmarks, so device creation and kernel
// building happen once per process. Nothing here can be measured without a device, so a failure
// ends the process with status 1 instead of returning an error.
const GpuKernels& kernels() {
  static const GpuKernels k = [] {
    auto inst = platform::Instance::create({});
    if (!inst) {
      std::fprintf(stderr, "no Vulkan: %s\n", inst.error().message.c_str());
      std::exit(1);
    }
    auto ctx = context::create_for_app(*inst);
    if (!ctx) {
      std::fprintf(stderr, "%s\n", ctx.error().text().c_str());
      std::exit(1);
    }
    std::fprintf(stderr, "adapter: %s (%s)\n", ctx->report->adapter_name.c_str(), ctx->report->device_type.c_str());
    auto k = compute::build_kernels(*ctx, 20000);
    if (!k) std::exit(1);
    return *k;
  }();
  return k;
}

// Creates a buffer of exactly the vector's size holding its bytes. The benchmarks also pass
// vectors of zeros to get scratch and output buffers.
template <class T>
platform::Buffer upload(const std::vector<T>& v) {
  return *kernels().ctx.device.create_buffer_init("bench", k_storage, std::as_bytes(std::span<const T>(v)));
}

// The fixed seed gives the same points in each run, so timings of different runs are for the same
// input.
std::vector<geometry::Position> points(std::uint32_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
  std::vector<geometry::Position> v(n);
  for (auto& p : v) p = {d(rng), d(rng)};
  return v;
}

// Finishes the encoder, submits it and blocks until that submission is done, so an iteration's
// time includes the GPU's work and not just the recording.
void run(platform::CommandEncoder& enc, benchmark::State& state) {
  const GpuContext& ctx = kernels().ctx;
  auto cb = enc.finish();
  // A failed finish() is turned into a failed result, so that one check covers finishing,
  // submitting and waiting.
  auto idx = cb ? context::submit(ctx, std::move(*cb)) : DatasetResult<std::uint64_t>(fail(DatasetError::other("finish")));
  if (!idx || !ctx.queue.wait(*idx)) state.SkipWithError("GPU submission failed");
}

void BM_ExclusiveScan(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  // Uploaded before the loop, so the transfer is not part of the measured time.
  platform::Buffer b = upload(std::vector<std::uint32_t>(n, 1));
  for (auto _ : state) {
    platform::CommandEncoder enc = kernels().ctx.device.create_command_encoder("bench");
    (void)compute::exclusive_scan(kernels(), enc, b, n);
    run(enc, state);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RadixSort(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  std::mt19937 rng(2);
  std::vector<std::uint32_t> keys(n);
  for (auto& k : keys) k = rng();
  platform::Buffer kb[2] = {upload(keys), upload(keys)};
  platform::Buffer vb[2] = {upload(keys), upload(keys)};
  // Sixteen counters for each block of 128 keys, with the block count rounded up: 100000 keys make
  // 782 blocks and 12512 counters.
  platform::Buffer hist = upload(std::vector<std::uint32_t>(16 * ((n + 127) / 128)));
  for (auto _ : state) {
    platform::CommandEncoder enc = kernels().ctx.device.create_command_encoder("bench");
    // The copy is recorded with the sort and so counts towards its time. The key count is widened
    // before multiplying by 4 bytes, which keeps the product out of 32-bit arithmetic.
    enc.copy_buffer_to_buffer(kb[1], 0, kb[0], 0, 4 * std::uint64_t{n});  // unsorted input each time
    (void)compute::radix_sort(kernels(), enc, kb, vb, hist, n);
    run(enc, state);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_BoundingBoxAndMorton(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const GpuKernels& k = kernels();
  // Points are taken in groups of 256, rounded up: 100000 points make 391 groups, and `parts` gets
  // four floats for each.
  const std::uint32_t bp = (n + 255) / 256;
  const compute::Grid g = compute::workgroup_grid(k, bp);
  platform::Buffer pos = upload(points(n));
  platform::Buffer parts = upload(std::vector<float>(4 * bp));
  platform::Buffer bb = upload(std::vector<float>(4));
  platform::Buffer keys = upload(std::vector<std::uint32_t>(n));
  platform::Buffer vals = upload(std::vector<std::uint32_t>(n));
  for (auto _ : state) {
    // The uniform buffers are created inside the loop, so their cost is part of each iteration.
    // g.gx * 256 is the number of points covered by one row of workgroups.
    const std::uint32_t np[4] = {n, 0, g.gx, bp}, ip[4] = {n, g.gx * 256, g.gx, bp};
    auto npu = compute::uniform(k.ctx, "np", np);
    auto ipu = compute::uniform(k.ctx, "ip", ip);
    platform::CommandEncoder enc = k.ctx.device.create_command_encoder("bench");
    // The buffers chain the three passes, so the dispatch order below matters: the first fills
    // `parts` from the points, the second reduces `parts` to the one box in `bb` with a single
    // workgroup, and the third uses that box with the points to produce keys and values.
    const platform::BufferBinding b1[] = {{*npu}, {pos}, {parts}};
    const platform::BufferBinding b2[] = {{*npu}, {parts}, {bb}};
    const platform::BufferBinding b3[] = {{*ipu}, {pos}, {bb}, {keys}, {vals}};
    (void)compute::dispatch(k, enc, Kernel::BboxPartial, b1, g);
    (void)compute::dispatch(k, enc, Kernel::BboxFinal, b2, {1, 1});
    (void)compute::dispatch(k, enc, Kernel::Morton, b3, g);
    run(enc, state);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_QuadtreeBuild(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const GpuKernels& k = kernels();
  auto set = layout::alloc_buffers(k, n, points(n));
  platform::Buffer mass = upload(std::vector<float>(n, 1.0f));
  std::size_t levels = 0;
  for (auto _ : state) {
    auto r = layout::build_quadtree(k, *set, mass, 0);
    // No encoder is handled here, so the wait takes no submission index.
    if (!r || !k.ctx.queue.wait()) {
      state.SkipWithError("quadtree build failed");
      // Leaves the loop before r->size() is read from a result that may hold an error.
      break;
    }
    levels = r->size();
  }
  // Reports the level count of the last build beside the time.
  state.counters["levels"] = static_cast<double>(levels);
  state.SetItemsProcessed(state.iterations() * n);
}

// One solver iteration (tree build, forces, move) on a random graph of mean degree 8.
void BM_SolverIteration(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  std::mt19937 rng(3);
  // Offsets and targets in compressed form: the targets of node i lie from offsets[i] up to
  // offsets[i + 1]. The leading 0 makes n + 1 offsets, and 100000 nodes give 800000 targets.
  // Targets are drawn freely, so self-loops and repeated edges can occur.
  std::vector<std::uint64_t> offsets{0};
  std::vector<std::uint32_t> targets;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int e = 0; e < 8; ++e) targets.push_back(rng() % n);
    offsets.push_back(targets.size());
  }
  std::vector<float> mass(n, 1.0f);
  const GpuGraphView g{offsets, targets, {}, mass};
  const std::vector<geometry::Position> start = points(n);
  for (auto _ : state) {
    // Each iteration solves from the same start on its own copy; the copying is included in the
    // time.
    std::vector<geometry::Position> pos = start;
    auto r = layout::solve(kernels(), g, pos, {}, 1, 1.0f, 1.0f, nullptr, nullptr);
    // Two layers are checked: the outer result holds an error, the inner one is empty when the
    // solver declines.
    if (!r || !r->has_value()) {
      state.SkipWithError("solve failed or declined");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// Real time is used because the calling thread mostly waits while the GPU works, and CPU time
// would leave that out.
BENCHMARK(BM_ExclusiveScan)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RadixSort)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoundingBoxAndMorton)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuadtreeBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SolverIteration)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zorva::gpu

BENCHMARK_MAIN();
