/*
 * Passes canvas uploads to the renderer, reports GPU errors without repeating them, and writes the
 * current view as a picture with a sidecar. Each upload goes through one failure record, which
 * compares a new error text with the last one kept for the same step and clears that text on
 * success. The export borrows the renderer that draws the window: it loads its own packet, renders
 * off screen, then installs the view's packet again before it looks at errors. Files come last,
 * the PNG first and the sidecar after it, and each failure ends the export with a notice.
 */
#include "image_export.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "zorva/base/json/debug.h"
#include "zorva/base/log.h"
#include "zorva/headless/png.h"
#include "zorva/render/canvas/offscreen.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/packet/packet.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/state/image_state.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app {

namespace rr = render::renderer;

// The return after the switch is reached only by a value outside the enumerators, such as one cast
// from an integer.
std::string_view step_name(GpuStep step) {
  switch (step) {
    case GpuStep::Canvas: return "canvas";
    case GpuStep::Overlays: return "canvas overlays";
    case GpuStep::Glass: return "glass";
    case GpuStep::Interface: return "interface";
    case GpuStep::Picture: return "picture";
    case GpuStep::Frame: return "frame";
    case GpuStep::Present: return "present";
    case GpuStep::Surface: return "surface";
    case GpuStep::OffscreenFrame: return "offscreen frame";
  }
  return "GPU";
}

// Each step has its own slot in last_, indexed by the enum value, so equal texts from two steps do
// not hide each other. A different text for the same step counts as new and replaces the one kept.
void GpuFailures::failed(GpuStep step, std::string text) {
  std::string& last = last_[static_cast<std::size_t>(step)];
  text = fmt::format("{}: {}", step_name(step), text);
  // A repeated text goes to the log alone. Without an event list every failure is logged and
  // nothing is remembered.
  if (!events_ || text == last) {
    log::warn("zorva_app", "{}", text);
    return;
  }
  // Kept before the next line moves the text away; the kept copy already has the step's prefix, as
  // the comparison above expects.
  last = text;
  gpu::context::record_error(*events_, std::move(text));
}

// Success clears the step's slot, so the same error is recorded again if it returns later. The
// canvas uploads below share the Canvas slot, and any of them that works clears it.
bool GpuFailures::check(GpuStep step, const DatasetResult<void>& r) {
  if (!r) {
    failed(step, r.error());
    return false;
  }
  worked(step);
  return true;
}

// The identity is split into its low and high 32-bit words: 0x0000000500000007 becomes {7, 5}. A
// failed upload sets has_positions_ to false, so ready() stops reporting a drawable canvas even if
// earlier positions had worked. The counter steps before the result is known, so it counts failed
// uploads too.
void RendererCanvas::positions(std::span<const geometry::Position> xy, std::uint64_t identity) {
  const std::array<std::uint32_t, 2> id{static_cast<std::uint32_t>(identity), static_cast<std::uint32_t>(identity >> 32)};
  ++uploads_;
  has_positions_ = failures_.check(GpuStep::Canvas, rr::set_positions(r_, xy, id));
}
void RendererCanvas::inverse_out_degrees(std::span<const float> values) {
  ++uploads_;
  failures_.check(GpuStep::Canvas, rr::set_inverse_out_degrees(r_, values));
}
void RendererCanvas::colors(const render::scene::Scene& scene) {
  ++uploads_;
  has_columns_ = failures_.check(GpuStep::Canvas, rr::set_node_columns(r_, scene));
}
void RendererCanvas::packet(const render::scene::Packet& packet, std::span<const std::uint32_t> sources,
                            std::span<const std::uint32_t> targets) {
  ++uploads_;
  failures_.check(GpuStep::Canvas, rr::set_packet(r_, packet, sources, targets, true));
}
// The pairs are copied into two-element arrays for the renderer's call; the copy lives only until
// this method returns.
void RendererCanvas::overlay(std::span<const std::uint32_t> nodes,
                             std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
                             std::span<const std::uint32_t> selected) {
  ++uploads_;
  std::vector<std::array<std::uint32_t, 2>> e;
  e.reserve(edges.size());
  for (const auto& [s, t] : edges) e.push_back({s, t});
  failures_.check(GpuStep::Canvas, rr::set_overlay(r_, nodes, e, selected));
}

}  // namespace zorva::app

