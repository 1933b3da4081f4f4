/*
 * Holds the logic behind the render tab's preview, animation, scene and output panels as free
 * functions over RenderTab, with no drawing code. The preview functions share one convention: a
 * view is 1080 units high whatever the frame's size on screen, so a camera's zoom means the same
 * at each window size. Functions that need scene bounds read the prepared scene, and return empty
 * or do nothing while it or the composition is absent. Camera changes go through set_camera, which
 * picks between the composition's own camera and a temporary preview camera. Playback stores a
 * start time and playhead, and advance_playback derives the composition's time from them.
 */
#include "zorva/core/progress.h"
#include "zorva/workbench/render_tab/pane.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/compose/prepare.h"
#include "zorva/render/scene/camera.h"

namespace zorva::workbench::render_tab {

namespace {

namespace cp = compose;

template <class T>
std::string compact(const T& value) {
  return json::to_text(value, json::WriteOptions::compact());
}

// Returns a borrowed pointer that lives only as long as the tab's prepared scene. Unlike
// ready_scene, it does not compare the scene key, so the result may belong to earlier composition
// settings.
const cp::PreparedScene* any_prepared(const RenderTab& tab) {
  return tab.prepared && tab.prepared->scene ? tab.prepared->scene->prepared.get() : nullptr;
}

// The floor of 0.1 s keeps the later modulo and division away from zero; a NaN duration fails the
// comparison and becomes 0.1 too.
double film_length(double duration) { return duration > 0.1 ? duration : 0.1; }

std::uint32_t saturate_u32(double v) {
  // The negated test also catches NaN, which would be undefined to cast, as would values beyond
  // the range handled on the next line.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::string time_text(double seconds) {
  const double m = std::floor(seconds / 60.0);
  const std::uint32_t minutes = saturate_u32(m);
  // Subtracts the whole minutes and pads the rest to four characters, so 65.5 s reads "1:05.5".
  return fmt::format("{}:{:04.1f}", minutes, seconds - 60.0 * minutes);
}

std::string_view quality_label(cp::Quality quality) {
  static constexpr std::string_view kLabels[] = {"Draft", "Standard (2×2)", "High (3×3)", "Ultra (4×4)"};
  // The enum value is used directly as an index, so it must lie in 0 to 3 and the labels must keep
  // the enum's order; status_texts clamps a frame's raw quality number before it calls this.
  return kLabels[static_cast<std::size_t>(quality)];
}

const std::vector<SizePreset>& size_presets() {
  static const std::vector<SizePreset> presets = {
      {"HD 1920×1080", 1920, 1080},         {"4K 3840×2160", 3840, 2160},      {"8K 7680×4320", 7680, 4320},
      {"Square 2160×2160", 2160, 2160}, {"Portrait 2160×2700", 2160, 2700}, {"Print 6000×4000", 6000, 4000}};
  return presets;
}

// ---- preview pane ------------------------------------------------------------------------

double aspect(const cp::Output& output) {
  // Both sides are raised to at least 1, so an output with a zero dimension still gives a finite,
  // positive ratio.
  return static_cast<double>(std::max<std::uint32_t>(output.width, 1)) / std::max<std::uint32_t>(output.height, 1);
}

// Finds the largest rectangle of the output's shape that fits the area, and centres it. For a
// 1000×1000 area and a 1920×1080 output the width limits: w is 1000, h is 562.5, and the frame
// starts 218.75 below the top.
Rect frame_rect(const Rect& area, const cp::Output& output) {
  const double a = aspect(output);
  const double W = area.width(), H = std::max(area.height(), 1.0f);
  double w = W, h = W / a;
  // The area is wider than the output, so its height limits instead and the spare room goes to the
  // left and right.
  if (W / H > a) {
    h = H;
    w = H * a;
  }
  const auto x = static_cast<float>(area.min_x + (W - w) / 2);
  const auto y = static_cast<float>(area.min_y + (area.height() - h) / 2);
  return Rect{x, y, x + static_cast<float>(w), y + static_cast<float>(h)};
}

std::array<std::uint32_t, 2> frame_pixels(const Rect& frame, float pixels_per_point) {
  return {saturate_u32(std::round(double{frame.width()} * pixels_per_point)),
          saturate_u32(std::round(double{frame.height()} * pixels_per_point))};
}

std::optional<Camera> current_camera(const RenderTab& tab) {
  // The temporary preview camera wins and needs no scene; otherwise the camera is whatever the
  // timeline gives at the composition's current time.
  if (tab.preview_camera) return tab.preview_camera;
  const cp::PreparedScene* scene = any_prepared(tab);
  if (!scene || !tab.composition) return std::nullopt;
  const cp::FrameState f = cp::timeline::evaluate(tab.timeline, *tab.composition, scene->bounds, tab.composition->time);
  return Camera{f.center, f.zoom};
}

// Works out where an already rendered frame belongs under a newer camera, so that it can be moved
// and scaled while a fresh one is awaited. The frame's corners are turned into scene coordinates
// with the camera it was rendered with, then projected with the current one. If both cameras agree
// and the reference width is 1080·a, the result is the frame itself.
Rect reproject(const jobs::PreviewFrame& shown, const Camera& camera, const Rect& frame, double a) {
  const double hx = shown.reference[0] / 2 / shown.zoom, hy = shown.reference[1] / 2 / shown.zoom;
  const auto place = [&](double X, double Y) {
    const double u = (1080.0 * a / 2 + (X - camera.center[0]) * camera.zoom) / (1080.0 * a);
    // Scene Y grows upwards while screen Y grows downwards, hence the minus sign here and the plus
    // hy for the top corner below.
    const double v = (540.0 - (Y - camera.center[1]) * camera.zoom) / 1080.0;
    return std::array<double, 2>{frame.min_x + u * frame.width(), frame.min_y + v * frame.height()};
  };
  const auto p = place(shown.center[0] - hx, shown.center[1] + hy);
  const auto q = place(shown.center[0] + hx, shown.center[1] - hy);
  const double x0 = std::min(p[0], q[0]), y0 = std::min(p[1], q[1]);
  const auto x = static_cast<float>(x0), y = static_cast<float>(y0);
  return Rect{x, y, x + static_cast<float>(std::max(p[0], q[0]) - x0),
              y + static_cast<float>(std::max(p[1], q[1]) - y0)};
}

// The checked frame is preferred only while its key still matches the composition and preview
// camera; after an edit that changes the key, the draft takes over and the checked frame stays
// stored.
std::shared_ptr<const jobs::PreviewFrame> shown_frame(const RenderTab& tab) {
  if (tab.check_frame && tab.composition &&
      tab.check_frame->frame_key == frame_key(*tab.composition, tab.preview_camera)) {
    return tab.check_frame;
  }
  return tab.preview_frame;
}

// Applies the drag first and then zooms about the pointer, which is measured from the frame's top
// left corner, like the offsets below. The input camera is left unchanged.
Camera navigate(const Camera& camera, std::array<float, 2> drag, double factor,
                std::optional<std::array<float, 2>> pointer, const Rect& frame) {
  Camera c = camera;
  // Converts screen points to the 1080-high reference. In a frame 540 points high s is 2, so a
  // drag of 10 points to the right at zoom 4 moves the centre left by 10 · 2 / 4 = 5 scene units.
  const double s = 1080.0 / std::max(frame.height(), 1.0f);
  c.center[0] -= drag[0] * s / c.zoom;
  c.center[1] += drag[1] * s / c.zoom;
  // A factor this close to 1 counts as no zoom, and without a pointer there is no fixed point to
  // zoom about.
  if (std::abs(factor - 1.0) > 0.0001 && pointer) {
    const double z = c.zoom;
    // The lower bound keeps the new zoom positive, since it is a divisor just below and in the
    // next call.
    const double z2 = std::clamp(z * factor, 1e-9, std::numeric_limits<double>::max());
    const double px = (*pointer)[0] * s - frame.width() * s / 2, py = (*pointer)[1] * s - frame.height() * s / 2;
    // The scene point under the pointer is centre + px / z. Shifting the centre by px / z − px /
    // z2 keeps that point in place: with px 100 and zoom going from 1 to 2, the centre moves by
    // 50. Y has the opposite sign.
    c.center[0] += px / z - px / z2;
    c.center[1] -= py / z - py / z2;
    c.zoom = z2;
  }
  return c;
}

void set_camera(RenderTab& tab, const Camera& camera) {
  // With a camera track the keyframes decide the composition's view, so the new camera is kept
  // aside as a preview and the animation stays as it is. Without one, the composition's camera is
  // changed directly.
  if (cp::timeline::has_track(tab.timeline, cp::timeline::kCamera)) {
    tab.preview_camera = camera;
  } else if (tab.composition) {
    tab.composition->camera = camera;
  }
}

StatusTexts status_texts(const RenderTab& tab) {
  StatusTexts out;
  const auto shown = shown_frame(tab);
  // Compares pointers, so the first test also guards against both being null, which would
  // otherwise look like a match.
  if (shown && shown == tab.check_frame) {
    out.caption = fmt::format("Checked frame · {}×{} · {} · {:.1f} s", shown->width, shown->height,
                              quality_label(static_cast<cp::Quality>(std::min<std::uint8_t>(shown->quality, 3))),
                              shown->stats.render_ms / 1000.0);
  } else if (!tab.preview_frame) {
    out.caption = tab.prepare_pending ? "Preparing the scene…" : "";
  } else {
    out.caption = "Draft";
    if (tab.preview_frame->stats.sampled) out.caption += fmt::format(" · 1 in {} edges", *tab.preview_frame->stats.sampled);
    out.caption += fmt::format(" · {0}×{0} samples · window resolution", tab.preview_frame->supersample);
  }
  // A checked frame that exists but was not chosen by shown_frame no longer matches the current
  // settings.
  if (tab.check_frame && shown != tab.check_frame) {
    out.out_of_date = fmt::format("Checked frame at {} is out of date", time_text(tab.check_frame->time));
  }
  if (tab.preview_camera) out.camera_differs = "View differs from the animation's camera";
  return out;
}

// ---- animation -----------------------------------------------------------------------------

void toggle_playback(RenderTab& tab, Clock::time_point now) {
  if (tab.playing) {
    tab.playing.reset();
  } else if (tab.composition) {
    // Remembers where the playhead stood at the start, so that each later time is computed from
    // this pair and no per-frame rounding builds up.
    tab.playing = Playback{now, tab.composition->time};
  }
}

void advance_playback(RenderTab& tab, Clock::time_point now) {
  if (!tab.playing || !tab.composition) return;
  // A clock reading earlier than the start counts as zero elapsed time, so the playhead does not
  // jump back.
  const double elapsed = now > tab.playing->started
                             ? std::chrono::duration<double>(now - tab.playing->started).count()
                             : 0.0;
  // The remainder makes playback loop: starting at 8 s in a 10 s film, after 5 s the time is 3 s.
  tab.composition->time = std::fmod(tab.playing->playhead + elapsed, film_length(tab.composition->animation.duration));
}

// Turns a pointer position on the time bar into a time, snapping to the first listed keyframe less
// than 6 units away. With a 10 s film on a bar from 100, 500 wide, a keyframe at 2 s sits at 200,
// so a pointer at 204 gives exactly 2 and not 2.08.
double scrub_time(const std::vector<double>& keyframes, double pointer_x, double left, double width, double duration) {
  const double D = film_length(duration);
  for (const double t : keyframes) {
    const double x = left + std::clamp(t / D, 0.0, 1.0) * width;
    if (std::abs(x - pointer_x) < 6.0) return t;
  }
  // Guards the division for an empty or NaN width.
  if (!(width > 0)) return 0.0;
  return std::clamp((pointer_x - left) / width, 0.0, 1.0) * D;
}

std::vector<double> camera_times(const RenderTab& tab) {
  std::vector<double> out;
  if (const auto it = tab.timeline.find(cp::timeline::kCamera); it != tab.timeline.end()) {
    for (const auto& k : it->second) out.push_back(k.time);
    // The track's own order is left alone; the sorted times are a copy.
    std::sort(out.begin(), out.end());
  }
  return out;
}

// ---- scene panel ---------------------------------------------------------------------------

std::vector<std::pair<cp::AnimatedProperty, float>> animated_values(const RenderTab& tab) {
  std::vector<std::pair<cp::AnimatedProperty, float>> out;
  const cp::PreparedScene* scene = any_prepared(tab);
  if (!scene || !tab.composition) return out;
  const cp::FrameState f = cp::timeline::evaluate(tab.timeline, *tab.composition, scene->bounds, tab.composition->time);
  for (std::uint8_t p = 0; p < cp::kAnimatedCount; ++p) {
    // Properties without a track are skipped, so the result holds just what the timeline drives,
    // in property number order.
    if (!cp::timeline::has_track(tab.timeline, p)) continue;
    const auto property = static_cast<cp::AnimatedProperty>(p);
    out.emplace_back(property, cp::look::get_animated(property, f.look));
  }
  return out;
}

void undo_replace(RenderTab& tab) {
  if (!tab.source_undo) return;
  // The saved composition is moved out, which makes this a single-step undo: a second call finds
  // nothing and returns. The preview camera goes too, as it was set while the replaced composition
  // was in place.
  tab.composition = std::move(*tab.source_undo);
  tab.source_undo.reset();
  tab.preview_camera.reset();
}

void fit_graph(RenderTab& tab) {
  const auto fit = fit_zoom(tab);
  const cp::PreparedScene* scene = any_prepared(tab);
  if (!fit || !scene || !tab.composition) return;
  set_camera(tab, Camera{::zorva::render::camera::fit_centre(scene->bounds), *fit});
}

// ---- output panel --------------------------------------------------------------------------

RenderButton render_button(const Composition& c) {
  RenderButton b;
  const auto& out = c.output;
  // An image can be rendered at once. A video must first pass the length, frame rate and format
  // tests below, and a disabled button explains itself through its hover text.
  if (c.mode == cp::Mode::Image) {
    b.label = "Render image…";
    b.enabled = true;
    b.hover = fmt::format("{}×{} PNG, {}", out.width, out.height, quality_label(out.quality));
    return b;
  }
  b.label = "Render video…";
  const double duration = c.animation.duration, fps = out.fps;
  if (!(std::isfinite(duration) && duration > 0 && std::isfinite(fps) && fps > 0)) {
    b.hover = "a video needs a length and a frame rate";
  } else if (out.format != cp::VideoFormat::Frames) {
    b.hover = fmt::format("{} needs the macOS video encoder; choose PNG frames", cp::format_label(out.format));
  } else {
    b.enabled = true;
    b.hover = fmt::format("{} frames, {}×{}, {}, {}", jobs::count_text(cp::film_frames(c)), out.width, out.height,
                          cp::format_label(out.format), quality_label(out.quality));
  }
  return b;
}

std::string progress_caption(const RenderTab& tab) {
  const std::string name = tab.render_target.filename().string();
  if (tab.render_job) {
    const auto snap = tab.render_job->state->snapshot();
    // The job's detail is optional; without it, or without a job, the caption is just the target's
    // file name.
    if (snap.detail) return fmt::format("Rendering {}: {}", name, *snap.detail);
  }
  return fmt::format("Rendering {}", name);
}

std::optional<float> progress_share(const RenderTab& tab) {
  if (!tab.render_job) return std::nullopt;
  const auto snap = tab.render_job->state->snapshot();
  if (!snap.total) return std::nullopt;
  // A known total of 0 is treated as 1 for the division, so an empty job reports done / 1 and not
  // NaN. An unknown total gives no share at all.
  return static_cast<float>(snap.done) / static_cast<float>(std::max<std::uint64_t>(*snap.total, 1));
}

void cancel_render(RenderTab& tab) {
  if (tab.render_job && tab.render_job->cancel) tab.render_job->state->request_cancel(*tab.render_job->cancel);
}

void set_mode(RenderTab& tab, cp::Mode mode) {
  // Choosing the mode already in use returns early and so leaves a running playback alone; a real
  // change stops it.
  if (!tab.composition || tab.composition->mode == mode) return;
  tab.composition->mode = mode;
  tab.playing.reset();
}

}  // namespace zorva::workbench::render_tab
