/*
 * Holds the menus as constant data and derives from it the shortcut list and the texts shown. Each
 * entry carries an action number, by which the drawing code asks for its state and performs it, so
 * a number must stay in step with the action it stands for. The arrays have static storage, which
 * lets MENUS refer to them by span.
 */
#include "window/menu_table.h"

#include <algorithm>

namespace zorva::app::ui {

namespace {

// The action of a separator is 0, which is also the number of "Open dataset bundle", so readers
// must test `separator` before they look at `action`.
constexpr MenuEntry sep() { return {true, 0, {}, std::nullopt}; }
constexpr MenuEntry item(MenuAction a, std::string_view label) { return {false, a, label, std::nullopt}; }
constexpr MenuEntry key(MenuAction a, std::string_view label, char k, bool shift = false) {
  return {false, a, label, MenuShortcut{k, shift}};
}

// The numbers identify the actions and do not set the order; entries appear as listed, with 46
// after 15. The array size is deduced, so an entry can be added without changing a count.
constexpr std::array kFile{
    key(0, "Open dataset bundle\u2026", 'o'),
    item(1, "Open Channel Network sample"),
    item(2, "Open Night Sky sample"),
    item(3, "Open Social Media sample"),
    item(5, "Import\u2026"),
    sep(),
    key(6, "Close window", 'w'),
    sep(),
    item(7, "Save view\u2026"),
    item(8, "Load view\u2026"),
    sep(),
    item(9, "Export positions (CSV)\u2026"),
    item(10, "Export subgraph (CSV table set)\u2026"),
    item(11, "Compare with earlier version\u2026"),
    item(12, "Export graph (GEXF / GraphML)\u2026"),
    item(13, "Export image (PNG, 2\u00d7 view)\u2026"),
    sep(),
    item(14, "Run script\u2026"),
    item(15, "Save session as script\u2026"),
    sep(),
    item(46, "Agent access\u2026"),
};
constexpr std::array kEdit{
    key(16, "Undo", 'z'),
    key(17, "Redo", 'z', true),
    sep(),
    key(18, "Cut", 'x'),
    key(19, "Copy", 'c'),
    key(20, "Paste", 'v'),
    key(21, "Select all", 'a'),
    sep(),
    item(22, "Session history\u2026"),
    item(23, "Record sessions in the bundle"),
};
constexpr std::array kView{
    item(24, "Controls"),
    item(25, "Inspector"),
    item(26, "Bottom panel"),
    item(27, "Timeline"),
    item(28, "Legend"),
    item(29, "Canvas controls"),
    sep(),
    item(30, "Charts (histogram, scatterplot)"),
    item(31, "Communities (matrix, Sankey, inside one)"),
    item(32, "Arrangement (hive, BioFabric)"),
    item(33, "Communities over time (temporal)"),
    sep(),
    item(34, "Fit graph"),
    item(35, "Clear selection & focus"),
};
constexpr std::array kQuestions{
    item(37, "Ask a question\u2026"),
    item(38, "Version comparison"),
};
constexpr std::array kHelp{
    item(40, "Product tour"),
    item(39, "Zorva user guide"),
    item(36, "Keyboard shortcuts"),
    sep(),
    item(41, "Show presets folder"),
    item(42, "Show log folder"),
    sep(),
    item(43, "Copy diagnostics"),
    item(44, "Report a problem\u2026"),
    sep(),
    item(45, "Acknowledgements"),
};

}  // namespace

// draw_menus compares the titles "File" and "Help" to add further entries, so renaming one here
// alone would drop them from the menu.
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
      if (!e.separator && e.shortcut && (e.action < 18 || e.action > 21)) out.emplace_back(*e.shortcut, e.action);
  // A second key for Redo, added by hand because a table entry holds a single shortcut.
  out.emplace_back(MenuShortcut{'y', false}, MenuAction{17});
  // Stable, so entries with equal Shift keep their order. The result is Ctrl+Shift+Z, then Ctrl
  // with O, W, Z and Y.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first.shift && !b.first.shift; });
  return out;
}

std::string shortcut_text(MenuShortcut s) {
  std::string out = s.shift ? "Ctrl+Shift+" : "Ctrl+";
  out += static_cast<char>(s.key >= 'a' && s.key <= 'z' ? s.key - 'a' + 'A' : s.key);
  return out;
}

std::string recent_label(const std::filesystem::path& path) {
  // A trailing separator does not count as a component.
  std::filesystem::path p = path;
  // A path such as "data/net/" has an empty file name, so its parent "data/net" is used and the
  // label is "net". A root is left as it is, since it has no component to fall back on.
  if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p.root_path() && p != p.root_path())
    p = p.parent_path();
  const std::filesystem::path name = p.filename();
  // A root gives an empty name, and ".." says nothing about the folder, so both show the full path
  // as it was passed in.
  if (name.empty() || name == "..") return path.string();
  return name.string();
}

}  // namespace zorva::app::ui
