/*
 * Sorts a path given to the window into one of six actions and carries it out. classify_path only
 * decides, by probing for folders and comparing names; open_path feeds it the import dialog's
 * state and acts on the answer. Bundles, scripts and ready graph files are handed on at once,
 * while tables and other files fill the import dialog and open it. Since the dialog is consulted
 * anew for each path, the order of opening matters, and order_dropped puts node tables first.
 */
#include "window/open_path.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "ui/window_ui.h"
#include "zorva/base/utf8.h"
#include "zorva/import/sources.h"
#include "zorva/workbench/jobs/import_job.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::ui {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) { return utf8::ascii_lower(s); }

// The text after the last "." of the file name, lower-cased; none for a leading dot only
// and for "..".
std::optional<std::string> extension_of(const fs::path& p) {
  const std::string name = p.filename().string();
  if (name == "..") return std::nullopt;
  // "a.b.ZORVA" gives "zorva", ".zorva" gives none because its only dot is at 0, and "name." gives
  // an empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return lower(name.substr(dot + 1));
}

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

std::string test_name(const fs::path& p) { return lower(import::sources::strip_gz(p)); }

}  // namespace

PathDecision classify_path(const fs::path& p, bool dialog_waits_for_edges) {
  std::error_code ec;
  // The error_code form keeps a failed probe from throwing; it then answers false and the name
  // rules below decide.
  if (fs::is_directory(p, ec)) return {PathAction::OpenBundle, p};
  const auto ext = extension_of(p);
  if (ext == "zorva") return {PathAction::OpenBundle, p};
  if (p.filename() == "manifest.json" && p.has_parent_path() && fs::is_directory(p.parent_path() / "topology", ec))
    return {PathAction::OpenBundle, p.parent_path()};
  if (ext == "zorva-script") return {PathAction::RunScript, p};
  const auto format = import::sources::extension_lower(p);
  const std::string name = test_name(p);
  if (format == "gml" || format == "net" || format == "paj" || format == "gexf" || format == "graphml")
    return {PathAction::ImportNow, p};
  if (format == "csv" || format == "tsv") {
    // "node" is tested first, so nodes.csv stays a node table even while the dialog waits for
    // edges.
    if (contains(name, "node")) return {PathAction::NodeTable, p};
    if (dialog_waits_for_edges) return {PathAction::EdgeTable, p};
    return {PathAction::SourceFile, p};
  }
  // Here "edge" and "link" win over "node": node_edges.jsonl is an edge table, though
  // node_edges.csv is a node table.
  if (format == "jsonl" || format == "ndjson")
    return {contains(name, "edge") || contains(name, "link") ? PathAction::EdgeTable : PathAction::NodeTable, p};
  return {PathAction::SourceFile, p};
}

void order_dropped(std::vector<fs::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
    return contains(test_name(a), "node") && !contains(test_name(b), "node");
  });
}

void open_path(workbench::state::WindowState& state, WindowUi& ui, fs::path path) {
  namespace ws = workbench::state;
  namespace jobs = workbench::jobs;
  workbench::window::JobsArea& j = ws::jobs_area(state);
  workbench::window::PanelsArea& p = ws::panels_area(state);
  import_dialog::State& dialog = ui.import_dialog;
  const PathDecision d = classify_path(path, dialog.node_table_file && !dialog.source_file);
  switch (d.action) {
    case PathAction::OpenBundle: ws::open_dataset(state, {d.path, 0}); return;
    case PathAction::RunScript:
      // A script that writes files waits for the user's answer before any of it runs.
      ws::run_script_file(state, d.path);
      return;
    case PathAction::ImportNow: {
      const fs::path dest = import_bundle_path(d.path);
      ws::notify(p, "importing " + d.path.string() + " \u2192 " + dest.string(), false);
      jobs::ImportInput input{dest, import::pipeline::FileSource(d.path), false, std::nullopt, j.memory};
      // The job keeps its own copy of the input, as this function returns without waiting for it.
      jobs::spawn(j.jobs, "import", [input](const jobs::JobHandle& h, const jobs::JobSender&) {
        return jobs::import(input, h);
      });
      return;
    }
    case PathAction::NodeTable: import_dialog::add_table(dialog, d.path, false); break;
    case PathAction::EdgeTable: import_dialog::add_table(dialog, d.path, true); break;
    case PathAction::SourceFile: import_dialog::set_source_file(dialog, d.path); break;
  }
  // Only the three dialog actions get here; the others have returned.
  ui.import_open = true;
}

}  // namespace zorva::app::ui
