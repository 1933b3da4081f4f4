#pragma once
// The Render workspace's own operations: the keys that decide when a scene is prepared
// again and when a frame is out of date, the latest saved composition, the prepared scene
// and the frame at the playhead, the frames taken from the workers and the render job
// watched. What it does to the rest of the window is in state/render_workspace.h. Main
// thread only.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/workbench/render_tab/pick.h"
#include "zorva/workbench/render_tab/tab.h"

namespace zorva::workbench::render_tab {

// FNV-1a of "{dataset}|{layout}|{scope}|{style}|{fingerprints}" (compact JSON).
std::uint64_t scene_key(const Composition& c);
// FNV-1a of the composition without name, destination and quality, the preview camera,
// and the hash of its applied script: renaming or choosing another quality or destination
// keeps it, and so does typing in the script editor until the text is applied.
std::uint64_t frame_key(const Composition& c, const std::optional<render::style::Camera>& preview_camera);
// Field by field (numbers as numbers).
bool same_composition(const Composition& a, const Composition& b);
// Whether both were made from the same view: its style, scope and layout.
bool same_view_source(const Composition& a, const Composition& b);

// ---- the composition's life cycle ------------------------------------------------------

// The name whose file was modified last; on equal times the later name; a file whose
// time cannot be read loses to every readable one.
std::optional<std::string> latest_composition(const store::dataset::Dataset& ds, const std::vector<std::string>& names);
// Gives up the prepared scene, the preview workers (and so their renderers) and the shown
// frames; what is on its way is dropped when it arrives.
void release_preview(RenderTab& tab);

// ---- scene, previews and check frames ----------------------------------------------------

// The prepared scene when it was prepared for the edited composition's inputs.
jobs::SharedPrepared ready_scene(const RenderTab& tab);
// The frame at the playhead, the preview camera in place of the evaluated one.
compose::FrameState frame_state(const RenderTab& tab, const Composition& c, const compose::PreparedScene& scene);
// The frame camera positions and zoom are measured in: output aspect x 1080 by 1080.
std::array<double, 2> reference_frame(const compose::Output& output);
// The zoom that fits the prepared scene into the output's reference frame (0.92 margin).
std::optional<double> fit_zoom(const RenderTab& tab);

// ---- hand-overs from the tick, once per drawn frame -------------------------------------

// Takes the incoming frames: a check frame only when it answers the pending check, a
// draft frame always, and neither when it belongs to an earlier epoch. True when a shown
// frame was replaced.
bool take_frames(RenderTab& tab);
// Clears render_job once its job failed or was cancelled. A completed job is cleared by its
// render-finished message, which it sends before it says completed: clearing it here could
// let a second render start and then be forgotten when the first one's message arrives.
void watch_render_job(RenderTab& tab);

}  // namespace zorva::workbench::render_tab
