#pragma once
// What the Render workspace's panels decide, apart from drawing: the frame's place in the
// preview pane and its reprojection, navigating the preview, playback and scrubbing, the
// keyframe capture, the scene panel's actions, the render button's rule and the captions.
// The window draws with these; tests call them directly.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/geometry.h"
#include "zorva/workbench/render_tab/workspace.h"

namespace zorva::workbench::render_tab {

using geometry::Rect;
using render::style::Camera;

// "{}:{:04.1}": whole minutes, then seconds with one decimal: 7.5 -> "0:07.5".
std::string time_text(double seconds);
// "Draft", "Standard (2×2)", "High (3×3)", "Ultra (4×4)".
std::string_view quality_label(compose::Quality quality);

struct SizePreset {
  std::string_view label;
  std::uint32_t width, height;
};
// HD, 4K, 8K, square, portrait and print.
const std::vector<SizePreset>& size_presets();

// ---- preview pane ------------------------------------------------------------------------

// The output's aspect, each side at least 1.
double aspect(const compose::Output& output);
// The largest rectangle of the output's aspect centred in `area` (points).
Rect frame_rect(const Rect& area, const compose::Output& output);
// Each side in physical pixels, rounded and saturated.
std::array<std::uint32_t, 2> frame_pixels(const Rect& frame, float pixels_per_point);
// The preview camera, else the animation's at the playhead when a scene is prepared.
std::optional<Camera> current_camera(const RenderTab& tab);
// Where a frame rendered with its own camera lands in `frame` under `camera`.
Rect reproject(const jobs::PreviewFrame& shown, const Camera& camera, const Rect& frame, double aspect);
// The frame to draw: the check frame while current, else the preview frame.
std::shared_ptr<const jobs::PreviewFrame> shown_frame(const RenderTab& tab);
// Moves the camera by a drag of (dx, dy) points and a zoom factor at `pointer` (points
// from the frame's top left), in a frame `frame_h` points high.
Camera navigate(const Camera& camera, std::array<float, 2> drag, double factor,
                std::optional<std::array<float, 2>> pointer, const Rect& frame);
// A navigated camera goes to preview_camera when the script animates the camera, else into
// the composition.
void set_camera(RenderTab& tab, const Camera& camera);
// The status row's caption and its two notes (empty when absent).
struct StatusTexts {
  std::string caption, out_of_date, camera_differs;
};
StatusTexts status_texts(const RenderTab& tab);


// ---- animation -----------------------------------------------------------------------------

void toggle_playback(RenderTab& tab, Clock::time_point now);
// The playhead while playing: (start + elapsed) modulo max(duration, 0.1).
void advance_playback(RenderTab& tab, Clock::time_point now);
// The time under pointer x on a strip: the earliest keyframe within 6 px, else the
// position's share of max(duration, 0.1).
double scrub_time(const std::vector<double>& keyframes, double pointer_x, double left, double width, double duration);
// Every camera keyframe time.
std::vector<double> camera_times(const RenderTab& tab);

// ---- scene panel ---------------------------------------------------------------------------

// (property, value at the playhead) for every property the script animates; empty without
// a prepared scene.
std::vector<std::pair<compose::AnimatedProperty, float>> animated_values(const RenderTab& tab);
void undo_replace(RenderTab& tab);
void fit_graph(RenderTab& tab);

// ---- output panel --------------------------------------------------------------------------

struct RenderButton {
  std::string label;
  bool enabled = false;
  std::string hover;  // the summary, or why it is disabled
};
RenderButton render_button(const Composition& c);
// While a render runs: "Rendering {}" or "Rendering {}: {}" with the output's last
// component and the progress detail.
std::string progress_caption(const RenderTab& tab);
// The progress bar's share, none when the job has no total.
std::optional<float> progress_share(const RenderTab& tab);
void cancel_render(RenderTab& tab);
void set_mode(RenderTab& tab, compose::Mode mode);

}  // namespace zorva::workbench::render_tab
