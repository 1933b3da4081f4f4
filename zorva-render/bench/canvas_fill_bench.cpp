// The canvas's host fills (what software adapters draw the edge and group densities with)
// on a made-up view of 1920 × 1080: clustered nodes, edges mostly within their cluster and
// some across the view, aggregates, overview groups. Each run's label carries a hash of
// the texels, so a change to the fills that alters a byte shows beside its time.
//   bench-canvas_fill_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "canvas/host_accum.h"
#include "canvas/program.h"
#include "zorva/base/hash.h"

namespace zorva::render {
namespace {

namespace host = renderer::host;

constexpr std::uint32_t kW = 1920, kH = 1080;
constexpr std::size_t kRowHalves = (std::size_t{kW} * 8 + 255) / 256 * 128;

struct View {
  host::Columns columns;
  std::vector<std::array<std::uint32_t, 2>> edges;
  std::vector<scene::AggIn> aggs;
  std::vector<scene::GroupIn> groups;
  std::vector<scene::GroupIn> overview;  // a large graph's overview: groups a few pixels across
  std::vector<scene::GroupIn> dense;     // an overview zoomed onto its densest spot: most groups in its middle
  double edge_px = 0;  // the edges' summed length on screen
};

const View& view() {
  static const View v = [] {
    View out;
    std::mt19937 rng(17);
    constexpr int kNodes = 200000, kClusters = 400;
    std::uniform_real_distribution<float> ux(-940, 940), uy(-520, 520), t(0, 1);
    std::normal_distribution<float> around(0, 25);
    std::vector<std::array<float, 2>> centres;
    for (int c = 0; c < kClusters; ++c) centres.push_back({ux(rng), uy(rng)});
    host::Columns& col = out.columns;
    for (int i = 0; i < kNodes; ++i) {
      const auto& c = centres[static_cast<std::size_t>(i % kClusters)];
      col.pos.push_back({c[0] + around(rng), c[1] + around(rng)});
      col.color_t.push_back(static_cast<float>(i % kClusters) / kClusters);
      col.size_t.push_back(t(rng));
      col.inv_out.push_back(1.0f / static_cast<float>(1 + i % 7));
    }
    col.palette = renderer::initial_palette();
    for (int e = 0; e < 600000; ++e) {
      const auto s = static_cast<std::uint32_t>(rng() % kNodes);
      const auto d = e % 5 == 0 ? static_cast<std::uint32_t>(rng() % kNodes)
                                : static_cast<std::uint32_t>((s + kClusters * (1 + rng() % 400)) % kNodes);
      out.edges.push_back({s, d});
      out.edge_px += std::hypot(col.pos[s][0] - col.pos[d][0], col.pos[s][1] - col.pos[d][1]);
    }
    for (int a = 0; a < 30000; ++a) {
      const auto& p = centres[rng() % kClusters];
      const auto& q = centres[rng() % kClusters];
      out.aggs.push_back({p[0], p[1], q[0], q[1], static_cast<float>(1 + rng() % 500),
                          static_cast<std::uint32_t>(0xFF000000u | (rng() & 0xFFFFFF)),
                          static_cast<std::uint32_t>(0xFF000000u | (rng() & 0xFFFFFF))});
    }
    for (int g = 0; g < 150000; ++g)
      out.groups.push_back({ux(rng), uy(rng), 2.0f + static_cast<float>(rng() % 12), static_cast<float>(1 + rng() % 300),
                            static_cast<std::uint32_t>(0xFF000000u | (rng() & 0xFFFFFF))});
    std::uniform_real_distribution<float> small(0.0f, 2.0f);
    for (int g = 0; g < 124000; ++g)
      out.overview.push_back({ux(rng), uy(rng), small(rng), static_cast<float>(1 + rng() % 80),
                              static_cast<std::uint32_t>(0xFF000000u | (rng() & 0xFFFFFF))});
    std::normal_distribution<float> mid_x(0.0f, 110.0f), mid_y(0.0f, 70.0f);
    for (int g = 0; g < 429000; ++g) {
      const bool spread = g % 4 == 0;
      out.dense.push_back({spread ? ux(rng) : mid_x(rng), spread ? uy(rng) : mid_y(rng), small(rng),
                           static_cast<float>(1 + rng() % 80), static_cast<std::uint32_t>(0xFF000000u | (rng() & 0xFFFFFF))});
    }
    return out;
  }();
  return v;
}

renderer::G globals(bool taper) {
  renderer::DrawParams p;
  p.node_px = 6, p.size_min = 3, p.size_max = 14, p.edge_px = taper ? 2.0f : 1.0f;
  p.taper = taper, p.arrows = taper;
  return renderer::globals(p, {0.0, 0.0, 1.0}, {0, 0, kW, kH}, 1.0f, 1.0f, 1.0f);
}

std::string label(const std::vector<std::uint16_t>& halves, const std::string& what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s bytes %016llx", what.c_str(),
                static_cast<unsigned long long>(hash::xxh3_64(halves.data(), halves.size() * 2)));
  return buf;
}

void BM_EdgeDensity(benchmark::State& state) {
  const View& v = view();
  const bool taper = state.range(0) != 0;
  const renderer::G g = globals(taper);
  const host::Layer layer{&g, v.edges, v.aggs};
  std::vector<std::uint16_t> halves(kRowHalves * kH);
  host::Scratch scratch;
  for (auto _ : state) {
    host::edge_density(v.columns, std::span(&layer, 1), {kW, kH, kRowHalves, halves, std::nullopt}, scratch);
    benchmark::ClobberMemory();
  }
  state.SetLabel(label(halves, std::to_string(static_cast<long long>(v.edge_px / 1e6)) + " M px of edges"));
}
BENCHMARK(BM_EdgeDensity)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Arg 0: groups up to 80 px across; 1: an overview's, about 9 px across; 2: an overview
// zoomed onto its densest spot, three in four groups within a few hundred pixels of the
// middle (the rows there take most of the work).
void BM_GroupDensity(benchmark::State& state) {
  const View& v = view();
  const std::vector<scene::GroupIn>& groups =
      state.range(0) == 0 ? v.groups : state.range(0) == 1 ? v.overview : v.dense;
  const renderer::G g = globals(false);
  std::vector<std::uint16_t> halves(kRowHalves * kH);
  host::Scratch scratch;
  for (auto _ : state) {
    host::group_density(g, groups, {kW, kH, kRowHalves, halves, std::nullopt}, scratch);
    benchmark::ClobberMemory();
  }
  state.SetLabel(label(halves, std::to_string(groups.size()) + " groups"));
}
BENCHMARK(BM_GroupDensity)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zorva::render

BENCHMARK_MAIN();
