// The menu table, the shortcut scan order, and the colour reset commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "ui/colour_hint.h"
#include "ui/menu_table.h"

namespace menu_table_test {

using namespace zorva;
using namespace zorva::app::ui;

// The menu bar dispatches by action and the keyboard scan by shortcut, both from the table:
// an action listed twice, a shortcut on two entries, or a shown shortcut the scan misses would
// each make a menu entry and its key do different things.
TEST(MenuTable, EveryEntryIsOneActionAndItsShownShortcutReachesIt) {
  std::set<MenuAction> ids;
  // Both sets live outside the loops, so a repeat is caught across menus as well as within one.
  // The key pairs the letter with Shift: {'z', false} and {'z', true} count as two shortcuts.
  std::set<std::pair<char, bool>> keys;
  const auto scan = shortcut_scan_list();
  for (const Menu& m : MENUS) {
    for (const MenuEntry& e : m.entries) {
      if (e.separator) continue;
      EXPECT_TRUE(ids.insert(e.action).second) << e.label << ": action " << int(e.action) << " listed twice";
      EXPECT_NE(e.action, MenuAction::ClearRecent) << e.label << ": the recent submenu's own entry";
      // This compares declaration order in the enum, so an action declared after Exit fails here
      // wherever its entry stands.
      EXPECT_LT(e.action, MenuAction::Exit) << e.label << ": Exit is drawn at the foot of File";
      EXPECT_EQ(e.label.find("..."), std::string_view::npos) << e.label;
      // The checks above apply to entries without a shortcut too, so this skip has to come after
      // them.
      if (!e.shortcut) continue;
      EXPECT_TRUE(keys.insert({e.shortcut->key, e.shortcut->shift}).second)
          << e.label << ": " << shortcut_text(*e.shortcut) << " is on another entry too";
      const bool editing = e.action == MenuAction::Cut || e.action == MenuAction::Copy ||
                           e.action == MenuAction::Paste || e.action == MenuAction::SelectAll;  // left to the focused text field
      const auto found = std::find_if(scan.begin(), scan.end(), [&](const auto& k) {
        return k.first.key == e.shortcut->key && k.first.shift == e.shortcut->shift;
      });
      if (editing) {
        EXPECT_EQ(found, scan.end()) << e.label;
      } else {
        // ASSERT rather than EXPECT, because the next line dereferences found, which must not be
        // end().
        ASSERT_NE(found, scan.end()) << e.label << ": " << shortcut_text(*e.shortcut) << " is not scanned";
        EXPECT_EQ(found->second, e.action) << e.label;
      }
    }
  }
  EXPECT_EQ(MENUS[0].entries.back().label, "Agent access\u2026");
  // The index counts separators, which are elements of entries too, so anything inserted earlier
  // in this menu moves the entry.
  EXPECT_EQ(MENUS[0].entries[15].label, "Export image (PNG, 2\u00d7 view)\u2026");
}

// The test above goes from the table to the scan and would not notice an extra scan entry; this
// one pins the whole list. Redo has two keys in it, Ctrl+Shift+Z and Ctrl+Y.
TEST(MenuTable, ShortcutScanTriesShiftFirstAndLeavesEditingKeysAlone) {
  const auto list = shortcut_scan_list();
  const struct {
    char key;
    bool shift;
    MenuAction action;
  } want[] = {{'z', true, MenuAction::Redo},
              {'o', false, MenuAction::OpenBundle},
              {'w', false, MenuAction::CloseWindow},
              {'z', false, MenuAction::Undo},
              {'y', false, MenuAction::Redo}};
  // Stops here on a length mismatch, since the loop indexes want by the list's size.
  ASSERT_EQ(list.size(), std::size(want));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].first.key, want[i].key) << i;
    EXPECT_EQ(list[i].first.shift, want[i].shift) << i;
    EXPECT_EQ(list[i].second, want[i].action) << i;
  }
  EXPECT_EQ(shortcut_text({'o', false}), "Ctrl+O");
  EXPECT_EQ(shortcut_text({'z', true}), "Ctrl+Shift+Z");
}

// A trailing slash is ignored. Where no usable name is left, as for "/" or a path ending in "..",
// the label is the path itself.
TEST(MenuTable, RecentEntriesAreNamedByTheirLastComponent) {
  const struct {
    const char* path;
    const char* label;
  } cases[] = {
      {"/data/rivers.zorva", "rivers.zorva"},
      {"/data/rivers.zorva/", "rivers.zorva"},
      {"/", "/"},
      {"/data/..", "/data/.."},
  };
  for (const auto& c : cases) EXPECT_EQ(recent_label(c.path), c.label) << c.path;
}

TEST(ColorHint, ResetsEveryPickedColorInMapOrderAfterWhatIsQueued) {
  EXPECT_EQ(color_hint_caption("category"), "Click a category's swatch in the legend to give it a colour of its own.");
  EXPECT_EQ(color_reset_label(1), "Reset 1 picked colour");
  EXPECT_EQ(color_reset_label(2), "Reset 2 picked colours");

  std::vector<script::ScriptCommand> commands{script::cmd::Undo{}};
  std::map<std::string, render::style::Rgb> categories;
  // Inserted as b, a, so that the expected a, b shows the map's order and not the insertion order.
  for (const char* name : {"b", "a", "c d, e"}) categories[name] = {1, 0, 0};
  append_color_resets(categories, commands);
  std::vector<std::string> lines;
  for (const auto& c : commands) lines.push_back(script::format_command(c));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "undo");
  EXPECT_EQ(lines[1], "category-color a auto");
  EXPECT_EQ(lines[2], "category-color b auto");
  // Compares the command's field, not its line: the name holds spaces and a comma, and must arrive
  // whole.
  EXPECT_EQ(std::get<script::cmd::CategoryColor>(commands[3]).category, "c d, e");

  commands.clear();
  // Map keys count classes from 0 and the script lines from 1: keys 0 and 4 give "class-color 1"
  // and "class-color 5".
  append_color_resets(std::map<std::uint32_t, render::style::Rgb>{{4, {0, 0, 1}}, {0, {0, 1, 0}}}, commands);
  lines.clear();
  for (const auto& c : commands) lines.push_back(script::format_command(c));
  EXPECT_EQ(lines, (std::vector<std::string>{"class-color 1 auto", "class-color 5 auto"}));
}

}  // namespace menu_table_test
