/*
 * Draws the menus from the MENUS table, decides which entries are enabled or ticked, and carries
 * out the chosen action. draw_menus scans the shortcuts, draws the entries and then passes at most
 * one action to menu_bar, which asks menu_action_state again before acting. That second check is
 * what guards shortcuts and requests from elsewhere, since these do not pass through a greyed-out
 * entry. Many actions only set a flag or queue a request in the shared window state or in
 * WindowUi, to be picked up by other code.
 */
#include "window/menu_bar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>

#include "agent/access.h"
#include "kit/kit.h"
#include "platform/support.h"
#include "tour/tour.h"
#include "ui/window_ui.h"
#include "updates/updates_ui.h"
#include "welcome/welcome.h"
#include "window/canvas.h"
#include "window/file_dialogs.h"
#include "window/keys.h"
#include "window/windows.h"
#include "zorva/script/command.h"
#include "zorva/script/presets.h"
#include "zorva/workbench/prefs/prefs.h"
#include "zorva/workbench/session/history.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

constexpr const char* kUserGuide = "https://tovrimen.com/zorva/guide";
constexpr const char* kContactPage = "https://tovrimen.com/zorva/contact";

// The panel an entry of the View menu shows or hides.
std::string_view panel_of(MenuAction a) {
  // The names are the keys of the panel flags, and main_layout uses the same ones for its docked
  // panels. Callers pass only the five actions listed; another one would give an empty name.
  switch (a) {
    case MenuAction::Controls: return "controls";
    case MenuAction::Inspector: return "inspector";
    case MenuAction::BottomPanel: return "table";
    case MenuAction::Legend: return "legend";
    case MenuAction::CanvasControls: return "canvas-controls";
    default: return {};
  }
}

// The view is tested first because the data set is reached by dereferencing it.
bool has_timeline(const workbench::window::ViewArea& v) { return v.view && workbench::window::view_dataset(*v.view).time_histogram != nullptr; }

// The view window an entry of the View menu shows or hides, as `show`/`hide` name it.
script::Layer window_layer(MenuAction a) {
  using enum MenuAction;
  // Callers pass only the four view window actions, so the default stands for Charts.
  switch (a) {
    case Communities: return script::Layer::Communities;
    case Arrangement: return script::Layer::Arrangement;
    case Temporal: return script::Layer::Alluvial;
    default: return script::Layer::Charts;
  }
}

}  // namespace

// Gives the state of an entry without changing anything. `ticked` is present only for entries that
// switch something on and off, and draw_menus picks the check box by its presence, not by its
// value.
ActionState menu_action_state(const ws::WindowState& s, const WindowUi& ui, MenuAction a) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const workbench::window::PanelsArea& p = ws::panels_area(s);
  const workbench::session::HistoryArea& h = ws::history_area(s);
  const bool open = v.view.has_value();
  // GetIO needs a current ImGui context; without one, no field counts as focused.
  const bool focused = ImGui::GetCurrentContext() && ImGui::GetIO().WantTextInput;
  using enum MenuAction;
  switch (a) {
    // The availability flags follow the welcome card's order: Social Media, Night Sky, Channel Network.
    case OpenChannelNetwork: return {p.sample_available[2], std::nullopt};
    case OpenNightSky: return {p.sample_available[1], std::nullopt};
    // The tour shares the flag of the Social Media sample: without that sample it is disabled too.
    case OpenSocialMedia: case ProductTour: return {p.sample_available[0], std::nullopt};
    case SaveView: case LoadView: case ExportPositions: case CompareVersion: case ExportGraph: case ExportImage:
    case RunScript: case SaveSession: case FitGraph: case ClearSelection: return {open, std::nullopt};
    // An open view is not enough here; there must also be something that export_scope can name.
    case ExportSubgraph: return {open && ws::export_scope(v).has_value(), std::nullopt};
    // While a text field takes input, Undo and Redo are enabled even with empty stacks, so
    // step_history can be called with nothing to step.
    case Undo: return {focused || !h.session.undo_stack.empty(), std::nullopt};
    case Redo: return {focused || !h.session.redo_stack.empty(), std::nullopt};
    case Acknowledgements: return {p.acknowledgements_path.has_value(), std::nullopt};
    case RecordSessions: return {true, p.prefs.record_sessions};
    case Controls: case Inspector: case BottomPanel: case Legend: case CanvasControls:
      return {true, panel_flag(ui, panel_of(a))};
    // Ticked only when the bottom panel is shown and is on its timeline tab; the panel on another
    // tab leaves it unticked.
    case Timeline: return {open && has_timeline(v), panel_flag(ui, "table") && ui.timeline_tab};
    case Charts: return {true, p.panels.charts_shown};
    case Communities: return {true, p.panels.communities_shown};
    case Arrangement: return {true, p.panels.arrangement_shown};
    case Temporal: return {true, p.panels.alluvial_shown};
    case AgentAccess: return {true, ui.agent && ui.agent->profile && ui.agent->profile->enabled};
    case OpenBundle: case ClearRecent: case Import: case CloseWindow: case Cut: case Copy: case Paste: case SelectAll:
    case SessionHistory: case KeyboardShortcuts: case AskQuestion: case VersionComparison: case UserGuide:
    case PresetsFolder: case LogFolder: case CopyDiagnostics: case ReportProblem: case Exit: return {true, std::nullopt};
  }
  return {true, std::nullopt};
}

