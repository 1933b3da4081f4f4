/*
 * Carries out the file menu's actions by asking the desktop's chooser for a path and handing the
 * answer to the workbench call that does the work. file_action is the entry point: it first turns
 * away actions that are not its own, then stops where no dataset is open, and only then asks.
 * Small helpers fill in the question, and an empty answer ends the action before the workbench is
 * called.
 */
#include "window/file_dialogs.h"

#include "panels/style.h"
#include "platform/dialogs.h"
#include "shell/history.h"
#include "zorva/base/utf8.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/render_tab/workspace.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/render_tab/pick.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/marks.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

namespace ws = workbench::state;
namespace fs = std::filesystem;
using workbench::render_tab::PickRequest;

namespace {

// Only the compare command needs this, because it carries the path as text; the other actions pass
// the path itself.
std::string shown(const fs::path& p) { return utf8::lossy(p.string()); }

using platform::ask;

PickRequest save_as(std::string suggested, std::optional<fs::path> start = std::nullopt) {
  PickRequest r;
  r.suggested = std::move(suggested);
  r.start = std::move(start);
  return r;
}

PickRequest open_file(std::string title, std::string filter_name, std::string extension,
                      std::optional<fs::path> start = std::nullopt) {
  PickRequest r;
  r.save = false;
  r.title = std::move(title);
  r.filter_name = std::move(filter_name);
  r.extension = std::move(extension);
  r.start = std::move(start);
  return r;
}

using platform::folder;
using platform::pick_earlier_version;

// Dereferences v.view, so a view must exist; file_action returns before its switch when there is
// none.
fs::path views_folder(const workbench::window::ViewArea& v) { return workbench::window::view_dataset(*v.view).dataset->path / "views"; }

}  // namespace

PickRequest export_graph_request() {
  PickRequest r = save_as("graph.gexf");
  r.filter_name = "GEXF 1.3";
  r.extension = "gexf";
  r.more_filters = {{"GraphML", "graphml"}};
  return r;
}

void open_bundle_dialog(ws::WindowState& s) {
  if (auto p = ask(ws::panels_area(s), folder("Open a dataset bundle (.zorva)"))) ws::open_dataset(s, {*p, 0});
}

bool file_action(ws::WindowState& s, MenuAction a) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& panels = ws::panels_area(s);
  using enum MenuAction;
  // Handled ahead of the view check, since opening a bundle needs no dataset to be open already.
  if (a == OpenBundle) {
    open_bundle_dialog(s);
    return true;
  }
  // Relies on the enum's order: the actions from SaveView to SaveSession must stay together. One
  // added between them without a case below would reach the default and still be reported as
  // handled.
  if (a < SaveView || a > SaveSession) return false;
  if (!v.view) return true;  // these need an open dataset
  std::optional<fs::path> p;
  switch (a) {
    case SaveView: {
      std::error_code ec;
      // The chooser is told to start in this folder, so it is created first; the error_code
      // overload reports failure without throwing.
      fs::create_directories(views_folder(v), ec);  // a failure still opens the dialog
      if ((p = ask(panels, save_as("view.json", views_folder(v))))) ws::save_view_as(s, *p);
      break;
    }
    case LoadView:
      if ((p = ask(panels, open_file("Load view", "view", "json", views_folder(v))))) ws::load_view(s, *p);
      break;
    case ExportPositions:
      if ((p = ask(panels, save_as("positions.csv")))) ws::export_positions(s, *p);
      break;
    case ExportSubgraph:
      if ((p = ask(panels, folder("Folder for nodes.csv, edges.csv and manifest.json")))) ws::export_subgraph(s, *p);
      break;
    case CompareVersion:
      if ((p = pick_earlier_version(panels, "Earlier version (bundle)")))
        ws::apply_commands(s, {script::cmd::Compare{shown(*p)}});
      break;
    case ExportGraph:
      if ((p = ask(panels, export_graph_request()))) ws::export_graph(s, *p);
      break;
    case ExportImage:
      if ((p = ask(panels, save_as("view.png")))) ws::export_image(s, *p);
      break;
    case RunScript:
      // The chooser's filter takes further patterns after the first extension.
      if ((p = ask(panels, open_file("Run script", "Zorva Script", "zorva-script *.txt")))) ws::run_script_file(s, *p);
      break;
    // The picker is passed along instead of being asked here, so p stays empty for this action.
    case SaveSession: save_session_dialog(s, desktop_save_picker); break;
    default: break;
  }
  // True means the action belonged here, even after a cancel.
  return true;
}

}  // namespace zorva::app::ui
