#pragma once
// What the main window keeps between frames beside the workbench state: the lasso being
// drawn, the interaction hold-off, the window requests of menus and keys, the workspace,
// the import dialog's inputs and what the inspector and node table remember.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <tuple>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/import_state.h"
#include "ui/questions.h"
#include "ui/pane_memory.h"
#include "ui/result_details.h"
#include "ui/area_memory.h"
#include "zorva/base/geometry.h"
#include "zorva/render/style/edit.h"

namespace zorva::app::agent {
struct Access;
}
namespace zorva::script::presets {
struct LoadedPresets;
}

namespace zorva::app::ui {

enum class MenuAction : std::uint8_t;
enum class ControlsTab : std::uint8_t { Layout = 0, Style = 1, Filter = 2, Statistics = 3, Data = 4 };

struct Lasso {
  zorva::render::style_edit::SetOp mode = zorva::render::style_edit::SetOp::Replace;  // Replace, Add or Sub
  std::vector<std::array<float, 2>> points;  // screen points
};

struct WindowUi {
  // The one question drawn this frame (ui/questions.h); the others wait for it.
  std::optional<Question> question;
  std::optional<Lasso> lasso;
  std::chrono::steady_clock::time_point view_busy_until{};
  bool search_focus_request = false;  // the search field takes the focus as it is drawn
  bool escape_taken = false;          // this frame's Escape closed a popup or left a field
  bool shortcuts_open = false;
  bool about_open = false;
  bool import_open = false;
  bool history_open = false;
  bool presets_open = false;
  bool timeline_tab = false;
  bool agent_open = false;  // the Agent access window
  int floating_open = 0;     // floating windows drawn so far in this frame (new ones cascade)
  // The selected controls tab (Layout 0, Style 1, Filter 2, Statistics 3, Data 4); none until
  // the user picks one, while ZORVA_TAB may name it.
  std::optional<ControlsTab> controls_tab;
  import_dialog::State import_dialog;
  inspect::PaneMemory panes;
  // The canvas rectangle of the last frame (x0, y0, x1, y1 in points).
  geometry::Rect canvas_rect{0, 0, 0, 0};
  // Where the menu titles and the open menu's entries were drawn this frame (x0, y0, x1, y1):
  // the state dump lists them so that tests can click them.
  std::map<std::string, geometry::Rect, std::less<>> hit_boxes;
  // The window draws its own title bar; the top bar then says whether the pointer is over
  // an empty part of it (where a press would move the window).
  bool custom_title_bar = false;
  bool over_empty_top_bar = false;
  // The Questions window's typed values by (preset id, parameter name).
  std::map<std::tuple<std::size_t, std::string, std::string>, std::string> preset_values;
  // The presets folders as last read, and when (the toolkit's clock): read when the window
  // opens and again every few seconds while it stays open, not every frame.
  std::shared_ptr<const script::presets::LoadedPresets> preset_folders;
  double preset_folders_read_at = 0.0;
  // Agent access, when the program has it: the Agent access window draws it.
  agent::Access* agent = nullptr;
  // Sizes the user dragged the resizable panels to, by panel id.
  std::map<std::string, float, std::less<>> panel_sizes;
  // The analysis results' tables read for their details, by result name.
  ResultTableCache result_tables;
  // The pictures, placements, requests and drafts of the welcome card, the Render tab, the
  // canvas layers, the Communities window and the Style tab.
  WelcomeMemory welcome;
  RenderTabMemory render_tab;
  CanvasLayerMemory canvas_layers;
  CommunitiesMemory communities;
  StyleMemory style;
  // The menu action performed last and the notice the status bar shows (the state dump
  // shows them).
  std::optional<MenuAction> last_action;
  std::string status_notice;
  std::optional<LoadingBar> loading_bar;
  // An action a panel asked the menu for while drawing; the window performs it right after.
  std::optional<MenuAction> menu_request;
};

// Panel and overlay switches ("controls", "inspector", "table", "legend", "canvas-controls",
// "lasso-tool"), kept in the kit's memory under ("flag", name) where the panels' own close
// buttons write them too; not saved between runs. A switch never set: shown for panels,
// off for the lasso tool.
bool panel_flag(const WindowUi& ui, std::string_view name);
void set_panel_flag(WindowUi& ui, std::string_view name, bool on);

}  // namespace zorva::app::ui
