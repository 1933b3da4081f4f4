/*
 * Lays out one menu-bar row per frame. The left part is drawn in reading order from the cursor;
 * the right-hand group is then placed from the right edge leftwards in whatever width the menus
 * leave. Along the way the rectangles of the interactive parts are gathered in one list, and the
 * last step tests the pointer against it to set `over_empty_top_bar`. The list must therefore be
 * complete before that test. Panel switches, search focus and hit boxes live in WindowUi, while
 * workspace and search changes go through the workbench state.
 */
#include "brand/brand.h"
#include "window/top_bar.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kit/detail.h"
#include "tour/tour.h"
#include "ui/format.h"
#include "ui/window_ui.h"
#include "window/keys.h"
#include "window/menu_bar.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/render_area.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;
namespace rt = workbench::render_tab;

namespace {

// `flag` is the key shared with panel_flag and set_panel_flag; `label` also names the hit box and
// completes the help text.
struct Toggle {
  const char* flag;
  const char* label;
  kit::IconKind icon;
};
// Added right to left: the first is the rightmost.
constexpr Toggle kToggles[] = {{"inspector", "Inspector", kit::IconKind::InspectorPanel},
                               {"table", "Bottom panel", kit::IconKind::BottomPanel},
                               {"controls", "Controls", kit::IconKind::ControlsPanel}};
constexpr float kToggleGap = 2.0f;
constexpr float kSearchWidth = 260.0f;
// On a narrow window the search field gives way down to this, and the dataset's name stops
// at kNameWidth, so that the right-hand group keeps clear of the menus.
constexpr float kSearchMinimum = 100.0f;
constexpr float kNameWidth = 200.0f;
constexpr float kSpinner = 12.0f;
// Three 22 px buttons and two 2 px gaps: 70 px.
constexpr float kTogglesWidth = 3 * 22.0f + 2 * kToggleGap;

// Steps through the active jobs with `at` as the cursor and stops at the first whose label matches
// exactly.
bool job_active(const workbench::jobs::JobList& jobs, std::string_view label) {
  std::size_t at = 0;
  while (const auto job = workbench::jobs::next_active_progress(jobs, at))
    if (job->label == label) return true;
  return false;
}

// Edges count as inside, and `margin` widens the rectangle on all four sides.
bool near(const kit::Rect& r, ImVec2 p, float margin) {
  return p.x >= r.min_x - margin && p.x <= r.max_x + margin && p.y >= r.min_y - margin && p.y <= r.max_y + margin;
}

}  // namespace

bool pointer_over_empty_bar(bool custom_title_bar, const std::optional<ImVec2>& pointer, const kit::Rect& bar,
                            bool bar_layer_on_top, std::span<const kit::Rect> widgets) {
  // The pointer is checked for a value before it is dereferenced, so the order of these tests
  // matters.
  if (!custom_title_bar || !pointer || !bar_layer_on_top || !near(bar, *pointer, 0.0f)) return false;
  return std::none_of(widgets.begin(), widgets.end(), [&](const kit::Rect& w) { return near(w, *pointer, 2.0f); });
}

std::string toggle_help(bool visible, std::string_view label) {
  return std::string(visible ? "Hide " : "Show ") + std::string(label);
}

std::string dataset_summary(std::uint64_t nodes, std::uint64_t edges, bool directed) {
  return display::count(nodes) + " nodes  \u00B7  " + display::count(edges) + " edges  \u00B7  " +
         (directed ? "directed" : "undirected");
}

void workspace_switch(ws::WindowState& s) {
  static constexpr kit::SegmentOption<rt::Workspace> kSpaces[] = {
      {"Workbench", rt::Workspace::Workbench, "Explore and analyse the graph"},
      {"Render", rt::Workspace::Render, "Compose images and films of the graph"}};
  // The control edits a copy; the state changes only through set_workspace.
  rt::Workspace space = ws::render_area(s).render_tab.workspace;
  if (kit::segmented(space, kSpaces).changed) rt::set_workspace(s, space);
}

kit::Rect workspace_slot(ws::WindowState& s) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Without padding the switch starts at the child's own corner, which keeps it aligned with the
  // rectangle returned below. Both pushed styles are popped after EndChild.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginChild("workspace-slot", ImVec2(170, 24), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  workspace_switch(s);
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  return {at.x, at.y, at.x + 170, at.y + 24};
}

