#pragma once
// The Render workspace's operations on the window state: the life cycle of the edited
// composition (new, load, apply, save, autosave, select, duplicate, rename, delete,
// reset), the keys that decide when a scene is prepared again and when a frame is out of
// date, scene preparation, preview and check requests, the hand-overs from the tick, and
// starting renders. Main thread only.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/workbench/render/tab.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::workbench::render_tab {

using state::WindowState;

// FNV-1a of "{dataset}|{layout}|{scope}|{style}|{fingerprints}" (compact JSON).
std::uint64_t scene_key(const Composition& c);
// FNV-1a of the composition without name, destination and quality, the preview camera,
// and the hash of its applied script: renaming or choosing another quality or destination
// keeps it, and so does typing in the script editor until the text is applied.
std::uint64_t frame_key(const Composition& c, const std::optional<render::style::Camera>& preview_camera);
// Field by field (numbers as numbers).
bool same_composition(const Composition& a, const Composition& b);

// ---- the composition's life cycle ------------------------------------------------------

// A new composition of the window's view named after "Composition"; none without a dataset
// or an active layout.
std::optional<Composition> composition_from_state(WindowState& state);
// From the view, applied and saved; "compute a layout before composing a render" without a
// layout.
void new_composition(WindowState& state);
void apply_composition(WindowState& state, Composition c);
// Writes the edited composition; "save composition: {}" on failure.
void save_composition(WindowState& state);
void refresh_names(WindowState& state);
// The name whose file was modified last; on equal times the later name; a file whose
// time cannot be read loses to every readable one.
std::optional<std::string> latest_composition(const store::dataset::Dataset& ds, const std::vector<std::string>& names);
// Loads the latest saved composition, or makes a new one.
void reload_compositions(WindowState& state);
// The workspace's reload when drawn without a composition: once per active layout, so a
// window without a layout is told once, not every frame.
void reload_if_needed(WindowState& state);
// Saves the edited one, then loads and applies `name` ("composition: {}" on failure).
void select_composition(WindowState& state, const std::string& name);
void duplicate_composition(WindowState& state);
void open_rename(WindowState& state);
// Takes rename_text and renames the composition to it, trimmed.
void commit_rename(WindowState& state);
// The confirmed delete: removes the file, then reloads.
void delete_composition(WindowState& state);
// Turning to Render reloads when no composition is edited; to Workbench stops playback
// and releases the preview.
void set_workspace(WindowState& state, Workspace workspace);
// Gives up the prepared scene, the preview workers (and so their renderers) and the shown
// frames; what is on its way is dropped when it arrives.
void release_preview(RenderTab& tab);
// A newly opened dataset: saves the edited composition, then back to the defaults but for
// the switch, the running render and the last output; the workers are cancelled.
void reset(WindowState& state);
// Re-parses script_text; on success the composition takes it and its film grows to cover
// the last keyframe.
void script_edited(WindowState& state);
// Saves when the composition differs from its baseline, no button is held, and more than
// 0.4 s passed since the last save.
void autosave(WindowState& state, Clock::time_point now, bool pointer_down);

// ---- scene, previews and check frames ----------------------------------------------------

// The prepared scene when it was prepared for the edited composition's inputs.
jobs::SharedPrepared ready_scene(const RenderTab& tab);
// Starts "Prepare render" for the composition's scene key unless prepared, failed or
// pending for it.
void prepare_if_needed(WindowState& state);
// The frame at the playhead, the preview camera in place of the evaluated one.
compose::FrameState frame_state(const RenderTab& tab, const Composition& c, const compose::PreparedScene& scene);
// The frame camera positions and zoom are measured in: output aspect x 1080 by 1080.
std::array<double, 2> reference_frame(const compose::Output& output);
// Asks the draft worker for the composition at the playhead in a pane of `size` physical
// pixels, when the scene is ready, the size is at least 16 x 16 and the frame key or size
// changed since the last request. Abandons a check frame of another frame key.
void request_preview(WindowState& state, std::array<std::uint32_t, 2> size);
// The check frame: the playhead at the output's size and quality; nothing while the
// scene is not ready.
void request_check(WindowState& state);
// The zoom that fits the prepared scene into the output's reference frame (0.92 margin).
std::optional<double> fit_zoom(const RenderTab& tab);

// ---- hand-overs from the tick, once per drawn frame -------------------------------------

void scene_prepared(WindowState& state, std::uint64_t key, std::shared_ptr<const jobs::RenderScene> scene,
                    std::optional<std::string> error);
void frame_arrived(WindowState& state, std::shared_ptr<const jobs::PreviewFrame> frame);
// Takes the incoming frames: a check frame only when it answers the pending check, a
// draft frame always, and neither when it belongs to an earlier epoch. True when a shown
// frame was replaced.
bool take_frames(RenderTab& tab);
// Clears render_job once its job failed or was cancelled. A completed job is cleared by its
// render-finished message, which it sends before it says completed: clearing it here could
// let a second render start and then be forgotten when the first one's message arrives.
void watch_render_job(RenderTab& tab);
void render_finished(WindowState& state, const std::string& output, const std::string& summary);

// ---- renders ---------------------------------------------------------------------------

struct PickRequest {
  bool folder = false;
  std::string title;
  std::string suggested;
  std::string filter_name;  // files only
  std::string extension;
  std::optional<std::filesystem::path> start;
  bool save = true;  // a file or folder to write; false: one that exists, to read
};
// A modal picker; none when the user cancelled.
using Picker = std::function<std::optional<std::filesystem::path>(const PickRequest&)>;

// The render buttons: a still for an image composition, PNG frames for a video one.
void start_render(WindowState& state, const Picker& pick);

}  // namespace zorva::workbench::render_tab
