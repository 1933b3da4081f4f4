// Picking under the pointer on an overview of 5,000,000 nodes drawn as about 75,000
// groups (goal: at most 2 ms a pick wherever the pointer rests). The graph is made in
// memory: 5,000 blocks of 1,000 nodes, spread by a heavy tail, a few packed tightly
// into one spot, where a pick's search radius holds thousands of nodes. Cases: the
// pointer on the densest spot, on a spread block, and on empty canvas; and the lookup of the
// groups each packet's build makes for picking.
// Usage: bench-picking_bench [google-benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/workbench/state/picking.h"
#include "zorva/workbench/window/view.h"

namespace {

using namespace zorva;
using render::scene::Position;

constexpr std::uint32_t kBlocks = 5000, kBlockSize = 1000;

struct World {
  workbench::window::ViewArea area;
  std::array<float, 2> dense{}, spread{}, empty{};
};

World* g_world = nullptr;

// Block spreads with a heavy tail (8 units up to 300); 40 blocks packed on one spot.
std::vector<Position> block_positions() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<Position> pos;
  pos.reserve(std::size_t{kBlocks} * kBlockSize);
  for (std::uint32_t b = 0; b < kBlocks; ++b) {
    const bool packed = b % 125 == 0;
    const float cx = packed ? 5000.0f : 10000.0f * unit(rng), cy = packed ? 5000.0f : 10000.0f * unit(rng);
    const float sigma = packed ? 0.5f : std::min(300.0f, 8.0f * std::pow(std::max(unit(rng), 1e-4f), -0.6f));
    for (std::uint32_t i = 0; i < kBlockSize; ++i) pos.push_back({cx + sigma * normal(rng), cy + sigma * normal(rng)});
  }
  return pos;
}

void make_world() {
  auto w = std::make_unique<World>();
  auto positions = std::make_shared<const std::vector<Position>>(block_positions());
  auto index = std::make_shared<render::scene::SceneIndex>();
  index->layout_key = 1;
  index->positions = positions;
  index->spatial = std::make_shared<const render::spatial::SpatialIndex>(render::spatial::build(*positions, {}, {}));
  index->bounds = {0.0f, 0.0f, 10000.0f, 10000.0f};
  auto scene = std::make_shared<render::scene::Scene>();
  scene->layout_key = 1;

  workbench::window::ViewArea& area = w->area;
  area.canvas_size = area.visible_size = {1920.0f, 1080.0f};
  workbench::window::OpenView& v = area.view.emplace();
  v.camera = {{5000.0, 5000.0}, 1080.0 / 10000.0};
  v.positions = index;
  v.style_result = scene;
  render::scene::PacketRequest r;
  r.center = v.camera.center;
  r.zoom = v.camera.zoom;
  r.viewport = area.canvas_size;
  r.node_px = v.style.base_node_px;
  r.hide_px = 24.0f;
  r.show_edges = false;
  v.packet = std::make_shared<const render::scene::Packet>(render::scene::build(*index, *scene, r));
  w->dense = {960.0f, 540.0f};
  const auto at = [&](double x, double y) {
    const auto s = workbench::state::world_to_screen(area, {x, y});
    return std::array<float, 2>{static_cast<float>(s[0]), static_cast<float>(s[1])};
  };
  const Position& p = (*positions)[std::size_t{7} * kBlockSize];
  w->spread = at(p[0], p[1]);
  w->empty = {-500.0f, -500.0f};
  g_world = w.release();
}

void BM_Pick(benchmark::State& state, int where) {
  if (!g_world) make_world();
  const World& w = *g_world;
  const std::array<float, 2> at = where == 0 ? w.dense : where == 1 ? w.spread : w.empty;
  for (auto _ : state) {
    auto hit = workbench::state::pick_at(w.area, at);
    benchmark::DoNotOptimize(hit);
  }
  const auto& packet = *w.area.view->packet;
  state.counters["groups"] = static_cast<double>(packet.groups.size());
  state.counters["nodes_drawn"] = static_cast<double>(packet.node_ids.size());
  const auto hit = workbench::state::pick_at(w.area, at);
  state.counters["hit_kind"] = hit ? static_cast<double>(hit->kind) : -1.0;
}

// What each packet's build spends on the lookup of its groups that picking reads.
void BM_GroupLookup(benchmark::State& state) {
  if (!g_world) make_world();
  const workbench::window::OpenView& v = *g_world->area.view;
  for (auto _ : state) {
    auto lookup = render::scene::lookup_groups(*v.positions->spatial, *v.packet);
    benchmark::DoNotOptimize(lookup);
  }
  state.counters["groups"] = static_cast<double>(v.packet->groups.size());
}

BENCHMARK_CAPTURE(BM_Pick, densest_spot, 0)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Pick, spread_block, 1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Pick, empty_canvas, 2)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_GroupLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
