#pragma once
// The order the main window tries its menu shortcuts in, so that Ctrl+Shift+Z is matched
// before Ctrl+Z takes the same letter.
#include <cstdint>
#include <string>

namespace zorva::workbench::jobs::orders {

// A menu shortcut: the letter with the primary key, with primary+Shift, or none.
enum class ShortcutModifier : std::uint8_t { Primary, PrimaryShift, None };
struct Shortcut {
  std::string action;
  char letter = 0;
  ShortcutModifier modifier = ShortcutModifier::None;
};
// primary+Shift, then primary, then entries without a shortcut; stable.
inline bool shift_shortcuts_first(const Shortcut& a, const Shortcut& b) {
  const auto rank = [](ShortcutModifier m) {
    switch (m) {
      case ShortcutModifier::PrimaryShift: return 0;
      case ShortcutModifier::Primary: return 1;
      case ShortcutModifier::None: return 2;
    }
    return 2;
  };
  return rank(a.modifier) < rank(b.modifier);
}

}  // namespace zorva::workbench::jobs::orders
