/*
 * Applies the results of background jobs to the window's state. On each call tick drains
 * state.job_rx, sends messages of cancelled jobs to abandoned and hands the rest to apply_message,
 * which picks a handler by message type. Handlers often start the next step: an opened dataset
 * leads to a layout, a layout to a style, and a style to labels. Many results carry a dataset, a
 * generation or a request key that is compared with the current state first, so that a late result
 * does not replace a newer one. When a job stops without a usable result, abandoned clears what
 * its starter set in flight and chooses a fallback.
 */
#include "zorva/workbench/state/tick.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "zorva/base/format.h"
#include "zorva/base/version.h"
#include "zorva/core/budget.h"
#include "zorva/gpu/context.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/columns.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/render_jobs.h"
#include "zorva/workbench/jobs/updates.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/kernels/graph_reads.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/packets.h"
#include "zorva/workbench/state/render_workspace.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

namespace msg = jobs::msg;
using jobs::JobKind;

// Bin count passed to active_edge_histogram when a dataset is opened.
constexpr std::uint64_t kTimelineBins = 240;
// Shortest wait between two attempts by tick to get a refused write through.
constexpr auto kWriterRetry = std::chrono::seconds(1);

// Rounds up to a power of two and leaves exact powers alone: 16 stays 16, and 17 becomes 32. The
// result must fit in 64 bits, since std::bit_ceil is undefined beyond that.
std::uint64_t next_pow2(std::uint64_t x) { return std::bit_ceil(x); }

// Whether a result computed on `dataset` (empty: not said) belongs to the open view.
bool for_open_view(const WindowState& state, const std::shared_ptr<const store::dataset::Dataset>& dataset) {
  // Datasets are compared by pointer, so the same bundle loaded again as another object does not
  // match. A true result also means state.view is set, and callers dereference it on that
  // strength.
  return state.view && (!dataset || dataset == state.view->dataset);
}

// ---- opening and layouts ---------------------------------------------------------------

// The panels' results and request keys belong to the dataset they were computed on: a
// key that failed or was shown there must not stop the same request on the next one.
void forget_dataset_results(window::Panels& p) {
  // Dropping the keys in flight also makes a late chart from the earlier dataset unwelcome,
  // because the Chart handler discards a result whose key it cannot erase from this list.
  p.charts.in_flight.clear();
  p.charts.failed.clear();
  p.charts.histogram.reset();
  p.charts.scatter.reset();
  p.flows = {};
  p.arrangement = {};
  p.matrix.reset();
  p.matrix_order = {};
  p.similar.reset();
  p.suggested_node.reset();
  p.suggested.reset();
  p.profile.reset();
  p.profile_page = 0;
  p.tracks.reset();
  // Raising the generation makes a tracks job that is still running stale: its result no longer
  // matches and is not stored, and its failure is not recorded against the new dataset.
  ++p.tracks_generation;
}

