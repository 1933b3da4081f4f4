/*
 * Answers an agent's questions about the window's open view and changes that view for it, working
 * on the window state `s_` and the agent record `access_`. A change made with commands, or an
 * undo, opens a step in `access_.edit`. `edit_landing` then reports whether jobs or messages of
 * that step are still outstanding, and `finish_edit` must follow to record, revert or drop it.
 * `frame_view` needs no such wait and records its change before it returns. The queries are built
 * from the state at the moment of the call, so `readiness` tells how far the picture has caught up
 * with it.
 */
#include "agent/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <utility>

#include "ui/window_ui.h"

#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/control/handles.h"
#include "zorva/control/service/service.h"
#include "zorva/core/progress.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/camera.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/render/style/color.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"
#include "zorva/workbench/jobs/messages.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/state/tick.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::agent {

namespace ws = workbench::state;
namespace style = render::style;
using zorva::agent::ControlError;
using zorva::agent::ErrorCode;

namespace {

// Shared by the refusals below, so that an agent reads the same words whichever call finds no
// view.
constexpr std::string_view kNoDataset = "no dataset is open";
// The characters an agent gets of a text cell (the capabilities' max_cell_chars).
constexpr std::size_t kLabelChars = 512;

// The enumerator's value is the index into the table, with no range check: the names must stay in
// the enum's order, and a new scale needs its name here. `describe_view` lower-cases the name for
// the style fields and prints it as it stands in the legend.
std::string_view scale_name(style::ScaleKind k) {
  static constexpr std::string_view kNames[] = {"Linear", "Log", "Sqrt", "Quantile", "Auto"};
  return kNames[static_cast<int>(k)];
}
std::string_view palette_name(style::Palette p) {
  // Indexed by the enumerator's value like the scale names, so the order here has to follow the
  // enum.
  static constexpr std::string_view kNames[] = {"Viridis", "Magma",   "Plasma", "Inferno", "Categorical",
                                                "Ember",   "Ice",     "Ash",    "Stellar"};
  return kNames[static_cast<int>(p)];
}

// The view restricts the display: node predicates, a time window, edge types, or a comparison.
bool restricts(const workbench::window::OpenView& v) {
  // Reads the applied filters and edges, not the ones being edited: an edit that has not been
  // applied does not make the mask stale for `readiness`.
  return !v.applied_filters.empty() || v.applied_edges.window || v.applied_edges.baseline || v.applied_edges.types ||
         v.comparison != nullptr;
}
// A filter result is current when it carries the view's present generation. With a result of
// generation 4 and a view at generation 5 the mask is out of date, and `display_nodes` does not
// hand it out.
bool mask_current(const workbench::window::OpenView& v) { return v.filter_result && v.filter_result->generation == v.filter_generation; }

// Spells field and operator with the session's script words, so the text reads like the commands
// an agent sends.
std::string predicate_text(const style::Predicate& p) {
  return fmt::format("{} {} {}", workbench::session::field_to_script(p.field), workbench::session::op_word(p.op),
                     p.value);
}

// Describes what drives a colour or size. `source` is filled in for whatever source there is,
// while `column` stays empty when there is nothing to query, as with no source or an analysis
// reference whose result has no id.
zorva::agent::MappingState mapping(const workbench::window::OpenView& v, const style::Source& source) {
  zorva::agent::MappingState m;
  m.source = source.to_text();
  if (const auto* p = std::get_if<style::PropName>(&source)) {
    // Must come before the two directed cases below: an undirected dataset would otherwise report
    // an in or out degree.
    m.column = zorva::agent::PropertyColumn{p->name};
  } else if (!v.dataset->directed() &&
             (std::holds_alternative<style::InDegree>(source) || std::holds_alternative<style::OutDegree>(source))) {
    // Both degree sources of an undirected view map its one degree.
    m.column = zorva::agent::DegreeColumn{zorva::agent::DegreeDirection::Total};
  } else if (std::holds_alternative<style::InDegree>(source)) {
    m.column = zorva::agent::DegreeColumn{zorva::agent::DegreeDirection::In};
  } else if (std::holds_alternative<style::OutDegree>(source)) {
    m.column = zorva::agent::DegreeColumn{zorva::agent::DegreeDirection::Out};
  } else if (const auto* a = std::get_if<style::AnalysisRef>(&source)) {
    // A reference is a result's name, optionally followed by a slash and a column. `r1/score`
    // splits at position 2 into the result `r1` and the column `score`; a bare `r1` has no slash,
    // so `substr` takes the whole text and the column stays unset.
    const auto slash = a->reference.find('/');
    const std::string name = a->reference.substr(0, slash);
    if (auto id = control::handles::result_id(*v.dataset, name)) {
      zorva::agent::ResultColumn c{*id, std::nullopt};
      if (slash != std::string::npos) c.column = a->reference.substr(slash + 1);
      m.column = std::move(c);
    }
  }
  return m;
}

std::string shortest(double v) { return format::plain(v); }

}  // namespace

