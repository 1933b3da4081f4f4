/*
 * Connects the drawing of the side panels to the window state. Most panels gather the commands
 * they want in a local request while they draw, and the wrappers here apply them to the state
 * afterwards. The tab bar settles which tab is current, then its body is drawn in the same frame
 * with a title and subtitle taken from the open view. The inspector and bottom panel are drawn
 * inside a helper that turns a press of their close button into a change of the window's panel
 * switch.
 */
#include "window/controls_host.h"

#include <imgui.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "inspect/inspector.h"
#include "inspect/table.h"
#include "kit/kit.h"
#include "lens/lens.h"
#include "panels/data.h"
#include "panels/filter.h"
#include "panels/layout.h"
#include "panels/legend.h"
#include "panels/statistics.h"
#include "panels/style.h"
#include "ui/format.h"
#include "ui/window_ui.h"
#include "views/marks_ui.h"
#include "views/views.h"
#include "zorva/base/utf8.h"
#include "zorva/core/progress.h"
#include "zorva/render/filter/filter.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/window/requests.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view/style.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

// The user's pick wins over `env`. A null, invalid UTF-8 or unknown `env` falls through to Style,
// which therefore needs no name of its own here.
ControlsTab selected_tab(std::optional<ControlsTab> picked, const char* env) {
  if (picked) return *picked;
  if (env && utf8::valid(env)) {
    const std::string_view want(env);
    if (want == "layout") return ControlsTab::Layout;
    if (want == "filter") return ControlsTab::Filter;
    if (want == "stats") return ControlsTab::Statistics;
    if (want == "data") return ControlsTab::Data;
  }
  return ControlsTab::Style;
}

// The edge window and the edge types count once each on top of the filters: two filters and an
// edge window give 3.
std::uint64_t filter_tab_count(const workbench::window::ViewArea& s) {
  if (!s.view) return 0;
  const workbench::window::ViewFilter& v = workbench::window::view_filter(*s.view);
  return v.applied_filters.size() + (v.applied_edges.window ? 1 : 0) + (v.applied_edges.types ? 1 : 0);
}

std::uint64_t data_tab_count(const workbench::window::JobsArea& s) {
  std::uint64_t n = 0;
  // Handles without a state are skipped. The test compares the phase's numeric value, so
  // reordering the phase enum changes which jobs are counted.
  for (const auto& h : s.jobs.handles)
    if (h.state && static_cast<std::uint8_t>(h.state->snapshot().phase) < 4) ++n;
  return n;
}

std::optional<std::string> tab_subtitle(ControlsTab tab, const workbench::window::ViewArea& s) {
  if (!s.view) return std::nullopt;
  const workbench::window::OpenView& v = *s.view;
  const workbench::window::ViewLayout& layout = workbench::window::view_layout(v);
  const workbench::window::ViewStyle& look = workbench::window::view_style(v);
  const workbench::window::ViewFilter& filter = workbench::window::view_filter(v);
  const store::dataset::Dataset& ds = *workbench::window::view_dataset(v).dataset;
  switch (tab) {
    case ControlsTab::Layout: {
      // Indexed by the layout record's algorithm id, so the order must follow the ids: id 1 shows
      // "SNAP-tFDP". An id past the end gives no subtitle.
      static constexpr std::string_view kTitles[] = {"Multilevel force-directed", "SNAP-tFDP", "Graph neighbour embedding",
                                                     "Community-first", "Imported positions"};
      if (!layout.layout_record) return std::nullopt;
      const auto id = static_cast<std::size_t>(layout.layout_record->algorithm_id);
      return id < 5 ? std::optional<std::string>(kTitles[id]) : std::nullopt;
    }
    case ControlsTab::Style:
      return look.style.color.source.is_none() ? std::string("uniform colour")
                                               : "colour by " + look.style.color.source.to_text();
    case ControlsTab::Filter:
      return filter.filter_result ? display::count(filter.filter_result->selected) + " shown"
                                  : std::string("everything shown");
    case ControlsTab::Statistics: return ds.manifest.name;
    case ControlsTab::Data: return ds.manifest.dataset_id.substr(0, 12);
  }
  return std::nullopt;
}

void layout_tab(ws::WindowState& s) {
  workbench::window::UiRequests asked;
  panels::layout_tab(s, s, asked);
  ws::apply_commands(s, std::move(asked.commands));
}

void style_tab(ws::WindowState& s, StyleMemory& memory) {
  // The callbacks hold references to `s` and `memory`, so `views` must not outlive this call. The
  // scale editor and the marks apply their own commands when they run, so these do not pass
  // through `asked` below.
  const panels::StyleViews views{[&] { views::scale_editor(s, memory.scale_editor); },
                                 [&] { views::marks_section(s, memory.marks); }, [&] { lens_panel(s); }};
  workbench::window::UiRequests asked;
  // On false the function stops here: nothing in `asked` is applied and the tab's end is not
  // drawn.
  if (!panels::style_tab(s, views, asked)) return;
  // Carried out before the tab's end, which shows whether they started the style job.
  ws::apply_commands(s, std::move(asked.commands));
  panels::style_tab_end(s, views);
}

void statistics_tab(ws::WindowState& s, const panels::ResultCard& card) {
  workbench::window::UiRequests asked;
  panels::statistics_tab(s, s, asked, card);
  ws::apply_commands(s, std::move(asked.commands));
}

void data_tab(ws::WindowState& s) { panels::data_tab(s, s); }

}  // namespace zorva::app::ui