// Replaces the open view with one for the new dataset. The steps that can refuse come first; then
// the state tied to the earlier dataset is cleared, the new view is filled in as a local and moved
// into state.view, and finally a layout is requested.
void dataset_opened(WindowState& state, msg::DatasetOpened m) {
  if (!m.dataset) return;
  const store::dataset::Dataset& ds = *m.dataset;
  const std::string& name = ds.manifest.name;
  std::shared_ptr<const budget::Reservation> drawing;
  // Without a GPU context there is nothing to admit, and the view is opened with a null drawing
  // reservation.
  if (state.gpu) {
    const auto [total, largest] = drawing_footprint(ds.node_count());
    auto admitted = gpu::context::admit_drawing(state.gpu.get(), state.read_budget(), {total, largest, largest}, 0,
                                                "Drawing this graph");
    if (!admitted) {
      const DatasetError& e = admitted.error();
      // Nothing of the earlier view has been touched yet, so a refusal leaves it open as it was
      // and adds only the notice.
      return notify(state,
                    fmt::format("can't open {}: {}. The command-line tool (zorva-graph) can still analyse and lay it out.",
                                name, e.message().empty() ? e.text() : e.message()),
                    true);
    }
    // The reservation is held through a shared pointer that the view keeps, so the budget stays
    // claimed as long as the view or a copy of the pointer lives.
    drawing = std::make_shared<const budget::Reservation>(std::move(admitted->held));
    if (admitted->warning) notify(state, *admitted->warning, true);
  }
  drop_foreign_script(state, ds.path);
  render_tab::reset(state);
  forget_dataset_results(state.panels);
  auto degrees = std::make_shared<const std::vector<float>>(kernels::total_degrees(ds));
  window::OpenView v;
  v.dataset = m.dataset;
  v.drawing = std::move(drawing);
  v.opened = next_request(state);
  v.style = default_style(ds);
  notify(state, fmt::format("opened {} ({} nodes, {} edges)", name, ds.node_count(), ds.edge_count()), false);
  session::reset(state.session, ds, state.prefs.record_sessions);
  // The error_code overload makes a missing or unreadable path count as no default view instead of
  // throwing out of the handler.
  std::error_code ec;
  // The command goes to the front of the queue so that the saved default view is loaded before
  // commands that were already waiting.
  if (std::filesystem::is_regular_file(ds.path / "views" / "default.json", ec))
    state.command_queue.push_front({script::cmd::LoadView{"default", true}, {}});
  prefs::remember_recent(state.prefs, ds.path);
  state.recent_changed = true;
  state.pending_view.reset();
  v.node_degrees = std::move(degrees);
  v.slots = layout::slot::list(ds);
  v.layout_controls = layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::GraphNe);
  if (auto h = render::filter::active_edge_histogram(ds, kTimelineBins))
    v.time_histogram = std::make_shared<const render::filter::ActiveEdgeHistogram>(std::move(*h));
  // The view has to be in state before the calls below, which reach it through state. From here on
  // v is moved from and must not be read.
  state.view = std::move(v);
  reload_results(state);
  // The dataset's active layout is loaded if it names one. Otherwise a NoSavedLayout message is
  // sent, and its handler starts the all-node layout.
  if (auto active = layout::slot::active_name(ds)) {
    start_load_layout(state, *active, true);
  } else {
    // An all-node layout is on its way from here, not only once the message is taken.
    state.view->layout_pending = true;
    jobs::JobMessage none{msg::NoSavedLayout{}};
    // The message is given the same origin as the one being applied. When tick takes it, the
    // layout job it starts is then counted as descending from whatever opened the dataset.
    none.from = state.jobs.applying;
    state.job_tx.send(std::move(none));
  }
}

// Shared by the case of no saved layout and by the fallback in abandoned for a saved layout that
// failed to load. The pending flag is set before the job starts.
void start_all_node_layout(WindowState& state) {
  if (state.view) state.view->layout_pending = true;
  start_layout_job(state, layout::LayoutParams::for_algorithm(layout::meta::AlgorithmId::GraphNe));
}

void no_saved_layout(WindowState& state) {
  notify(state, "no saved layout: computing an all-node layout", false);
  start_all_node_layout(state);
}

