#pragma once
// The Render workspace's operations on the whole window: they read the open view and its
// canvas, start jobs and post notices. The life cycle of the edited composition (new, load,
// apply, save, autosave, select, duplicate, rename, delete, reset), scene preparation,
// preview and check requests, the hand-overs from the tick, starting renders, and the
// preview pane's, the keyframe capture's and the scene panel's actions on the view.
// Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/result.h"
#include "zorva/compose/timeline.h"
#include "zorva/core/budget.h"
#include "zorva/workbench/render_tab/pane.h"
#include "zorva/workbench/render_tab/workspace.h"

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::workbench::render_tab {

using state::WindowState;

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
// Loads the latest saved composition, or makes a new one.
void reload_compositions(WindowState& state);
// The workspace's reload when drawn without a composition: once per active layout, so a
// window without a layout is told once, not every frame; and only once the view has taken
// in what opening its dataset brings (layout, style, default view, queued commands).
void reload_if_needed(WindowState& state);
// Saves the edited one, then loads and applies `name` ("composition: {}" on failure).
void select_composition(WindowState& state, const std::string& name);
void duplicate_composition(WindowState& state);
void open_rename(WindowState& state);
// Takes rename_text and renames the composition to it, trimmed.
void commit_rename(WindowState& state);
// The confirmed delete: removes the file, then reloads.
void delete_composition(WindowState& state);
// Turning to Render reloads when no composition is edited (on a settled view; otherwise the
// workspace's frames do once it has); to Workbench stops playback and releases the preview.
void set_workspace(WindowState& state, Workspace workspace);
// A newly opened dataset: saves the edited composition, then back to the defaults but for
// the switch, the running render and the last output; the workers are cancelled.
void reset(WindowState& state);
// The tab's animation text as keys, what they hold admitted against `memory` (the memory
// free now) before they are made, as the compose command's --animation is: a refusal is
// the error with `admission` set, shown in the tab, and the last valid animation stays.
Result<compose::timeline::AnimationTimeline, compose::timeline::TimelineError> parse_animation(
    std::string_view text, const budget::SharedBudget& memory = budget::MemoryBudget::make_available());
// Re-parses script_text (parse_animation); on success the composition takes it and its film grows to cover
// the last keyframe.
void script_edited(WindowState& state);
// Saves when the composition differs from its baseline, no button is held, and more than
// 0.4 s passed since the last save.
void autosave(WindowState& state, Clock::time_point now, bool pointer_down);

// ---- scene, previews and check frames ----------------------------------------------------

// Starts "Prepare render" for the composition's scene key unless prepared, failed or
// pending for it.
void prepare_if_needed(WindowState& state);
// Asks the draft worker for the composition at the playhead in a pane of `size` physical
// pixels, when the scene is ready, the size is at least 16 x 16 and the frame key or size
// changed since the last request. Abandons a check frame of another frame key.
void request_preview(WindowState& state, std::array<std::uint32_t, 2> size);
// The check frame: the playhead at the output's size and quality; nothing while the
// scene is not ready.
void request_check(WindowState& state);

// ---- hand-overs from the tick, once per drawn frame -------------------------------------

void scene_prepared(WindowState& state, std::uint64_t key, std::shared_ptr<const jobs::RenderScene> scene,
                    std::optional<std::string> error);
void frame_arrived(WindowState& state, std::shared_ptr<const jobs::PreviewFrame> frame);
void render_finished(WindowState& state, const std::string& output, const std::string& summary);

// ---- renders ---------------------------------------------------------------------------

// The render buttons: a still for an image composition, PNG frames for a video one.
void start_render(WindowState& state, const Picker& pick);


// ---- preview pane ------------------------------------------------------------------------

// The preview pane's work of one frame, without drawing: playback, autosave, preparation
// and the preview request for a frame of `pixels`.
void pane_frame(WindowState& state, std::array<std::uint32_t, 2> pixels, Clock::time_point now, bool pointer_down);

// ---- animation -----------------------------------------------------------------------------

// The preview's camera written as a keyframe at the playhead, then applied.
void capture_keyframe(WindowState& state);

// ---- scene panel ---------------------------------------------------------------------------

// Takes layout, scope, style, camera and sizes from the view; asks first (replace_confirm)
// when layout, scope or style differ, unless `confirmed`.
void replace_with_view(WindowState& state, bool confirmed);
// Records the inputs' current fingerprints.
void use_current_data(WindowState& state);

}  // namespace zorva::workbench::render_tab
