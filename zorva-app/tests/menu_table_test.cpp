// The menu table, the shortcut scan order, and the colour reset commands.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "window/colour_hint.h"
#include "window/menu_table.h"

namespace menu_table_test {

using namespace zorva;
using namespace zorva::app::ui;

TEST(MenuTable, HoldsEveryActionOnceInItsMenu) {
  const struct {
    std::string_view title;
    std::size_t entries, separators;
  } shape[] = {{"File", 21, 5}, {"Edit", 10, 2}, {"View", 14, 2}, {"Questions", 2, 0}, {"Help", 11, 3}};
  std::set<int> ids;
  std::size_t actions = 0;
  for (std::size_t m = 0; m < MENUS.size(); ++m) {
    EXPECT_EQ(MENUS[m].title, shape[m].title);
    EXPECT_EQ(MENUS[m].entries.size(), shape[m].entries) << MENUS[m].title;
    std::size_t seps = 0;
    for (const MenuEntry& e : MENUS[m].entries) {
      if (e.separator) {
        ++seps;
        continue;
      }
      ++actions;
      ids.insert(e.action);
      EXPECT_EQ(e.label.find("..."), std::string_view::npos) << e.label;
    }
    EXPECT_EQ(seps, shape[m].separators) << MENUS[m].title;
  }
  // 0 to 46 but 4 (Clear menu, in the recent submenu); 47 is Exit at the foot of File.
  EXPECT_EQ(ids.size(), actions);
  EXPECT_EQ(ids.size(), 46u);
  EXPECT_EQ(ids.count(4), 0u);
  EXPECT_EQ(*ids.rbegin(), 46);
  EXPECT_EQ(MENUS[4].entries[0].action, 40);
  EXPECT_EQ(MENUS[4].entries[1].action, 39);
  EXPECT_EQ(MENUS[4].entries[2].action, 36);
  EXPECT_EQ(MENUS[0].entries.back().label, "Agent access\u2026");
  EXPECT_EQ(MENUS[0].entries[15].label, "Export image (PNG, 2\u00d7 view)\u2026");
}

TEST(MenuTable, ShortcutScanTriesShiftFirstAndLeavesEditingKeysAlone) {
  const auto list = shortcut_scan_list();
  const struct {
    char key;
    bool shift;
    MenuAction action;
  } want[] = {{'z', true, 17}, {'o', false, 0}, {'w', false, 6}, {'z', false, 16}, {'y', false, 17}};
  ASSERT_EQ(list.size(), std::size(want));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].first.key, want[i].key) << i;
    EXPECT_EQ(list[i].first.shift, want[i].shift) << i;
    EXPECT_EQ(list[i].second, want[i].action) << i;
  }
  EXPECT_EQ(shortcut_text({'o', false}), "Ctrl+O");
  EXPECT_EQ(shortcut_text({'z', true}), "Ctrl+Shift+Z");
}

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

TEST(ColourHint, ResetsEveryPickedColourInMapOrderAfterWhatIsQueued) {
  EXPECT_EQ(colour_hint_caption("category"), "Click a category's swatch in the legend to give it a colour of its own.");
  EXPECT_EQ(colour_reset_label(1), "Reset 1 picked colour");
  EXPECT_EQ(colour_reset_label(2), "Reset 2 picked colours");

  std::vector<script::ScriptCommand> commands{script::cmd::Undo{}};
  std::map<std::string, render::style::Rgb> categories;
  for (const char* name : {"b", "a", "c d, e"}) categories[name] = {1, 0, 0};
  append_colour_resets(categories, commands);
  std::vector<std::string> lines;
  for (const auto& c : commands) lines.push_back(script::format_command(c));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "undo");
  EXPECT_EQ(lines[1], "category-color a auto");
  EXPECT_EQ(lines[2], "category-color b auto");
  EXPECT_EQ(std::get<script::cmd::CategoryColor>(commands[3]).category, "c d, e");

  commands.clear();
  append_colour_resets(std::map<std::uint32_t, render::style::Rgb>{{4, {0, 0, 1}}, {0, {0, 1, 0}}}, commands);
  lines.clear();
  for (const auto& c : commands) lines.push_back(script::format_command(c));
  EXPECT_EQ(lines, (std::vector<std::string>{"class-color 1 auto", "class-color 5 auto"}));
}

}  // namespace menu_table_test