// Installs new positions and restarts what depends on them. A message without positions, or from a
// generation other than the view's current one, is dropped whole, so a slow older layout cannot
// replace a newer request.
void layout_ready(WindowState& state, msg::LayoutReady m) {
  if (!state.view || !m.positions || m.generation != state.view->layout_generation) return;
  window::OpenView& v = *state.view;
  // The camera is fitted only on request or when the view was never framed. In other cases the
  // user's pan and zoom survive a change of layout.
  if (v.refit_camera || !v.camera_framed) {
    const auto& b = m.positions->bounds;
    v.camera = fit_camera(b, state.canvas_size);
    v.camera_framed = true;
    v.fitted_canvas = state.canvas_size;
  }
  v.loading_slot.reset();
  // The slots are listed again because the layout that just arrived may have been saved as a new
  // one.
  v.slots = layout::slot::list(*v.dataset);
  // A stored layout brings its metadata, which names the view's layout and goes into the session
  // notes and the recent list. Positions without it clear the layout record.
  if (m.stored) {
    const auto& meta = m.stored->meta;
    const auto prints = files::layout_fingerprint(*v.dataset, meta.slot);
    // A dash stands in when no fingerprint could be had, and in that case nothing is put in the
    // cache.
    const std::string print = prints.empty() ? "-" : prints.begin()->second;
    if (!prints.empty()) v.fingerprint_cache.insert_or_assign(prints.begin()->first, print);
    session::note(state.session, fmt::format("layout `{}` ({}) · fingerprint {}", meta.slot, meta.algorithm, print));
    v.layout_name = meta.slot;
    // Keeps the two layouts used last, newest first and each slot once. With [A, B] held, loading
    // B gives [B, A], and loading C gives [C, A]. The old entry is erased before the insert so
    // that a reloaded slot does not appear twice.
    std::erase_if(v.recent_layouts, [&](const window::CachedLayout& c) { return c.meta.slot == meta.slot; });
    v.recent_layouts.insert(v.recent_layouts.begin(), window::CachedLayout{meta, m.positions});
    if (v.recent_layouts.size() > 2) v.recent_layouts.resize(2);
    v.layout_record = meta;
  } else {
    v.layout_record.reset();
  }
  // This comparison must come before the new positions are moved in, or the old key would be gone.
  // A group selection is dropped when the layout key differs; other kinds of selection are kept.
  const bool new_identity = !v.positions || v.positions->layout_key != m.positions->layout_key;
  if (new_identity && v.selection && std::holds_alternative<window::selection::Group>(*v.selection)) v.selection.reset();
  v.positions = std::move(m.positions);
  // The meta-nodes' rings sit where their members now are.
  for (window::MetaNode& g : v.groups)
    g = build_meta_node(std::move(g.name), std::move(g.ops), std::move(g.members), v.positions->positions.get());
  v.layout_pending = v.layout_cancelled = false;
  v.positions_dirty = v.force_packet = v.overlay_dirty = true;
  // The packet held so far was made before these positions arrived, so it is let go rather than
  // drawn with them.
  v.packet.reset();
  // A new style is computed for the new positions, and style_ready then asks for labels.
  start_style_job(state);
}

void imported(WindowState& state, msg::Imported m) {
  // r refers into m, so m.report has to stay intact until the last use. That is why last_import
  // takes a copy, while only m.open is moved.
  const auto& r = m.report;
  std::string loops = r.self_loops ? fmt::format(", {} self-loops", r.self_loops) : "";
  std::string repeats = r.repeated_edges ? fmt::format(", {} repeated edges", r.repeated_edges) : "";
  notify(state,
         fmt::format("imported {}: {} nodes / {} edges, {}{}{} in {}", r.name, r.nodes, r.edges,
                     r.directed ? "directed" : "undirected", loops, repeats, duration_text(r.seconds)),
         false);
  if (r.layout) notify(state, fmt::format("the file's positions are the layout “{}”", *r.layout), false);
  state.import_dialog = window::ImportDialog{};
  state.last_import = m.report;
  // The imported dataset is opened last, after the dialog has been reset and the report kept.
  open_dataset(state, std::move(m.open));
}

void import_rejected(WindowState& state, const msg::ImportRejected& m) {
  notify(state, "import rejected: " + m.text, true);
  // The dialog is kept and shown again with the error instead of being reset as after a success,
  // so the user can change the settings and retry.
  state.import_dialog.error =
      "Import rejected: " + m.text +
      "\n\nNothing was published; an existing dataset at the destination is unchanged. Adjust the input or the "
      "error policies and import again.";
  state.import_dialog.show = true;
}

// ---- view results ------------------------------------------------------------------------

void style_ready(WindowState& state, msg::StyleReady m) {
  // A style computed for settings that have since changed carries an older generation and is
  // dropped. The pending flag then stays set for the newer job.
  if (!state.view || !m.scene || m.scene->style_generation != state.view->style_generation) return;
  window::OpenView& v = *state.view;
  // Said once, when the size first comes from such a source, not at every restyle after.
  const bool said = v.style_result && v.style_result->size_categories == m.scene->size_categories;
  // The comparison with the previous result has to be made before this line overwrites it. A
  // restyle with the same category column stays silent, while a switch to another such column is
  // announced again.
  v.style_result = std::move(m.scene);
  v.colors_dirty = v.draw_list_dirty = v.force_packet = true;
  v.style_pending = false;
  if (v.style_result->size_categories && !said)
    notify(state, fmt::format("size: `{}` holds categories, not numbers, so every node keeps one size",
                              *v.style_result->size_categories), false);
  request_labels(state);
}