std::shared_ptr<const store::dataset::Dataset> WindowHost::dataset() const {
  return s_.view ? s_.view->dataset : nullptr;
}

// Compares the view with the last one reported and remembers the new one, so asking uses the
// change up: a second call with nothing altered in between returns false. When the dataset closes
// it returns true once, if a view had been seen, and then false.
bool WindowHost::view_changed() {
  auto now = ws::snapshot(s_);
  if (!s_.view) {
    const bool had = access_.seen_view.has_value();
    access_.seen_view.reset();
    return had;
  }
  // Equal snapshots leave `seen_view` as it is. One side being empty while the other is not counts
  // as a change and falls through to the assignment.
  if (now && access_.seen_view && *now == *access_.seen_view) return false;
  if (!now && !access_.seen_view) return false;
  access_.seen_view = std::move(now);
  return true;
}

// True while an interaction or camera hold-off is still running, a view change is pending, or a
// lasso is being drawn. The two deadlines are compared with the present time, so they lapse
// without anyone clearing them. `ui` may be null, and then the window state alone decides.
bool WindowHost::user_is_changing_view() const {
  const ui::WindowUi* u = access_.ui;
  return s_.interaction_until > workbench::window::Clock::now() || s_.pending_view.has_value() ||
         (u && (u->lasso.has_value() || u->view_busy_until > std::chrono::steady_clock::now()));
}

// With no view the record is returned as constructed. Otherwise each flag is worked out afresh
// from the view's results and pending marks, so nothing has to be kept in step elsewhere.
zorva::agent::Readiness WindowHost::readiness() const {
  zorva::agent::Readiness r;
  if (!s_.view) return r;
  const workbench::window::OpenView& v = *s_.view;
  r.state_committed = true;
  // Having positions is not enough: while another layout is pending or loading, those on hand are
  // about to be replaced.
  r.scene_ready = v.positions && !v.layout_pending && !v.loading_slot;
  r.mapping_ready = v.style_result && !v.style_pending;
  // A view that restricts nothing needs no mask, so it counts as ready without a filter result.
  r.mask_ready = !restricts(v) || mask_current(v);
  // A packet on hand counts only when no rebuild is forced and none is in flight. `frame_view`
  // sets `force_packet`, which makes this false until the flag is cleared again.
  r.packet_ready = v.packet && !v.force_packet && s_.packets_in_flight->load() == 0;
  r.preview_ready = r.scene_ready && r.mapping_ready && r.mask_ready;
  // Within a request the service is lent out of the access record, so this is false there.
  const auto* svc = access_.service.get();
  // `presented_revision` is empty before the first frame, and an empty optional equals no number,
  // so the flag is false until a frame has shown this very revision.
  r.window_presented = svc && svc->session && access_.presented_revision == svc->session->view_revision;
  return r;
}

// Gives nothing until a layout's positions exist, since the zoom against the fit and the visible
// area have no meaning without them.
std::optional<zorva::agent::CameraState> WindowHost::camera() const {
  if (!s_.view || !s_.view->positions) return std::nullopt;
  const workbench::window::OpenView& v = *s_.view;
  zorva::agent::CameraState c;
  c.center = v.camera.center;
  c.zoom = v.camera.zoom;
  // 1 means that the view is at the history's fit zoom, 2 that it is magnified twice as much.
  c.zoom_vs_fit = v.camera.zoom / ws::history_fit_zoom(s_);
  // Half the canvas in world units: a canvas 800 wide at zoom 2 reaches 800 / 2 / 2 = 200 units to
  // each side of the centre.
  const double hx = s_.canvas_size[0] / 2.0 / v.camera.zoom, hy = s_.canvas_size[1] / 2.0 / v.camera.zoom;
  // Rounds the corners to float, the precision in which node positions are held, though the record
  // carries doubles.
  auto f32 = [](double x) { return static_cast<double>(static_cast<float>(x)); };
  c.visible = {f32(v.camera.center[0] - hx), f32(v.camera.center[1] - hy), f32(v.camera.center[0] + hx),
               f32(v.camera.center[1] + hy)};
  c.canvas_px = s_.canvas_size;
  return c;
}

// The view's own choice wins over the field named in the dataset's manifest. The answer can still
// be empty with a dataset open, when neither names one.
std::optional<std::string> WindowHost::label_field() const {
  if (!s_.view) return std::nullopt;
  if (s_.view->style.label_field) return s_.view->style.label_field;
  return s_.view->dataset->manifest.nodes.label_field;
}

