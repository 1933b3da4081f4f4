// What the mapping layer's guard of files cut under a map costs: mapping and giving back a
// file with and without a lease (each map is registered with the fault handler), a read
// that finds its page gone and is answered with zero pages, and the memory those take.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench_support.h"
#include "mapping/region.h"

namespace zorva::store::bench {
namespace {

constexpr std::size_t kSmall = 64 << 10;

std::filesystem::path file_of(const std::filesystem::path& dir, std::size_t bytes) {
  const auto f = dir / "f.bin";
  std::ofstream(f, std::ios::binary) << std::string(bytes, 'x');
  return f;
}

mapping::Region map_file(const std::filesystem::path& f) {
  const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  auto r = mapping::Region::map(fd, MAP_SHARED);
  ::close(fd);
  return r ? std::move(*r) : mapping::Region();
}

char touch(const mapping::Region& r, std::size_t at) { return static_cast<char>(*static_cast<const volatile std::byte*>(r.data() + at)); }

// Arg 1: another descriptor holds the file open for writing, so no lease is had.
void BM_MapAndGiveBack(benchmark::State& state) {
  auto dir = scratch_dir("mapping");
  const auto f = file_of(dir, kSmall);
  const int writer = state.range(0) ? ::open(f.c_str(), O_WRONLY | O_CLOEXEC) : -1;
  for (auto _ : state) {
    auto r = map_file(f);
    benchmark::DoNotOptimize(touch(r, 0));
  }
  if (writer >= 0) ::close(writer);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MapAndGiveBack)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A read of the second page after the file was cut to its first (arg 1), against the same
// read of a file left whole (arg 0): the difference is the fault and its zero pages.
void BM_ReadPastACut(benchmark::State& state) {
  auto dir = scratch_dir("mapping");
  const auto f = file_of(dir, kSmall);
  const int writer = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
  const bool cut = state.range(0) != 0;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (auto _ : state) {
    auto r = map_file(f);
    state.PauseTiming();
    if (cut) (void)::ftruncate(writer, static_cast<off_t>(page));
    state.ResumeTiming();
    benchmark::DoNotOptimize(touch(r, page));
    state.PauseTiming();
    r = mapping::Region();
    if (cut) (void)::ftruncate(writer, static_cast<off_t>(kSmall));
    state.ResumeTiming();
  }
  ::close(writer);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadPastACut)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Memory: the resident bytes a 256 MiB map takes once every page of it has been read after
// the file was cut to nothing (the zero pages are the system's one shared page).
void BM_ResidentAfterACut(benchmark::State& state) {
  constexpr std::size_t kBig = std::size_t{256} << 20;
  auto dir = scratch_dir("mapping");
  const auto f = file_of(dir, kBig);
  const int writer = ::open(f.c_str(), O_WRONLY | O_CLOEXEC);
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  double grew = 0;
  for (auto _ : state) {
    auto r = map_file(f);
    (void)::ftruncate(writer, 0);
    const auto before = rss_bytes();
    for (std::size_t at = 0; at < kBig; at += page) benchmark::DoNotOptimize(touch(r, at));
    grew = static_cast<double>(rss_bytes()) - static_cast<double>(before);
    state.PauseTiming();
    r = mapping::Region();
    (void)::ftruncate(writer, static_cast<off_t>(kBig));
    state.ResumeTiming();
  }
  state.counters["resident_growth_bytes"] = grew;
  ::close(writer);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ResidentAfterACut)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zorva::store::bench

BENCHMARK_MAIN();
