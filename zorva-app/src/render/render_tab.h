#pragma once
// The Render tab of a workbench window: the controls pane (Scene, Look, Output), the
// preview pane and, for a film, the animation pane, drawn every frame over the window's
// Render workspace state.
#include <filesystem>
#include <functional>
#include <optional>

#include "zorva/workbench/state/render_workspace.h"

struct ImVec2;
typedef void* ImTextureID;

namespace zorva::app::ui {
struct RenderTabMemory;
}

namespace zorva::app::render {

// What the window lends the tab.
struct RenderHost {
  // The native file and folder pickers; none cancels.
  workbench::render_tab::Picker pick;
  // The texture of a shown frame, uploaded once per frame that arrives (its serial is the
  // tab's shown_serial); null draws no picture.
  std::function<ImTextureID(const workbench::jobs::PreviewFrame&)> texture;
  std::function<void(const std::filesystem::path&)> reveal, open;
  // Where the tab keeps its path prompt (pick_path's); none shows no prompt.
  ui::RenderTabMemory* memory = nullptr;
};

// The desktop's file chooser for a render's output; where there is none, the tab asks for
// the path itself and starts the render once it is typed.
std::optional<std::filesystem::path> pick_path(ui::RenderTabMemory& memory,
                                               const workbench::render_tab::PickRequest& request);

// The window's texture of a preview frame: the last one shown, replaced when another
// frame arrives; null when the window has no painter.
ImTextureID preview_texture(ui::RenderTabMemory& memory, const workbench::jobs::PreviewFrame& frame);

// Draws the Render workspace in the rectangle (top left, size, points) of the current
// window. Call after the tick, while a dataset is open and the switch stands on Render.
// True while the next frame is wanted at once (playback, or a scene, preview or render
// under way), so the window keeps drawing without input.
bool workspace(workbench::state::WindowState& state, const RenderHost& host, const ImVec2& pos, const ImVec2& size);

}  // namespace zorva::app::render
