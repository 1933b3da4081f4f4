/*
 * Saves the open view as a JSON record and puts such a record back into the window. Both ways of
 * saving take the same snapshot and write it atomically, but differ in where the file goes and
 * which checks come first. Loading admits, parses and checks the whole record before it touches
 * the open view, then sets the fields and starts the style, filter and layout jobs that follow
 * from them. Failures reach the user as notices.
 */
#include "zorva/workbench/state/saved_views.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "zorva/base/fs.h"
#include "zorva/base/json/held.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/view.h"
#include "zorva/script/view_rules.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/files/fingerprints.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/store/output.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

constexpr std::string_view kNotPlain = "`{}` is not a plain file name (no folders, `:`, `.` or `..`)";

std::filesystem::path views_dir(const WindowState& state) { return state.view->dataset->path / "views"; }

// Writes the record; the error text for the notice.
Result<void, std::string> write_view(const files::SavedView& view, const fs::Place& file) {
  auto text = files::saved_view_json(view);
  if (!text) return fail(std::move(text.error()));
  if (auto ok = fs::write_atomic(file, *text); !ok) return fail(ok.error().text());
  return {};
}

// Canonical paths make links and `..` compare equal, but need both folders to exist. If either
// lookup fails, the paths are compared as written.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ea, eb;
  const auto ca = std::filesystem::canonical(a, ea), cb = std::filesystem::canonical(b, eb);
  if (ea || eb) return a == b;
  return ca == cb;
}

}  // namespace

// Cuts to at most `n` bytes without splitting a UTF-8 character: while the first byte left out is
// a continuation byte, the cut moves back. For `aé` (bytes 61 C3 A9) and `n` = 2, byte 2 is A9, so
// the cut goes to 1 and leaves `a`. The result points into `text` and must not outlive it.
std::string_view first_bytes(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;
  std::size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

files::SavedView saved_view_from_state(const window::ViewArea& state) {
  const window::OpenView& v = *state.view;
  files::SavedView r;
  r.dataset_id = v.dataset->manifest.dataset_id;
  r.style = v.style;
  // The visible rectangle belongs to a single style run; start_style_job fills it in from the
  // camera when `top_k` is set.
  r.style.color.view.reset();
  r.filters = v.filters;
  // A node is kept by its id text because load_view looks it up by id again. Other kinds of
  // selection are left out.
  if (v.selection)
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection))
      r.selected_node = store::ids::node_id_text(*v.dataset, n->node);
  r.layout = v.layout_name;
  r.edges = v.applied_edges;
  r.camera = v.camera;
  const auto refs = render::style::referenced_results(v.style, v.filters);
  r.fingerprints = files::input_fingerprints(*v.dataset, v.layout_name, refs);
  r.zorva_version = "1.4.0";
  return r;
}

void save_view(WindowState& state, const std::string& name) {
  // The command joins the session before the checks, so a save that is then refused is recorded
  // too.
  session::append(state.session, script::ScriptCommand{script::cmd::SaveView{name}});
  if (!state.view) return;
  if (!files::plain_file_name(name)) {
    notify(state, "save view: " + fmt::format(fmt::runtime(kNotPlain), name), true);
    return;
  }
  // Held until the function returns, so it spans the snapshot, the folder and the write.
  auto hold = jobs::hold_for_write(*state.view->dataset);
  if (!hold) {
    notify(state, "save view: " + hold.error().text(), true);
    return;
  }
  const auto record = saved_view_from_state(state);
  auto folder = store::bundle::writable_folder(state.view->dataset->path, "views");
  if (!folder) {
    notify(state, "save view: " + folder.error().text(), true);
    return;
  }
  if (auto ok = write_view(record, *folder / (name + ".json")); !ok) {
    notify(state, "save view: " + ok.error(), true);
    return;
  }
  notify(state, fmt::format("saved view `{}`", name), false);
}

void save_view_as(WindowState& state, const std::filesystem::path& path) {
  if (!state.view) return;
  std::string name = path.has_stem() ? utf8::lossy(path.stem().string()) : "view";
  // A `.json` path in the dataset's own `views` folder goes through save_view, with its name
  // check, write hold and session entry: `views/a.json` becomes the name `a`.
  if (same_folder(path.parent_path(), views_dir(state)) && path.extension() == ".json") {
    save_view(state, name);
    return;
  }
  // Elsewhere: where the user chose, once the output check lets it.
  auto out = checked_output(state, routes::kSaveView, path);
  if (!out) return;
  if (auto ok = write_view(saved_view_from_state(state), out->place()); !ok) {
    notify(state, "save view: " + ok.error(), true);
    return;
  }
  notify(state, fmt::format("saved view to {}", utf8::lossy(path.string())), false);
}

