// The canvas renderer on a bundle's active layout, coloured by a stored partition:
// whole-graph and zoomed frames at 1920x1080 from uploaded packet to finished frame,
// packet uploads after camera moves, and a tiled offscreen export with its peak memory.
//   canvas_bench BUNDLE [colour=leiden] [threads=8] [repeats=9] [export=7680x4320] [passes]
// `passes` keeps the accumulation in GPU passes on a software adapter too, for comparison
// with the host accumulation it uses by default there.
// `threads` sets the software driver's LP_NUM_THREADS before the device exists and caps
// the data-parallel pool (where software adapters accumulate edges and groups) while
// frames are drawn (run once per thread count); `colour` names the stored result whose
// first column colours nodes.
// Data (1M nodes / ~8M edges):
//   zorva-graph generate --nodes 1000000 --edges 8000000 --out /tmp/h40/1m.zorva
//   zorva-graph layout /tmp/h40/1m.zorva --algorithm multilevel
//   zorva-graph analyze /tmp/h40/1m.zorva leiden
//   for t in 1 2 4 8; do bench-canvas_bench /tmp/h40/1m.zorva leiden $t; done
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "zorva/gpu/context.h"
#include "zorva/gpu/platform.h"
#include "active_layout.h"
#include "zorva/render/canvas/offscreen.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "canvas/renderer_impl.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/bench.h"
#include "zorva/testkit/bench_common.h"

