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

using MenuAction = std::uint8_t;  // 0 to 47
inline constexpr MenuAction kClearRecent = 4;
inline constexpr MenuAction kExit = 47;

struct MenuShortcut {
  char key = 0;  // one lower-case letter; the primary modifier is always part of it
  bool shift = false;
};

struct MenuEntry {
  bool separator = false;
  MenuAction action = 0;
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