void load_named_view(WindowState& state, const std::string& name, bool keep_active) {
  if (!state.view) return;
  if (!files::plain_file_name(name)) {
    notify(state, "load view: " + fmt::format(fmt::runtime(kNotPlain), name), true);
    return;
  }
  load_view(state, views_dir(state) / (name + ".json"), keep_active);
}

// Each failure up to the camera check returns with the open view unchanged. A different dataset or
// changed fingerprints only warn, and the load goes on.
void load_view(WindowState& state, const std::filesystem::path& path, bool keep_active) {
  if (!state.view) return;
  // The text and what its values hold are admitted against the memory free before either is
  // held, as the programs admit a view file they are given.
  const auto refused = [&](const DatasetError& e) {
    notify(state, "load view: " + DatasetError::admission(e.message() + "; load it where more memory is free").text(),
           true);
  };
  auto held = budget::FileAdmission::before_read(state.read_budget(), path,
                                                 fmt::format("the view {}", utf8::lossy(path.string())));
  if (!held) return refused(held.error());
  auto text = fs::read_user_file(path);
  if (!text) {
    notify(state, "load view: " + text.error().text(), true);
    return;
  }
  if (auto grown = held->before_parse(text->size(), json::held_bound(*text, render::style::kReadCosts)); !grown)
    return refused(grown.error());
  auto record = files::SavedView::from_json(*text);
  if (!record) {
    notify(state, "load view: " + record.error().text(), true);
    return;
  }
  if (record->camera)
    if (auto shown = script::view_rules::camera_shown(*record->camera); !shown) {
      notify(state, "load view: " + shown.error(), true);
      return;
    }
  window::OpenView& v = *state.view;
  const auto& ds = *v.dataset;
  std::vector<std::string> warnings;
  if (record->dataset_id != ds.manifest.dataset_id)
    warnings.push_back(fmt::format("saved for dataset {}, this is {}: names may not resolve",
                                   first_bytes(record->dataset_id, 12), first_bytes(ds.manifest.dataset_id, 12)));
  // Taken from the record, not from the window, so that the inputs compared are those the saved
  // view relied on.
  const auto refs = render::style::referenced_results(record->style, record->filters);
  const files::Fingerprints now = files::input_fingerprints(ds, record->layout, refs);
  for (const auto& [key, value] : record->fingerprints) {
    const auto it = now.find(key);
    if (it == now.end()) {
      warnings.push_back(key + " is missing");
    } else if (it->second != value) {
      warnings.push_back(key + " was recomputed since the view was saved");
    }
  }
  if (!warnings.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < warnings.size(); ++i) joined += (i ? "; " : "") + warnings[i];
    const std::string text = "view: " + joined;
    session::note(state.session, text);
    notify(state, text, true);
  }
  if (!state.view) return;
  // The camera must be in place before start_style_job, which may derive the visible rectangle
  // from it.
  if (record->camera) {
    v.camera = *record->camera;
    v.camera_framed = true;
  }
  v.edges = record->edges;
  v.style = record->style;
  v.filters = record->filters;
  // An id that this dataset lacks leaves nothing selected, without a warning.
  v.selection.reset();
  if (record->selected_node)
    if (auto node = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), *record->selected_node))
      v.selection = window::selection::Node{*node};
  v.overlay_dirty = true;
  start_style_job(state);
  start_filter_job(state);
  if (record->layout && (!v.layout_name || *v.layout_name != *record->layout)) {
    if (auto slot = layout::slot::resolve(ds, *record->layout)) {
      // A failed switch does not stop the layout from being loaded for display, whereas
      // activate_layout gives up at that point.
      if (!keep_active) (void)jobs::switch_active_slot(*v.layout_order, ds, *slot, next_request(state));
      // The camera is fitted on arrival only if the record has none, so a restored camera is kept.
      start_load_layout(state, *slot, !record->camera.has_value());
    }
  }
}

}  // namespace zorva::workbench::state