void panel_toggles(WindowUi& ui) {
  // The group starts at the cursor; the first toggle is its rightmost.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  for (int i = 0; i < 3; ++i) {
    // Counted back from the group's right end: with a width of 70 the buttons start at offsets 48,
    // 24 and 0.
    ImGui::SetCursorScreenPos({at.x + kTogglesWidth - 22.0f * static_cast<float>(i + 1) - kToggleGap * static_cast<float>(i),
                               at.y});
    const Toggle& t = kToggles[i];
    const bool visible = panel_flag(ui, t.flag);
    const kit::Response r = kit::icon_button(t.icon, visible, toggle_help(visible, t.label));
    kit::current().note(t.label, r.rect);
    ui.hit_boxes[std::string("toggle ") + t.label] = {r.rect.min_x, r.rect.min_y, r.rect.max_x, r.rect.max_y};
    if (r.clicked) set_panel_flag(ui, t.flag, !visible);
  }
}

void top_bar_centre(ws::WindowState& s, WindowUi& ui, float right, std::vector<kit::Rect>& widgets, float left) {
  workbench::window::ViewArea& v = ws::view_area(s);
  const workbench::window::JobsArea& j = ws::jobs_area(s);
  const workbench::window::RenderArea& ra = ws::render_area(s);
  const bool open = v.view.has_value();
  const bool rendering = ra.render_tab.workspace == rt::Workspace::Render;
  const float y = ImGui::GetCursorScreenPos().y;
  const float mid = ImGui::GetCurrentWindow()->MenuBarRect().GetCenter().y;
  std::string summary;
  if (open) {
    const auto& d = *workbench::window::view_dataset(*v.view).dataset;
    summary = dataset_summary(d.node_count(), d.edge_count(), d.directed());
  }
  // What fits between `left` and `right`: the summary gives way first (the dataset's name
  // keeps it as its hover text), then the search field narrows.
  const bool searching = open && !rendering;
  // With the default `left` of minus infinity the room is infinite, so the summary is kept and the
  // search field has its full width.
  const float room = right - left;
  const float toggles = searching ? kTogglesWidth + 12.0f : 0.0f;
  const float summary_width = open ? kit::text_size(kit::Family::Proportional, 11, summary).x : 0.0f;
  const float search_room = room - toggles;
  // With 600 px of room while searching, 82 go to the toggles and 518 remain; less 272 for the
  // full search field, a summary up to 246 px wide is kept. With 300 px, 218 remain: the summary
  // is dropped and the field becomes 218 px wide.
  const bool with_summary = open && search_room - (searching ? kSearchWidth + 12.0f : 0.0f) >= summary_width;
  const float search_width = std::clamp(search_room, kSearchMinimum, kSearchWidth);
  float x = right;
  // Moves `x` left by the item's width, sets the cursor there, centred on the bar, then takes off
  // the spacing for the next item. From 1000, the toggles start at 930 and a 260 px field at 658.
  // Call order is thus the order from right to left.
  const auto place = [&](float width, float height) {
    x -= width;
    ImGui::SetCursorScreenPos({x, mid - height * 0.5f});
    x -= 12.0f;  // the group's spacing
  };
  if (open && !rendering) {
    place(kTogglesWidth, 22.0f);
    // Read before panel_toggles, which moves the cursor as it draws.
    const float left = ImGui::GetCursorScreenPos().x;
    panel_toggles(ui);
    widgets.push_back({left, mid - 11.0f, left + kTogglesWidth, mid + 11.0f});
  }
  if (open && !rendering) {
    place(search_width, 26.0f);
    if (search_key_pressed()) ui.search_focus_request = true;
    // Taken and cleared together, so one request moves the focus in a single frame and does not
    // hold it there.
    const bool take_focus = std::exchange(ui.search_focus_request, false);
    std::string& search_text = workbench::window::view_selection(*v.view).search_text;
    // The deactivation test below looks at the last item drawn, so nothing may be drawn between it
    // and the field. Leaving the field without Enter submits nothing.
    const kit::Response r = kit::search_field(search_text, "Search nodes   /", search_width, take_focus);
    // Enter submits the search; its results show in the bottom panel.
    if (ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
      ws::apply_or_notify(s, script::cmd::Search{search_text});
      // Opens the panel even when the user had hidden it, and turns the timeline tab off.
      set_panel_flag(ui, "table", true);
      ui.timeline_tab = false;
    }
    ui.hit_boxes["search"] = {r.rect.min_x, r.rect.min_y, r.rect.max_x, r.rect.max_y};
    widgets.push_back(r.rect);
    tour::record_anchor(tour::area::SearchBox, r.rect);
    // A background search still running: a spinner before the field.
    if (job_active(j.jobs, "search")) {
      // Takes its place after the field, so the summary moves 24 px left while the search runs.
      place(kSpinner, kSpinner);
      kit::spinner(kSpinner);
    }
  }
  if (with_summary) {
    const ImVec2 size = kit::text_size(kit::Family::Proportional, 11, summary);
    place(size.x, size.y);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Painted text only, and not added to `widgets`: the pointer over the summary still counts as
    // over the empty bar.
    kit::paint_text(kit::painter(), kit::Family::Proportional, 11, at, kit::ink::caption, summary);
    kit::current().note(summary, kit::rect_of(at, {at.x + size.x, at.y + size.y}));
  }
  // The placements above moved the cursor off the row; this puts it back at the row's height, at
  // the right end.
  ImGui::SetCursorScreenPos({right, y});
}