// Empty until positions exist, like `camera`. The style comes from the view's settings and the
// display from its applied filters, so the answer may describe a picture still being computed; the
// `readiness` filled in at the end tells the two apart.
std::optional<zorva::agent::ViewState> WindowHost::describe_view() const {
  if (!s_.view || !s_.view->positions) return std::nullopt;
  const workbench::window::OpenView& v = *s_.view;
  const store::dataset::Dataset& ds = *v.dataset;
  const style::Style& st = v.style;
  zorva::agent::ViewState out;
  out.camera = camera();
  auto& so = out.style;
  so.color = mapping(v, st.color.source);
  so.size = mapping(v, st.size.source);
  so.node_color = style::color_hex(st.node_color);
  so.palette = utf8::ascii_lower(palette_name(st.color.palette));
  so.color_scale = utf8::ascii_lower(scale_name(st.color.scale));
  so.size_scale = utf8::ascii_lower(scale_name(st.size.scale));
  so.color_domain = st.color.domain;
  so.size_px = {st.size.min_px, st.size.max_px};
  so.node_px = st.base_node_px;
  so.labels = st.show_labels;
  so.label_field = label_field();
  so.edges_shown = st.show_edges;
  so.edge_px = st.edge_px;
  so.edge_alpha = st.edge_alpha;
  if (st.edge_color) so.edge_color = style::color_hex(*st.edge_color);
  for (const auto& m : st.marks) so.marks.push_back(m.name);
  // The legend has a colour line in either case: the mapped source with its palette, scale and any
  // fixed domain, or the one colour that all nodes share. Size gets a line only when a source
  // drives it.
  if (!std::holds_alternative<style::NoSource>(st.color.source)) {
    std::string domain;
    if (st.color.domain) domain = fmt::format(", domain {} to {}", shortest((*st.color.domain)[0]), shortest((*st.color.domain)[1]));
    so.legend.push_back(fmt::format("colour: {} ({} palette, {} scale{})", st.color.source.to_text(),
                                    palette_name(st.color.palette), scale_name(st.color.scale), domain));
  } else {
    so.legend.push_back(fmt::format("colour: every node {}", so.node_color));
  }
  if (!std::holds_alternative<style::NoSource>(st.size.source)) {
    so.legend.push_back(fmt::format("size: {} ({} scale, {}–{} pt)", st.size.source.to_text(),
                                    scale_name(st.size.scale), shortest(st.size.min_px), shortest(st.size.max_px)));
  }
  if (!st.marks.empty()) so.legend.push_back(fmt::format("{} marks", st.marks.size()));

  auto& d = out.display;
  // Without a filter result every node counts as shown. A result of an older generation is counted
  // too, and `mask_ready` is then false if the view restricts anything.
  d.shown_nodes = v.filter_result ? v.filter_result->selected : ds.node_count();
  if (v.filter_result && v.filter_result->edges) d.shown_edges = v.filter_result->edges->count();
  if (v.node_set) d.node_set = v.node_set->count;
  for (const auto& p : v.applied_filters) {
    d.filters.push_back({workbench::session::field_to_script(p.field),
                         std::string(workbench::session::op_word(p.op)), p.value});
  }
  if (v.applied_edges.window) {
    d.time_window = std::array{script::format_time(v.applied_edges.window->first),
                               script::format_time(v.applied_edges.window->second)};
  }
  d.edge_types = v.applied_edges.types;
  if (!v.search_query.empty()) d.search = v.search_query;
  // Tells the agent that the user has edited filters without applying them; those listed above are
  // the applied ones.
  d.unapplied_edits = v.filters != v.applied_filters;

  const auto& panels = s_.panels;
  // Names what is on screen but not described in this answer, so that an agent does not take the
  // description for the whole window. A new panel or overlay needs a line here, or it goes
  // unmentioned.
  if (panels.charts_shown) out.undescribed.emplace_back("charts");
  if (panels.communities_shown) out.undescribed.emplace_back("community matrix");
  if (panels.arrangement_shown) out.undescribed.emplace_back("arrangement");
  if (panels.alluvial_shown) out.undescribed.emplace_back("communities over time");
  if (panels.profile_shown) out.undescribed.emplace_back("group profile");
  if (st.contours) out.undescribed.emplace_back("contours");
  if (st.meta_graph) out.undescribed.emplace_back("meta-graph");
  if (st.bundle) out.undescribed.emplace_back("edge bundling");
  if (s_.lens.mode != workbench::window::LensMode::Off) out.undescribed.emplace_back("lens");

  if (v.layout_name) {
    // A layout shown by name may have no id or no record. Empty texts stand in for those, and the
    // name is still given.
    out.layout = zorva::agent::LayoutRef{control::handles::layout_id(ds, *v.layout_name).value_or(""),
                                         *v.layout_name, v.layout_record ? v.layout_record->algorithm : ""};
  }
  if (v.focus) {
    out.focus = zorva::agent::FocusState{v.focus->description, v.focus->entries.size(), v.focus->edges.size(),
                                         v.focus->truncated};
  }
  if (v.selection) {
    if (const auto* n = std::get_if<workbench::window::selection::Node>(&*v.selection)) {
      zorva::agent::NodeSelected sel{store::ids::node_id_text(ds, n->node), std::nullopt};
      // Cut as a query cuts a text cell: an agent's answer never carries a label whole.
      if (auto it = v.label_cache.find(n->node); it != v.label_cache.end() && it->second)
        sel.label = utf8::shortened(*it->second, kLabelChars, kLabelChars);
      out.selection = sel;
    } else if (const auto* e = std::get_if<workbench::window::selection::Edge>(&*v.selection)) {
      // The edge's row indexes both endpoint columns, and the endpoints are given as the dataset's
      // own node ids rather than as row numbers.
      out.selection = zorva::agent::EdgeSelected{std::to_string(e->edge),
                                                 store::ids::node_id_text(ds, ds.src.values()[e->edge]),
                                                 store::ids::node_id_text(ds, ds.dst.values()[e->edge])};
    } else {
      // `std::get` throws on any other alternative, so a new kind of selection needs a branch of
      // its own above this one.
      out.selection = zorva::agent::GroupSelected{std::get<workbench::window::selection::Group>(*v.selection).group};
    }
  }
  out.readiness = readiness();
  return out;
}

