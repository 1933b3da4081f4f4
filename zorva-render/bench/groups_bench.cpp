// Group views on a bundle: the meta-graph of a Leiden partition, attribute flows over
// every edge (Leiden communities against node id parity as the attribute), and the region
// grid of a full view. The bundle's active layout is used when it has one, else random
// positions.
// Usage: bench-groups_bench <bundle> [threads] [repeats]
//   zorva-graph generate ... --out /tmp/g.zorva && zorva-graph layout /tmp/g.zorva
//   bench-groups_bench /tmp/g.zorva 8 5
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "zorva/store/dataset.h"
#include "zorva/testkit/bench_common.h"

#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/community/flows.h"
#include "zorva/render/community/meta_graph.h"
#include "zorva/render/community/regions.h"
#include "zorva/render/spatial/index.h"

namespace {

// Runs Leiden once on a bundle, then times contraction into a meta-graph, clustering of that
// graph, flow counting and the region grid, printing the least wall time of each. The order
// matters: the membership feeds contraction, flows and grid, and the meta-graph left by the
// contraction feeds the clustering and picks the community buckets for the flows. Leiden, the
// loading of positions and the spatial index stay outside the timings. The minimum is kept because
// interference from other work can only add time; with no repeats nothing runs and 1e300 comes
// back.
template <class F>
double best_of(int repeats, F&& f) {
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorva;
  using namespace zorva::render::community;
  namespace spatial = zorva::render::spatial;
  namespace style = zorva::render::style;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <bundle> [threads] [repeats]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  determinism::ThreadPool pool(threads);

  auto request = analysis::registry::RunRequest::make("leiden");
  auto job = analysis::progress::JobHandle::make("leiden");
  auto leiden = pool.run([&] { return analysis::registry::prepare_run(ds, request, job, analysis::registry::default_budget()); });
  if (!leiden) {
    std::fprintf(stderr, "%s\n", leiden.error().text().c_str());
    return 1;
  }
  // One community number per node, copied out of the result. std::get throws if the first column
  // holds another type.
  const auto membership = std::get<std::vector<std::uint32_t>>(leiden->data[0]);

  std::vector<Position> positions;
  // A bundle without an active layout and a layout that fails to load both leave positions empty,
  // which selects the random fallback; the line printed below says which kind was used.
  if (auto active = layout::slot::active_name(*ds)) {
    if (auto loaded = layout::slot::load_positions(*ds, *active))
      for (const auto& [x, y] : loaded->positions) positions.push_back({x, y});
  }
  const bool laid_out = !positions.empty();
  if (!laid_out) {
    // The fixed seed gives the same random positions on every run, so timings can be compared.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    positions.resize(ds->node_count());
    for (auto& p : positions) p = {u(rng), u(rng)};
  }
  std::printf("bundle %s: %llu nodes, %llu edges, %s positions, threads %d, best of %d\n", argv[1],
              static_cast<unsigned long long>(ds->node_count()), static_cast<unsigned long long>(ds->edge_count()),
              laid_out ? "layout" : "random", threads, repeats);

  MetaGraph graph;
  // One member per 200,000 nodes, but at least 2: a graph of 1,000,000 nodes asks for 5, and any
  // below 600,000 nodes for 2.
  const std::uint64_t min_members = std::max<std::uint64_t>(2, ds->node_count() / 200000);
  const double t_meta = best_of(repeats, [&] {
    pool.run([&] {
      auto r = contract(*ds, positions, membership, min_members, 5000);
      // The last successful contraction is kept, as the clustering and the community buckets below
      // read it.
      if (r) graph = std::move(*r);
      return 0;
    });
  });
  std::printf("meta-graph       %8.1f ms  (%zu meta-nodes, %zu meta-edges; goal 500 ms)\n", t_meta * 1e3,
              graph.nodes.size(), graph.edges.size());

  // Called directly on this thread and not through pool.run, unlike the other timed steps.
  const double t_clusters = best_of(repeats, [&] { cluster_centres(graph, cluster_meta_graph(graph, 20)); });
  std::printf("meta clusters    %8.1f ms\n", t_clusters * 1e3);

  std::vector<std::uint32_t> parity(ds->node_count());
  // Deals seven codes out by node id: node 9 gets code 2.
  for (std::uint64_t v = 0; v < parity.size(); ++v) parity[v] = static_cast<std::uint32_t>(v % 7);
  // Codes 0 to 6 map to the buckets of the same number; the eighth bucket has no code mapped to
  // it.
  Classification attribute{parity, {}, 8};
  for (std::uint32_t c = 0; c < 7; ++c) attribute.bucket_of[c] = c;
  Classification community{membership, {}, 0};
  // The first 30 meta-nodes get buckets 0 to 29 in their order in the graph; other communities
  // have no entry in the map.
  for (std::size_t i = 0; i < graph.nodes.size() && i < 30; ++i) community.bucket_of[graph.nodes[i].group] = i;
  // Counted from the map, so it also fits a small graph: 30 entries give 31 buckets, 4 entries
  // give 5.
  community.buckets = community.bucket_of.size() + 1;
  std::uint64_t flowed = 0;
  const double t_flows = best_of(repeats, [&] {
    pool.run([&] {
      auto f = count_flows(*ds, attribute, community, 0, ds->edge_count(), 16384);
      // Reset in each repeat, so the printed figure is the last run's total and not a sum over
      // repeats; it stays 0 if counting fails.
      flowed = 0;
      if (f)
        for (auto c : f->source_attribute) flowed += c;
      return 0;
    });
  });
  std::printf("attribute flows  %8.1f ms  (%llu edges counted; goal 300 ms)\n", t_flows * 1e3,
              static_cast<unsigned long long>(flowed));

  // A full view of the drawing on a 1920 x 1080 viewport: 320 x 180 cells of 6 points.
  const auto index = pool.run([&] { return spatial::build(positions, ds->src.values(), ds->dst.values()); });
  // Starts inside out, so the first point replaces all four sides.
  geometry::Rect full{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const Position& p : positions) {
    full.min_x = std::min(full.min_x, p[0]);
    full.min_y = std::min(full.min_y, p[1]);
    full.max_x = std::max(full.max_x, p[0]);
    full.max_y = std::max(full.max_y, p[1]);
  }
  RegionParams params;
  params.rect = full;
  params.cols = 320;
  params.rows = 180;
  // Cheap arithmetic stands in for a palette, so little of the grid's time goes to colouring. Code
  // 8 gives 1/7, 3/5, 2/3, and codes that differ by a multiple of 105 share a colour.
  auto color = [](std::uint32_t code) {
    return style::Rgba{static_cast<float>(code % 7) / 7.0f, static_cast<float>(code % 5) / 5.0f,
                       static_cast<float>(code % 3) / 3.0f, 1.0f};
  };
  std::size_t labels = 0;
  const double t_regions = best_of(repeats, [&] {
    pool.run([&] {
      auto g = region_grid(index, positions, membership, params, color);
      labels = g ? g->labels.size() : 0;
      return 0;
    });
  });
  std::printf("region grid      %8.1f ms  (320 x 180 cells, %zu labels; goal 300 ms)\n", t_regions * 1e3, labels);
  return 0;
}
