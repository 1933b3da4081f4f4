// Parsing a film's keyframe script of N lines: one scalar track with a keyframe a line, and
// the lines shared by a scalar track and the camera. The time a line takes stays the same
// from 25k to 1M lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/core.h>

#include "zorva/compose/timeline.h"

namespace {

namespace tl = zorva::compose::timeline;

std::string one_track(std::int64_t lines) {
  std::string s;
  for (std::int64_t i = 0; i < lines; ++i) s += fmt::format("at {}s bloom 0.5\n", i);
  return s;
}

std::string many_tracks(std::int64_t lines) {
  std::string s;
  for (std::int64_t i = 0; i < lines; ++i) {
    if (i % 4 == 0) s += fmt::format("at {}ms look {} 0 1.5 ease linear\n", i, i % 97);
    else s += fmt::format("at {}ms edge-glow 1\n", i);
  }
  return s;
}

void parse(benchmark::State& st, const std::string& script) {
  for (auto _ : st) {
    auto r = tl::parse_script(script);
    if (!r) st.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}

void BM_ParseOneTrack(benchmark::State& st) { parse(st, one_track(st.range(0))); }
BENCHMARK(BM_ParseOneTrack)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_ParseTwoTracks(benchmark::State& st) { parse(st, many_tracks(st.range(0))); }
BENCHMARK(BM_ParseTwoTracks)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