// Compares counts: filters that happen to keep every node do not make the display filtered.
bool WindowHost::display_is_filtered() const {
  return s_.view && s_.view->filter_result && s_.view->filter_result->selected < s_.view->dataset->node_count();
}

// Returns the displayed nodes as a bitmap, one bit per node row, with a text that says how they
// were chosen. A mask that is out of date is refused, because a query would then run on other
// nodes than the filters describe.
Result<control::DisplayNodes, ControlError> WindowHost::display_nodes() const {
  if (!s_.view) return fail(ControlError::make(ErrorCode::NoSession, std::string(kNoDataset)));
  const workbench::window::OpenView& v = *s_.view;
  if (v.applied_filters.empty() && !v.comparison) {
    // No bitmap and a length of 0 stand for every node here, which saves building a mask with all
    // bits set.
    return control::DisplayNodes{"the display (no node filters: every node)", std::nullopt, 0};
  }
  if (!mask_current(v) || !v.filter_result->nodes) {
    // Filters that cannot be evaluated are told apart from those still running: the first refusal
    // asks for a change of the filters, the second for a retry.
    if (auto refused = display_refusal()) return fail(std::move(*refused).with_field_path("source"));
    return fail(ControlError::make(ErrorCode::NotReady, "the display filters are still being evaluated")
                    .with_recovery("Retry in a moment."));
  }
  const std::uint64_t n = v.dataset->node_count();
  std::vector<std::uint64_t> bits(*v.filter_result->nodes);
  // Brings the copy to exactly one word per 64 nodes, rounded up: 130 nodes need (130 + 63) / 64 =
  // 3 words, and missing words are filled with zeros.
  bits.resize((n + 63) / 64, 0);
  // Clears the bits past the last node. With 130 nodes the remainder is 2, so the mask is 3 and
  // keeps bits 0 and 1 of the third word. At a multiple of 64 the mask would come out as 0 and
  // wipe a full word, hence the test.
  if (n % 64 && !bits.empty()) bits.back() &= (std::uint64_t{1} << (n % 64)) - 1;
  std::vector<std::string> texts;
  for (const auto& p : v.applied_filters) texts.push_back(predicate_text(p));
  return control::DisplayNodes{fmt::format("display filters [{}] ({} of {} nodes)", fmt::join(texts, ", "),
                                           v.filter_result->selected, n),
                               std::move(bits), n};
}

std::optional<control::ViewEdgeSelection> WindowHost::edge_selection() const {
  if (!s_.view) return std::nullopt;
  control::ViewEdgeSelection e;
  e.time_window = s_.view->applied_edges.window;
  e.edge_types = s_.view->applied_edges.types;
  return e;
}

// A node set with members takes precedence over a single selected node. A selected edge or group
// is no node selection and is refused like an empty one.
Result<control::SelectionNodes, ControlError> WindowHost::selection_nodes() const {
  if (!s_.view) return fail(ControlError::make(ErrorCode::NoSession, std::string(kNoDataset)));
  const workbench::window::OpenView& v = *s_.view;
  if (v.node_set && v.node_set->members) {
    return control::SelectionNodes{fmt::format("the node set ({} nodes)", v.node_set->count),
                                   v.node_set->members->words, v.node_set->members->len};
  }
  const auto* node = v.selection ? std::get_if<workbench::window::selection::Node>(&*v.selection) : nullptr;
  if (!node) {
    return fail(ControlError::invalid_argument("source", "no node is selected and there is no node set")
                    .with_recovery("Ask the user to select a node, or use a `nodes` scope."));
  }
  const std::uint64_t n = v.dataset->node_count();
  std::vector<std::uint64_t> bits((n + 63) / 64, 0);
  // Node 70 sets bit 6 of word 1, since 70 / 64 = 1 and 70 % 64 = 6.
  bits[node->node / 64] |= std::uint64_t{1} << (node->node % 64);
  return control::SelectionNodes{
      fmt::format("the selected node `{}`", store::ids::node_id_text(*v.dataset, node->node)), std::move(bits), n};
}