// The marks and the colour-scale editor draw from the view alone; their commands are applied
// here, where the whole window is.
namespace zorva::app::views {

void marks_section(workbench::state::WindowState& s, ui::MarksMemory& memory) {
  workbench::marks::Commands out;
  marks_section_body(s, memory, out);
  workbench::state::apply_commands(s, std::move(out));
}

bool scale_editor(workbench::state::WindowState& s, ui::ScaleEditorMemory& memory) {
  workbench::window::UiRequests asked;
  // A false result drops whatever was gathered; true tells the caller that the commands have been
  // applied.
  if (!scale_editor_body(s, memory, asked)) return false;
  workbench::state::apply_commands(s, std::move(asked.commands));
  return true;
}

void legend_marks(workbench::state::WindowState& s) {
  workbench::marks::Commands out;
  legend_mark_rows(s, out);
  workbench::state::apply_commands(s, std::move(out));
}

}  // namespace zorva::app::views

namespace zorva::app::ui {

// Draws through the overload that takes a callback for the mark rows. Mark commands are applied as
// that callback runs, ahead of the legend's own, which wait until the card is drawn.
void legend_card(ws::WindowState& s, const geometry::Rect& canvas, float width, float max_height) {
  workbench::window::UiRequests asked;
  legend_card(s, canvas, [&] { views::legend_marks(s); }, asked, width, max_height);
  ws::apply_commands(s, std::move(asked.commands));
}

void controls_tabs(ws::WindowState& s, WindowUi& ui) {
  // The environment is read again on each call, but stops mattering once a click has filled
  // `ui.controls_tab`.
  auto tab = static_cast<std::uint8_t>(selected_tab(ui.controls_tab, std::getenv("ZORVA_TAB")));
  using enum kit::IconKind;
  // Each tab's number serves both as its index in `kTabNames` and as its `ControlsTab` value, so
  // the three orders must agree.
  const kit::Tab tabs[] = {{std::nullopt, kTabNames[0], 0, Graph},
                           {std::nullopt, kTabNames[1], 1, Palette},
                           {filter_tab_count(s), kTabNames[2], 2, Funnel},
                           {std::nullopt, kTabNames[3], 3, BarChart},
                           {data_tab_count(s), kTabNames[4], 4, Table}};
  // Stored only on a change, so a tab that came from the environment or the default is not
  // recorded as the user's pick.
  if (kit::tab_bar(tab, tabs).changed) ui.controls_tab = static_cast<ControlsTab>(tab);
  // Keeps the text alive in a local, because the panel body receives only a view into it.
  const auto subtitle = tab_subtitle(static_cast<ControlsTab>(tab), s);
  controls_panel_body(kTabNames[tab], subtitle ? std::optional<std::string_view>(*subtitle) : std::nullopt,
                      static_cast<ControlsTab>(tab), s, ui);
}

// The child window's ID is made from the tab's number ("tab2" for the third), so ImGui keeps a
// separate scroll position for each tab.
void controls_panel_body(std::string_view title, std::optional<std::string_view> hint, ControlsTab tab,
                         ws::WindowState& s, WindowUi& ui) {
  kit::current().note(title, kit::tab_header(title, hint, 32.0f));
  // No fill of its own: the panel's glass shows through.
  ImGui::BeginChild(ImGui::GetID(("tab" + std::to_string(static_cast<int>(tab))).c_str()), ImVec2(0, 0), false,
                    ImGuiWindowFlags_NoBackground);
  switch (tab) {
    case ControlsTab::Layout: layout_tab(s); break;
    case ControlsTab::Style: style_tab(s, ui.style); break;
    case ControlsTab::Filter: panels::filter_tab(s); break;
    case ControlsTab::Statistics:
      // The callback dereferences `s.view`, so it may run only while a view is open.
      statistics_tab(s, [&](const analysis::result::Meta& m, std::optional<std::string>& color) {
        result_details(*workbench::window::view_dataset(*s.view).dataset, ui.result_tables, m, color);
      });
      break;
    case ControlsTab::Data: data_tab(s); break;
  }
  // ImGui requires this call whatever `BeginChild` returned, so no case above may return early.
  ImGui::EndChild();
}

namespace {

// The frames' close buttons store their panel's switch in the kit's memory; the layout reads
// the window's switches, so a close in this frame is handed on.
template <class F>
void with_close(WindowUi& ui, std::string_view panel, F&& draw) {
  ImGuiStorage& memory = kit::current().memory;
  const kit::Id id = kit::pair_id("flag", panel);
  // Set before drawing, so that a false found afterwards can only come from this frame's drawing.
  memory.SetBool(id, true);
  draw();
  if (!memory.GetBool(id, true)) {
    set_panel_flag(ui, panel, false);
    // Put back to true once the close is handed on, so the stored flag does not keep reporting it.
    memory.SetBool(id, true);
  }
}

}  // namespace

// The panel name must be the one its frame stores the close under, or the close goes unnoticed.
void inspector_host(ws::WindowState& s, WindowUi& ui) {
  with_close(ui, "inspector", [&] { inspect::inspector_pane(s, ui.panes.inspector); });
}

// The bottom panel's switch goes by the name "table".
void bottom_host(ws::WindowState& s, WindowUi& ui) {
  with_close(ui, "table", [&] { inspect::bottom_panel_body(s, ui, ui.panes.rows); });
}

}  // namespace zorva::app::ui
