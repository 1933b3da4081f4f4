/*
 * Holds the menus as constant arrays and derives from them the list of shortcuts to scan for and
 * the text shown beside an entry. Menu rows are built by three small helpers, and `MENUS` only
 * points at the arrays. A shortcut added to a row therefore reaches the scan list without further
 * work, unless its action is an editing one.
 */
#include "ui/menu_table.h"

#include <algorithm>

#include "zorva/workbench/jobs/shortcut_order.h"

namespace zorva::app::ui {

namespace {

// The action is only a filler, the same value as a real entry's, so readers must test `separator`
// before they use it.
constexpr MenuEntry sep() { return {true, MenuAction::OpenBundle, {}, std::nullopt}; }
constexpr MenuEntry item(MenuAction a, std::string_view label) { return {false, a, label, std::nullopt}; }
constexpr MenuEntry key(MenuAction a, std::string_view label, char k, bool shift = false) {
  return {false, a, label, MenuShortcut{k, shift}};
}

// The array's length is deduced from its rows, so a row can be added without changing a count.
constexpr std::array kFile{
    key(MenuAction::OpenBundle, "Open dataset bundle\u2026", 'o'),
    item(MenuAction::OpenChannelNetwork, "Open Channel Network sample"),
    item(MenuAction::OpenNightSky, "Open Night Sky sample"),
    item(MenuAction::OpenSocialMedia, "Open Social Media sample"),
    item(MenuAction::Import, "Import\u2026"),
    sep(),
    key(MenuAction::CloseWindow, "Close window", 'w'),
    sep(),
    item(MenuAction::SaveView, "Save view\u2026"),
    item(MenuAction::LoadView, "Load view\u2026"),
    sep(),
    item(MenuAction::ExportPositions, "Export positions (CSV)\u2026"),
    item(MenuAction::ExportSubgraph, "Export subgraph (CSV table set)\u2026"),
    item(MenuAction::CompareVersion, "Compare with earlier version\u2026"),
    item(MenuAction::ExportGraph, "Export graph (GEXF / GraphML)\u2026"),
    item(MenuAction::ExportImage, "Export image (PNG, 2\u00d7 view)\u2026"),
    sep(),
    item(MenuAction::RunScript, "Run script\u2026"),
    item(MenuAction::SaveSession, "Save session as script\u2026"),
    sep(),
    item(MenuAction::AgentAccess, "Agent access\u2026"),
};
// The shortcuts of Cut, Copy, Paste and Select all stand here to be shown; `shortcut_scan_list`
// leaves them out.
constexpr std::array kEdit{
    key(MenuAction::Undo, "Undo", 'z'),
    key(MenuAction::Redo, "Redo", 'z', true),
    sep(),
    key(MenuAction::Cut, "Cut", 'x'),
    key(MenuAction::Copy, "Copy", 'c'),
    key(MenuAction::Paste, "Paste", 'v'),
    key(MenuAction::SelectAll, "Select all", 'a'),
    sep(),
    item(MenuAction::SessionHistory, "Session history\u2026"),
    item(MenuAction::RecordSessions, "Record sessions in the bundle"),
};
constexpr std::array kView{
    item(MenuAction::Controls, "Controls"),
    item(MenuAction::Inspector, "Inspector"),
    item(MenuAction::BottomPanel, "Bottom panel"),
    item(MenuAction::Timeline, "Timeline"),
    item(MenuAction::Legend, "Legend"),
    item(MenuAction::CanvasControls, "Canvas controls"),
    sep(),
    item(MenuAction::Charts, "Charts (histogram, scatterplot)"),
    item(MenuAction::Communities, "Communities (matrix, Sankey, inside one)"),
    item(MenuAction::Arrangement, "Arrangement (hive, BioFabric)"),
    item(MenuAction::Temporal, "Communities over time (temporal)"),
    sep(),
    item(MenuAction::FitGraph, "Fit graph"),
    item(MenuAction::ClearSelection, "Clear selection & focus"),
};
constexpr std::array kQuestions{
    item(MenuAction::AskQuestion, "Ask a question\u2026"),
    item(MenuAction::VersionComparison, "Version comparison"),
};
constexpr std::array kHelp{
    item(MenuAction::ProductTour, "Product tour"),
    item(MenuAction::UserGuide, "Zorva user guide"),
    item(MenuAction::KeyboardShortcuts, "Keyboard shortcuts"),
    sep(),
    item(MenuAction::PresetsFolder, "Show presets folder"),
    item(MenuAction::LogFolder, "Show log folder"),
    sep(),
    item(MenuAction::CopyDiagnostics, "Copy diagnostics"),
    item(MenuAction::ReportProblem, "Report a problem\u2026"),
    sep(),
    item(MenuAction::Acknowledgements, "Acknowledgements"),
};

}  // namespace

// The spans stay valid because the arrays they point at live as long as the program. The 5 is part
// of the declared type, so another menu means changing it in the header as well.
const std::array<Menu, 5> MENUS{{
    {"File", kFile},
    {"Edit", kEdit},
    {"View", kView},
    {"Questions", kQuestions},
    {"Help", kHelp},
}};

std::vector<std::pair<MenuShortcut, MenuAction>> shortcut_scan_list() {
  std::vector<std::pair<MenuShortcut, MenuAction>> out;
  for (const Menu& m : MENUS)
    for (const MenuEntry& e : m.entries)
      if (!e.separator && e.shortcut && !is_editing(e.action)) out.emplace_back(*e.shortcut, e.action);
  // Has no row in the table, so the menu shows only Ctrl+Shift+Z for Redo.
  out.emplace_back(MenuShortcut{'y', false}, MenuAction::Redo);
  namespace orders = workbench::jobs::orders;
  const auto entry = [](const MenuShortcut& s) {
    return orders::Shortcut{{}, s.key, s.shift ? orders::ShortcutModifier::PrimaryShift : orders::ShortcutModifier::Primary};
  };
  // Stable, so shortcuts that compare equal keep their table order. The present table gives
  // Ctrl+Shift+Z, Ctrl+O, Ctrl+W, Ctrl+Z, Ctrl+Y.
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    return orders::shift_shortcuts_first(entry(a.first), entry(b.first));
  });
  return out;
}

std::string shortcut_text(MenuShortcut s) {
  std::string out = s.shift ? "Ctrl+Shift+" : "Ctrl+";
  // Only a to z are raised to capitals, by plain arithmetic that no locale affects; another key is
  // shown as it is.
  out += static_cast<char>(s.key >= 'a' && s.key <= 'z' ? s.key - 'a' + 'A' : s.key);
  return out;
}

std::string recent_label(const std::filesystem::path& path) {
  // A trailing separator does not count as a component.
  std::filesystem::path p = path;
  // "/data/run/" has an empty last component, so its parent "/data/run" is used and the label is
  // "run". A bare root is left alone, as there is nothing above it to name.
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p.root_path() && p != p.root_path())
    p = p.parent_path();
  const std::filesystem::path name = p.filename();
  // ".." would tell the user nothing about the bundle, so such a path is shown whole, as is a
  // root. The original `path` is returned here, with any trailing separator still on it.
  if (name.empty() || name == "..") return path.string();
  return name.string();
}

}  // namespace zorva::app::ui