std::optional<control::NodePositions> WindowHost::positions() const {
  // The outer positions record can exist while the array within it does not, so both are tested.
  if (!s_.view || !s_.view->positions || !s_.view->positions->positions) return std::nullopt;
  const auto& pts = s_.view->positions->positions;
  // The span points into the array, so the array's pointer is handed over along with it.
  return control::NodePositions{pts, std::span<const std::array<float, 2>>(pts->data(), pts->size())};
}

std::vector<control::HostLayoutSlot> WindowHost::layout_slots() const {
  std::vector<control::HostLayoutSlot> out;
  if (!s_.view) return out;
  for (auto& e : ws::layout_entries(s_)) {
    out.push_back({e.seed, std::move(e.algorithm), std::move(e.slot), e.wall_seconds, e.active, e.shown});
  }
  return out;
}

std::vector<control::HistoryStep> WindowHost::history() const {
  std::vector<control::HistoryStep> out;
  for (const auto& step : s_.session.steps) out.push_back({step.elapsed, script::format_command(step.command)});
  return out;
}

// Writes the view as the commands that lead to it from a default view. That base gets the present
// camera and the dataset's default style, so the script tells how the view departs from these.
std::vector<std::string> WindowHost::view_script() const {
  std::vector<std::string> out;
  auto now = ws::snapshot(s_);
  if (!s_.view || !now) return out;
  workbench::window::Snapshot base = workbench::window::default_view(now->camera);
  base.style = ws::default_style(*s_.view->dataset);
  for (const auto& c : workbench::session::view_to_script(base, *now, *s_.view->dataset, ws::history_fit_zoom(s_))) {
    out.push_back(script::format_command(c));
  }
  return out;
}

namespace {

// Runs `change` (which edits the view) as the agent's step `edit`, whose commands' jobs and
// the messages it sends itself are the step's: it stays open until they have landed.
template <class F>
Result<void, std::string> open_edit(ws::WindowState& s, std::optional<OpenEdit>& open, OpenEdit edit, F&& change) {
  for (const auto& c : edit.commands) {
    // The same pointer goes into `origins` and into the roots, so a root's index is its command's
    // index. `not_taken` relies on this to find the script line of a job that failed.
    edit.origins.push_back(std::make_shared<const std::string>(script::format_command(c)));
    edit.jobs->roots.push_back(edit.origins.back());
  }
  // Has to come before `change` runs, or the jobs that it starts would not be recorded as this
  // step's.
  workbench::jobs::follow(s.jobs, edit.jobs);
  // The count before the change. If it has moved afterwards the step sent something itself, and
  // `said` is set to the new count; otherwise `said` stays 0 and no message is waited for.
  const std::uint64_t said = s.job_rx.sent();
  // On a refusal `open` is left untouched, so a step that never started is not there to be
  // finished.
  if (auto r = change(std::span<const std::shared_ptr<const void>>(edit.jobs->roots)); !r) return fail(std::move(r).error());
  if (s.job_rx.sent() != said) edit.said = s.job_rx.sent();
  open = std::move(edit);
  // Takes the lineage from `open`, as `edit` has just been moved from.
  ws::open_agent_step(s, open->jobs);
  return {};
}

// What of the landed step did not take, as "{script line}: {what happened}" for the first
// such command: one of its jobs failed or was cancelled, or the path it asks for was not
// found. None when all of it took.
std::optional<std::string> not_taken(const ws::WindowState& s, const OpenEdit& edit) {
  std::optional<std::pair<std::size_t, std::string>> first;
  auto missed = [&](std::size_t command, std::string why) {
    // Keeps the lowest command index whatever order the misses are found in: with a failed job of
    // command 2 and a missing path of command 0, command 0 is reported. Of two misses of one
    // command the first found stays.
    if (!first || command < first->first) first.emplace(command, std::move(why));
  };
  for (const auto& j : edit.jobs->jobs) {
    const auto job = j.handle.state->snapshot();
    if (job.phase == zorva::progress::JobPhase::Failed) {
      missed(j.root, fmt::format("{}: {}", job.label, job.detail.value_or("failed")));
    } else if (job.phase == zorva::progress::JobPhase::Cancelled) {
      missed(j.root, fmt::format("{} was cancelled", job.label));
    }
  }
  // Needs an open view; `finish_edit` checks for one before it calls this.
  const workbench::window::OpenView& v = *s.view;
  const auto& path = v.last_path;
  for (std::size_t i = 0; i < edit.commands.size(); ++i) {
    const auto* asked = std::get_if<script::cmd::Path>(&edit.commands[i]);
    // A path result that holds nodes was found and is no miss.
    if (!asked || !path || path->nodes) continue;
    const auto from = store::ids::find_node(v.dataset->node_id_column, v.dataset->node_sorted.values(), asked->from);
    const auto to = store::ids::find_node(v.dataset->node_id_column, v.dataset->node_sorted.values(), asked->to);
    // `last_path` may belong to another search, the user's for instance, so it counts against this
    // command only when both ends match.
    if (from != path->from || to != path->to) continue;
    // A search that used up its budget has not shown that no path exists, so it gets a wording of
    // its own.
    missed(i, path->budget_visited
                  ? fmt::format("no path found within {} visited nodes; one may still exist", *path->budget_visited)
                  : v.dataset->directed() ? fmt::format("no directed path from `{}` to `{}`", asked->from, asked->to)
                                          : fmt::format("no path between `{}` and `{}`", asked->from, asked->to));
  }
  if (!first) return std::nullopt;
  return fmt::format("{}: {}", *edit.origins[first->first], first->second);
}

}  // namespace

