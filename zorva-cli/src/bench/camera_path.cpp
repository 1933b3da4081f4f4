/*
 * Walks one renderer through a fixed list of views and records what each costs as a packet build,
 * an offscreen frame and a set of timed draws. Memory is admitted first, then the renderer gets
 * its node data once, and from there only packets change. The views must run in path order: each
 * passes its edge choice on to the next request, and edges aggregated for one stay in the index
 * for later ones. A failing step returns its error at once, without a partial report.
 */
#include "bench/camera_path.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "bench/records.h"
#include "bench/stages.h"
#include "error.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/platform.h"
#include "zorva/headless/png.h"
#include "zorva/render/canvas/offscreen.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/style/style.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/scene/camera.h"

namespace zorva::cli::bench {

namespace {

namespace rr = render::renderer;
namespace rs = render::scene;

// The last zoom view is this many times closer than the fitted one. The steps are geometric, so
// neighbouring views differ by a factor of 2000^(1/47), about 1.18.
constexpr double kZoomRange = 2000.0;
// Counted in screen pixels; camera_views divides by the zoom to get world units, so a pan step
// looks the same at any scale.
constexpr double kPanPixels = 40.0;
// Odd, so that the sorted draws have one middle element to take as the median.
constexpr int kDraws = 5;

double ms_since(Clock::time_point start) { return seconds_since(start) * 1000.0; }

// One fixed set of parameters serves the byte estimate, the offscreen frame and the timed draws,
// so the admitted size belongs to what is really drawn.
rr::DrawParams draw_settings() {
  rr::DrawParams p;
  p.edge_solid = std::nullopt;
  p.node_px = 4.0f;
  p.size_min = 3.0f;
  p.size_max = 16.0f;
  p.edge_px = 1.0f;
  p.edge_alpha = 0.2f;
  p.dim = 1.0f;
  p.edge_dim = 1.0f;
  p.cross_dim = 0.0f;
  p.unmarked_dim = 0.0f;
  p.arrows = true;
  p.taper = false;
  p.light = false;
  p.edge_norm = render::style::EdgeNorm::None;
  return p;
}

// Each call sorts its own copy, so the input keeps its path order; an empty list gives three
// zeros.
Percentiles percentiles(std::span<const double> values) {
  return {percentile(values, 0.5), percentile(values, 0.95), percentile(values, 0.99)};
}

}  // namespace

// Offsets run one past the last node, and a node's degree is the gap to the next offset: {0, 2, 5,
// 8} gives degrees 2, 3, 3 and so node 2. They must not decrease, as the unsigned difference would
// wrap.
std::uint32_t target_node(std::span<const std::uint64_t> in_offsets) {
  if (in_offsets.size() < 3) return 0;
  std::uint32_t best = 0;
  std::uint64_t best_degree = 0;
  for (std::size_t v = 0; v + 1 < in_offsets.size(); ++v) {
    const std::uint64_t degree = in_offsets[v + 1] - in_offsets[v];
    // Equal degrees replace the earlier pick. Without any edges, {0, 0, 0, 0} therefore still
    // moves on to the last node, 2.
    if (degree >= best_degree) {
      best_degree = degree;
      best = static_cast<std::uint32_t>(v);
    }
  }
  return best;
}

// Starts at the zoom that fits the bounds, closes in on the target, then shifts x alone at the
// final zoom.
std::vector<View> camera_views(const geometry::Rect& bounds, std::array<double, 2> target, Canvas canvas) {
  const auto fitted = render::camera::fit(
      bounds, {static_cast<float>(canvas.width), static_cast<float>(canvas.height)});
  const double fit = fitted.zoom, cx = fitted.center[0], cy = fitted.center[1];
  std::vector<View> views;
  views.reserve(kZoomViews + kPanViews);
  for (std::size_t i = 0; i < kZoomViews; ++i) {
    // Dividing by one less than the count makes t reach both ends: 0 for the first view and 1 for
    // the 48th.
    const double t = static_cast<double>(i) / static_cast<double>(kZoomViews - 1);
    // The centre moves linearly while the zoom grows as a power, so halfway along the zoom is only
    // about 45 times the fitted one. At t = 1 the centre is on the target.
    const double s = std::min(t, 1.0);
    views.push_back({cx + s * (target[0] - cx), cy + s * (target[1] - cy), fit * std::pow(kZoomRange, t)});
  }
  for (std::size_t l = 0; l < kPanViews; ++l) {
    // Taken from the view just added, so the shifts accumulate: 0, 40, 80 and so on up to 600
    // pixels, 4800 in total. The first pan view repeats the last zoom view.
    const View last = views.back();
    views.push_back({last.x + kPanPixels * static_cast<double>(l) / last.zoom, last.y, last.zoom});
  }
  return views;
}

// Picks an existing element and never interpolates. For 64 values, q = 0.95 gives 63 × 0.95 =
// 59.85, hence index 60. q must lie between 0 and 1 to stay inside the list.
double percentile(std::span<const double> values, double q) {
  // Must come before the index is worked out, where size() - 1 would wrap for an empty list.
  if (values.empty()) return 0.0;
  std::vector<double> sorted(values.begin(), values.end());
  // IEEE total order: NaNs of either sign sort to the ends instead of breaking the sort.
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) {
      // Every number gets key 0, a negative NaN -1 and a positive NaN 1, which keeps the ordering
      // strict, as std::sort requires.
      const int ka = na ? (std::signbit(a) ? -1 : 1) : 0;
      const int kb = nb ? (std::signbit(b) ? -1 : 1) : 0;
      return ka < kb;
    }
    // The two zeros compare equal, so the sign bit decides: -0.0 goes before +0.0.
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
  });
  // std::round takes halves away from zero: the median of 64 values is at 31.5, so index 32, the
  // upper of the two middle ones.
  const double at = std::round(static_cast<double>(sorted.size() - 1) * q);
  return sorted[static_cast<std::size_t>(at)];
}

