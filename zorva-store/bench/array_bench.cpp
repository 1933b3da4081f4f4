// Write throughput of the three typed array writers, checksum and fsync included.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_support.h"
#include "zorva/store/array.h"

namespace zorva::store::bench {
namespace {

// Times three ways of putting the same values into a file: one call with the whole slice, a writer
// fed in pieces, and a mapped file filled by one copy. Creating and finishing the file happen
// inside the timed loop, so each iteration pays for a complete write. Every benchmark works in a
// scratch folder that it removes at its end.
constexpr std::size_t kCount = 64u << 20;  // 256 MiB of U32

const std::vector<std::uint32_t>& values() {
  // Built on the first call and then shared. The product is cut to its low 32 bits: for i = 2,
  // 5308871522 becomes 1013904226.
  static const std::vector<std::uint32_t> v = [] {
    std::vector<std::uint32_t> out(kCount);
    for (std::size_t i = 0; i < kCount; ++i) out[i] = static_cast<std::uint32_t>(i * 2654435761u);
    return out;
  }();
  return v;
}

void BM_WholeSlice(benchmark::State& state) {
  auto dir = scratch_dir("array");
  for (auto _ : state) benchmark::DoNotOptimize(array::write_file_u32(dir / "a.u32", values()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCount * 4));
  std::filesystem::remove_all(dir);
}
// Wall time is used because waiting for the disk costs hardly any CPU time.
BENCHMARK(BM_WholeSlice)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Streaming(benchmark::State& state) {
  auto dir = scratch_dir("array");
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::span<const std::uint32_t> all(values());
  for (auto _ : state) {
    auto w = array::ArrayWriter<std::uint32_t>::create(dir / "a.u32");
    // The last piece is cut to what is left, so a size that does not divide kCount would still end
    // exactly there. A piece of 4096 makes 16,384 calls, a piece of 1 makes one call per value.
    for (std::size_t at = 0; at < kCount; at += piece) (void)w->extend(all.subspan(at, std::min(piece, kCount - at)));
    benchmark::DoNotOptimize(w->finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCount * 4));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Streaming)->Arg(1)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Mapped(benchmark::State& state) {
  auto dir = scratch_dir("array");
  for (auto _ : state) {
    auto m = array::TypedArrayMut<std::uint32_t>::create(dir / "a.u32", kCount);
    // The length is in bytes, four for each value, and must match the count the mapping was
    // created with.
    std::memcpy(m->values().data(), values().data(), kCount * 4);
    benchmark::DoNotOptimize(m->finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kCount * 4));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_Mapped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace zorva::store::bench

BENCHMARK_MAIN();
