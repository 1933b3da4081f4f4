// The Charts window on the 1,000,000-node graph: binning a histogram of one column
// (goal: at most 100 ms), and what a scatterplot brush costs: the frame redraw while the
// drag runs (the 128 x 128 cells' colours and rectangles; goal: at most 50 ms with the
// software driver's drawing on top) and the re-binning of both columns with the brushed
// node set once it ends.
// Usage: bench-charts_bench [bundle] [google-benchmark flags]
//   Without a bundle the test kit's 1M graph is made once under $ZORVA_BENCH_DIR.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "zorva/testkit/bench.h"
#include "zorva/testkit/bench_common.h"
#include "jobs/charts.h"
#include "zorva/workbench/views/charts.h"

namespace {

using namespace zorva;
using workbench::jobs::ChartColumn;
using analysis::view::BitSet;

std::shared_ptr<const store::dataset::Dataset> g_ds;

void need_result(const DatasetResult<workbench::jobs::ChartResult>& r, benchmark::State& state) {
  if (!r) state.SkipWithError(r.error().text().c_str());
}

// One column of 1M nodes: the default in-degree on a log axis, a float result column on
// a linear one.
void BM_HistogramBinning(benchmark::State& state, ChartColumn column) {
  const ChartColumn cols[] = {column};
  for (auto _ : state) {
    auto r = workbench::charts::compute_bins(*g_ds, cols, nullptr, nullptr, "k");
    need_result(r, state);
    benchmark::DoNotOptimize(r);
  }
  state.counters["nodes"] = static_cast<double>(g_ds->node_count());
}

// The frame while a brush is dragged: every non-empty cell's colour and rectangle.
void BM_ScatterBrushFrame(benchmark::State& state) {
  const ChartColumn cols[] = {{"in-degree", true}, {"out-degree", true}};
  auto r = workbench::charts::compute_bins(*g_ds, cols, nullptr, nullptr, "k");
  need_result(r, state);
  if (!r) return;
  std::uint64_t m = 1;
  for (auto c : r->counts) m = std::max(m, c);
  const double lm = std::max(std::log1p(static_cast<double>(m)), 1e-6);
  struct Rect {
    float x0, y0, x1, y1;
    std::uint32_t c;  // packed, red in the lowest byte
  };
  std::vector<Rect> rects;
  for (auto _ : state) {
    rects.clear();
    const auto brush = workbench::charts::grid_brush({0.2, 0.2}, {0.6, 0.7});
    for (std::uint32_t row = 0; row < 128; ++row)
      for (std::uint32_t col = 0; col < 128; ++col) {
        const std::uint64_t n = r->counts[row * 128 + col];
        if (n == 0) continue;
        const float x = 10.0f + (static_cast<float>(col) + 0.5f) * 4.0f, y = 600.0f - (static_cast<float>(row) + 0.5f) * 4.0f;
        rects.push_back({x - 2, y - 2, x + 2, y + 2, workbench::charts::cell_color(n, 0, lm, 0)});
      }
    benchmark::DoNotOptimize(brush);
    benchmark::DoNotOptimize(rects.data());
  }
  state.counters["cells"] = static_cast<double>(rects.size());
}

// The end of a brush: the node set of a degree range, then both columns binned again with
// the set's share.
void BM_ScatterBrushRebin(benchmark::State& state) {
  const ChartColumn cols[] = {{"in-degree", true}, {"out-degree", true}};
  const auto in_off = g_ds->in_index.offsets.values();
  for (auto _ : state) {
    auto set = std::make_shared<BitSet>(g_ds->node_count());
    for (std::uint64_t v = 0; v < g_ds->node_count(); ++v) {
      const auto d = in_off[v + 1] - in_off[v];
      if (d >= 4 && d <= 40) set->set(v);
    }
    auto r = workbench::charts::compute_bins(*g_ds, cols, nullptr, set.get(), "k");
    need_result(r, state);
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  namespace tk = zorva::testkit;
  std::filesystem::path bundle;
  if (argc > 1 && argv[1][0] != '-') {
    bundle = argv[1];
    --argc;
    ++argv;
  } else {
    bundle = tk::million_graph(tk::zorva_graph_program(), "zorva-workbench-bench", "charts-bench");
  }
  g_ds = tk::open_bundle(bundle.c_str());
  if (!g_ds) return 1;
  benchmark::RegisterBenchmark("HistogramBinning/in-degree,log", BM_HistogramBinning, ChartColumn{"in-degree", true})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("HistogramBinning/pagerank,linear", BM_HistogramBinning,
                               ChartColumn{"analysis:pagerank", false})
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("ScatterBrush/frame", BM_ScatterBrushFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ScatterBrush/rebin", BM_ScatterBrushRebin)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("load %.2f, process CPU %.2f s, peak RSS %.0f MiB\n", tk::load_average(), tk::process_cpu_seconds(),
              tk::peak_rss_mib());
  return 0;
}