Result<void, std::string> WindowHost::apply_commands(std::span<const script::ScriptCommand> commands,
                                                     std::string_view description) {
  // Committed before the snapshot, so that a change of the user's not yet recorded belongs to the
  // starting view and not to the agent's step.
  ws::commit_view(s_);
  OpenEdit edit;
  // Kept as an identity to compare with later; it is not read through.
  edit.dataset = dataset().get();
  edit.before = ws::snapshot(s_);
  edit.commands.assign(commands.begin(), commands.end());
  edit.description = std::string(description);
  // The commands apply together or not at all, so a refusal opens no step. The lambda borrows
  // `commands`, which is enough because `open_edit` runs it before returning.
  return open_edit(s_, access_.edit, std::move(edit), [&](std::span<const std::shared_ptr<const void>> origins) {
    return ws::apply_all_or_none(s_, commands, origins);
  });
}

// Returns true while the caller still has to wait, either for an open step or, once that has
// closed, for the input its answer depends on. On false with a step open, `finish_edit` is due.
bool WindowHost::edit_landing() const {
  if (!access_.edit) {
    // A closed step's answer waits for the input that came before it closed.
    if (!access_.answer_after_input) return false;
    // With the mark at 12 and 10 events taken the answer waits; at 12 the mark is cleared and
    // later calls return false at once. Without an input counter there is nothing to wait for.
    if (access_.input_taken && access_.input_taken() < *access_.answer_after_input) return true;
    access_.answer_after_input.reset();
    return false;
  }
  // Another dataset has been opened, or none is: waiting would be pointless, and `finish_edit`
  // drops the step.
  if (dataset().get() != access_.edit->dataset) return false;
  OpenEdit& edit = *access_.edit;
  const auto& jobs = edit.jobs->jobs;
  for (const auto& job : jobs) {
    // One active job is enough to wait. The list is read anew on each call, since applying a
    // result may start further jobs of the same step.
    if (zorva::progress::is_active(job.handle.state->snapshot().phase)) return true;
  }
  // A job sends its messages before it finishes, so once all have finished everything they
  // said is among the messages sent so far.
  if (jobs.size() != edit.jobs_counted) {
    // Done once per growth of the job list: when 3 jobs have ended and 2 were counted, the mark
    // moves up to the messages sent so far. `max` keeps it from falling below what was already
    // promised, and leaving it alone otherwise keeps other workers' messages from delaying the
    // step forever.
    edit.said = std::max(edit.said, s_.job_rx.sent());
    edit.jobs_counted = jobs.size();
  }
  // The jobs have ended, but the view shows their effect only after the window has taken their
  // messages.
  return s_.job_rx.taken() < edit.said;
}

namespace {

// Whether the history's current view moved on from `before`: a step was recorded over it.
bool recorded_over(const ws::WindowState& s, const std::optional<workbench::window::Snapshot>& before) {
  // False when either view is missing, so a step is claimed only where a difference can be shown.
  return before && s.session.current && !(*s.session.current == *before);
}

// A step of the agent's has closed as the undo step `step` (or none): its answer waits until
// frames have taken the input the window had by now (platform::Window::input_arrived).
std::optional<std::uint64_t> closed_as(const ws::WindowState& s, Access& access, bool recorded) {
  // Marks the input that has arrived by now, which `edit_landing` then waits for. This happens
  // whether or not an undo step was recorded.
  if (access.input_arrived) access.answer_after_input = access.input_arrived();
  return recorded ? std::optional(s.session.current_number) : std::nullopt;
}

}  // namespace

