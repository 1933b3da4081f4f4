/*
 * Runs the render workspace: loading, saving and renaming compositions, preparing their scenes,
 * and asking for previews, checks and final renders. The RenderTab in the window state holds
 * everything these steps share. pane_frame drives the work frame by frame, saving edits and
 * requesting the scene and then the preview, while slow work runs in jobs and workers whose
 * results come back through scene_prepared, frame_arrived and render_finished. Keys, numbers and
 * an epoch tie a result to its request. `baseline` is the composition as last loaded or saved, and
 * `file_text` the file's text at that time.
 */
#include "zorva/core/progress.h"
#include "zorva/workbench/state/render_workspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/log.h"
#include "zorva/base/utf8.h"
#include "zorva/compose/job.h"
#include "zorva/compose/prepare.h"
#include "zorva/compose/timeline.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/compose/video.h"
#include "zorva/store/dataset.h"
#include "zorva/store/output.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::render_tab {

namespace {

namespace cp = compose;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Borrowed from the open view, so the pointer must not be kept past a change of view. A result
// that is not null also means state.view is set, which callers rely on.
const store::dataset::Dataset* dataset_of(const WindowState& state) {
  return state.view && state.view->dataset ? state.view->dataset.get() : nullptr;
}

// The folder in which a file dialog starts. A bare `out.png` has no folder part and gives none.
std::optional<fs::path> parent_of(const std::optional<std::string>& destination) {
  if (!destination) return std::nullopt;
  const fs::path parent = fs::path(*destination).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// The open view is still taking in what opening its dataset brings: its layout, the style
// resolved over it, the default view and other queued commands. A composition made from it
// now would miss them (the layout, or the edges the default view shows).
bool view_settling(const WindowState& state) {
  // The view must be open; callers test that first.
  const window::OpenView& v = *state.view;
  return v.layout_pending || v.loading_slot || (v.positions && (!v.style_result || v.style_pending)) ||
         !state.command_queue.empty();
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A still of a navigated preview shows the preview's camera: the copy takes it, and its
// camera keyframes, which would otherwise move the camera back, go from its script. The
// script stays as it is when it cannot be edited that way.
void take_camera(Composition& copy, const render::style::Camera& camera) {
  copy.camera = camera;
  if (auto script = cp::timeline::remove_track(copy.animation.script, cp::timeline::kCamera))
    copy.animation.script = std::move(*script);
}

}  // namespace

// ---- the composition's life cycle ----------------------------------------------------------

std::optional<Composition> composition_from_state(WindowState& state) {
  // Captures the view as it is drawn now. None without a dataset or a named layout, which
  // new_composition reports and replace_with_view passes over.
  const auto* ds = dataset_of(state);
  if (ds == nullptr || !state.view->layout_name) return std::nullopt;
  const auto& v = *state.view;
  cp::prepare::ViewCapture view;
  view.layout = *v.layout_name;
  view.style = v.style;
  view.filters = v.applied_filters;
  view.edges = v.applied_edges;
  view.center = v.camera.center;
  view.zoom = v.camera.zoom;
  view.canvas_width = state.canvas_size[0];
  view.canvas_height = state.canvas_size[1];
  view.node_scale = state.pixels_per_point;
  return cp::prepare::composition_from_view(*ds, cp::job::unique_name(*ds, "Composition"), view);
}

// Applied before saving, because save_composition writes what the tab holds.
void new_composition(WindowState& state) {
  auto made = composition_from_state(state);
  if (!made) {
    state::notify(state, "compute a layout before composing a render", true);
    return;
  }
  apply_composition(state, std::move(*made));
  save_composition(state);
}

// Makes `c` the composition shown and clears what belonged to the one before. It does not touch
// file_text: callers that read `c` from disk set that afterwards, and save_composition sets it on
// writing.
void apply_composition(WindowState& state, Composition c) {
  RenderTab& tab = state.render_tab;
  tab.script_text = c.animation.script;
  auto parsed = parse_animation(tab.script_text);
  if (parsed) {
    tab.timeline = std::move(*parsed);
    tab.script_error.reset();
  } else {
    // A script that does not parse still opens: its text stays in the editor with the error, over
    // an empty timeline.
    tab.timeline.clear();
    tab.script_error = std::move(parsed.error());
  }
  // Composition and baseline start equal, so autosave sees no change until something is edited.
  tab.baseline = c;
  tab.composition = std::move(c);
  tab.preview_camera.reset();
  tab.playing.reset();
  // The frames shown were of the composition before.
  tab.check_frame.reset();
  tab.preview_frame.reset();
  tab.preview_pending.reset();
  tab.preview_requested.reset();
  // Preview and check requests carry the epoch, which sets frames asked for before this point
  // apart from later ones.
  ++tab.epoch;
  ++tab.shown_serial;
  tab.delete_confirm = false;
  tab.replace_confirm = false;
  tab.source_undo.reset();
  tab.rename_text.reset();
  if (tab.check_worker) tab.check_worker->invalidate();
  tab.check_pending.reset();
  if (dataset_of(state) != nullptr) refresh_names(state);
}

namespace {

// The composition file's text as it stands, or none when there is none to read.
std::optional<std::string> file_text_of(const store::dataset::Dataset& ds, const std::string& name) {
  // Spelled out because plain `fs` means std::filesystem in this namespace.
  auto text = zorva::fs::read_whole(cp::job::composition_path(ds, name));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Declared ahead of its body because save_composition below falls back on it.
cp::ComposeResult<Composition> load_for_workspace(const store::dataset::Dataset& ds, const std::string& name);

}  // namespace

// Writes the composition, unless the file changed since this window read it. The hold lives until
// the function returns, so the comparison, the write and the reading back all happen under it.
void save_composition(WindowState& state) {
  RenderTab& tab = state.render_tab;
  const auto* ds = dataset_of(state);
  if (ds == nullptr || !tab.composition) return;
  auto hold = jobs::hold_for_write(*ds);
  if (!hold) {
    state::notify(state, "save composition: " + hold.error().text(), true);
    return;
  }
  // Saved by another window (or program) since this one read it: that version is kept and
  // shown, and this window says its own change was not saved.
  const std::string name = tab.composition->name;
  // Without a remembered text there is nothing to compare, and the file is written. A file that is
  // missing or cannot be read does not count as changed either.
  if (tab.file_text) {
    if (auto now = file_text_of(*ds, name); now && *now != *tab.file_text) {
      auto theirs = load_for_workspace(*ds, name);
      if (!theirs) {
        state::notify(state, "save composition: " + theirs.error().text(), true);
        return;
      }
      apply_composition(state, std::move(*theirs));
      // Set after the other version is applied, so that the next save compares with that version
      // and not with the one this window knew.
      tab.file_text = std::move(now);
      state::notify(state,
                    fmt::format("composition `{}` was saved elsewhere since this window read it: that version is shown, "
                                "and this window's change was not saved",
                                name),
                    true);
      return;
    }
  }
  auto saved = cp::job::save_composition(*ds, *tab.composition);
  if (!saved) {
    state::notify(state, "save composition: " + saved.error().text(), true);
    return;
  }
  // Moves on after a successful write and not before: a failed save leaves the composition
  // different from its baseline, and commit_rename reads the outcome from it.
  tab.baseline = *tab.composition;
  // Read back from disk, so that later comparisons are between two texts of the file itself.
  tab.file_text = file_text_of(*ds, name);
  tab.saved_at = Clock::now();
  refresh_names(state);
}

// Without a dataset the old list stays.
void refresh_names(WindowState& state) {
  if (const auto* ds = dataset_of(state)) state.render_tab.names = cp::job::list_compositions(*ds);
}

namespace {

// A saved composition as the workspace can show it: one whose length, rate or size no film
// could have is refused here, as the command line refuses it, before its timeline shows.
cp::ComposeResult<Composition> load_for_workspace(const store::dataset::Dataset& ds, const std::string& name) {
  auto loaded = cp::job::load_composition(ds, name);
  if (!loaded) return loaded;
  if (auto ok = cp::video::check_film_timing(*loaded); !ok)
    return fail(cp::ComposeError::format(fmt::format("`{}` cannot be shown: {}", name, ok.error().text())));
  return loaded;
}

}  // namespace

// Shows the latest saved composition. When there is none, or it cannot be loaded, a new one is
// made from the view, so the workspace does not stay empty as long as a layout exists.
void reload_compositions(WindowState& state) {
  const auto* ds = dataset_of(state);
  if (ds == nullptr) return;
  const auto names = cp::job::list_compositions(*ds);
  const auto name = latest_composition(*ds, names);
  if (!name) {
    new_composition(state);
    return;
  }
  auto loaded = load_for_workspace(*ds, *name);
  if (!loaded) {
    state::notify(state, "composition: " + loaded.error().text(), true);
    new_composition(state);
    return;
  }
  apply_composition(state, std::move(*loaded));
  state.render_tab.file_text = file_text_of(*ds, *name);
}

// Called until a composition is there, but tries once for each change of layout name. With no
// layout yet, the name tried is empty; when the layout `grid` appears, the name differs and one
// more try follows. Without this, a failure would be reported over and over.
void reload_if_needed(WindowState& state) {
  RenderTab& tab = state.render_tab;
  if (tab.composition) {
    tab.reload_tried.reset();
    return;
  }
  if (!state.view || view_settling(state)) return;
  const std::string layout = state.view->layout_name.value_or("");
  if (tab.reload_tried == layout) return;
  tab.reload_tried = layout;
  reload_compositions(state);
}

// Saves the present composition before leaving it. If the chosen one cannot be loaded, the present
// one stays in place.
void select_composition(WindowState& state, const std::string& name) {
  save_composition(state);
  const auto* ds = dataset_of(state);
  if (ds == nullptr) return;
  auto loaded = load_for_workspace(*ds, name);
  if (!loaded) {
    state::notify(state, "composition: " + loaded.error().text(), true);
    return;
  }
  apply_composition(state, std::move(*loaded));
  state.render_tab.file_text = file_text_of(*ds, name);
}

void duplicate_composition(WindowState& state) {
  save_composition(state);
  const auto* ds = dataset_of(state);
  if (ds == nullptr || !state.render_tab.composition) return;
  // Copied after the save, which may have replaced the composition with a version saved elsewhere;
  // the duplicate is then of what is shown.
  Composition copy = *state.render_tab.composition;
  copy.name = cp::job::unique_name(*ds, copy.name);
  apply_composition(state, std::move(copy));
  save_composition(state);
}

void open_rename(WindowState& state) {
  RenderTab& tab = state.render_tab;
  if (tab.composition) tab.rename_text = tab.composition->name;
}

// Renames by writing a file under the new name and then deleting the old one. Going from `A` to
// `B`, a failure before `B` is written leaves `A` untouched.
void commit_rename(WindowState& state) {
  RenderTab& tab = state.render_tab;
  // Taken out at once, so the rename ends here whether or not the name is accepted.
  const std::optional<std::string> text = std::exchange(tab.rename_text, std::nullopt);
  if (!text || !tab.composition) return;
  const std::string name(utf8::trim_white_space(*text));
  const auto* ds = dataset_of(state);
  if (name.empty() || name == tab.composition->name || ds == nullptr) return;
  if (auto ok = cp::job::validate_name(name); !ok) {
    state::notify(state, ok.error().text(), true);
    return;
  }
  // Other windows may have added files, so the list is read again before looking for a clash.
  refresh_names(state);
  if (contains(tab.names, name)) {
    state::notify(state, fmt::format("a composition named “{}” exists", name), true);
    return;
  }
  const std::string old = tab.composition->name;
  tab.composition->name = name;
  save_composition(state);
  // save_composition returns nothing; a baseline carrying the new name is the sign that the file
  // was written.
  if (!tab.baseline || tab.baseline->name != name) {
    // Not written under the new name: the old file stays the composition's.
    tab.composition->name = old;
    return;
  }
  // The hold taken inside save_composition ended with that call, so deleting needs one of its own.
  // If it is refused, the old file remains beside the new one.
  if (auto hold = jobs::hold_for_write(*ds)) (void)cp::job::delete_composition(*ds, old);
  refresh_names(state);
}

// Ends the pending confirmation first, so a refused hold means the user is asked again. After a
// deletion, the latest remaining composition is shown or a new one made.
void delete_composition(WindowState& state) {
  RenderTab& tab = state.render_tab;
  tab.delete_confirm = false;
  if (const auto* ds = dataset_of(state); ds != nullptr && tab.composition) {
    auto hold = jobs::hold_for_write(*ds);
    if (!hold) {
      state::notify(state, "delete composition: " + hold.error().text(), true);
      return;
    }
    (void)cp::job::delete_composition(*ds, tab.composition->name);
  }
  // The composition is cleared before the reload; if no other can be made, the tab is left with
  // none and not with the deleted one.
  tab.composition.reset();
  tab.baseline.reset();
  refresh_names(state);
  reload_compositions(state);
}

void set_workspace(WindowState& state, Workspace workspace) {
  RenderTab& tab = state.render_tab;
  tab.workspace = workspace;
  if (workspace == Workspace::Render) {
    // While the view settles, the workspace's own frames make the composition once it has.
    if (!tab.composition && !(state.view && view_settling(state))) reload_compositions(state);
  } else {
    // Leaving the workspace stops playback and lets go of the preview.
    tab.playing.reset();
    release_preview(tab);
  }
}

// Saves, then starts the tab afresh. The running render, its target and the engine are carried
// over, so a render survives the reset. The composition is not, which lets reload_if_needed find
// one for the view open by then.
void reset(WindowState& state) {
  save_composition(state);
  RenderTab& tab = state.render_tab;
  RenderTab fresh;
  fresh.workspace = tab.workspace;
  fresh.render_job = std::move(tab.render_job);
  fresh.render_target = std::move(tab.render_target);
  fresh.render_of = std::move(tab.render_of);
  fresh.last_output = std::move(tab.last_output);
  fresh.engine = std::move(tab.engine);
  // One higher than before and not back at its starting value, so that frames requested before the
  // reset do not match.
  fresh.epoch = tab.epoch + 1;
  // Moving over the old state drops its workers: what they render is abandoned.
  tab = std::move(fresh);
}

Result<cp::timeline::AnimationTimeline, cp::timeline::TimelineError> parse_animation(std::string_view text,
                                                                                     const budget::SharedBudget& memory) {
  // The text is held already, by the editor; only its keys are asked for.
  auto held = budget::MemoryBudget::admit(memory, 0, "the animation");
  if (!held) return fail(cp::timeline::TimelineError{held.error().message(), 0, 1, true});
  return cp::timeline::parse_script(text, &*held);
}

// Takes the editor's text into the composition once it parses. Until then the composition and the
// timeline keep the last good script, and just the error changes.
void script_edited(WindowState& state) {
  RenderTab& tab = state.render_tab;
  auto parsed = parse_animation(tab.script_text);
  if (!parsed) {
    tab.script_error = std::move(parsed.error());
    return;
  }
  tab.script_error.reset();
  if (tab.composition) {
    tab.composition->animation.script = tab.script_text;
    // The length grows to reach the last key but is not cut: with 10 seconds, a key at 12 makes it
    // 12, while a last key at 4 leaves it at 10.
    const double end = cp::timeline::end_time(*parsed);
    if (end > tab.composition->animation.duration) tab.composition->animation.duration = end;
  }
  tab.timeline = std::move(*parsed);
  // The edit shows through the composition's own camera again, not through one left over from
  // navigating the preview.
  tab.preview_camera.reset();
}

// Saves once the composition differs from its baseline. Nothing is written while the pointer is
// down, so a drag does not write its steps, and not within 400 ms of the last successful save.
void autosave(WindowState& state, Clock::time_point now, bool pointer_down) {
  const RenderTab& tab = state.render_tab;
  if (pointer_down || !tab.composition || !tab.baseline || same_composition(*tab.composition, *tab.baseline)) return;
  if (tab.saved_at) {
    // `now` is handed in by the caller and can be earlier than a save made since; that counts as
    // no time passed.
    const auto since = now > *tab.saved_at ? now - *tab.saved_at : Clock::duration::zero();
    if (since <= 400ms) return;
  }
  save_composition(state);
}

// Starts a scene job unless the scene for this key is ready, failed or under way. A failed key is
// not tried again until an edit changes the key, or a broken composition would start a job on each
// frame.
void prepare_if_needed(WindowState& state) {
  RenderTab& tab = state.render_tab;
  if (!tab.composition || dataset_of(state) == nullptr) return;
  const std::uint64_t key = scene_key(*tab.composition);
  if ((tab.prepared && tab.prepared->key == key) || (tab.prepare_failed && tab.prepare_failed->key == key) ||
      tab.prepare_pending == key) {
    return;
  }
  // The window's positions serve when they are the version of the composition's layout it
  // records: after the layout was computed again elsewhere, the window may show the old one.
  const auto& v = *state.view;
  const bool shown = !v.loading_slot && v.layout_name == tab.composition->layout && v.positions &&
                     v.positions->positions && cp::prepare::records_positions(*tab.composition, *v.positions->positions);
  // The job gets its own copy of the composition, so edits made while it runs do not reach it.
  // Null positions mean that the window's own do not fit.
  jobs::PrepareRenderInput input{tab.engine, std::make_shared<const Composition>(*tab.composition), v.dataset,
                                 shown ? v.positions : nullptr, key, state.memory};
  jobs::spawn(
      state.jobs, "Prepare render",
      v.dataset,
      [input = std::move(input)](const jobs::JobHandle& job, const jobs::JobSender&) {
        return jobs::prepare_render(input, job);
      },
      jobs::HandBack{jobs::JobKind::PrepareRender, key, {}});
  // scene_prepared clears this when a result with the same key comes back.
  tab.prepare_pending = key;
}

void request_preview(WindowState& state, std::array<std::uint32_t, 2> size) {
  RenderTab& tab = state.render_tab;
  const jobs::SharedPrepared scene = ready_scene(tab);
  if (!scene) return;
  const Composition& c = *tab.composition;
  const std::uint64_t key = frame_key(c, tab.preview_camera);
  // A check of a frame that is no longer shown is dropped. This comes before the size test, so it
  // happens even when the pane is too small for a preview.
  if (tab.check_pending && tab.check_pending->frame_key != key) {
    if (tab.check_worker) tab.check_worker->invalidate();
    tab.check_pending.reset();
  }
  if (size[0] < 16 || size[1] < 16) return;
  // Called each frame, so the last request is remembered: the same frame at the same size is asked
  // for once.
  if (tab.preview_requested && tab.preview_requested->frame_key == key && tab.preview_requested->size == size) return;
  jobs::PreviewRequest request;
  request.settings = cp::settings_for(cp::Quality::Draft, size[0], size[1]);
  // Large scenes give up supersampling for speed: 300,000 nodes with 99,999 edges are drawn at 2,
  // one edge more brings it to 1.
  request.settings.supersample = scene->nodes.size() + scene->edges.size() < 400'000 ? 2 : 1;
  request.frame = frame_state(tab, c, *scene);
  request.scene = scene;
  request.frame_key = key;
  request.epoch = tab.epoch;
  request.reference = reference_frame(c.output);
  request.memory = state.memory;
  // The worker is started by the first request and serves later ones.
  if (!tab.draft_worker) {
    tab.draft_worker = jobs::spawn_preview_worker(state.jobs, state.job_tx, tab.engine, state.gpu,
                                                  jobs::PreviewKind::Draft);
  }
  // The number returned here is what frame_arrived compares with when a frame comes back with an
  // error.
  tab.preview_pending = tab.draft_worker->request(std::move(request));
  tab.preview_requested = RequestedPreview{key, size};
}

// Renders the current frame at the output's own size and quality, unlike the draft preview, which
// follows the pane. One check runs at a time: further calls do nothing until it is done or
// dropped.
void request_check(WindowState& state) {
  RenderTab& tab = state.render_tab;
  const jobs::SharedPrepared scene = ready_scene(tab);
  if (!scene || tab.check_pending) return;
  const Composition c = *tab.composition;
  jobs::PreviewRequest request;
  request.settings = cp::settings_for(c.output.quality, c.output.width, c.output.height);
  request.frame = frame_state(tab, c, *scene);
  request.scene = scene;
  request.frame_key = frame_key(c, tab.preview_camera);
  request.epoch = tab.epoch;
  request.reference = reference_frame(c.output);
  request.quality = static_cast<std::uint8_t>(c.output.quality);
  request.memory = state.memory;
  if (!tab.check_worker) {
    tab.check_worker = jobs::spawn_preview_worker(state.jobs, state.job_tx, tab.engine, state.gpu,
                                                  jobs::PreviewKind::Check);
  }
  // Read out first, because the request is moved away in the next statement.
  const std::uint64_t key = request.frame_key;
  tab.check_pending = PendingCheck{tab.check_worker->request(std::move(request)), key};
}

// ---- hand-overs from the tick --------------------------------------------------------------

void scene_prepared(WindowState& state, std::uint64_t key, std::shared_ptr<const jobs::RenderScene> scene,
                    std::optional<std::string> error) {
  RenderTab& tab = state.render_tab;
  // A scene asked for before the workspace was left is not kept.
  if (tab.prepare_pending != key && tab.workspace != Workspace::Render) return;
  // A result for an older key leaves the newer request pending. Such a scene may still be stored
  // below, but prepare_if_needed compares its key and does not take it for the current one.
  if (tab.prepare_pending == key) tab.prepare_pending.reset();
  if (scene && scene->prepared) {
    tab.prepared = PreparedState{key, std::move(scene)};
    tab.prepare_failed.reset();
  } else {
    tab.prepare_failed = FailedPrepare{key, error.value_or("")};
  }
}

// Frames that succeeded are queued in the tab; failed ones are reported here. A failure clears the
// pending mark just when the numbers agree, so a late error does not cancel a newer request.
void frame_arrived(WindowState& state, std::shared_ptr<const jobs::PreviewFrame> frame) {
  if (!frame) return;
  if (frame->error) {
    RenderTab& tab = state.render_tab;
    if (frame->kind == jobs::PreviewKind::Check) {
      if (tab.check_pending && tab.check_pending->number == frame->number) tab.check_pending.reset();
    } else if (tab.preview_pending == frame->number) {
      tab.preview_pending.reset();
    }
    state::notify(state, *frame->error, true);
    return;
  }
  state.render_tab.incoming_frames.push_back(std::move(frame));
}

void render_finished(WindowState& state, const std::string& output, const std::string& summary) {
  RenderTab& tab = state.render_tab;
  tab.render_job.reset();
  tab.last_output = output;
  // Only a render that wrote its output changes the composition: the next starts there.
  if (tab.composition && tab.composition->name == tab.render_of) tab.composition->output.destination = output;
  state::notify(state, fmt::format("rendered {} ({})", output, summary), false);
}

// ---- renders -------------------------------------------------------------------------------

void start_render(WindowState& state, const Picker& pick) {
  // Checks the scene and the running job before any dialog opens. Cancelling the dialog, or an
  // output that checked_output turns down, leaves the tab as it was.
  RenderTab& tab = state.render_tab;
  const jobs::SharedPrepared scene = ready_scene(tab);
  if (!scene) {
    state::notify(state, "the scene is still being prepared", true);
    return;
  }
  if (tab.render_job) {
    state::notify(state, "a render is already running", true);
    return;
  }
  // The render works on a copy, so the chosen destination and camera do not touch the composition
  // on screen.
  Composition copy = *tab.composition;
  // Kept apart because the copy is moved into the job before render_of is set.
  const std::string copy_name = copy.name;
  const std::optional<fs::path> start = parent_of(copy.output.destination);
  if (copy.mode == cp::Mode::Video) {
    const double duration = copy.animation.duration, fps = copy.output.fps;
    // Written as a negated test of what is allowed, so infinite and NaN values are turned away
    // along with zero and negative ones.
    if (!(std::isfinite(duration) && duration > 0 && std::isfinite(fps) && fps > 0)) {
      state::notify(state, "a video needs a length and a frame rate", true);
      return;
    }
    if (copy.output.format != cp::VideoFormat::Frames) {
      state::notify(state,
                    fmt::format("{} needs the macOS video encoder; choose PNG frames",
                                cp::format_label(copy.output.format)),
                    true);
      return;
    }
    const auto folder = pick(PickRequest{true, "Folder for the frames", fmt::format("{} frames", copy.name), "", "", start});
    if (!folder) return;
    auto out = state::checked_output(state, state::routes::kRenderFilm, *folder);
    if (!out) return;
    copy.output.destination = folder->string();
    // Counted as the film job's renderer will draw them, on the window's device.
    auto settings = cp::settings_for(copy.output.quality, copy.output.width, copy.output.height);
    if (state.gpu) settings = cp::as_drawn(*state.gpu, settings);
    // Frames found in the folder from an earlier run are only counted here, for the message.
    if (const std::uint64_t done = cp::video::frames_already_rendered(copy, settings, *out); done > 0) {
      state::notify(state,
                    fmt::format("resuming: {} of {} frames are already rendered", jobs::count_text(done),
                                jobs::count_text(cp::film_frames(copy))),
                    false);
    }
    jobs::RenderVideoInput input{tab.engine, std::make_shared<const Composition>(std::move(copy)), std::move(out),
                                 state.gpu, scene, state.memory};
    tab.render_job = jobs::spawn(
        state.jobs, "Render video",
        [input = std::move(input)](const jobs::JobHandle& job, const jobs::JobSender&) {
          return jobs::render_video(input, job);
        },
        std::nullopt);
    tab.render_target = *folder;
    tab.render_of = copy_name;
    return;
  }
  const auto file = pick(PickRequest{false, "", fmt::format("{}.png", copy.name), "PNG image", "png", start});
  if (!file) return;
  auto out = state::checked_output(state, state::routes::kRenderStill, *file);
  if (!out) return;
  copy.output.destination = file->string();
  // Applies to stills alone; a video follows its script even when the preview has been navigated.
  if (tab.preview_camera) take_camera(copy, *tab.preview_camera);
  jobs::RenderImageInput input{tab.engine, std::make_shared<const Composition>(std::move(copy)), std::move(out),
                               state.gpu, scene, state.memory};
  tab.render_job = jobs::spawn(
      state.jobs, "Render image",
      [input = std::move(input)](const jobs::JobHandle& job, const jobs::JobSender&) {
        return jobs::render_image(input, job);
      },
      std::nullopt);
  tab.render_target = *file;
  tab.render_of = copy_name;
}
// ---- the preview pane, the keyframe capture and the scene panel ------------------------
void pane_frame(WindowState& state, std::array<std::uint32_t, 2> pixels, Clock::time_point now, bool pointer_down) {
  // The order matters: playback moves the time on before the preview is requested, so the frame
  // asked for is the one for `now`. request_preview does nothing while no scene is ready.
  if (!state.render_tab.composition) return;
  autosave(state, now, pointer_down);
  advance_playback(state.render_tab, now);
  prepare_if_needed(state);
  request_preview(state, pixels);
}

// Writes the camera now shown as a key at the composition's current time. Zoom is stored relative
// to the fitted zoom: 3 with a fit of 1.5 is written as 2.
void capture_keyframe(WindowState& state) {
  RenderTab& tab = state.render_tab;
  const auto fit = fit_zoom(tab);
  if (!fit || !tab.composition) return;
  const auto camera = current_camera(tab);
  if (!camera) return;
  tab.script_text = cp::timeline::write_camera_keyframe(
      tab.script_text, cp::timeline::CameraKeyframe{tab.composition->time, camera->center, camera->zoom / *fit});
  // Goes through the same path as typing, so the timeline and length follow and the navigated
  // camera is dropped.
  script_edited(state);
}

// Takes the view's data, layout, style and camera into the composition. When the view's source
// differs, the first call just raises replace_confirm and returns; a second call, or one with
// `confirmed`, goes through.
void replace_with_view(WindowState& state, bool confirmed) {
  RenderTab& tab = state.render_tab;
  if (!tab.composition) return;
  auto made = composition_from_state(state);
  if (!made) return;
  Composition& old = *tab.composition;
  if (confirmed || tab.replace_confirm) {
    tab.replace_confirm = false;
  } else if (!same_view_source(*made, old)) {
    tab.replace_confirm = true;
    return;
  }
  // The whole former composition is kept for undo, before anything is replaced.
  tab.source_undo = old;
  // Starts from the old composition, so what is not assigned below stays, such as its name,
  // animation and output.
  Composition merged = old;
  merged.schema = made->schema;
  merged.dataset_id = made->dataset_id;
  merged.layout = made->layout;
  merged.scope = made->scope;
  merged.style = made->style;
  merged.camera = made->camera;
  merged.fingerprints = made->fingerprints;
  merged.zorva_version = made->zorva_version;
  // Of the look, just these three values come from the view.
  merged.look.node_scale = made->look.node_scale;
  merged.look.edge_width = made->look.edge_width;
  merged.look.edges = made->look.edges;
  tab.composition = std::move(merged);
  tab.preview_camera.reset();
}

// Records the fingerprints of the dataset's present inputs, for the composition's layout and the
// results it refers to. Layout, style and camera stay as they are.
void use_current_data(WindowState& state) {
  RenderTab& tab = state.render_tab;
  if (!tab.composition || !state.view || !state.view->dataset) return;
  Composition& c = *tab.composition;
  c.fingerprints = cp::prepare::load_inputs(*state.view->dataset, c.layout, cp::prepare::referenced_results(c));
}
}  // namespace zorva::workbench::render_tab
