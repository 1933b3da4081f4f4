/*
 * Draws the contents of the About window and the shortcut list, and forwards other windows'
 * contents to the views that draw them. The About texts are measured and centred in a column of
 * fixed width. The shortcut list is one table of stored texts, each translated for the platform as
 * it is drawn.
 */
#include "brand/brand.h"
#include "shell/about.h"

#include <fmt/format.h>
#include <imgui.h>

#include "agent/texts.h"
#include "agent/window.h"
#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/theme.h"
#include "platform/support.h"
#include "shell/comparison.h"
#include "shell/presets.h"
#include "views/views.h"
#include "zorva/base/version.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::ui {

namespace {

// In points. An item 40 wide is therefore placed (320 - 40) / 2 = 140 from the column's left edge.
constexpr float kColumn = 320.0f;
// Opened as it stands but shown without its first eight characters, so a change must keep a prefix
// of that length.
constexpr const char* kProductPage = "https://tovrimen.com/zorva";
constexpr kit::Rgba kSecondary{158, 158, 158, 255};

// Puts the next item of `width` in the middle of the column that starts at `left`.
void centre_next(float left, float width) { ImGui::SetCursorPosX(left + (kColumn - width) * 0.5f); }

// Measures with the same family and size that the label uses; with different ones the text would
// sit off centre.
void centred_text(float left, const kit::StyledText& t) {
  centre_next(left, kit::text_size(t.family, t.size, t.text).x);
  kit::label(t);
}

}  // namespace

// The count is part of the type: an extra row does not compile until it is raised, and a missing
// one would leave a blank row in the list.
const std::array<ShortcutRow, 14> kShortcuts = {{
    {"F", "fit the whole graph"},
    {"+ / \u2212", "zoom in / out around the center"},
    {"\u2190 \u2191 \u2192 \u2193", "pan"},
    {"N", "focus the selected node's neighbourhood: its 300 most interesting nodes within 1 hop, with +k badges for "
          "the rest"},
    {"Shift+N", "focus 2 hops"},
    {"C", "center on the selection"},
    {"Esc", "clear selection and focus"},
    {"E", "show / hide edges"},
    {"L", "show / hide labels"},
    {"Shift-drag", "lasso a node set (\u2318 adds, \u2325 subtracts)"},
    {"Shift-click", "add a node to the node set, or remove it"},
    {"/  or  \u2318F", "search IDs, labels and text fields"},
    {"\u2318Z / \u21E7\u2318Z", "undo / redo a view change"},
    {"?", "this list"},
}};

std::string shown_shortcut_text(std::string_view stored) {
  // Where the platform gives no text of its own, the stored one is shown unchanged.
  return platform_shortcut_text(stored).value_or(std::string(stored));
}

std::string version_line() { return fmt::format("Version {} (build {})", version::number(), version::build()); }

void about_contents(const std::optional<std::filesystem::path>& acknowledgements) {
  // Taken before the cursor is moved, so every line is centred over the same column.
  const float left = ImGui::GetCursorPosX();
  centre_next(left, 40.0f);
  // Reserves the square in the layout; the glyph is then painted into the rectangle this returns.
  const kit::Response glyph = kit::detail::allocate({40.0f, 40.0f}, kit::detail::Sense::Hover);
  brand::paint_glyph(kit::painter(), {glyph.rect.min_x, glyph.rect.min_y, glyph.rect.max_x, glyph.rect.max_y},
                     kit::ink::bright, ImGui::GetIO().DisplayFramebufferScale.x);
  centred_text(left, {"Zorva", kit::Family::Medium, 13, kit::ink::bright});
  centred_text(left, {version_line(), kit::Family::Proportional, 12, kSecondary});
  centred_text(left, {"\u00A9 2026 Tovrimen", kit::Family::Proportional, 12, kit::ink::caption});
  ImGui::Dummy({kColumn, 8.0f});
  const std::string_view page = std::string_view(kProductPage).substr(8);  // without "https://"
  centred_text(left, {std::string(page), kit::Family::Proportional, 12, theme::visuals().hyperlink});
  // This and the queries below refer to the item drawn last, so nothing may be drawn between the
  // link's text and them.
  kit::current().note("product page", kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked()) support::open_in_explorer(kProductPage);
  // Without a path the link is left out altogether.
  if (acknowledgements) {
    const char* text = "Acknowledgements (third-party licences)";
    centred_text(left, {text, kit::Family::Proportional, 12, theme::visuals().hyperlink});
    kit::current().note(text, kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::IsItemClicked()) support::open_in_explorer(*acknowledgements);
  }
}

void about_window(const workbench::window::PanelsArea& s) {
  ImGui::Dummy({kColumn, 0.0f});  // the column keeps its width whatever the window's size
  about_contents(s.acknowledgements_path);
}

void shortcut_rows() {
  // Has to run inside an open table of two columns, which shortcuts_window provides.
  for (const ShortcutRow& row : kShortcuts) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    kit::chip(shown_shortcut_text(row.keys));
    ImGui::TableNextColumn();
    // The action is translated too, since some actions name modifier keys, as the lasso row does.
    kit::label({shown_shortcut_text(row.action), kit::Family::Proportional, 12, kSecondary});
  }
}

void shortcuts_window() {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(10.0f, 4.0f));
  if (ImGui::BeginTable("keys", 2, ImGuiTableFlags_SizingFixedFit)) {
    shortcut_rows();
    // EndTable may follow only a BeginTable that returned true, while the padding is popped in
    // either case.
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

namespace ws = workbench::state;

// These functions keep nothing themselves: the state and the remembered values belong to the
// caller and pass by reference to the view.
void communities_content(ws::WindowState& s, CommunitiesMemory& memory) { views::communities_window(s, memory); }
void arrangement_content(ws::WindowState& s) { views::arrangement_window(s); }
void questions_content(ws::WindowState& s, PresetValues& values, const script::presets::LoadedPresets* folders) {
  presets_list(s, values, folders);
}
void version_comparison_content(ws::WindowState& s) { version_comparison(s); }
void communities_over_time_content(ws::WindowState& s) { views::alluvial_window(s); }
void agent_access_content(agent::Access& access, ws::WindowState& s) { agent::window(access, s); }
void community_profile_content(ws::WindowState& s) { views::profile_panel(s); }

}  // namespace zorva::app::ui