// Closes the open step and reports its undo number and the commands that describe what changed.
// With no step open it returns an empty result. It does not wait, so `edit_landing` must have
// returned false first.
Result<control::LandedStep, std::string> WindowHost::finish_edit() {
  if (!access_.edit) return control::LandedStep{};
  // Moved out and reset before anything can fail, so each return below leaves no step open.
  OpenEdit edit = std::move(*access_.edit);
  access_.edit.reset();
  if (!s_.view || dataset().get() != edit.dataset) {
    // The view that the step was made on is gone, so there is nothing to revert or record.
    ws::close_agent_step(s_, ws::AgentStepEnd::Drop);
    return fail(std::string(kNoDataset));
  }
  if (auto why = not_taken(s_, edit)) {
    // An applied step goes back whole, as a command the dispatcher refuses does: nothing of
    // it is recorded, and what the user did meanwhile stays. An undo has stepped the history
    // and keeps what it restored.
    ws::close_agent_step(s_, edit.record ? ws::AgentStepEnd::Revert : ws::AgentStepEnd::Drop);
    return fail(std::move(*why));
  }
  // What the user did while the step landed is recorded already, as the user's own steps:
  // the step is what its own commands changed over them.
  const auto over = s_.session.current;
  // The note is set before the step closes, as closing is what records the step.
  if (edit.record) workbench::session::note(s_.session, fmt::format("agent: {}", edit.description));
  ws::close_agent_step(s_, edit.record ? ws::AgentStepEnd::Record : ws::AgentStepEnd::Drop);
  // The step's own record, not the undo depth, which a Ctrl-Z of the user's meanwhile leaves
  // where it was and which stops growing once the history is full.
  control::LandedStep landed;
  // An undo gets no number, and neither does a step that left the recorded view as it was.
  if (edit.record) landed.step = closed_as(s_, access_, recorded_over(s_, over));
  // An undo, or a step without both views to compare, reports its own script lines in place of a
  // difference.
  if (!edit.record || !edit.before || !over || !s_.session.current) {
    for (const auto& o : edit.origins) landed.diff.push_back(*o);
    return landed;
  }
  // Compares the recorded view before and after the close, so the answer shows what the step
  // really changed: a command that set a value already in force adds no difference.
  for (const auto& c :
       workbench::session::view_to_script(*over, *s_.session.current, *s_.view->dataset, ws::history_fit_zoom(s_))) {
    landed.diff.push_back(script::format_command(c));
  }
  return landed;
}

// Centres the camera on `rect`, given as two opposite corners x, y, x, y, with `padding` as the
// share of the canvas left free on each side. Returns the number of the undo step, or none when
// the view did not change.
Result<std::optional<std::uint64_t>, std::string> WindowHost::frame_view(std::array<double, 4> rect, double padding) {
  ws::commit_view(s_);
  if (!s_.view) return fail(std::string(kNoDataset));
  const auto over = s_.session.current;
  workbench::window::OpenView& v = *s_.view;
  // A padding of 0.1 leaves 1 - 0.2 = 0.8 of the canvas and so enlarges the rectangle by 1.25 on
  // top of the fit margin. From 0.45 up the floor of 0.1 holds, which keeps the divisor above
  // zero.
  const double scale = render::camera::kFitMargin / std::max(1.0 - 2.0 * padding, 0.1);
  const double cx = (rect[0] + rect[2]) / 2, cy = (rect[1] + rect[3]) / 2;
  // Half extents, scaled about the centre, so that padding does not shift the framing.
  const double ex = (rect[2] - rect[0]) / 2 * scale, ey = (rect[3] - rect[1]) / 2 * scale;
  const float lo[2] = {static_cast<float>(cx - ex), static_cast<float>(cy - ey)};
  const float hi[2] = {static_cast<float>(cx + ex), static_cast<float>(cy + ey)};
  const auto fitted = render::camera::fit({lo[0], lo[1], hi[0], hi[1]}, {s_.canvas_size[0], s_.canvas_size[1]});
  double zoom = fitted.zoom;
  // Limits how far a tiny rectangle can zoom in; without a layout there are no bounds to measure
  // and the fitted zoom stands.
  if (v.positions) {
    const auto& b = v.positions->bounds;
    // The longer side of the layout, taken as at least 1 so that a single point or a flat layout
    // does not divide by zero.
    const double d = std::max({std::abs(static_cast<double>(b.width())), std::abs(static_cast<double>(b.height())), 1.0});
    // The cap falls as the layout grows: a side of 1000 gives about 33554, a side of 10000 a tenth
    // of that.
    const double cap = 4.0 / (d * 1.1920929e-7);
    // Bounds that are not a number yield no usable cap, and the fitted zoom is kept.
    if (!std::isnan(cap)) zoom = std::min(zoom, cap);
  }
  // Applied as is: the framing holds without a layout to measure the zoom against.
  if (auto r = ws::apply(s_, ws::look_at(s_, {fitted.center, zoom})); !r) return fail(std::move(r.error()));
  v.force_packet = true;
  workbench::session::note(s_.session, "agent: frame view");
  // Records the framing under the note just set. The commit at the top had already recorded the
  // user's own changes, so the two do not merge into one step.
  ws::commit_view(s_);
  // `over` was taken between the two commits, so the comparison sees this framing alone.
  return closed_as(s_, access_, recorded_over(s_, over));
}

