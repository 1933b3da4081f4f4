// The offline renderer's host fills (what software adapters draw a tile's edges, node light
// and discs with) on one supersampled tile of 4096 × 4096: bent edges of 32 pieces, most of
// them short, and nodes with glow. Each run's label carries a hash of the sums, so a change
// to the fills that alters a byte shows beside its time.
//   bench-offline_fill_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "edge_fill.h"
#include "node_fill.h"
#include "zorva/base/hash.h"

namespace zorva::compose {
namespace {

// Two fixed sets of pseudo-random instances, built on first use and then kept, feed the
// benchmarks. Each iteration clears the fill, adds the whole set and converts the sums to 16-bit
// halves, four to a pixel. The buffers are allocated before the timed loop and hashed after it, so
// a label describes the last iteration's output.
constexpr std::uint32_t kSide = 4096;

const std::vector<EdgeInst>& edges() {
  static const std::vector<EdgeInst> v = [] {
    // The constant seed gives the same edges on each run. Adding or reordering a draw changes the
    // edges after it, and with them the hash; standard libraries may also differ in what their
    // distributions return.
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(-100, kSide + 100), bend(-0.3f, 0.3f);
    std::exponential_distribution<float> length(1.0f / 150);
    std::vector<EdgeInst> out;
    for (int i = 0; i < 400000; ++i) {
      EdgeInst e{};
      e.p0[0] = u(rng), e.p0[1] = u(rng);
      // The angle is 0 to 6.282 radians. One edge in ten takes its length from the position range,
      // where a negative value reverses its direction; the others average 150 pixels.
      const float a = static_cast<float>(rng() % 6283) / 1000, l = i % 10 == 0 ? u(rng) : length(rng);
      e.p1[0] = e.p0[0] + l * std::cos(a), e.p1[1] = e.p0[1] + l * std::sin(a);
      const float dx = e.p1[0] - e.p0[0], dy = e.p1[1] - e.p0[1], c = bend(rng);
      // Both control points sit at thirds of the chord, moved sideways by c times its length: dx =
      // 300, dy = 0, c = 0.1 gives offsets (100, 30) and (200, 30) from p0.
      e.c1[0] = e.p0[0] + dx / 3 - c * dy, e.c1[1] = e.p0[1] + dy / 3 + c * dx;
      e.c2[0] = e.p0[0] + 2 * dx / 3 - c * dy, e.c2[1] = e.p0[1] + 2 * dy / 3 + c * dx;
      e.col0 = static_cast<std::uint32_t>(rng()) | 0xff000000u;
      e.col1 = static_cast<std::uint32_t>(rng()) | 0xff000000u;
      e.half_w = 1.0f + static_cast<float>(rng() % 3);
      e.weight = 1.0f;
      e.seed = static_cast<std::uint32_t>(rng());
      e.flags = (32u << 8) | (32u << 24);
      out.push_back(e);
    }
    return out;
  }();
  return v;
}

const std::vector<NodeInst>& nodes() {
  static const std::vector<NodeInst> v = [] {
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> u(-20, kSide + 20);
    std::exponential_distribution<float> radius(1.0f / 4);
    std::vector<NodeInst> out;
    // Braced initialisers run left to right, which fixes the order of the draws; plain function
    // arguments would not.
    for (int i = 0; i < 300000; ++i)
      out.push_back({{u(rng), u(rng)}, 0.5f + radius(rng), static_cast<std::uint32_t>(rng()) | 0xff000000u,
                     static_cast<std::uint32_t>(rng()), 0});
    return out;
  }();
  return v;
}

template <class T>
std::string label(std::span<const T> sums, const char* what) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s bytes %016llx", what,
                static_cast<unsigned long long>(hash::xxh3_64(sums.data(), sums.size() * sizeof(T))));
  return buf;
}

void BM_EdgeFill(benchmark::State& state) {
  const EdgeFillParams p{1.0f, 1.0f, 1.0f, 0.0f, 2.0f};
  EdgeFill fill;
  // 2^26 halves, 128 MiB.
  std::vector<std::uint16_t> halves(std::size_t{kSide} * kSide * 4);
  for (auto _ : state) {
    fill.clear(kSide, kSide);
    fill.add(edges(), p);
    fill.to_halves({kSide, kSide, std::size_t{kSide} * 4, halves, std::nullopt});
    benchmark::ClobberMemory();
  }
  state.SetLabel(label(std::span<const std::uint16_t>(halves), "400k edges"));
}
// CPU time is summed over the process's threads, while wall time decides the number of iterations.
BENCHMARK(BM_EdgeFill)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_NodeFill(benchmark::State& state) {
  const NodeFillParams p{1.0f, 0.8f, 0.0f, 0.0f, 0.0f, 0.8f};
  const unsigned layers = state.range(0) == 0 ? unsigned{kNodeGlow} : unsigned{kNodeGlow | kNodeDiscs};
  NodeFill fill;
  std::vector<std::uint16_t> light(std::size_t{kSide} * kSide * 4), discs(light.size());
  for (auto _ : state) {
    fill.clear(kSide, kSide);
    fill.add(nodes(), p, layers);
    fill.to_halves({kSide, kSide, std::size_t{kSide} * 4, light, std::nullopt}, kNodeGlow);
    if (layers & kNodeDiscs) fill.to_halves({kSide, kSide, std::size_t{kSide} * 4, discs, std::nullopt}, kNodeDiscs);
    benchmark::ClobberMemory();
  }
  // With Arg(0) discs still holds its initial zeros, and they are hashed too, so the two variants'
  // hashes cover equal lengths.
  std::vector<std::uint16_t> both = light;
  both.insert(both.end(), discs.begin(), discs.end());
  state.SetLabel(label(std::span<const std::uint16_t>(both), layers == kNodeGlow ? "300k nodes, light" : "300k nodes, light and discs"));
}
BENCHMARK(BM_NodeFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace zorva::compose

BENCHMARK_MAIN();