void top_bar_content(ws::WindowState& s, WindowUi& ui) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  std::vector<kit::Rect> widgets;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const ImRect bar = w->MenuBarRect();
  const float mid = bar.GetCenter().y;
  tour::record_anchor(tour::area::TopBar, kit::rect_of(w->Rect().Min, w->Rect().Max));
  // Holds for the brand, the name and the switch only; it is popped before the menus, which use
  // their own spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
  {
    const kit::Response glyph = kit::detail::allocate({16, 16}, kit::detail::Sense::Hover);
    brand::paint_glyph(kit::painter(), {glyph.rect.min_x, glyph.rect.min_y, glyph.rect.max_x, glyph.rect.max_y},
                       kit::ink::bright, ImGui::GetIO().DisplayFramebufferScale.x);
  }
  kit::label({"Zorva", kit::Family::Proportional, 12, kit::ink::bright});
  if (v.view) {
    kit::label({"/", kit::Family::Proportional, 12, kit::ink::caption});
    const auto& d = *workbench::window::view_dataset(*v.view).dataset;
    const std::string& name = d.manifest.name;
    const kit::Fitted shown = kit::fit_line(kit::Family::Proportional, 12, name, kNameWidth);
    const kit::Response r = kit::label({shown.text, kit::Family::Proportional, 12, kit::ink::dim});
    kit::current().note(shown.text, r.rect);
    // The full name is put first only when the shown one was cut; otherwise the hover text is the
    // summary alone.
    r.hover_text((shown.cut ? name + "\n" : std::string()) + dataset_summary(d.node_count(), d.edge_count(), d.directed()));
    // Half of the slot's 24 px height, which centres it in the bar.
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x + 10.0f, mid - 12.0f});
    const kit::Rect slot = workspace_slot(s);
    tour::record_anchor(tour::area::WorkspaceSwitch, slot);
    widgets.push_back(slot);
    // The 170 px slot is recorded as two halves of 85 px, one for each workspace.
    ui.hit_boxes["Workbench"] = {slot.min_x, slot.min_y, slot.min_x + 85, slot.max_y};
    ui.hit_boxes["Render"] = {slot.min_x + 85, slot.min_y, slot.max_x, slot.max_y};
  }
  ImGui::PopStyleVar();
  // The menus add the frame padding above their titles themselves.
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x + 10.0f, bar.Min.y});
  // The cursor before and after draw_menus gives the menus' extent, taken as one widget over the
  // bar's full height, gaps between titles included.
  const float menus_left = ImGui::GetCursorScreenPos().x;
  draw_menus(s, ui);
  const float menus_right = ImGui::GetCursorScreenPos().x;
  widgets.push_back({menus_left, bar.Min.y, menus_right, bar.Max.y});
  top_bar_centre(s, ui, bar.Max.x - w->WindowPadding.x, widgets, menus_right + 12.0f);

  const ImGuiIO& io = ImGui::GetIO();
  const std::optional<ImVec2> pointer =
      ImGui::IsMousePosValid(&io.MousePos) ? std::optional<ImVec2>(io.MousePos) : std::nullopt;
  // Comparing root windows accepts the bar's own children, such as the workspace slot, and rejects
  // a separate window lying over the bar.
  const ImGuiWindow* hovered = GImGui->HoveredWindow;
  ui.over_empty_top_bar =
      pointer_over_empty_bar(ui.custom_title_bar, pointer, kit::rect_of(w->Rect().Min, w->Rect().Max),
                             hovered != nullptr && hovered->RootWindow == w->RootWindow, widgets);
}

}  // namespace zorva::app::ui
