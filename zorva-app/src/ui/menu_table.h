#pragma once
// The menus of the menu bar in one constant table: entries, separators and shortcuts. The
// drawing and the keyboard scan both read it, so a shortcut shown is the one that works.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::app::ui {

// The numbers are those the state dump shows as the last action.
enum class MenuAction : std::uint8_t {
  OpenBundle = 0,
  OpenChannelNetwork = 1,
  OpenNightSky = 2,
  OpenSocialMedia = 3,
  ClearRecent = 4,  // the recent submenu's own entry
  Import = 5,
  CloseWindow = 6,
  SaveView = 7,
  LoadView = 8,
  ExportPositions = 9,
  ExportSubgraph = 10,
  CompareVersion = 11,
  ExportGraph = 12,
  ExportImage = 13,
  RunScript = 14,
  SaveSession = 15,
  Undo = 16,
  Redo = 17,
  Cut = 18,
  Copy = 19,
  Paste = 20,
  SelectAll = 21,
  SessionHistory = 22,
  RecordSessions = 23,
  Controls = 24,
  Inspector = 25,
  BottomPanel = 26,
  Timeline = 27,
  Legend = 28,
  CanvasControls = 29,
  Charts = 30,
  Communities = 31,
  Arrangement = 32,
  Temporal = 33,
  FitGraph = 34,
  ClearSelection = 35,
  KeyboardShortcuts = 36,
  AskQuestion = 37,
  VersionComparison = 38,
  UserGuide = 39,
  ProductTour = 40,
  PresetsFolder = 41,
  LogFolder = 42,
  CopyDiagnostics = 43,
  ReportProblem = 44,
  Acknowledgements = 45,
  AgentAccess = 46,
  Exit = 47,  // drawn at the foot of File
};

// Cut, Copy, Paste and Select all: they act on the focused text field.
constexpr bool is_editing(MenuAction a) {
  return a == MenuAction::Cut || a == MenuAction::Copy || a == MenuAction::Paste || a == MenuAction::SelectAll;
}

struct MenuShortcut {
  char key = 0;  // one lower-case letter; the primary modifier is always part of it
  bool shift = false;
};

struct MenuEntry {
  bool separator = false;
  MenuAction action = MenuAction::OpenBundle;
  std::string_view label;
  std::optional<MenuShortcut> shortcut;
};

struct Menu {
  std::string_view title;
  std::span<const MenuEntry> entries;
};

extern const std::array<Menu, 5> MENUS;

// The shortcuts the keyboard scan tries, in order: those with Shift first, then table order;
// Cut, Copy, Paste and Select all are left to the focused widget; Ctrl+Y also redoes.
std::vector<std::pair<MenuShortcut, MenuAction>> shortcut_scan_list();
// "Ctrl+O", "Ctrl+Shift+Z".
std::string shortcut_text(MenuShortcut s);
// The label of a remembered bundle: its last component, or the whole path when it has none.
std::string recent_label(const std::filesystem::path& path);

}  // namespace zorva::app::ui