void analysis_stored(WindowState& state, const msg::AnalysisStored& m) {
  if (m.name == "temporal") {
    // The tracks are derived from the `temporal` result, so a new one makes them stale. The raised
    // generation also rejects tracks still being computed from the old result.
    state.panels.tracks.reset();
    ++state.panels.tracks_generation;
  }
  if (state.view) {
    const auto prints = files::all_input_fingerprints(*state.view->dataset, std::nullopt, m.name);
    const std::string print = prints.empty() ? "-" : prints.begin()->second;
    session::note(state.session, fmt::format("analysis `{}` completed · fingerprint {}", m.name, print));
    reload_results(state);
  }
  notify(state, fmt::format("analysis `{}` completed", m.name), false);
  // The user may have asked to colour by an analysis before it had finished. The colour source is
  // switched only now that the named result is stored, and the request is cleared so that it takes
  // effect once.
  if (state.view && state.pending_color_source && *state.pending_color_source == m.name) {
    state.pending_color_source.reset();
    state.view->style.color.source = render::style::Source::analysis(m.name);
    start_style_job(state);
  }
}

void label_texts(WindowState& state, msg::LabelTexts m) {
  if (!state.view) return;
  window::OpenView& v = *state.view;
  // Labels read for the dataset open before are not this one's.
  if (!for_open_view(state, m.dataset)) return;
  // A node leaves the pending set as its text arrives, and a text already in the cache is
  // replaced.
  for (auto& [node, text] : m.labels) {
    v.labels_pending.erase(node);
    v.label_cache.insert_or_assign(node, std::move(text));
  }
  // Passed over for a newer request: asked for again while still wanted.
  for (const std::uint32_t node : m.unread) v.labels_pending.erase(node);
}

void search_hits(WindowState& state, msg::SearchHits m) {
  // Hits count only for the query now in the search box state. Late ones for an earlier query are
  // ignored, though labels are still requested below.
  if (for_open_view(state, m.dataset) && m.query == state.view->search_query) {
    window::OpenView& v = *state.view;
    const std::unordered_set<std::uint32_t> have(v.search_hits.begin(), v.search_hits.end());
    const std::size_t before = v.search_hits.size();
    // Catches repeats within one message, while have catches nodes from earlier ones. With 3 and 7
    // already listed, an incoming 7, 9, 9 appends a single 9.
    std::unordered_set<std::uint32_t> added;
    for (const std::uint32_t n : m.nodes)
      if (!have.count(n) && added.insert(n).second) v.search_hits.push_back(n);
    // Matches are appended only if the message brought at least one new node, so a batch delivered
    // twice does not double them.
    if (v.search_hits.size() > before)
      v.search_matches.insert(v.search_matches.end(), m.matches.begin(), m.matches.end());
    v.overlay_dirty = true;
  }
  request_labels(state);
}

void filter_ready(WindowState& state, msg::FilterReady m) {
  // Only the result of the latest filter request is accepted.
  if (!state.view || !m.selection || m.selection->generation != state.view->filter_generation) return;
  window::OpenView& v = *state.view;
  report_filter(state, m.selection.get());
  v.filter_result = std::move(m.selection);
  v.packet.reset();
  v.force_packet = v.draw_list_dirty = true;
}

// Shows a found path as the focus, or reports why there is none. The outcome is kept in last_path
// either way.
void shortest_path(WindowState& state, msg::ShortestPath m) {
  if (!for_open_view(state, m.dataset)) return;
  window::OpenView& v = *state.view;
  if (m.nodes) {
    window::FocusState f;
    // Each node is paired with its position along the path. Nodes 5, 9, 2 become (5, 0), (9, 1),
    // (2, 2), and their two edges are reported as 2 hops.
    for (std::size_t i = 0; i < m.nodes->size(); ++i) f.entries.emplace_back((*m.nodes)[i], static_cast<std::uint32_t>(i));
    // The edges are copied, not moved, because their count is read below and the list itself goes
    // into last_path at the end.
    f.edges = m.edges;
    f.description = v.dataset->directed() ? fmt::format("shortest directed path ({} hops)", m.edges.size())
                                          : fmt::format("shortest path ({} hops)", m.edges.size());
    f.definition = window::focus::Path{m.from, m.to};
    v.focus = std::move(f);
    v.overlay_dirty = true;
  } else {
    // The inspector says so only beside the path's source; a script or another node's
    // request would otherwise hear nothing.
    const auto& ds = *v.dataset;
    const std::string from = store::ids::node_id_text(ds, m.from), to = store::ids::node_id_text(ds, m.to);
    // A search that ran out of budget proves nothing, so its text says a path may still exist.
    // Only a completed search is reported as finding no path.
    notify(state, m.budget_visited ? fmt::format("path {} → {}: not found within budget ({} visited); a path may exist",
                                                 from, to, jobs::count_text(*m.budget_visited))
                                   : ds.directed() ? fmt::format("path {} → {}: no directed path", from, to)
                                                   : fmt::format("path {} – {}: no path", from, to),
           false);
  }
  v.last_path = window::PathResult{m.from, m.to, std::move(m.nodes), std::move(m.edges), m.budget_visited};
}

