// Spatial index build, aggregated group edges and render packets on a bundle's active
// layout.
//   spatial_bench BUNDLE [repeats=5]
//   spatial_bench synthetic N M [repeats=5]   (clustered points, mostly short edges)
// Prints the median wall time of each step (on the process-wide pool) with the process's
// CPU seconds over the step and the load average, since the machine may be shared.
// Data (1M nodes / 8M edges, and 10M / 30M):
//   zorva-graph generate --nodes 1000000 --edges 8000000 --out /tmp/spatial-1m.zorva
//   zorva-graph layout /tmp/spatial-1m.zorva --algorithm multilevel
//   bench-spatial_bench /tmp/spatial-1m.zorva 5
//   zorva-graph generate --profile node-scale --out /tmp/spatial-10m.zorva
//   zorva-graph layout /tmp/spatial-10m.zorva --algorithm multilevel
//   bench-spatial_bench /tmp/spatial-10m.zorva 3
// Figures, 1M / 8M on 8 threads (benchmark at high priority beside a low-priority build,
// load 14): index 320 ms, aggregated edges 1,004 ms, packet whole graph 39.6 ms and zoomed
// 16x 85.1 ms (medians of 100 views; edges_in_rect alone 39 ms for 609,867 edges per view).
// The same on an idle machine before the segment tables and parallel packets: 279 ms,
// 2,521 ms, 78.6 ms, 143.8 ms.
// The depth a whole-graph 3840x2160 render asks for (8 on the 1M bundle, 4,870,579 pairs),
// counted by source cell with each cell's targets sorted and ranked by a bucket sort, with
// the counting sorts' positions found on the pool, against one sort of packed keys
// (alternated, load 11-16): 149-200 ms (1.5 CPU s) vs 784-817 ms (2.3 CPU s); index build
// 168-202 ms vs 240-289 ms. The index and aggregate digests stay 4cbb9c495055d1b0 and
// b80c95b2f14c87e2, on one thread as on all.
// Each packet path prints a digest of its 100 packets: a change that keeps the packets
// identical keeps the digests on the same bundle (on the 1M and 10M bundles measured
// below: 818029dceda566cb and d136eaa2f76353a0; a4ed68446cf8ae43 and fbf04a19e673b6ea).
// Edge grids, packed centroids, segments with the collected edges, waves and prefetching,
// on a shared machine (wall times inflated by the load; CPU ms include the pool's
// spinning), against the code before them:
//   1M / 8M, load 19: index 367 ms (0.66 CPU s per build), packet whole graph 16.7 ms
//     (67 CPU ms per packet), zoomed 16x 46.0 ms (93), edges_in_rect alone 27.3 ms.
//     Before, load 33: 605 ms (1.04 CPU s), 37.3 ms (94), 154.0 ms (258), 82.8 ms. Builds
//     alternated seven at a time at load 27-30: medians 378-469 ms vs 494-670 ms.
//   10M / 30M, load 18-21: index 4,933 ms (6.6 CPU s), whole graph 38.2 ms (122), zoomed
//     16x 74.7 ms (321), edges_in_rect alone 28.3 ms; before, load 29-36: 5,768 ms
//     (9.5 CPU s), 245.4 ms (341), 468.0 ms (662), 235.0 ms. (The zoomed 10M view passes
//     the edge cap: 527,237 nodes and 53,121 aggregated connections per packet.)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "active_layout.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench_common.h"
#include "zorva/render/spatial/aggregate.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/spatial/query.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/testkit/bench.h"

using namespace zorva;
using Clock = std::chrono::steady_clock;