std::string edge_mode_text(rs::EdgeKind edge_kind, std::uint8_t agg_depth) {
  switch (edge_kind) {
    case rs::EdgeKind::Original: return "Detail";
    // Doubled braces print as single ones, so depth 3 reads "Aggregate { depth: 3 }".
    case rs::EdgeKind::Aggregated: return fmt::format("Aggregate {{ depth: {} }}", agg_depth);
    case rs::EdgeKind::None: break;
  }
  return "Hidden";
}

CommandResult<json::Value> camera_path(const gpu::GpuContext& gpu, const store::dataset::DatasetHandle& dataset,
                                       const std::shared_ptr<const rs::SceneIndex>& index, const rs::Scene& visuals,
                                       Canvas canvas, const budget::SharedBudget& memory) {
  const gpu::GpuContext ctx = gpu;  // one more reference to the device for the run
  // Turns a library result into a command result, converting the error on the way. The void case
  // needs its own branch because there is no value to move out.
  auto engine = [](auto result) -> CommandResult<typename decltype(result)::value_type> {
    if (!result) return fail(error::from_dataset_error(std::move(result.error())));
    if constexpr (std::is_void_v<typename decltype(result)::value_type>)
      return {};
    else
      return std::move(*result);
  };

  CameraPathReport report;
  report.canvas = {canvas.width, canvas.height};
  const std::vector<geometry::Position>& positions = *index->positions;
  // Leaves before any memory is admitted or a renderer is created, with only the canvas and the
  // default note filled in. Later code relies on there being at least one position.
  if (positions.empty()) return json::to_value(report);

  const auto headless = [](auto result) -> CommandResult<budget::Reservation> {
    if (!result) return fail(error::from_headless_error(std::move(result.error())));
    return std::move(*result);
  };
  // Each view's read-back image, and the target the timed draws go to.
  auto image_held = headless(headless::admit_image(canvas.width, canvas.height, 4, "a frame's image", memory));
  if (!image_held) return fail(std::move(image_held.error()));
  auto target_held = headless(headless::admit_image(canvas.width, canvas.height, 4, "the timed draws' target", memory));
  if (!target_held) return fail(std::move(target_held.error()));

  // The renderer and the offscreen image are both given this format; change them together.
  const auto format = gpu::platform::TextureFormat::Rgba8Unorm;
  auto renderer = engine(rr::create(ctx, format));
  if (!renderer) return fail(std::move(renderer.error()));
  const rr::DrawParams params = draw_settings();
  // What the renderer holds for the nodes before any packet, then for the largest packet
  // so far: its buffers keep the room they grew to.
  constexpr const char* kDrawing = "drawing the camera path";
  // Refers to the renderer by reference, so the estimate can follow its current state.
  const auto drawing = [&](const rs::Packet& packet) {
    return rr::held_bytes(*renderer, positions.size(), visuals, packet, params, canvas.width, canvas.height);
  };
  auto drawn_held = engine(budget::MemoryBudget::admit(memory, drawing(rs::Packet{}), kDrawing));
  if (!drawn_held) return fail(std::move(drawn_held.error()));
  if (auto ok = engine(rr::set_positions(*renderer, positions, {1, 0})); !ok) return fail(std::move(ok.error()));
  if (auto ok = engine(rr::set_node_columns(*renderer, visuals)); !ok) return fail(std::move(ok.error()));
  if (auto ok = engine(rr::set_overlay(*renderer, {}, {}, {})); !ok) return fail(std::move(ok.error()));
  auto target = engine(rr::bench_target(*renderer, canvas.width, canvas.height));
  if (!target) return fail(std::move(target.error()));

  const store::dataset::Dataset& ds = *dataset;
  const std::uint32_t node = target_node(ds.in_index.offsets.values());
  // The clamp keeps the lookup inside the positions even if the offsets describe more nodes.
  const geometry::Position p = positions[std::min<std::size_t>(node, positions.size() - 1)];
  const std::vector<View> views = camera_views(index->bounds, {p[0], p[1]}, canvas);
  const auto sources = index->sources();
  const auto targets = index->targets();

  std::vector<double> packet_times, frame_times, draw_times;
  // One request is reused for all views; the loop changes only its centre, zoom and the two fields
  // about the previous edges.
  rs::PacketRequest request;
  request.viewport = {static_cast<float>(canvas.width), static_cast<float>(canvas.height)};
  request.node_budget = 1000000;
  request.edge_budget = 1000000;
  request.agg_budget = 1000000;
  request.px_length_factor = 60.0;
  request.crowd_scale = 1.0f;
  request.node_px = 4.0f;
  request.show_edges = true;

  // A packet's build is the same whatever the view (its budgets bound it); the aggregated
  // edges each depth adds stay in the index's cache for the rest of the path.
  constexpr const char* kPackets = "the camera path's packets";
  auto packet_held = engine(budget::MemoryBudget::admit(memory, rs::build_bytes(*index, request), kPackets));
  if (!packet_held) return fail(std::move(packet_held.error()));
  constexpr const char* kAggregates = "the camera path's aggregated edges";
  // Starts at zero bytes and grows in the loop whenever a view needs a depth that has not been
  // aggregated yet.
  auto cache_held = engine(budget::MemoryBudget::admit(memory, 0, kAggregates));
  if (!cache_held) return fail(std::move(cache_held.error()));

  const Clock::time_point loop_start = Clock::now();
  for (const View& view : views) {
    request.center = {view.x, view.y};
    request.zoom = view.zoom;
    const Clock::time_point packet_start = Clock::now();
    rs::Packet packet = rs::build(*index, visuals, request);
    double aggregate_s = 0.0;
    if (packet.stats.agg_edges_pending) {
      // Copied out first, because resetting the packet below clears its statistics too.
      const std::uint8_t depth = packet.stats.agg_depth_wanted;
      // One packet at a time: the next is built once this one is gone.
      packet = {};
      // Its admission is timed with the aggregation, not with the packet's build.
      const Clock::time_point aggregate_start = Clock::now();
      const rs::AggregateBytes adds = rs::aggregated_bytes(*index, depth, std::nullopt);
      // With 100 bytes held, 30 to keep and 50 of working room, 180 are requested for the build
      // and 130 once it is done.
      const std::uint64_t kept = cache_held->bytes() + adds.kept;
      if (auto ok = engine(cache_held->grow_to(kept + adds.working, kAggregates)); !ok)
        return fail(std::move(ok.error()));
      (void)rs::aggregated_edges(*index, depth, std::nullopt);
      aggregate_s = seconds_since(aggregate_start);
      if (auto ok = engine(cache_held->grow_to(kept, kAggregates)); !ok) return fail(std::move(ok.error()));
      packet = rs::build(*index, visuals, request);
    }
    // Both packet builds count when the first was pending; only the aggregation is taken out. A
    // span of 30 ms with 0.02 s of aggregation leaves 10 ms.
    const double packet_ms = ms_since(packet_start) - aggregate_s * 1000.0;
    // The next view's build sees which edges this one chose, so reordering or skipping views can
    // change the results.
    request.prev_edge_kind = packet.edge_kind;
    request.prev_agg_depth = packet.agg_depth;

    // Comes before the upload, so the room is admitted before the renderer takes it. The maximum
    // keeps the reservation from falling when a later packet is smaller.
    if (auto ok = engine(drawn_held->grow_to(std::max(drawn_held->bytes(), drawing(packet)), kDrawing)); !ok)
      return fail(std::move(ok.error()));
    if (auto ok = engine(rr::set_packet(*renderer, packet, sources, targets, false)); !ok)
      return fail(std::move(ok.error()));
    const rr::Camera camera{view.x, view.y, view.zoom};
    const Clock::time_point frame_start = Clock::now();
    auto image = engine(render::offscreen::render_to_image(ctx, *renderer, camera, canvas.width, canvas.height, params,
                                                           params, {0.0, 0.0, 0.0, 1.0}, format));
    if (!image) return fail(std::move(image.error()));
    const double frame_ms = ms_since(frame_start);
    std::vector<double> draws;
    for (int i = 0; i < kDraws; ++i) {
      auto ms = engine(rr::draw_timed(*renderer, *target, camera, params, params));
      if (!ms) return fail(std::move(ms.error()));
      draws.push_back(*ms);
    }
    std::sort(draws.begin(), draws.end());
    // Index 2 of the five sorted times, so one slow draw does not distort the view's figure.
    const double draw_ms = draws[(kDraws - 1) / 2];

    packet_times.push_back(packet_ms);
    frame_times.push_back(frame_ms);
    draw_times.push_back(draw_ms);
    StepRecord step;
    step.zoom = view.zoom;
    step.mode = packet.has_groups ? "Overview" : "Detail";
    step.edges = edge_mode_text(packet.edge_kind, packet.agg_depth);
    step.nodes_drawn = packet.stats.nodes_drawn;
    step.groups = packet.stats.groups_drawn;
    step.edges_drawn = packet.stats.edges_drawn;
    step.agg_connections = packet.aggs.size();
    step.agg_omitted = packet.stats.agg_edges_omitted;
    step.packet_ms = packet_ms;
    step.frame_incl_readback_ms = frame_ms;
    step.draw_ms = draw_ms;
    step.aggregate_build_s = aggregate_s;
    report.steps.push_back(std::move(step));
  }
  report.seconds = seconds_since(loop_start);
  report.packet_build_ms = percentiles(packet_times);
  report.draw_ms_gpu_complete = percentiles(draw_times);
  report.frame_ms_offscreen_incl_readback = percentiles(frame_times);
  return json::to_value(report);
}

}  // namespace zorva::cli::bench
