/*
 * Decides which scene, preview and checked frame the render tab may use, and lets go of those it
 * no longer needs. Settings are compared through compact JSON and hashes of it: scene_key ties a
 * prepared scene to a composition, and frame_key ties a checked frame to the settings it shows.
 * Finished frames wait in incoming_frames until take_frames sorts them by epoch and number.
 * release_preview raises the epoch, so frames still on their way are discarded when they arrive.
 */
#include "zorva/core/progress.h"
#include "zorva/workbench/render_tab/workspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "zorva/base/hash.h"
#include "zorva/base/log.h"
#include "zorva/base/utf8.h"
#include "zorva/compose/job.h"
#include "zorva/compose/timeline.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/writer.h"

namespace zorva::workbench::render_tab {

namespace {

namespace cp = compose;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class T>
std::string compact(const T& value) {
  return json::to_text(value, json::WriteOptions::compact());
}

}  // namespace

// Covers just the inputs listed here, so changing the time, the camera or the output size keeps
// the prepared scene valid, whereas a change of style or scope makes ready_scene return null.
std::uint64_t scene_key(const Composition& c) {
  return hash::fnv1a_64(fmt::format("{}|{}|{}|{}|{}", c.dataset_id, c.layout, compact(c.scope), compact(c.style),
                                    compact(c.fingerprints)));
}

std::uint64_t frame_key(const Composition& c, const std::optional<render::style::Camera>& preview_camera) {
  Composition copy = c;
  // Name, destination and quality are neutralised in a copy before hashing, so renaming the
  // composition or choosing another quality does not mark a checked frame as out of date.
  copy.name.clear();
  copy.output.destination.reset();
  copy.output.quality = cp::Quality::Draft;
  return hash::fnv1a_64(
      fmt::format("{}{}{}", compact(copy), compact(preview_camera), hash::fnv1a_64(c.animation.script)));
}

// Equality means equal JSON text, so a field that is not written to JSON does not count here.
bool same_composition(const Composition& a, const Composition& b) { return compact(a) == compact(b); }

bool same_view_source(const Composition& a, const Composition& b) {
  return compact(a.style) == compact(b.style) && compact(a.scope) == compact(b.scope) && a.layout == b.layout;
}

// Picks the name whose file was changed last. Names without a readable time serve as a fallback
// until the first readable one turns up. For a (unreadable), b and c (same time) the answer is c,
// since ties go to the later name; an empty list gives no result.
std::optional<std::string> latest_composition(const store::dataset::Dataset& ds, const std::vector<std::string>& names) {
  std::optional<std::string> best;
  std::optional<fs::file_time_type> best_time;
  for (const std::string& name : names) {
    std::error_code ec;
    const auto t = fs::last_write_time(cp::job::composition_path(ds, name), ec);
    if (ec) {
      if (!best_time) best = name;
      continue;
    }
    if (!best_time || t >= *best_time) {
      best = name;
      best_time = t;
    }
  }
  return best;
}

void release_preview(RenderTab& tab) {
  // The scene, the workers' renderers and the frames can take gigabytes on a large graph;
  // coming back prepares the scene again. A running render keeps the scene it was given.
  tab.draft_worker.reset();
  tab.check_worker.reset();
  tab.preview_pending.reset();
  tab.preview_requested.reset();
  tab.check_pending.reset();
  tab.incoming_frames.clear();
  // The serial number changes only if a frame was actually on show, so watchers of it are not told
  // of a change that did not happen.
  if (tab.preview_frame || tab.check_frame) ++tab.shown_serial;
  tab.preview_frame.reset();
  tab.check_frame.reset();
  tab.prepared.reset();
  tab.prepare_pending.reset();
  // Whatever is still on its way belongs to the preview just given up.
  ++tab.epoch;
}

// ---- scene, previews and check frames ----------------------------------------------------

jobs::SharedPrepared ready_scene(const RenderTab& tab) {
  if (!tab.composition || !tab.prepared || !tab.prepared->scene) return nullptr;
  // A scene prepared for other settings is treated as not ready.
  if (tab.prepared->key != scene_key(*tab.composition)) return nullptr;
  return tab.prepared->scene->prepared;
}

compose::FrameState frame_state(const RenderTab& tab, const Composition& c, const compose::PreparedScene& scene) {
  compose::FrameState frame = cp::timeline::evaluate(tab.timeline, c, scene.bounds, c.time);
  // The preview camera replaces just the centre and zoom; the look and the rest of the frame state
  // still come from the timeline.
  if (tab.preview_camera) {
    frame.center = tab.preview_camera->center;
    frame.zoom = tab.preview_camera->zoom;
  }
  return frame;
}

std::array<double, 2> reference_frame(const compose::Output& output) {
  const double w = std::max<std::uint32_t>(output.width, 1), h = std::max<std::uint32_t>(output.height, 1);
  // The reference height is fixed at 1080 and the width follows the output's shape: 2160×2700
  // gives 864×1080. The width is kept at 1 or more for extremely narrow outputs.
  return {std::max(1.0, w / h * 1080.0), 1080.0};
}

std::optional<double> fit_zoom(const RenderTab& tab) {
  if (!tab.composition || !tab.prepared || !tab.prepared->scene || !tab.prepared->scene->prepared) return std::nullopt;
  // The zoom that the composition's camera keyframes are relative to.
  const auto& out = tab.composition->output;
  return cp::timeline::fit(tab.prepared->scene->prepared->bounds, out.width, out.height).second;
}

bool take_frames(RenderTab& tab) {
  bool replaced = false;
  // The exchange empties the queue before the loop, so each frame is looked at once, whether it is
  // accepted or dropped.
  for (auto& frame : std::exchange(tab.incoming_frames, {})) {
    if (frame->epoch != tab.epoch) continue;
    // Four bytes per pixel are expected. Widening the width first makes the product use size_t, so
    // large frames do not wrap at 32 bits.
    if (frame->rgba.size() != std::size_t{frame->width} * frame->height * 4) {
      log::error("zorva_app::render", "a preview frame of {}×{} came with {} bytes", frame->width, frame->height,
                 frame->rgba.size());
      continue;
    }
    if (frame->kind == jobs::PreviewKind::Check) {
      // A checked frame counts only if it answers the request now pending; one from a replaced
      // request is dropped.
      if (!tab.check_pending || tab.check_pending->number != frame->number) continue;
      tab.check_pending.reset();
      tab.check_frame = std::move(frame);
    } else {
      // A draft is shown even when a newer one is pending, which keeps the preview moving. The
      // pending mark is cleared only by the frame with its own number.
      if (tab.preview_pending == frame->number) tab.preview_pending.reset();
      tab.preview_frame = std::move(frame);
    }
    ++tab.shown_serial;
    replaced = true;
  }
  return replaced;
}

void watch_render_job(RenderTab& tab) {
  if (!tab.render_job) return;
  const auto phase = tab.render_job->state->snapshot().phase;
  using progress::JobPhase;
  // A failed or cancelled job is dropped, while a job in another phase stays, since the progress
  // functions read its state.
  if (phase == JobPhase::Failed || phase == JobPhase::Cancelled) tab.render_job.reset();
}

}  // namespace zorva::workbench::render_tab
