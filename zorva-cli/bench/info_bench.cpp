// `zorva-graph info` on a large bundle (goal: at most 20 ms from start to exit, reading no
// data proportional to the edges). Builds an undirected bundle once (the slow case: info
// reads the two offset arrays) and keeps it under /tmp for later runs. Sizes from
// ZORVA_INFO_NODES / ZORVA_INFO_EDGES (default 2,000,000 / 20,000,000). For scale it also
// times the full open that every other subcommand pays.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commands/inspect.h"
#include "zorva/store/builder.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"

namespace {

namespace fs = std::filesystem;
namespace b = zorva::store::builder;

std::uint64_t env_size(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

const fs::path& bundle() {
  static const fs::path path = [] {
    const std::uint64_t n = env_size("ZORVA_INFO_NODES", 2'000'000);
    const std::uint64_t m = env_size("ZORVA_INFO_EDGES", 20'000'000);
    fs::path p = fs::temp_directory_path() / ("zorva-info-bench-" + std::to_string(n) + "-" + std::to_string(m) + ".zorva");
    if (fs::exists(p / "manifest.json")) return p;
    std::fprintf(stderr, "building %s ...\n", p.c_str());
    b::EntityDecl nodes;
    nodes.id_type = zorva::store::schema::IdType::U64;
    auto bld = b::create(p, "info-bench", false, nodes, b::EntityDecl{}, true);
    if (!bld) std::abort();
    for (std::uint64_t i = 0; i < n; ++i)
      if (!b::push_node(*bld, zorva::store::ids::IdRef::u64(i), {})) std::abort();
    std::vector<std::uint32_t> src(m), dst(m);
    std::mt19937_64 rng(7);
    for (std::uint64_t e = 0; e < m; ++e) {
      src[e] = static_cast<std::uint32_t>(rng() % n);
      dst[e] = static_cast<std::uint32_t>(rng() % n);
      if (!b::push_edge(*bld, std::nullopt, {})) std::abort();
    }
    if (!b::finish(std::move(*bld), src, dst, {})) std::abort();
    return p;
  }();
  return path;
}

void BM_InfoProgram(benchmark::State& state) {
  const std::string program = zorva::testkit::zorva_graph_program();
  const std::string path = bundle().string();
  if (!fs::exists(program)) {
    state.SkipWithError(("no program at " + program).c_str());
    return;
  }
  for (auto _ : state) zorva::testkit::run_silent({program, "info", path});
}
BENCHMARK(BM_InfoProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InfoInProcess(benchmark::State& state) {
  const fs::path& p = bundle();
  for (auto _ : state) {
    auto src = zorva::cli::read_info_source(p);
    if (!src) {
      state.SkipWithError(src.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(zorva::cli::info_text(src->manifest, src->max_incident));
  }
}
BENCHMARK(BM_InfoInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullOpen(benchmark::State& state) {
  const fs::path& p = bundle();
  for (auto _ : state) {
    auto ds = zorva::store::dataset::open(p);
    if (!ds) {
      state.SkipWithError(ds.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(ds->node_count());
  }
}
BENCHMARK(BM_FullOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