// ---- failed and cancelled jobs -----------------------------------------------------------

// The notice a failed job posted just before handing back ("{label}: {error}").
std::string failure_text(const WindowState& state, JobKind kind) {
  const std::string prefix = std::string(jobs::fixed_label(kind)) + ": ";
  // The search runs from the newest notice back, so that an older failure of the same kind of job
  // is not picked up instead.
  for (auto it = state.notices.rbegin(); it != state.notices.rend(); ++it)
    if (it->is_error && it->text.starts_with(prefix)) return it->text;
  return prefix + "failed";
}

// The failure notice of `kind` with what the window does next added to it; the amended text.
std::string amend_failure(WindowState& state, JobKind kind, std::string_view next) {
  const std::string prefix = std::string(jobs::fixed_label(kind)) + ": ";
  // The notice is extended in place, so the user sees one message with both the error and what
  // follows from it. A new notice is posted only if none is found.
  for (auto it = state.notices.rbegin(); it != state.notices.rend(); ++it)
    if (it->is_error && it->text.starts_with(prefix)) return it->text += next;
  std::string text = prefix + "failed" + std::string(next);
  notify(state, text, true);
  return text;
}

// Undoes what a job's starter set in flight when the job failed or was cancelled. Without this a
// busy flag or key would stay set, and the view or panel would go on waiting. hb.failed tells a
// failure from a cancellation.
void abandoned(WindowState& state, const jobs::HandBack& hb) {
  // The key is compared first, so an abandoned job cannot clear the mark of a newer request made
  // under another key.
  auto clear_key = [](std::optional<std::string>& in_flight, const std::string& key) {
    if (in_flight && *in_flight == key) in_flight.reset();
  };
  window::OpenView* v = state.view ? &*state.view : nullptr;
  switch (hb.kind) {
    case JobKind::Analysis:
    case JobKind::SaveMarks:
      if (state.pending_color_source && *state.pending_color_source == hb.key) state.pending_color_source.reset();
      // Cancelled after it stored its result, the run leaves that result behind.
      if (!hb.failed) reload_results(state);
      break;
    case JobKind::ComputeLayout:
    case JobKind::LoadLayout:
      // A superseded layout job must not clear the pending state that now belongs to its
      // successor, hence the generation check.
      if (v && hb.generation == v->layout_generation) {
        v->layout_pending = false;
        v->loading_slot.reset();
        if (hb.failed && hb.kind == JobKind::LoadLayout) {
          // A saved layout that cannot be read is as good as none: an all-node layout is
          // computed, so the view (and an agent waiting on it) settles on a drawn layout;
          // over a layout already shown, that one stays. The notice says which.
          const bool placed = v->positions != nullptr;
          const std::string said =
              amend_failure(state, hb.kind, placed ? "; the layout shown stays" : "; computing an all-node layout");
          if (!placed) {
            v->fallback_error = said;
            start_all_node_layout(state);
          }
        } else if (hb.failed && !v->positions) {
          // Should the all-node layout fail too, the canvas stays empty with the error.
          v->fallback_error = failure_text(state, hb.kind);
        } else if (!hb.failed && !v->positions) {
          // Cancelled with nothing drawn: the flag records why the canvas is empty. If a layout is
          // already shown, it simply stays.
          v->layout_cancelled = true;
        }
      }
      break;
    case JobKind::Style:
      if (v && hb.generation == v->style_generation) {
        v->style_pending = false;
        // A stored result the first style needs cannot be read: the view falls back to a
        // uniform colour (then a uniform size) rather than waiting for a style that never
        // comes. A later restyle that fails keeps the picture drawn before.
        if (hb.failed && !v->style_result &&
            !(v->style.color.source.is_none() && v->style.size.source.is_none())) {
          v->fallback_error = failure_text(state, hb.kind);
          // Colour is given up first and size only on a second failure. Each round removes one
          // source, so there are at most two fallback attempts before the condition above stops
          // them.
          if (!v->style.color.source.is_none()) {
            v->style.color.source = render::style::Source::none();
          } else {
            v->style.size.source = render::style::Source::none();
          }
          start_style_job(state);
        }
      }
      break;
    case JobKind::Filter:
      // A cancelled filter leaves no trace; only a failure of the current generation is recorded.
      if (v && hb.failed && hb.generation == v->filter_generation) v->filter_failure = failure_text(state, hb.kind);
      break;
    case JobKind::CommunityMetaGraph:
      if (v) clear_key(v->meta_graph.in_flight, hb.key);
      break;
    case JobKind::CommunityRegions:
      if (v) clear_key(v->regions.in_flight, hb.key);
      break;
    case JobKind::Arrangement: clear_key(state.panels.arrangement.in_flight, hb.key); break;
    case JobKind::Sankey: clear_key(state.panels.flows.in_flight, hb.key); break;
    case JobKind::CommunityProfile: state.panels.profile_busy = false; break;
    case JobKind::CommunitiesOverTime:
      state.panels.tracks_busy = false;
      // The failed generation is remembered only if it is still current. After a newer `temporal`
      // result the failure says nothing about the tracks now wanted.
      if (hb.failed && hb.generation == state.panels.tracks_generation) state.panels.tracks_failed = hb.generation;
      break;
    case JobKind::FindSimilar:
    case JobKind::SuggestLinks: state.panels.likeness_busy = false; break;
    case JobKind::CommunityMatrix: state.panels.matrix_busy = false; break;
    case JobKind::Chart:
      std::erase(state.panels.charts.in_flight, hb.key);
      // The key is kept only for failures, so a cancelled chart can be asked for again.
      if (hb.failed) state.panels.charts.failed.push_back(hb.key);
      break;
    case JobKind::PrepareRender:
      if (state.render_tab.prepare_pending == hb.generation) state.render_tab.prepare_pending.reset();
      break;
    case JobKind::CheckUpdates:
      state.updates.running = false;
      state.updates.manual = false;
      break;
    default: break;  // nothing in flight beyond a request number the next request replaces
  }
}