namespace {

using testkit::load_average;
using testkit::process_cpu_seconds;

// FNV-1a over the bytes of every list and statistic of a packet: equal digests before and
// after a change show the packets stayed identical.
struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void list(const std::vector<T>& v) {
    const std::uint64_t n = v.size();
    bytes(&n, sizeof n);
    if (n) bytes(v.data(), n * sizeof(T));
  }
  void packet(const render::scene::Packet& p) {
    list(p.node_ids);
    list(p.edges);
    list(p.groups);
    list(p.group_cells);
    list(p.aggs);
    list(p.labels);
    list(p.hidden_groups);
    const auto& s = p.stats;
    const std::uint64_t u[] = {s.nodes_in_region, s.nodes_drawn, s.groups_drawn, s.groups_budget,
                               s.nodes_represented, s.edges_drawn, s.edges_represented, s.edge_budget_hit,
                               s.agg_edges_omitted, s.agg_edges_pending, s.agg_depth_wanted, s.internal_edges,
                               s.edges_omitted_density, static_cast<std::uint64_t>(p.edge_kind), p.agg_depth, p.has_groups};
    bytes(u, sizeof u);
    bytes(&s.edge_px_length, sizeof s.edge_px_length);
  }
  // Every array of the index: a faster build must keep them all.
  void index(const render::spatial::SpatialIndex& ix) {
    list(ix.order);
    list(ix.keys);
    for (const auto& c : ix.cells) {
      bytes(c.children.data(), sizeof c.children);
      const std::uint32_t u[] = {c.code, c.node_start, c.node_end, c.edge_start, c.edge_end, c.subtree_edges, c.depth};
      bytes(u, sizeof u);
      const float f[] = {c.centroid[0], c.centroid[1], c.spread, c.x, c.y, c.side};
      bytes(f, sizeof f);
    }
    list(ix.edge_order);
    list(ix.edge_cell);
    bytes(ix.depth_counts.data(), sizeof ix.depth_counts);
    bytes(ix.frontier.data(), sizeof ix.frontier);
    list(ix.centroids);
    bytes(&ix.centroid_bounds, sizeof ix.centroid_bounds);
    for (const auto& g : ix.edge_grids) {
      bytes(&g.cell, sizeof g.cell);
      list(g.bucket_ids);
      list(g.bucket_start);
      list(g.segments);
      list(g.positions);
    }
  }
  // Pairs in their order, split counts, totals and the internal counts by cell.
  void aggregate(const render::spatial::AggregatedEdges& a) {
    list(a.pairs);
    if (a.split) list(*a.split);
    std::vector<std::pair<std::uint32_t, std::uint64_t>> internal(a.internal.begin(), a.internal.end());
    std::sort(internal.begin(), internal.end());
    for (const auto& [cell, n] : internal) {  // field by field: the pair has padding
      bytes(&cell, sizeof cell);
      bytes(&n, sizeof n);
    }
    const std::uint64_t u[] = {a.internal_total, a.cross_total, a.depth};
    bytes(u, sizeof u);
  }
};

