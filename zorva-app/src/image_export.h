#pragma once
// The view written as a PNG at twice the canvas size, with a JSON sidecar beside it that
// tells what the picture shows. Runs on the main thread inside a frame.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/gpu/context.h"
#include "zorva/render/style/style.h"
#include "zorva/render/style/view.h"
#include "zorva/store/output.h"
#include "zorva/workbench/state/packets.h"

namespace zorva::gpu {
struct GpuContext;
namespace platform {
enum class TextureFormat : std::uint8_t;
}
}  // namespace zorva::gpu
namespace zorva::render::renderer {
class Renderer;
struct DrawParams;
}  // namespace zorva::render::renderer
namespace zorva::workbench::state {
struct WindowState;
}  // namespace zorva::workbench::state
namespace zorva::app {

// The window's GPU work whose failures reach its notices, each named in them.
enum class GpuStep : std::uint8_t { Canvas, Overlays, Glass, Interface, Picture, Frame, Present, Surface, OffscreenFrame };
inline constexpr std::array kGpuSteps{GpuStep::Canvas,  GpuStep::Overlays, GpuStep::Glass,   GpuStep::Interface,
                                      GpuStep::Picture, GpuStep::Frame,    GpuStep::Present, GpuStep::Surface,
                                      GpuStep::OffscreenFrame};
// "canvas", "canvas overlays", "glass", "interface", "picture", "frame", "present", "surface",
// "offscreen frame".
std::string_view step_name(GpuStep step);

// The window's GPU failures reach its notices through the GPU's error list as "{step}:
// {text}": each once, not again with every frame that repeats it, until the step is marked
// as working (a canvas upload, a surface configured). A frame that works between two
// failing ones re-arms nothing, so no notice comes per frame.
class GpuFailures {
 public:
  explicit GpuFailures(std::shared_ptr<gpu::GpuEvents> events) : events_(std::move(events)) {}
  void failed(GpuStep step, std::string text);
  void failed(GpuStep step, const DatasetError& e) { failed(step, e.text()); }
  void worked(GpuStep step) { last_[static_cast<std::size_t>(step)].clear(); }
  // Whether `r` succeeded, as failed or worked record it.
  bool check(GpuStep step, const DatasetResult<void>& r);

 private:
  std::shared_ptr<gpu::GpuEvents> events_;
  std::array<std::string, kGpuSteps.size()> last_;
};

// The renderer's side of packet installation: what the window state uploads goes to the
// canvas renderer.
class RendererCanvas : public workbench::state::CanvasUploads {
 public:
  RendererCanvas(render::renderer::Renderer& r, std::shared_ptr<gpu::GpuEvents> events)
      : r_(r), failures_(std::move(events)) {}
  GpuFailures& failures() { return failures_; }
  // Positions and node columns are uploaded: the canvas can draw.
  bool ready() const { return has_positions_ && has_columns_; }
  // Steps with every upload: a kept canvas picture is drawn from the count it was made at.
  std::uint64_t uploads() const { return uploads_; }

  void positions(std::span<const geometry::Position> xy, std::uint64_t identity) override;
  void inverse_out_degrees(std::span<const float> values) override;
  void colors(const render::scene::Scene& scene) override;
  void draw_list(std::span<const std::uint32_t>) override {}  // the packet carries what is drawn
  void packet(const render::scene::Packet& packet, std::span<const std::uint32_t> sources,
              std::span<const std::uint32_t> targets) override;
  void overlay(std::span<const std::uint32_t> nodes, std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
               std::span<const std::uint32_t> selected) override;

 private:
  render::renderer::Renderer& r_;
  GpuFailures failures_;
  bool has_positions_ = false;
  bool has_columns_ = false;
  std::uint64_t uploads_ = 0;
};

}  // namespace zorva::app

namespace zorva::app::image_export {

// Twice the canvas size in pixels, each side truncated into [0, 4294967295].
std::array<std::uint32_t, 2> export_size(const std::array<float, 2>& canvas_size);

// What the export draws with: the GPU, the canvas renderer (and the uploader that puts the
// view's own packet back afterwards), the canvas format, and the draw parameters for a
// node scale (both sets alike).
struct Canvas {
  const gpu::GpuContext& gpu;
  render::renderer::Renderer& renderer;
  workbench::state::CanvasUploads& uploads;
  gpu::platform::TextureFormat format;
  std::function<render::renderer::DrawParams(float scale)> params;
};

// Renders the view off screen at twice the canvas size and writes the checked output and its
// sidecar through the folder its check held; posts "exported image {}" or the error notice
// "image export: {}". Without a dataset, positions or a style result it does nothing.
void export_image(Canvas canvas, workbench::state::WindowState& state, const store::output::Output& out);

}  // namespace zorva::app::image_export