void update_check(WindowState& state, msg::UpdateCheck m) {
  // Read before the flags are cleared. A check the user did not ask for reports neither an error
  // nor that the version is current, but a newer release is stored in both cases.
  const bool asked = state.updates.manual;
  state.updates.running = false;
  state.updates.manual = false;
  if (auto* error = std::get_if<std::string>(&m.outcome)) {
    if (asked) notify(state, "could not check for updates: " + *error, true);
    return;
  }
  auto& release = std::get<files::Release>(m.outcome);
  if (newer_version(release.version)) {
    state.updates.release = std::move(release);
  } else if (asked) {
    notify(state, fmt::format("Zorva {} is the newest version", zorva::version::number()), false);
  }
}

// Merges the call operators of several lambdas into one overload set for std::visit. Without the
// using declaration the inherited operators would be ambiguous.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets the lambda types be deduced from the braces, since they cannot be written out by name.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

render::style::Style default_style(const store::dataset::Dataset& ds) {
  render::style::Style s;
  s.label_field = ds.manifest.nodes.label_field;
  // Colours by the dataset's default partition if it has one, and otherwise by no source, which
  // gives a uniform colour.
  s.color.source = render::columns::default_partition(ds).value_or(render::style::Source::none());
  s.base_node_px = 4.0f;
  s.size.min_px = 3.0f;
  s.size.max_px = 18.0f;
  s.show_edges = false;
  s.show_arrows = s.show_labels = s.taper = true;
  return s;
}

// Returns the total bytes to reserve for drawing n nodes and the largest single piece. For
// 1,000,000 nodes, 25,000,000 rounds up to 33,554,432, which doubled plus the fixed part gives
// 268,435,456; the second value is 8,000,000 rounded up to 8,388,608. The floor of 16 keeps both
// sizes usable for an empty graph.
std::pair<std::uint64_t, std::uint64_t> drawing_footprint(std::uint64_t n) {
  const std::uint64_t total = 2 * next_pow2(std::max<std::uint64_t>(25 * n, 16)) + 201326592ull;
  return {total, next_pow2(std::max<std::uint64_t>(8 * n, 16))};
}

