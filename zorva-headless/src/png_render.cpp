#include "zorva/headless/png_render.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "zorva/base/threads.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/platform.h"
#include "zorva/headless/png.h"
#include "zorva/render/canvas/offscreen.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/store/dataset.h"
#include "raster_legend.h"

namespace zorva::headless {

namespace {

namespace rr = render::renderer;

// 8-bit RGBA without sRGB conversion: the bytes read back are the bytes written.
constexpr auto kCanvasFormat = gpu::platform::TextureFormat::Rgba8Unorm;

HeadlessResult<> engine(DatasetResult<void> r) {
  if (!r) return fail(Error::dataset(std::move(r.error())));
  return {};
}

rr::DrawParams draw_params(const PreparedRender& p, bool light) {
  const auto& st = p.view.style;
  rr::DrawParams d;
  d.edge_solid = st.edge_color;
  d.node_px = st.base_node_px;
  d.size_min = st.size.min_px;
  d.size_max = st.size.max_px;
  d.edge_px = st.edge_px;
  d.edge_alpha = light ? std::min(st.edge_alpha * 1.6f, 1.0f) : st.edge_alpha;
  d.dim = 1.0f;
  d.edge_dim = 1.0f;
  d.cross_dim = 0.0f;
  d.unmarked_dim = p.scene.unmarked_dim;
  // An undirected edge has no target to point or taper towards, nor a source whose degree
  // alone weighs it.
  const bool directed = p.dataset->directed();
  d.arrows = st.show_arrows && directed;
  d.taper = st.taper && directed;
  d.light = light;
  d.edge_norm = st.edge_norm;
  d.directed = directed;
  return d;
}

// The marked nodes to draw, only those the view's filters keep.
std::vector<std::uint32_t> marked_in_selection(const PreparedRender& p) {
  std::vector<std::uint32_t> marked;
  if (p.scene.marked_nodes) marked = *p.scene.marked_nodes;
  if (p.selection && p.selection->nodes) {
    const auto& words = *p.selection->nodes;
    std::erase_if(marked, [&](std::uint32_t n) { return n / 64 >= words.size() || !((words[n / 64] >> (n % 64)) & 1); });
  }
  return marked;
}

}  // namespace

// A device of its own with the canvas renderer's programs, before any view is known.
struct GpuDevice {
  gpu::GpuContext ctx;
  rr::Renderer renderer;
};

struct PendingDevice::State {
  threads::Task<HeadlessResult<GpuDevice>> made;
};

namespace {

HeadlessResult<GpuDevice> open_device() {
  auto instance = gpu::context::create_instance();
  if (!instance) return fail(Error::dataset(std::move(instance.error())));
  auto ctx = gpu::context::create_for_app(*instance);
  if (!ctx) return fail(Error::dataset(std::move(ctx.error())));
  auto r = rr::create(*ctx, kCanvasFormat);
  if (!r) return fail(Error::dataset(std::move(r.error())));
  return GpuDevice{std::move(*ctx), std::move(*r)};
}

// The device and the renderer holding the prepared view, with what they hold admitted.
struct Canvas {
  gpu::GpuContext ctx;
  rr::Renderer renderer;
  rr::DrawParams params;
  budget::Reservation memory;
};

HeadlessResult<Canvas> open_canvas(const PreparedRender& p, bool light, std::uint32_t width, std::uint32_t height,
                                   PendingDevice device = {}) {
  auto made = device.take();
  if (!made) return fail(std::move(made.error()));
  auto& ctx = made->ctx;
  auto& r = made->renderer;
  // What the canvas holds is admitted beside the view's before anything is uploaded.
  const rr::DrawParams params = draw_params(p, light);
  auto memory = budget::MemoryBudget::admit(
      p.memory.budget(), rr::held_bytes(r, p.spatial->positions->size(), p.scene, p.packet, params, width, height),
      "drawing the PNG");
  if (!memory) return fail(Error::dataset(std::move(memory.error())));
  if (auto e = engine(rr::set_positions(r, *p.spatial->positions, {1, 0})); !e) return fail(std::move(e.error()));
  if (auto e = engine(rr::set_node_columns(r, p.scene)); !e) return fail(std::move(e.error()));
  if (auto e = engine(rr::set_packet(r, p.packet, p.spatial->sources(), p.spatial->targets(), false)); !e)
    return fail(std::move(e.error()));
  if (auto e = engine(rr::set_inverse_out_degrees(r, rr::inverse_out_degrees(*p.dataset))); !e)
    return fail(std::move(e.error()));
  if (auto e = engine(rr::set_overlay(r, {}, {}, {})); !e) return fail(std::move(e.error()));
  if (auto e = engine(rr::set_marked_nodes(r, marked_in_selection(p))); !e) return fail(std::move(e.error()));
  return Canvas{std::move(ctx), std::move(r), params, std::move(*memory)};
}

}  // namespace

PendingDevice PendingDevice::start() {
  auto s = std::make_unique<State>();
  // Without a thread for it, take() opens the device.
  if (auto t = threads::run("gpu-open", open_device)) s->made = std::move(*t);
  return PendingDevice(std::move(s));
}

PendingDevice::PendingDevice() = default;
PendingDevice::PendingDevice(std::unique_ptr<State> s) : state_(std::move(s)) {}
PendingDevice::PendingDevice(PendingDevice&&) noexcept = default;
PendingDevice& PendingDevice::operator=(PendingDevice&&) noexcept = default;
PendingDevice::~PendingDevice() = default;

HeadlessResult<GpuDevice> PendingDevice::take() {
  if (!state_ || !state_->made.valid()) return open_device();
  return state_->made.get();
}

HeadlessResult<std::vector<double>> draw_times(const PreparedRender& p, std::uint32_t width, std::uint32_t height,
                                               std::size_t count) {
  auto canvas = open_canvas(p, false, width, height);
  if (!canvas) return fail(std::move(canvas.error()));
  auto target = rr::bench_target(canvas->renderer, width, height);
  if (!target) return fail(Error::dataset(std::move(target.error())));
  std::vector<double> ms;
  for (std::size_t i = 0; i < count; ++i) {
    auto t = rr::draw_timed(canvas->renderer, *target, rr::Camera{p.center[0], p.center[1], p.zoom}, canvas->params,
                            canvas->params);
    if (!t) return fail(Error::dataset(std::move(t.error())));
    ms.push_back(*t);
  }
  return ms;
}

HeadlessResult<> finish_png(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                            const PreparedRender& prepared, const fs::Place& out,
                            const Background& background, bool with_legend) {
  if (with_legend)
    legend::draw_raster_legend(legend::LegendCanvas{rgba, width, height}, image_legend_rows(prepared, width, height),
                               is_light_background(background));
  if (auto ok = check_read(*prepared.dataset); !ok) return ok;
  // zlib's fastest level and the Sub filter: a 4K image is written in a fifth of the
  // default's time for about 15% more bytes.
  return png::write(out, width, height, png::Channels::Rgba, rgba, png::Options{1, false});
}

HeadlessResult<> render_png(const PreparedRender& p, std::uint32_t width, std::uint32_t height,
                            const fs::Place& out, const Background& background, bool with_legend,
                            PendingDevice device) {
  auto admitted = admit_image(width, height, 4, "the PNG", p.memory.budget());
  if (!admitted) return fail(std::move(admitted.error()));
  std::vector<std::uint8_t> image;
  // The device and everything on it are released on a thread of their own while the file
  // is written, and are gone before this returns.
  threads::Task<void> released;
  {
    auto canvas = open_canvas(p, is_light_background(background), width, height, std::move(device));
    if (!canvas) return fail(std::move(canvas.error()));
    auto img = render::offscreen::render_to_image(canvas->ctx, canvas->renderer,
                                                  rr::Camera{p.center[0], p.center[1], p.zoom}, width, height,
                                                  canvas->params, canvas->params,
                                                  {background[0], background[1], background[2], 1.0}, kCanvasFormat);
    if (!img) return fail(Error::dataset(std::move(img.error())));
    image = std::move(*img);
    released = threads::run_or_here("gpu-release",
                                    [c = std::make_unique<Canvas>(std::move(*canvas))]() mutable { c.reset(); });
  }
  auto written = finish_png(image, width, height, p, out, background, with_legend);
  released.get();
  return written;
}

}  // namespace zorva::headless