// Returns the first match in list order, or none while the keys go to a text field or Ctrl is up.
// It does not look at whether the action is enabled; menu_bar does.
std::optional<MenuAction> scan_shortcuts() {
  const ImGuiIO& io = ImGui::GetIO();
  if (keys_to_text() || !io.KeyCtrl) return std::nullopt;
  for (const auto& [key, action] : shortcut_scan_list()) {
    // The windowing back end's key code of a letter is its upper-case character.
    const int code = key.key - 'a' + 'A';
    // Only a missing Shift is rejected, so an extra one is accepted: Ctrl+Shift+O also matches
    // Ctrl+O. This is why the list must have the Shift entries first, or Ctrl+Shift+Z would be
    // taken as Undo instead of Redo.
    if (key.shift && !io.KeyShift) continue;
    // The false turns key repeat off: holding Ctrl+Z undoes one step.
    if (ImGui::IsKeyPressed(code, false)) return action;
  }
  return std::nullopt;
}

void menu_bar(ws::WindowState& s, WindowUi& ui, MenuAction a) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& p = ws::panels_area(s);
  workbench::session::HistoryArea& h = ws::history_area(s);
  // Code below relies on this check, for instance where acknowledgements_path is dereferenced
  // without a test.
  if (!menu_action_state(s, ui, a).enabled) return;
  ui.last_action = a;
  using enum MenuAction;
  switch (a) {
    case ClearRecent: workbench::prefs::clear_recent(p.prefs); break;
    case Import: ui.import_open = true; break;
    // Only a request: the window is not torn down in the middle of a frame.
    case CloseWindow: case Exit: p.close_requested = true; break;
    case Undo: ws::step_history(s, true); break;
    case Redo: ws::step_history(s, false); break;
    // The four edit actions are queued, not performed here. Their keys are not in the shortcut
    // scan, so they arrive from a menu click or a request.
    case Cut: p.edit_actions.push_back(workbench::window::EditAction::Cut); break;
    case Copy: p.edit_actions.push_back(workbench::window::EditAction::Copy); break;
    case Paste: p.edit_actions.push_back(workbench::window::EditAction::Paste); break;
    case SelectAll: p.edit_actions.push_back(workbench::window::EditAction::SelectAll); break;
    case SessionHistory: ui.history_open = true; break;
    case RecordSessions:
      // The setting is flipped and saved first, and the branch below follows the new value.
      // Switched on with no view open, it is stored but no log starts here.
      p.prefs.record_sessions = !p.prefs.record_sessions;
      p.prefs.save();
      if (v.view && p.prefs.record_sessions)
        workbench::session::start_log(h.session, *workbench::window::view_dataset(*v.view).dataset);
      else
        workbench::session::stop_log(h.session);
      break;
    case Controls: case Inspector: case BottomPanel: case Legend: case CanvasControls:
      set_panel_flag(ui, panel_of(a), !panel_flag(ui, panel_of(a)));
      break;
    case Timeline: {
      // Three cases: with the panel hidden, it is shown on the timeline tab; with it shown on
      // another tab, it stays and only the tab changes; with it already on the timeline, it is
      // hidden. The dereference is sound because this action's state always carries a tick.
      const bool ticked = *menu_action_state(s, ui, a).ticked;
      set_panel_flag(ui, "table", !ticked);
      ui.timeline_tab = true;
      break;
    }
    case Charts: case Communities: case Arrangement: case Temporal:
      ws::show_view_window(s, window_layer(a), !view_window_shown(s, window_layer(a)));
      break;
    case FitGraph: fit_view(s); hold_off(s, ui); break;
    case ClearSelection: clear_focus(s); break;
    case KeyboardShortcuts: ui.shortcuts_open = true; break;
    case VersionComparison: p.panels.comparison_shown = true; break;
    case AskQuestion: ui.presets_open = true; break;
    case AgentAccess: ui.agent_open = true; break;
    // The braces give `path` its own scope; without them the later case labels would jump over its
    // initialisation, which C++ does not allow.
    case OpenChannelNetwork: case OpenNightSky: case OpenSocialMedia: {
      auto path = welcome::sample_path(a == OpenChannelNetwork ? "ChannelNetwork.zorva"
                                       : a == OpenNightSky     ? "NightSky.zorva"
                                                               : "SocialMedia.zorva");
      // Leaves before the render flag is set, so a sample that cannot be found does not send the
      // next data set to Render.
      if (!path) {
        ws::notify(p, path.error(), true);
        break;
      }
      if (a == OpenNightSky) p.render_when_ready = true;  // the night sky opens in Render
      ws::open_dataset(s, {*path, 0});
      break;
    }
    case UserGuide: support::open_in_explorer(kUserGuide); break;
    case ProductTour: tour::start(s); break;
    case PresetsFolder:
      // Where dir gives no folder, nothing is opened. The error_code overload keeps a failed
      // creation from throwing.
      if (const auto dir = script::presets::dir()) {
        std::error_code ec;
        std::filesystem::create_directories(*dir, ec);  // a failure still opens what exists
        support::open_in_explorer(*dir);
      }
      break;
    case LogFolder:
      if (const auto log = support::log_file_path())
        support::reveal_in_explorer(*log);
      else
        ws::notify(p, "no log file", true);
      break;
    case CopyDiagnostics: case ReportProblem:
      // The text is on the clipboard before the contact page opens, ready to be pasted there.
      ImGui::SetClipboardText(support::diagnostics(&v).c_str());
      if (a == ReportProblem) support::open_in_explorer(kContactPage);
      ws::notify(p, a == CopyDiagnostics ? "diagnostics copied to the clipboard"
                            : "diagnostics copied to the clipboard: paste them into your report",
                 false);
      break;
    case Acknowledgements: support::open_in_explorer(*p.acknowledgements_path); break;
    case OpenBundle: case SaveView: case LoadView: case ExportPositions: case ExportSubgraph: case CompareVersion:
    case ExportGraph: case ExportImage: case RunScript: case SaveSession:
      // file_action reports by its result whether it took the action; false becomes a notice, so
      // the click is not silently lost.
      if (!file_action(s, a)) ws::notify(p, "this action is not available in this build", true);
      break;
  }
}