template <class F>
double median_ms(int repeats, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Clustered points and mostly short edges, the shape a layout gives, without a bundle.
int synthetic(int argc, char** argv) {
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  const std::size_t m = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 8000000;
  const int repeats = argc > 4 ? std::atoi(argv[4]) : 5;
  std::mt19937_64 rng(1);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> u(0.0f, 1000.0f);
  std::vector<geometry::Position> centres(2000);
  for (auto& c : centres) c = {u(rng), u(rng)};
  std::vector<geometry::Position> pos(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = centres[(i * 2000) / n];
    pos[i] = {c[0] + 4.0f * g(rng), c[1] + 4.0f * g(rng)};
  }
  std::vector<std::uint32_t> src(m), dst(m);
  for (std::size_t e = 0; e < m; ++e) {
    src[e] = static_cast<std::uint32_t>(rng() % n);
    dst[e] = rng() % 10 == 0 ? static_cast<std::uint32_t>(rng() % n)
                             : static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, src[e] + rng() % 400));
  }
  render::spatial::SpatialIndex ix;
  const double build = median_ms(repeats, [&] { ix = render::spatial::build(pos, src, dst); });
  std::printf("synthetic %zu nodes %zu edges: index build %.1f ms (median of %d), %zu cells\n", n, m, build, repeats,
              ix.cells.size());
  const double agg = median_ms(repeats, [&] {
    auto deep = render::spatial::aggregate_edges(ix, 7, src, dst);
    for (int d = 6; d >= 0; --d) deep = render::spatial::coarsen_aggregate(deep, ix, std::uint8_t(d));
  });
  std::printf("aggregated edges at depth 7 and shallower: %.1f ms\n", agg);
  const double undirected = median_ms(repeats, [&] {
    auto deep = render::spatial::aggregate_edges(ix, 7, src, dst, {}, render::spatial::PairOrder::Undirected);
    for (int d = 6; d >= 0; --d) deep = render::spatial::coarsen_aggregate(deep, ix, std::uint8_t(d));
  });
  std::printf("the same as undirected pairs: %.1f ms\n", undirected);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: spatial_bench BUNDLE [repeats]\n");
    return 2;
  }
  if (std::string(argv[1]) == "synthetic") return synthetic(argc, argv);
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  const auto active = render::bench::active_layout(*ds);
  if (!active) return 1;
  const auto& pos = active->positions;
  const auto* name = &active->name;
  std::printf("nodes %zu edges %llu layout %s\n", pos->size(), static_cast<unsigned long long>(ds->edge_count()),
              name->c_str());

  render::scene::SceneIndex index;
  double cpu0 = process_cpu_seconds();
  const double build = median_ms(repeats, [&] { index = render::scene::build_spatial_index(1, ds, pos); });
  std::printf("index build: %.1f ms (median of %d; %.2f CPU s per build; load %.1f), %zu cells\n", build, repeats,
              (process_cpu_seconds() - cpu0) / repeats, load_average(), index.spatial->cells.size());
  const auto& six = *index.spatial;
  std::size_t grid_edges = 0;
  for (const auto& g : six.edge_grids) grid_edges += g.segments.size();
  std::printf("root cell's own edges %u of %zu; edge grids: %zu cells, %zu edges\n", six.cells[0].edge_count(),
              six.edge_order.size(), six.edge_grids.size(), grid_edges);
  {
    Digest d;
    d.index(six);
    std::printf("index digest %016llx\n", static_cast<unsigned long long>(d.h));
  }

  // The one depth a whole-graph 3840x2160 render asks for, counted afresh each time.
  {
    const auto& rb = index.bounds;
    const double rfit = std::min(3840.0 / std::max(1e-6f, rb.max_x - rb.min_x), 2160.0 / std::max(1e-6f, rb.max_y - rb.min_y));
    const std::uint8_t rd = render::scene::wanted_agg_depth(six.cells[0].side * float(rfit), render::scene::EdgeKind::None, 0);
    render::spatial::AggregatedEdges a;
    cpu0 = process_cpu_seconds();
    const double ms = median_ms(repeats, [&] { a = render::spatial::aggregate_edges(six, rd, index.sources(), index.targets()); });
    Digest d;
    d.aggregate(a);
    std::printf("aggregated edges at depth %d alone (3840x2160 render): %.1f ms (median of %d; %.2f CPU s each; load %.1f), "
                "%zu pairs, digest %016llx\n",
                rd, ms, repeats, (process_cpu_seconds() - cpu0) / repeats, load_average(), a.pairs.size(),
                static_cast<unsigned long long>(d.h));
  }

  // Aggregated group edges at the depth a whole-graph 1920x1080 view asks for.
  const float vw = 1920.0f, vh = 1080.0f;
  const auto& bd = index.bounds;
  const double fit = std::min(vw / std::max(1e-6f, bd.max_x - bd.min_x), vh / std::max(1e-6f, bd.max_y - bd.min_y));
  const std::uint8_t depth = render::scene::wanted_agg_depth(index.spatial->cells[0].side * float(fit), render::scene::EdgeKind::None, 0);
  // Timed once on an empty cache: the first request is the one the window waits for.
  std::size_t pairs = 0;
  cpu0 = process_cpu_seconds();
  const auto a0 = Clock::now();
  pairs = render::scene::aggregated_edges(index, depth, std::nullopt)->pairs.size();
  const double agg_ms = std::chrono::duration<double, std::milli>(Clock::now() - a0).count();
  Digest agg_digest;
  for (int d = 0; d <= depth; ++d)
    agg_digest.aggregate(*render::scene::cached_aggregated_edges(index, static_cast<std::uint8_t>(d), std::nullopt));
  std::printf("aggregated edges at depth %d and every shallower depth: %.1f ms (%.2f CPU s; load %.1f), %zu pairs, "
              "digest %016llx\n",
              depth, agg_ms, process_cpu_seconds() - cpu0, load_average(), pairs,
              static_cast<unsigned long long>(agg_digest.h));

  // Packets along a 100-view camera path: the whole graph panned a little, then zoomed 16x
  // panning across the middle. The aggregate above is cached, as after the window's job.
  render::scene::Scene scene;
  scene.layout_key = 1;
  scene.cell_colors.assign(index.spatial->cells.size(), 0xFF8080FFu);
  const double cx = 0.5 * (bd.min_x + bd.max_x), cy = 0.5 * (bd.min_y + bd.max_y);
  const double w = bd.max_x - bd.min_x;
  auto path = [&](double zoom, double span, const char* what) {
    std::vector<double> t;
    render::scene::PacketRequest req;
    req.viewport = {vw, vh};
    req.node_px = 4.0f;
    req.hide_px = 24.0f;
    req.label_count = 400;
    std::uint64_t nodes = 0, groups = 0, edges = 0, aggs = 0;
    Digest digest;
    const double c0 = process_cpu_seconds();
    for (int i = 0; i < 100; ++i) {
      req.center = {cx - span * w / 2 + span * w * i / 99.0, cy};
      req.zoom = zoom;
      const auto t0 = Clock::now();
      const render::scene::Packet p = render::scene::build(index, scene, req);
      t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      digest.packet(p);
      req.prev_edge_kind = p.edge_kind;
      req.prev_agg_depth = p.agg_depth;
      nodes += p.node_ids.size();
      groups += p.groups.size();
      edges += p.edges.size();
      aggs += p.aggs.size();
    }
    const double cpu_ms = (process_cpu_seconds() - c0) * 10.0;  // per packet
    std::sort(t.begin(), t.end());
    std::printf("packet %s: median %.1f ms, p90 %.1f ms (%.1f CPU ms per packet; load %.1f); mean per packet %llu nodes, "
                "%llu groups, %llu edges, %llu aggs; digest %016llx\n",
                what, t[50], t[90], cpu_ms, load_average(), static_cast<unsigned long long>(nodes / 100),
                static_cast<unsigned long long>(groups / 100), static_cast<unsigned long long>(edges / 100),
                static_cast<unsigned long long>(aggs / 100), static_cast<unsigned long long>(digest.h));
  };
  path(fit, 0.05, "whole graph");
  path(fit * 16.0, 0.5, "zoomed 16x");

  // The edge gathering of the zoomed path alone, the step long edges make expensive.
  {
    const auto src = index.sources(), dst = index.targets();
    std::vector<double> t;
    std::uint64_t collected = 0;
    std::vector<std::uint32_t> out;
    for (int i = 0; i < 100; ++i) {
      const auto rects = render::scene::packet_rects({cx - 0.25 * w + 0.5 * w * i / 99.0, cy}, fit * 16.0, {vw, vh});
      out.clear();
      const auto t0 = Clock::now();
      render::spatial::edges_in_rect(six, rects.region, *pos, src, dst, 1000000, out);
      t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      collected += out.size();
    }
    std::sort(t.begin(), t.end());
    std::printf("zoomed 16x edges_in_rect alone: median %.1f ms, %llu edges per view\n", t[50],
                static_cast<unsigned long long>(collected / 100));
  }
  return 0;
}