namespace zorva::app::image_export {

namespace ws = workbench::state;

namespace {

// Doubling is done in double, so a large float cannot overflow to infinity. The negated test also
// catches NaN, which fails every comparison, and gives 0. The upper bound is applied before the
// cast because converting an out-of-range value to an integer is undefined. 640.3 becomes about
// 1280.6 and is cut to 1280.
std::uint32_t side(float v) {
  const double twice = static_cast<double>(v) * 2.0;
  if (!(twice > 0.0)) return 0;
  return static_cast<std::uint32_t>(std::min(twice, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

std::array<std::uint32_t, 2> export_size(const std::array<float, 2>& canvas_size) {
  return {side(canvas_size[0]), side(canvas_size[1])};
}

void export_image(Canvas canvas, ws::WindowState& state, const store::output::Output& out) {
  const std::filesystem::path& path = out.path();
  workbench::window::ViewArea& va = ws::view_area(state);
  workbench::window::PanelsArea& p = ws::panels_area(state);
  if (!va.view || !va.view->positions || !va.view->style_result) return;
  workbench::window::OpenView& v = *va.view;
  const auto size = export_size(va.canvas_size);
  const auto fail = [&](const std::string& why) { ws::notify(p, fmt::format("image export: {}", why), true); };
  // The picture is held whole in memory, and on a software driver its tiles are too.
  const render::offscreen::ImageNeed need = render::offscreen::image_need(size[0], size[1]);
  // Asked before anything is built or uploaded, so a refusal leaves the renderer untouched. A
  // warning is only posted and the export goes on.
  auto admitted =
      gpu::context::admit_drawing(&canvas.gpu, ws::jobs_area(state).read_budget(), need.gpu, need.host,
                                  fmt::format("An image of {} x {} pixels", size[0], size[1]));
  if (!admitted) return fail(admitted.error().text());
  if (admitted->warning) ws::notify(p, fmt::format("image export: {}", *admitted->warning), true);

  // The view's request, centred on the visible part at twice the zoom and size.
  workbench::jobs::PacketJob job = ws::packet_job(va);
  render::scene::PacketRequest& r = job.request;
  r.center = v.camera.center;
  // Zoom and viewport double together, so the picture covers the same part of the graph: 800
  // points at zoom 1.5 and 1600 pixels at zoom 3 have the same ratio.
  r.zoom = v.camera.zoom * 2.0;
  r.viewport = {static_cast<float>(size[0]), static_cast<float>(size[1])};
  r.label_key.reset();
  r.label_count = 0;
  r.node_px = v.style.base_node_px * 2.0f;
  r.hide_px = 0.0f;
  // Clears what the request says about a previous packet, so the export's request does not carry
  // it over from the live view.
  r.prev_edge_kind = render::scene::EdgeKind::None;
  r.prev_agg_depth = 0;
  auto built = ws::picture_build(v, r, ws::jobs_area(state).read_budget());
  if (!built) return fail(built.error().text());
  const render::scene::Packet& packet = *built;
  const auto& ds = *v.dataset;
  auto uploaded = render::renderer::set_packet(canvas.renderer, packet, ds.src.values(), ds.dst.values(), false);
  // Stays empty when the packet upload failed. The check of uploaded further down must therefore
  // come before pixels is dereferenced.
  std::optional<DatasetResult<std::vector<std::uint8_t>>> pixels;
  if (uploaded) {
    const render::renderer::DrawParams params = canvas.params(2.0f);
    const render::renderer::Camera camera{v.camera.center[0], v.camera.center[1], v.camera.zoom * 2.0};
    pixels = render::offscreen::render_to_image(canvas.gpu, canvas.renderer, camera, size[0], size[1], params, params,
                                                {0, 0, 0, 1}, canvas.format);
  }
  // The next frame draws the view again, not the export.
  if (v.packet) {
    // This must stay ahead of the two error returns below: after a failed upload or render the
    // renderer could otherwise be left with the export's packet.
    v.packet_dirty = true;
    ws::install_packet(state, canvas.uploads);
  }
  if (!uploaded) return fail(uploaded.error().text());
  if (!*pixels) return fail(pixels->error().text());

  // The sidecar is written only after the picture succeeded, and the success notice is posted only
  // when both are written.
  if (auto w = headless::png::write(out.place(), size[0], size[1], headless::png::Channels::Rgba, **pixels); !w)
    return fail(w.error().text());

  const workbench::files::SavedView view = ws::saved_view_from_state(va);
  ws::ImageState doc;
  doc.dataset_id = view.dataset_id;
  doc.size = size;
  doc.camera = v.camera;  // the document doubles it, as the picture did
  doc.mode = packet.has_groups ? render::style::PacketLevel::Overview : render::style::PacketLevel::Detail;
  doc.stats = packet.stats;
  doc.style = view.style;
  doc.legend = v.style_result->legend;
  doc.filters = v.filters;
  doc.edges = v.edges;
  doc.layout = v.layout_name;
  doc.fingerprints = view.fingerprints;
  doc.directed = v.dataset->directed();
  if (auto w = ws::write_image_state(out.place(), doc); !w) return fail(w.error());
  ws::notify(p, fmt::format("exported image {}", path.string()), false);
}

}  // namespace zorva::app::image_export