void draw_menu_bar(ws::WindowState& s, WindowUi& ui) {
  // EndMenuBar may be called only when BeginMenuBar returned true, which needs a window with the
  // MenuBar flag.
  if (ImGui::BeginMenuBar()) {
    draw_menus(s, ui);
    ImGui::EndMenuBar();
  }
}

void draw_menus(ws::WindowState& s, WindowUi& ui) {
  const workbench::window::PanelsArea& panels = ws::panels_area(s);
  // Scanned on every call, whether or not a menu is open.
  std::optional<MenuAction> chosen = scan_shortcuts();
  std::optional<MenuAction> clicked;
  // Stores the box of the item ImGui drew last, so it must be called straight after the widget it
  // names, before anything else is drawn.
  const auto record = [&](std::string_view name) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ui.hit_boxes[std::string(name)] = {a.x, a.y, b.x, b.y};
  };
  for (const Menu& m : MENUS) {
    const bool open = kit::stock_menu(m.title);
    // An open menu's last item is its popup: the title keeps the box it had while closed.
    if (!open || !ui.hit_boxes.contains(m.title)) record(m.title);
    if (!open) continue;
    for (const MenuEntry& e : m.entries) {
      // "Open recent" goes in just ahead of Import. It is built here because its entries come from
      // the preferences and not from the constant table.
      if (m.title == "File" && !e.separator && e.action == MenuAction::Import) {
        std::vector<std::filesystem::path> recent;
        for (const std::string& r : panels.prefs.recent) {
          std::error_code ec;
          // A remembered path that is not a directory now is left out of the menu but stays in the
          // preferences, so it shows again once the directory is back. The error_code overload
          // turns a failed look-up into false instead of an exception.
          if (std::filesystem::is_directory(r, ec)) recent.emplace_back(r);
        }
        if (kit::stock_menu("Open recent", !recent.empty())) {
          for (const auto& p : recent) {
            // Opened at once, without going through menu_bar. The loop runs over the local copy,
            // so a change to the remembered list cannot disturb it.
            if (kit::stock_menu_item(recent_label(p))) ws::open_dataset(s, {p, 0});
            if (ImGui::IsItemHovered()) kit::tooltip(p.string());
          }
          ImGui::Separator();
          if (kit::stock_menu_item("Clear menu")) clicked = MenuAction::ClearRecent;
          kit::stock_end_menu();
        }
      }
      if (e.separator) {
        ImGui::Separator();
        continue;
      }
      const ActionState st = menu_action_state(s, ui, e.action);
      if (st.ticked) {
        // A check box entry shows no shortcut text, even if the table gave it one.
        if (kit::stock_menu_check(e.label, *st.ticked, st.enabled)) clicked = e.action;
      } else {
        const std::string keys = e.shortcut ? shortcut_text(*e.shortcut) : std::string();
        if (kit::stock_menu_item(e.label, keys, false, st.enabled)) clicked = e.action;
      }
      record(e.label);
    }
    if (m.title == "File") {
      ImGui::Separator();
      // Exit is not in the table, and so has no shortcut in the scan.
      if (kit::stock_menu_item("Exit")) clicked = MenuAction::Exit;
    }
    if (m.title == "Help") {
      ImGui::Separator();
      updates::menu(s);
      ImGui::Separator();
      if (kit::stock_menu_item("About Zorva")) ui.about_open = true;
      record("About Zorva");
    }
    kit::stock_end_menu();
  }
  // A click wins over a shortcut of the same frame.
  if (clicked) chosen = clicked;
  // Acts only after all menus are drawn, so the entries of one frame are all judged by the state
  // before the action.
  if (chosen) menu_bar(s, ui, *chosen);
}

}  // namespace zorva::app::ui