// Opens a step like `apply_commands`, since what is restored may arrive through jobs.
Result<void, std::string> WindowHost::undo() {
  if (s_.session.undo_stack.empty()) return fail(std::string("nothing to undo"));
  // A step to undo means a dataset is open.
  OpenEdit edit;
  edit.dataset = dataset().get();
  // Makes `finish_edit` drop the step instead of recording it: recording an undo would put a new
  // step on the history that it has just gone back in.
  edit.record = false;
  // One command gives one root, which is why `origins.front()` below is there to take.
  edit.commands = {script::cmd::Undo{}};
  // Restoring reloads a layout or searches a path again in the window's jobs, or sends a
  // layout it holds in memory.
  return open_edit(s_, access_.edit, std::move(edit), [&](std::span<const std::shared_ptr<const void>> origins) {
    // Jobs started while the undo applies take their origin from `applying`. The earlier value is
    // put back before the result is looked at, so a failed undo restores it too.
    auto outer = std::exchange(s_.jobs.applying, origins.front());
    auto stepped = ws::apply(s_, script::cmd::Undo{});
    s_.jobs.applying = std::move(outer);
    return stepped;
  });
}

std::uint64_t WindowHost::undo_depth() const { return s_.session.undo_stack.size(); }

// Tells whether the window's next undo would take back exactly this step. A step the user has
// undone, or one with later changes on top, is reported as such.
control::StepPlace WindowHost::step_place(std::uint64_t step) const {
  switch (workbench::session::place_of(s_.session, step)) {
    case workbench::session::StepPlace::Undone: return control::StepPlace::UndoneByUser;
    case workbench::session::StepPlace::Under: return control::StepPlace::UnderLaterChanges;
    case workbench::session::StepPlace::Current: break;
  }
  // A change of the view not recorded yet lies over it: the window's undo would take that.
  const auto now = ws::snapshot(s_);
  // Newest requires the view on screen to equal the recorded one. If the user has just moved the
  // camera and this is not recorded yet, the step already counts as lying under later changes.
  return now && s_.session.current && *now == *s_.session.current ? control::StepPlace::Newest
                                                                   : control::StepPlace::UnderLaterChanges;
}

Result<std::filesystem::path, std::string> WindowHost::save_view(std::string_view name) {
  if (!s_.view) return fail(std::string(kNoDataset));
  const auto path = s_.view->dataset->path / "views" / (std::string(name) + ".json");
  const std::size_t before = s_.notices.size();
  // The time of the newest notice is kept beside the count, because a list that drops an old
  // notice for a new one keeps its length.
  const auto last = s_.notices.empty() ? std::optional<workbench::window::Clock::time_point>() : s_.notices.back().time;
  ws::save_view(s_, std::string(name));
  // The save reports its outcome as one notice: its own success line, or the failure,
  // which stays in the window for the user to read.
  const bool posted = s_.notices.size() != before || (!s_.notices.empty() && s_.notices.back().time != last);
  if (posted) {
    const workbench::window::Notice& n = s_.notices.back();
    // Success is recognised by the exact text of the notice, so the wording here and in
    // `ws::save_view` must change together; otherwise a written view would be reported as not
    // written.
    if (!n.is_error && n.text == fmt::format("saved view `{}`", name)) return path;
  }
  return fail(std::string("the view was not written (see the app's messages)"));
}

// Adds the job to the window's own list, next to those that the window started.
void WindowHost::track_job(const analysis::progress::JobHandle& job) { s_.jobs.handles.push_back(job); }

// Passes the result's name through the job channel, so the window learns of it when it takes its
// messages, not within this call.
void WindowHost::analysis_completed(std::string_view result_name) {
  (void)s_.job_tx.send(workbench::jobs::JobMessage{workbench::jobs::msg::AnalysisStored{std::string(result_name)}});
}

// Success says that the lock could be had at the moment of the call, not that it is still held
// afterwards.
Result<void, DatasetError> WindowHost::holds_writer_lock() const {
  if (!s_.view) return fail(DatasetError::other(std::string(kNoDataset)));
  // Taken and given back: the write itself takes it again for as long as it writes, and
  // is refused for the same cause as this hold.
  auto hold = workbench::jobs::hold_for_write(*s_.view->dataset);
  // The hold's own error is passed on, so the caller learns the actual cause.
  if (!hold) return fail(std::move(hold.error()));
  return {};
}

void WindowHost::notify(std::string text) { ws::notify(s_, std::move(text), false); }

// Gives a refusal only when the mask is out of date and a failure is on record. Filters still
// being evaluated yield none, and `display_nodes` then answers that they are not ready.
std::optional<ControlError> WindowHost::display_refusal() const {
  if (!s_.view || mask_current(*s_.view) || !s_.view->filter_failure) return std::nullopt;
  return ControlError::make(ErrorCode::InvalidArgument,
                            fmt::format("the display's filters cannot be evaluated ({})", *s_.view->filter_failure))
      .with_recovery("Change or clear the display's filters (zorva_view_apply with `filters`), then ask again.");
}

}  // namespace zorva::app::agent