std::string duration_text(double seconds) { return format::float_text(seconds, format::FloatStyle::plain()) + "s"; }

bool newer_version(std::string_view version) {
  // The candidate goes first and the running version second; swapped, the test would ask whether
  // the running one is newer.
  return updates::is_newer(updates::parse_version(version), updates::parse_version(zorva::version::number()));
}

// Dispatches on the message's type. There is no catch-all handler, so a new message type does not
// compile until it is given one here. The handlers take references into message, which is owned
// here, and may move from it.
void apply_message(WindowState& state, jobs::JobMessage message) {
  std::visit(
      Overloaded{
          [](msg::JobEnded&) {},
          [&](msg::UpdateCheck& m) { update_check(state, std::move(m)); },
          [&](msg::Error& m) { notify(state, std::move(m.text), true); },
          [&](msg::Info& m) { notify(state, std::move(m.text), false); },
          [&](msg::DatasetOpened& m) { dataset_opened(state, std::move(m)); },
          [&](msg::LayoutReady& m) { layout_ready(state, std::move(m)); },
          [&](msg::NoSavedLayout&) { no_saved_layout(state); },
          [&](msg::StyleReady& m) { style_ready(state, std::move(m)); },
          [&](msg::PacketReady& m) { accept_packet(state, std::move(m.packet)); },
          [&](msg::GroupEdgesReady&) {
            // Only a new packet is asked for; the message itself carries nothing that is stored
            // here.
            if (state.view) state.view->force_packet = true;
          },
          [&](msg::Imported& m) { imported(state, std::move(m)); },
          [&](msg::ImportRejected& m) { import_rejected(state, m); },
          [&](msg::AnalysisStored& m) { analysis_stored(state, m); },
          [&](msg::ResultsChanged&) { reload_results(state); },
          [&](msg::LabelTexts& m) { label_texts(state, std::move(m)); },
          [&](msg::SearchHits& m) { search_hits(state, std::move(m)); },
          [&](msg::FilterReady& m) { filter_ready(state, std::move(m)); },
          [&](msg::ShortestPath& m) { shortest_path(state, std::move(m)); },
          [&](msg::CommunityProfile& m) {
            // The busy flag is cleared before the dataset check. A result for a dataset no longer
            // open is dropped, but it must still free the panel for its next request.
            state.panels.profile_busy = false;
            if (!for_open_view(state, m.dataset)) return;
            state.panels.profile = std::move(m.profile);
            state.panels.profile_page = 0;
          },
          [&](msg::SimilarNodes& m) {
            state.panels.likeness_busy = false;
            if (m.result && m.result->embedding) {
              // The index is stored together with the dataset it belongs to, so that later use can
              // tell whether it fits.
              state.panels.embedding_dataset = m.result->dataset_id;
              state.panels.embedding_index = m.result->embedding;
            }
            // The index is kept by its dataset; the rows only for the dataset they rank.
            if (m.result && state.view && m.result->dataset_id != state.view->dataset->manifest.dataset_id) return;
            state.panels.similar = std::move(m.result);
            request_labels(state);
          },
          [&](msg::SuggestedLinks& m) {
            state.panels.likeness_busy = false;
            if (!for_open_view(state, m.dataset)) return;
            state.panels.suggested = std::move(m.candidates);
            state.panels.suggested_node = m.node;
          },
          [&](msg::MetaGraph& m) {
            // A key no longer in flight was asked for before (on this or a dataset open before).
            if (!state.view || state.view->meta_graph.in_flight != m.key) return;
            state.view->meta_graph.in_flight.reset();
            state.view->meta_graph.key = std::move(m.key);
            state.view->meta_graph.data = std::move(m.graph);
          },
          [&](msg::MetaNodeEdges& m) {
            // Counts from an older set of meta-nodes carry another generation and are ignored.
            if (state.view && m.generation == state.view->meta_edges_generation)
              state.view->meta_edges = std::move(m.counts);
          },
          [&](msg::VersionComparison& m) {
            if (!for_open_view(state, m.dataset)) return;
            state.view->comparison = std::move(m.comparison);
            state.panels.comparison_shown = true;
            // The filter is run again now that the view holds a new comparison.
            start_filter_job(state);
          },
          [&](msg::AttributeFlows& m) {
            // An empty in-flight key equals no key, so a result that nobody is waiting for is
            // dropped here as well.
            if (state.panels.flows.in_flight != m.key) return;
            state.panels.flows.in_flight.reset();
            state.panels.flows.key = std::move(m.key);
            state.panels.flows.data = std::move(m.flows);
          },
          [&](msg::CommunitiesOverTime& m) {
            state.panels.tracks_busy = false;
            if (!for_open_view(state, m.dataset)) return;
            // Tracks of an older `temporal` result: the next frame asks for the current one.
            if (m.generation == state.panels.tracks_generation) state.panels.tracks = std::move(m.tracks);
          },
          [&](msg::ArrangementReady& m) {
            if (state.panels.arrangement.in_flight != m.key) return;
            state.panels.arrangement.in_flight.reset();
            state.panels.arrangement.key = std::move(m.key);
            state.panels.arrangement.data = std::move(m.arrangement);
          },
          [&](msg::CommunityMatrix& m) {
            state.panels.matrix_busy = false;
            if (!for_open_view(state, m.dataset)) return;
            state.panels.matrix = std::move(m.matrix);
          },
          [&](msg::CommunityRegions& m) {
            if (!state.view || state.view->regions.in_flight != m.key) return;
            state.view->regions.in_flight.reset();
            state.view->regions.key = std::move(m.key);
            state.view->regions.data = std::move(m.grid);
          },
          [&](msg::Chart& m) {
            // A chart no longer asked for (its dataset was closed) is dropped.
            if (!m.chart || std::erase(state.panels.charts.in_flight, m.chart->key) == 0) return;
            (m.scatter ? state.panels.charts.scatter : state.panels.charts.histogram) = std::move(m.chart);
          },
          [&](msg::RenderPrepared& m) {
            render_tab::scene_prepared(state, m.key, std::move(m.scene), std::move(m.error));
          },
          [&](msg::PreviewItem& m) { render_tab::frame_arrived(state, std::move(m.frame)); },
          [&](msg::RenderProgress& m) {
            if (m.update.finished) render_tab::render_finished(state, m.update.output, m.update.summary);
          },
          [&](msg::Abandoned& m) { abandoned(state, m.hand_back); },
      },
      message);
}