using namespace zorva;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
  double median = 0, p90 = 0;
};
Stats stats(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 9 / 10)]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: canvas_bench BUNDLE [colour=leiden] [threads=8] [repeats=9] [export=7680x4320] [passes]\n");
    return 2;
  }
  const std::string color = argc > 2 ? argv[2] : "leiden";
  const std::string threads = argc > 3 ? argv[3] : "8";
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 9;
  std::uint32_t ex_w = 7680, ex_h = 4320;
  if (argc > 5) std::sscanf(argv[5], "%ux%u", &ex_w, &ex_h);
  ::setenv("LP_NUM_THREADS", threads.c_str(), 1);

  auto ds = testkit::open_bundle(argv[1]);
  if (!ds) return 1;
  const auto active = render::bench::active_layout(*ds);
  if (!active) return 1;
  const auto& pos = active->positions;
  const auto* name = &active->name;
  render::scene::SceneIndex index = render::scene::build_spatial_index(1, ds, pos);

  render::style::Style style;
  style.color.source = render::style::Source::analysis(color);
  style.color.palette = render::style::Palette::Categorical;
  style.color.categorical = true;
  auto scene = render::scene::resolve_style_columns(index, 1, style);
  if (!scene) {
    std::fprintf(stderr, "%s\n", scene.error().text().c_str());
    return 1;
  }
  render::scene::apply_marks(*scene, index, style);

  auto inst = gpu::context::create_instance();
  if (!inst) {
    std::fprintf(stderr, "%s\n", inst.error().text().c_str());
    return 1;
  }
  auto ctx = gpu::context::create_for_app(*inst);
  if (!ctx) {
    std::fprintf(stderr, "%s\n", ctx.error().text().c_str());
    return 1;
  }
  const auto format = gpu::platform::TextureFormat::Rgba8Unorm;
  auto r = render::renderer::create(*ctx, format);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return 1;
  }
  if (argc > 6 && std::string(argv[6]) == "passes") r->impl().host_accumulation = false;
  const auto src = index.sources(), dst = index.targets();
  auto check = [](const DatasetResult<void>& res) {
    if (!res) {
      std::fprintf(stderr, "%s\n", res.error().text().c_str());
      std::exit(1);
    }
  };
  check(render::renderer::set_node_columns(*r, *scene));
  check(render::renderer::set_positions(*r, *pos, {1, 0}));
  check(render::renderer::set_inverse_out_degrees(*r, render::renderer::inverse_out_degrees(*ds)));
  std::printf("%s: %zu nodes, %llu edges, layout %s, coloured by %s; %s (%s), LP_NUM_THREADS=%s, accumulation %s; "
              "load %.1f\n",
              argv[1], pos->size(), static_cast<unsigned long long>(ds->edge_count()), name->c_str(), color.c_str(),
              ctx->report->adapter_name.c_str(), ctx->report->driver_info.c_str(), threads.c_str(),
              r->impl().host_accumulation ? "on the host" : "in GPU passes", testkit::load_average());

  const float vw = 1920.0f, vh = 1080.0f;
  const auto& bd = index.bounds;
  const double fit = std::min(vw / std::max(1e-6f, bd.max_x - bd.min_x), vh / std::max(1e-6f, bd.max_y - bd.min_y));
  const double cx = 0.5 * (bd.min_x + bd.max_x), cy = 0.5 * (bd.min_y + bd.max_y), span = bd.max_x - bd.min_x;
  render::renderer::DrawParams params;
  params.node_px = 4.0f;
  params.size_min = 3.0f;
  params.size_max = 18.0f;
  params.edge_px = 1.0f;
  params.edge_alpha = 0.3f;
  auto target = render::renderer::bench_target(*r, 1920, 1080);
  if (!target) {
    std::fprintf(stderr, "%s\n", target.error().text().c_str());
    return 1;
  }

  // The aggregate the whole-graph view asks for, computed once as the window's job would.
  render::scene::PacketRequest req;
  req.viewport = {vw, vh};
  req.node_px = params.node_px;
  auto packet_at = [&](double x, double y, double zoom, std::array<float, 2> viewport) {
    req.center = {x, y};
    req.zoom = zoom;
    req.viewport = viewport;
    render::scene::Packet p = render::scene::build(index, *scene, req);
    if (p.stats.agg_edges_pending) {
      render::scene::aggregated_edges(index, p.stats.agg_depth_wanted, std::nullopt);
      p = render::scene::build(index, *scene, req);
    }
    req.prev_edge_kind = p.edge_kind;
    req.prev_agg_depth = p.agg_depth;
    return p;
  };

  const std::size_t pool_threads = static_cast<std::size_t>(std::max(1, std::atoi(threads.c_str())));
  auto view = [&](const char* what, double zoom, double pan) {
    // Uploads after camera moves (packets built beforehand, as the worker does).
    std::vector<render::scene::Packet> moves;
    for (int i = 0; i < repeats; ++i)
      moves.push_back(packet_at(cx + pan * span * (i - repeats / 2) / repeats, cy, zoom, {vw, vh}));
    std::vector<double> upload, frame;
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, pool_threads);
    const double cpu0 = testkit::process_cpu_seconds();
    for (const auto& p : moves) {
      const auto t0 = Clock::now();
      check(render::renderer::set_packet(*r, p, src, dst, false));
      upload.push_back(ms_since(t0));
      const render::renderer::Camera cam{p.center[0], p.center[1], p.zoom};
      auto ms = render::renderer::draw_timed(*r, *target, cam, params, params);
      if (!ms) {
        std::fprintf(stderr, "%s\n", ms.error().text().c_str());
        std::exit(1);
      }
      frame.push_back(*ms);
    }
    const double cpu_ms = (testkit::process_cpu_seconds() - cpu0) * 1000.0 / static_cast<double>(moves.size());
    const auto& p = moves.back();
    const Stats u = stats(upload), f = stats(frame);
    std::printf("%s (zoom %.4g): frame median %.1f ms, p90 %.1f ms (%.0f CPU ms per upload and frame); packet "
                "upload median %.1f ms, p90 %.1f ms; packet: %zu nodes, %zu groups, %zu edges, %zu aggregates, %.3g px "
                "of edge length; load %.1f\n",
                what, zoom, f.median, f.p90, cpu_ms, u.median, u.p90, p.node_ids.size(), p.groups.size(),
                p.edges.size(), p.aggs.size(), p.stats.edge_px_length, testkit::load_average());
    const render::renderer::Camera cam{p.center[0], p.center[1], p.zoom};
    // The same view drawn again, as after a hover or a selection: nothing to accumulate anew.
    {
      std::vector<double> t;
      for (int i = 0; i < std::max(3, repeats / 2); ++i) {
        auto ms = render::renderer::draw_timed(*r, *target, cam, params, params);
        if (ms) t.push_back(*ms);
      }
      std::printf("  unchanged view drawn again: %.1f ms\n", stats(t).median);
    }
    // Where the frame goes: the same view with one kind of content at a time.
    auto part = [&](const char* kind, render::scene::Packet only) {
      check(render::renderer::set_packet(*r, only, src, dst, false));
      std::vector<double> t;
      const double part_cpu0 = testkit::process_cpu_seconds();
      for (int i = 0; i < std::max(3, repeats / 2); ++i) {
        ++r->impl().host_generation;  // accumulated anew each time, as after a camera move
        auto ms = render::renderer::draw_timed(*r, *target, cam, params, params);
        if (ms) t.push_back(*ms);
      }
      const double part_cpu = (testkit::process_cpu_seconds() - part_cpu0) * 1000.0 / static_cast<double>(t.size());
      std::printf("  %s only: %.1f ms (%.0f CPU ms)\n", kind, stats(t).median, part_cpu);
    };
    render::scene::Packet nodes = p, groups = p, edges = p;
    nodes.groups.clear(), nodes.edges.clear(), nodes.aggs.clear(), nodes.edge_kind = render::scene::EdgeKind::None;
    groups.node_ids.clear(), groups.edges.clear(), groups.aggs.clear(), groups.edge_kind = render::scene::EdgeKind::None;
    edges.node_ids.clear(), edges.groups.clear();
    part("nodes", nodes);
    part("groups", groups);
    part("edges and aggregates", edges);
    part("nothing", render::scene::Packet{});
  };
  // Warm-up: the driver compiles its shader variants on first use.
  {
    auto p = packet_at(cx, cy, fit, {vw, vh});
    check(render::renderer::set_packet(*r, p, src, dst, false));
    (void)render::renderer::draw_timed(*r, *target, {cx, cy, fit}, params, params);
  }
  view("whole graph", fit, 0.02);
  view("zoomed 16x", fit * 16.0, 0.3);

  // Tiled export of the whole graph at the export's size, with its own packet.
  {
    const double zoom = fit * std::min(ex_w / vw, ex_h / vh);
    auto p = packet_at(cx, cy, zoom, {static_cast<float>(ex_w), static_cast<float>(ex_h)});
    check(render::renderer::set_packet(*r, p, src, dst, false));
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, pool_threads);
    testkit::reset_peak_rss();
    const std::uint64_t rss0 = testkit::rss_bytes();
    const auto t0 = Clock::now();
    auto img = render::offscreen::render_to_image(*ctx, *r, {cx, cy, zoom}, ex_w, ex_h, params, params,
                                                  {0.05, 0.05, 0.07, 1.0}, format);
    const double ms = ms_since(t0);
    if (!img) {
      std::fprintf(stderr, "%s\n", img.error().text().c_str());
      return 1;
    }
    std::printf("export %ux%u (%zu tiles): %.0f ms; resident before %.0f MiB, peak during %.0f MiB; packet: %zu nodes, "
                "%zu groups, %zu edges, %zu aggregates\n",
                ex_w, ex_h, render::offscreen::tiles(ex_w, ex_h).size(), ms, rss0 / 1048576.0,
                testkit::peak_rss_bytes() / 1048576.0, p.node_ids.size(), p.groups.size(), p.edges.size(),
                p.aggs.size());
  }
  return 0;
}