// Returns true if a message was taken, even one of a cancelled job, or if a refused write went
// through.
bool tick(WindowState& state) {
  bool any = false;
  jobs::serve_here(state.jobs);  // workers the system gave no thread
  while (auto m = state.job_rx.try_receive()) {
    any = true;
    // The jobs that applying a result starts descend from what sent it.
    auto outer = std::exchange(state.jobs.applying, m->from);
    // A snapshot taken before the message is applied; note_agents_change gets it afterwards,
    // whether the message was applied or dropped.
    const auto agents = before_agents_change(state);
    if (m->job.cancelled()) {
      // Cancel came after the job sent its result and before this: the result goes, and
      // what its starter set in flight is handed back as for a job that stopped.
      jobs::drop_result(state.jobs, m->job);
      // The hand-back is optional, and a cancelled job without one has nothing to clear.
      if (m->hand_back) abandoned(state, *m->hand_back);
    } else {
      apply_message(state, std::move(*m));
    }
    note_agents_change(state, agents);
    // Restored after each message so that jobs started outside this loop are not attributed to the
    // last result applied.
    state.jobs.applying = std::move(outer);
  }
  decide_held_script(state);
  // A refused write is tried again once the other writer is gone, so the window (and its
  // agents) learn that the bundle can be written without a write of their own failing.
  if (state.view && jobs::busy_writer()) {
    const window::Clock::time_point now = window::Clock::now();
    if (now >= state.writer_retry_at) {
      // The next time is set before the attempt, so one that fails also waits a full second
      // instead of being repeated on each tick.
      state.writer_retry_at = now + kWriterRetry;
      if (jobs::retry_busy_writer(state.view->dataset->path)) any = true;
    }
  }
  // Finished jobs are pruned after the queue has been drained, once their messages have been dealt
  // with.
  jobs::prune_finished(state.jobs);
  return any;
}

}  // namespace zorva::workbench::state
