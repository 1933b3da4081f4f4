/*
 * Carries out parsed script commands on a WindowState and keeps the queue that feeds whole scripts
 * to the same path. A command goes from apply or apply_commands to apply_in, which checks the
 * dataset, deals with mark saving and style edits and leaves the rest to dispatch. Failures come
 * back as text, which the callers return or post as a notice. A script that writes waits in
 * script_confirmation for an answer, or in script_until_open while its writes cannot yet be told;
 * other scripts join command_queue directly. run_queued_commands then takes one command per call,
 * once the view has settled and no job runs.
 */
#include "zorva/workbench/state/apply.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/base/utf8.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/style/edit.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/script/style_diff.h"
#include "zorva/script/view_rules.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/exports.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/history.h"
#include "kernels/range_kernels.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/saved_views.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/views/marks.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace {

namespace cmd = script::cmd;
using Outcome = Result<void, std::string>;
using script::ScriptCommand;

constexpr std::string_view kTarget = "zorva_app::state";
constexpr std::uint32_t kLikenessCount = 20;

Outcome error(std::string text) { return fail(std::move(text)); }

// One run of the dispatcher: a single command starts the filter job at once; a frame's
// commands start it once, after them all.
struct Pass {
  // With this set, a filter change only leaves its mark in filter_wanted, so whoever made the Pass
  // has to start the job after the last command.
  bool together = false;
  bool filter_wanted = false;
  void filter_changed(WindowState& state) {
    if (together) {
      filter_wanted = true;
    } else {
      start_filter_job(state);
    }
  }
};

// The node a command names: its row when the window gave one, else its ID.
Result<std::uint32_t, std::string> command_node(const WindowState& state, std::string_view id,
                                                std::optional<std::uint32_t> exact) {
  // A row wins over the ID, which is then not read at all. The row is checked against node_count:
  // with 10 nodes, rows 0 to 9 pass and 10 is refused.
  if (!exact) return node_by_id(state, id);
  if (*exact >= state.view->dataset->node_count()) return fail(fmt::format("no node row {}", *exact));
  return *exact;
}

// The node a command names, or the selected node when it names none.
Result<std::uint32_t, std::string> node_or_selected(const WindowState& state, const std::optional<std::string>& id,
                                                    std::optional<std::uint32_t> exact) {
  // A row may come without an ID. The empty text passed on then does no harm, since command_node
  // reads the ID only when there is no row.
  if (exact || id) return command_node(state, id ? std::string_view(*id) : std::string_view(), exact);
  const auto& sel = state.view->selection;
  // Only a selected node counts. A selected edge or group ends in the same error as no selection.
  if (sel)
    if (const auto* n = std::get_if<window::selection::Node>(&*sel)) return n->node;
  return fail(std::string("select a node first"));
}

// The IDs a new mark takes when it names none: the node set, else the selected node.
std::optional<std::vector<std::string>> mark_selection(const WindowState& state) {
  // apply_in calls this before it has checked for an open view, so a missing view must be answered
  // here and not dereferenced.
  if (!state.view) return std::nullopt;
  const window::OpenView& v = *state.view;
  // A node set with no members counts as no set, and the selected node is tried next.
  if (v.node_set && v.node_set->count > 0) {
    std::vector<std::string> ids;
    const window::BitSet& b = *v.node_set->members;
    // Bit i stands for node row i, so the IDs come out in ascending row order and the loop costs
    // one test per row, however few are members.
    for (std::uint64_t i = 0; i < b.len; ++i)
      if (b.test(i)) ids.push_back(store::ids::node_id_text(*v.dataset, static_cast<std::uint32_t>(i)));
    return ids;
  }
  if (v.selection)
    if (const auto* n = std::get_if<window::selection::Node>(&*v.selection))
      return std::vector<std::string>{store::ids::node_id_text(*v.dataset, n->node)};
  return std::nullopt;
}

// apply_in calls this ahead of its own check for an open view, which is why the check is repeated
// here.
Outcome save_marks(WindowState& state, const cmd::SaveMarks& c) {
  if (!state.view) return error("no dataset is open");
  window::OpenView& v = *state.view;
  if (v.style.marks.empty()) return error("there are no marks to save");
  jobs::SaveMarksInput input{v.style.marks, v.dataset, c.name, state.memory};
  // Loaded results under the name being saved are dropped, so the old one does not stand beside
  // the one the job makes. Both refusals come earlier, so a refused command leaves the results as
  // they were.
  std::erase_if(v.results, [&](const window::LoadedResult& r) { return r.name == c.name; });
  // Logged only past the refusals, so the session gets no entry for a save that was turned down.
  session::append(state.session, ScriptCommand{c});
  // The lambda takes its input by move, because a reference to the local would dangle once this
  // function has returned.
  jobs::spawn(state.jobs, std::string(jobs::fixed_label(jobs::JobKind::SaveMarks)),
              v.dataset,
              [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender& tx) {
                return jobs::mark_members(input, h, tx);
              },
              jobs::HandBack{jobs::JobKind::SaveMarks, 0, c.name});
  return {};
}

// ---- camera, selection, focus ------------------------------------------------------------

Outcome clear(WindowState& state, script::ClearTarget target, Pass& pass) {
  window::OpenView& v = *state.view;
  using T = script::ClearTarget;
  // With All, the blocks below run one after another, so a single command resets every part and
  // still asks for the filter job just once.
  const bool all = target == T::All;
  if (all || target == T::Selection) {
    v.selection.reset();
    v.overlay_dirty = true;
  }
  // Focus and path go together whichever of the two is named: clearing a path also drops the
  // focus, and the other way round.
  if (all || target == T::Focus || target == T::Path) {
    v.focus.reset();
    v.last_path.reset();
    v.overlay_dirty = true;
  }
  if (all || target == T::Search) {
    v.search_text.clear();
    v.search_query.clear();
    v.search_hits.clear();
    v.search_matches.clear();
    v.overlay_dirty = true;
  }
  // Filters are the one target that does not just mark the overlay dirty: what passes them must be
  // worked out again, at once or at the end of the list, as the Pass decides.
  if (all || target == T::Filters) {
    v.filters.clear();
    pass.filter_changed(state);
  }
  return {};
}

Outcome look(WindowState& state, const cmd::Look& c) {
  window::OpenView& v = *state.view;
  // A zoom given as is needs no layout to measure it against.
  if (!c.exact_zoom && !v.positions) return error("no layout");
  double zoom = c.exact_zoom ? *c.exact_zoom : 0.0;
  if (!c.exact_zoom) {
    // Without an exact zoom, c.zoom is taken against the zoom that fits the layout to the present
    // canvas, so the same script line frames the graph alike in windows of different size.
    auto z = script::view_rules::zoomed(fit_zoom(v.positions->bounds, state.canvas_size), c.zoom);
    if (!z) return fail(std::move(z.error()));
    zoom = *z;
  }
  const render::style::Camera camera{{c.x, c.y}, zoom};
  // The finished camera is tested before anything is stored, so a refused look leaves the view's
  // camera as it was.
  if (auto shown = script::view_rules::camera_shown(camera); !shown) return shown;
  v.camera = camera;
  v.camera_framed = true;
  return {};
}

Outcome fit(WindowState& state) {
  window::OpenView& v = *state.view;
  if (!v.positions) return error("no layout");
  v.camera = fit_camera(v.positions->bounds, state.canvas_size);
  return {};
}

Outcome largest_group(WindowState& state) {
  window::OpenView& v = *state.view;
  if (!v.packet) return error("no overview group in view");
  std::vector<kernels::DrawnGroup> summary;
  // Cells and counts are paired by index, so group_cells must have an entry for each of the
  // packet's groups, in the same order.
  for (std::size_t i = 0; i < v.packet->groups.size(); ++i)
    summary.push_back({v.packet->group_cells[i], v.packet->groups[i].count});
  const auto g = kernels::largest_drawn_group(summary);
  if (!g) return error("no overview group in view");
  select(state, window::selection::Group{*g});
  return {};
}

// ---- style -----------------------------------------------------------------------------

// What the window does once a style command has changed the style: restyle, rebuild the
// packet, or fetch the labels again.
void after_style(WindowState& state, const ScriptCommand& command) {
  window::OpenView& v = *state.view;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // Showing or hiding edges needs a new packet. The other layers also end in this branch and
        // start nothing more, which keeps them out of the style job below.
        if constexpr (std::is_same_v<T, cmd::ShowLayer>) {
          if (c.layer == script::Layer::Edges) v.force_packet = true;
        } else if constexpr (std::is_same_v<T, cmd::NodePx>) {
          v.force_packet = true;
        } else if constexpr (std::is_same_v<T, cmd::LabelField>) {
          // The cached labels belong to the old field, so they are emptied before new ones are
          // asked for.
          v.label_cache.clear();
          request_labels(state);
        } else if constexpr (!std::is_same_v<T, cmd::EdgeWidth> && !std::is_same_v<T, cmd::EdgeAlpha> &&
                             !std::is_same_v<T, cmd::EdgeNorm>) {
          // Commands not named in this chain are restyled by a job. Edge width, alpha and norm are
          // listed in the condition above just so that they start neither a job nor a packet
          // rebuild.
          start_style_job(state);
        }
      },
      command);
}

// The switches of the view windows; the style's layers are style commands.
void show_view_window_of(WindowState& state, const cmd::ShowLayer& c) { view_window_switch(state.panels, c.layer) = c.visible; }

// ---- jobs and files -----------------------------------------------------------------------

Outcome analyze(WindowState& state, const cmd::Analyze& c) {
  std::string name = c.analysis;
  // The registry is first asked for the hyphen form: `in_degree` becomes `in-degree`, which the
  // next line turns into `degree`.
  std::replace(name.begin(), name.end(), '_', '-');
  if (name == "in-degree" || name == "out-degree") name = "degree";
  // Two registered analyses join words with "_": they are found as typed.
  if (!analysis::registry::find_analysis(name)) {
    if (!analysis::registry::find_analysis(c.analysis)) return error(fmt::format("unknown analysis `{}`", c.analysis));
    name = c.analysis;
  }
  auto request = analysis::registry::RunRequest::make(name);
  for (const auto& [key, value] : c.params) {
    // The key `name` names the request itself, and a repeated one overwrites the last. Other keys
    // are passed on in the order given, repeats included, without a check here.
    if (key == "name") {
      request.name = value;
    } else {
      request.params.emplace_back(key, value);
    }
  }
  start_analysis_job(state, std::move(request));
  return {};
}

Outcome compute(WindowState& state, const cmd::Compute& c) {
  const auto algorithm = layout_algorithm_from_word(c.algorithm);
  if (!algorithm) return error(fmt::format("unknown layout algorithm `{}`", c.algorithm));
  // The algorithm's own defaults are the starting point, so a command without parameters is
  // complete as it stands.
  auto params = layout::LayoutParams::for_algorithm(*algorithm);
  for (const auto& [key, value] : c.params) {
    if (key == "seed") {
      std::string_view digits = value;
      // std::from_chars takes no plus sign, so one is removed by hand: `+42` reads as 42. A second
      // plus is still refused, and so is a minus, since the type is unsigned.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t seed = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seed);
      // The end pointer must reach the end of the text. `12ab` reads as 12 but stops at the `a`
      // and is refused; a number too large for 64 bits is caught by ec.
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size())
        return error("seed is not a number");
      params.seed = seed;
    } else if (key == "params") {
      // The text replaces the whole parameter set, not just a part, so order counts: a `seed`
      // given after `params` changes the set just read, while one given before it is replaced
      // along with the rest.
      auto read = layout::LayoutParams::from_text(value);
      if (!read) return error(kernels::params_error(read.error().text()));
      params = std::move(*read);
    } else {
      return error(fmt::format("`compute` has no parameter `{}`", key));
    }
  }
  start_layout_job(state, std::move(params));
  return {};
}

Outcome show_layout(WindowState& state, const cmd::Layout& c) {
  auto slot = layout::slot::resolve(*state.view->dataset, c.name);
  if (!slot) return error(fmt::format("no layout `{}`", c.name));
  return activate_layout(state, *slot);
}

Outcome compare(WindowState& state, const cmd::Compare& c, Pass& pass) {
  window::OpenView& v = *state.view;
  if (!c.path) {
    // The window stays open: its next frame shows how to start another comparison.
    v.comparison.reset();
    // Ending a comparison goes through the Pass like a filter change, so within a list it shares
    // the one job with the filters.
    pass.filter_changed(state);
    return {};
  }
  // Only the start of a comparison is appended to the session here; ending one has returned above.
  session::append(state.session, ScriptCommand{c});
  jobs::CompareInput input{v.dataset, *c.path, state.memory};
  jobs::spawn(state.jobs, std::string(jobs::fixed_label(jobs::JobKind::CompareVersions)),
              v.dataset,
              [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) {
                return jobs::compare_versions(input, h);
              });
  return {};
}

// An unknown ID returns before the selection changes. Otherwise the node is selected first, and
// `similar` then picks which of the two searches starts for it.
Outcome likeness(WindowState& state, const std::string& id, bool similar) {
  auto node = node_by_id(state, id);
  if (!node) return fail(std::move(node.error()));
  select(state, window::selection::Node{*node});
  if (similar) {
    start_find_similar(state, *node, kLikenessCount);
  } else {
    start_suggest_links(state, *node, kLikenessCount);
  }
  return {};
}

// A wait of 3 puts a wait of 2 at the front of the queue, that one a wait of 1, and the last puts
// nothing back: three passes in all. The front matters, since at the back the script's later
// commands would overtake the wait. The new entry has an empty place, so it names no script line.
Outcome wait(WindowState& state, const cmd::Wait& c) {
  // One queue entry stands for the passes still to wait, however many.
  if (c.steps > 1)
    state.command_queue.push_front({cmd::Wait{std::min(c.steps, script::max_wait_steps) - 1}, {}});
  return {};
}

// ---- the dispatcher ------------------------------------------------------------------------

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded be built from bare lambdas. Where a lambda for a named type and the generic
// `auto&` one fit equally well, the language prefers the one that is not a template, so the
// catch-all takes only what no other arm names.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Needs an open view, which apply_in has checked. The command comes by plain reference because the
// Set arm moves out of it; apply_in owns the copy it refers to, so a caller that wants to name the
// command later must keep its own.
Outcome dispatch(WindowState& state, ScriptCommand& command, Pass& pass) {
  window::OpenView& v = *state.view;
  // The style and edge commands follow the rules every interpreter of scripts follows; only
  // what comes after them is the window's own.
  if (auto r = script::view_rules::apply_style(v.style, command)) {
    // There are two layers here: an empty r means the style rules do not know the command, while a
    // filled one holds their verdict. The follow-up work runs only when that verdict is a success.
    if (!*r) return *r;
    after_style(state, command);
    return {};
  }
  const auto& roles = v.dataset->manifest.edge_semantics;
  // Points at the type names inside the manifest, or null when no type role is declared, so it
  // must not outlive the dataset. It is used for the one call below.
  const script::view_rules::EdgeRoles declared{roles.time.has_value(), roles.type ? &roles.type->names : nullptr};
  if (auto r = script::view_rules::apply_edges(v.edges, declared, command)) {
    // A changed edge setting is worked out by the filter job as well; a refused one starts
    // nothing.
    if (*r) pass.filter_changed(state);
    return *r;
  }
  return std::visit(
      Overloaded{
          [&](cmd::Look& c) { return look(state, c); },
          [&](cmd::Zoom& c) -> Outcome {
            // The factor works on the zoom the camera has now, unlike Look, whose multiple is
            // taken against the zoom that fits the layout.
            auto z = script::view_rules::zoomed(v.camera.zoom, c.factor);
            if (!z) return fail(std::move(z.error()));
            // Tested with the present centre and the new zoom before the zoom is stored, so a
            // refusal leaves the camera alone.
            if (auto shown = script::view_rules::camera_shown({v.camera.center, *z}); !shown) return shown;
            v.camera.zoom = *z;
            return {};
          },
          [&](cmd::Center& c) -> Outcome {
            auto node = command_node(state, c.node, c.exact_node);
            if (!node) return fail(std::move(node.error()));
            if (!v.positions) return error("no layout");
            center_on_node(state, *node);
            return {};
          },
          [&](cmd::Fit&) { return fit(state); },
          [&](cmd::Select& c) -> Outcome {
            auto node = command_node(state, c.node, c.exact_node);
            if (!node) return fail(std::move(node.error()));
            select(state, window::selection::Node{*node});
            return {};
          },
          [&](cmd::SelectEdge& c) -> Outcome {
            // The row is checked before it is narrowed to 32 bits, so a huge number is refused and
            // cannot wrap round onto a real edge.
            if (c.row >= v.dataset->edge_count()) return error(fmt::format("no edge row {}", c.row));
            select(state, window::selection::Edge{static_cast<std::uint32_t>(c.row)});
            return {};
          },
          [&](cmd::SelectGroup& c) -> Outcome {
            if (!v.positions) return error("no layout");
            // A group is named by its index into the layout's spatial cells, so the valid numbers
            // run from 0 to one less than the cell count, and no layout means no groups.
            if (c.group >= v.positions->spatial->cells.size()) return error(fmt::format("no overview group {}", c.group));
            select(state, window::selection::Group{c.group});
            return {};
          },
          [&](cmd::Group&) { return largest_group(state); },
          [&](cmd::Clear& c) { return clear(state, c.target, pass); },
          [&](cmd::Focus& c) -> Outcome {
            auto node = node_or_selected(state, c.node, c.exact_node);
            if (!node) return fail(std::move(node.error()));
            focus_neighbourhood(state, *node, c.direction, c.hops);
            return {};
          },
          [&](cmd::Doi& c) -> Outcome {
            auto node = node_or_selected(state, c.node, c.exact_node);
            if (!node) return fail(std::move(node.error()));
            set_focus(state, *node, c.direction, c.hops, c.budget, {});
            return {};
          },
          [&](cmd::Expand& c) -> Outcome {
            auto node = command_node(state, c.node, c.exact_node);
            if (!node) return fail(std::move(node.error()));
            return expand_focus(state, *node);
          },
          [&](cmd::Path& c) -> Outcome {
            auto from = command_node(state, c.from, c.exact_from);
            if (!from) return fail(std::move(from.error()));
            // The window's own request leaves an unknown target to the path search's notice.
            if (!c.exact_from) {
              if (auto to = node_by_id(state, c.to); !to) return fail(std::move(to.error()));
            }
            // The target is passed on as its ID and not as a row: the lookup above served only to
            // refuse an unknown one early.
            start_path_job(state, *from, c.to);
            return {};
          },
          [&](cmd::Reach& c) -> Outcome {
            auto node = node_or_selected(state, c.node, c.exact_node);
            if (!node) return fail(std::move(node.error()));
            return describe_reach(state, *node, c.direction == script::Direction::Out);
          },
          [&](cmd::Search& c) -> Outcome {
            // The text has to be stored first, since the job is started with nothing but the state
            // to read it from.
            v.search_text = c.text;
            start_search_job(state);
            return {};
          },
          [&](cmd::ShowLayer& c) -> Outcome {
            show_view_window_of(state, c);
            return {};
          },
          [&](cmd::Filter& c) -> Outcome {
            auto condition = script::view_rules::filter_condition(c);
            if (!condition) return fail(std::move(condition.error()));
            // A condition its field cannot take is refused here, so no step records it.
            if (auto ok = render::filter::check_predicate(*v.dataset, *condition); !ok) return fail(ok.error().text());
            // Conditions add up: a new one joins those already there. To replace them, a Clear of
            // the filters has to come first, as in filter_set.
            v.filters.push_back(std::move(*condition));
            pass.filter_changed(state);
            return {};
          },
          [&](cmd::Analyze& c) { return analyze(state, c); },
          [&](cmd::Compute& c) { return compute(state, c); },
          [&](cmd::Layout& c) { return show_layout(state, c); },
          [&](cmd::Set& c) { return apply_set_op(state, std::move(c)); },
          [&](cmd::SetClear&) -> Outcome {
            clear_node_set(state);
            return {};
          },
          [&](cmd::MetaNode& c) { return add_meta_node(state, c.name); },
          [&](cmd::MetaNodeRemove& c) { return remove_meta_node(state, c.name); },
          [&](cmd::Lens& c) -> Outcome {
            auto mode = lens_mode_from_word(c.mode);
            if (!mode) return error("unknown lens");
            state.lens.mode = *mode;
            // A command without a category keeps the one set before, so switching the mode alone
            // does not lose it.
            if (c.category) state.lens.category = c.category;
            return {};
          },
          [&](cmd::LensAt& c) -> Outcome {
            // No place takes the lens away but leaves its radius as it was.
            if (!c.place) {
              state.lens.position.reset();
              return {};
            }
            state.lens.position = std::array<float, 2>{static_cast<float>(c.place->x), static_cast<float>(c.place->y)};
            state.lens.radius = static_cast<float>(c.place->radius);
            return {};
          },
          [&](cmd::Compare& c) { return compare(state, c, pass); },
          [&](cmd::Similar& c) { return likeness(state, c.node, true); },
          [&](cmd::Suggest& c) { return likeness(state, c.node, false); },
          [&](cmd::Profile& c) -> Outcome {
            if (!c.target) {
              state.panels.profile_shown = false;
              return {};
            }
            start_profile_job(state, c.target->field, c.target->group);
            return {};
          },
          [&](cmd::SaveView& c) -> Outcome {
            save_view(state, c.name);
            return {};
          },
          [&](cmd::LoadView& c) -> Outcome {
            load_named_view(state, c.name, c.opening);
            return {};
          },
          [&](cmd::ExportSub& c) -> Outcome {
            export_subgraph(state, c.path);
            return {};
          },
          [&](cmd::ExportGraph& c) -> Outcome {
            export_graph(state, c.path);
            return {};
          },
          [&](cmd::ExportImage& c) -> Outcome {
            export_image(state, c.path);
            return {};
          },
          [&](cmd::ExportPositions& c) -> Outcome {
            export_positions(state, c.path);
            return {};
          },
          [&](cmd::Wait& c) { return wait(state, c); },
          [&](cmd::Undo&) -> Outcome {
            undo(state);
            return {};
          },
          [&](cmd::Redo&) -> Outcome {
            redo(state);
            return {};
          },
          // Handled before the arms: save-marks, the style editor and the style and edge rules.
          [&](auto&) -> Outcome { return {}; },
      },
      command);
}

// Owns its command by value, so dispatch may move parts out of it.
Outcome apply_in(WindowState& state, ScriptCommand command, Pass& pass) {
  // Commands read the open dataset on this thread (a node by its ID, the selection's IDs):
  // a file of it shrunk in place would fault here, one rewritten would answer wrongly.
  if (state.view)
    if (auto ok = store::dataset::check_unchanged(*state.view->dataset); !ok) return error(ok.error().text());
  if (const auto* c = std::get_if<cmd::SaveMarks>(&command)) return save_marks(state, *c);
  std::optional<std::vector<std::string>> ids;
  // Only a Mark needs the IDs, and gathering them can mean a walk over all node rows, so other
  // commands skip it.
  if (std::holds_alternative<cmd::Mark>(command)) ids = mark_selection(state);
  if (!state.view) return error("no dataset is open");
  if (auto edit = script::style_diff::as_edit(command)) {
    // A null pointer tells the edit that there was nothing selected to take IDs from.
    auto r = render::style_edit::apply(state.view->style, *edit, ids ? &*ids : nullptr);
    if (!r) return fail(std::move(r.error()));
    start_style_job(state);
    return {};
  }
  return dispatch(state, command, pass);
}

}  // namespace

namespace {

// What applying commands now is while an agent's step is open: the step's own change (what
// a result of its jobs applies), or a command of the user's, recorded at once as the user's
// own step beside the agent's.
class Source {
 public:
  // Must be made before the command is applied, because it asks for the state as it stood before
  // the change. The user case holds only when that call gave no snapshot and an agent's step is
  // open.
  explicit Source(WindowState& state)
      : state_(state), agents_(before_agents_change(state)), users_(!agents_ && agent_step_open(state)) {}
  void applied() {
    note_agents_change(state_, agents_);
    if (users_) commit_view(state_);
  }

 private:
  WindowState& state_;
  // Must stay declared above users_, whose initialiser reads it: members are initialised in the
  // order of their declaration.
  std::optional<window::Snapshot> agents_;
  bool users_ = false;
};

}  // namespace

Result<void, std::string> apply(WindowState& state, ScriptCommand command) {
  Pass pass;
  Source source(state);
  auto r = apply_in(state, std::move(command), pass);
  // Runs after a failure too, so what Source began is closed on both outcomes.
  source.applied();
  return r;
}

void apply_commands(WindowState& state, std::vector<script::ScriptCommand> commands) {
  Pass pass{.together = true};
  Source source(state);
  for (auto& command : commands) {
    // The command is copied into apply_in, since the notice still has to name it. A failure is
    // posted and the loop goes on, so the later commands run all the same.
    if (auto r = apply_in(state, command, pass); !r) notify(state, marks::failure_notice(command, r.error()), true);
  }
  // A clear followed by three conditions asks for the job four times and starts it once, over the
  // final set. It starts before source.applied(), in the same order as in apply, where the job
  // starts inside the command.
  if (pass.filter_wanted) start_filter_job(state);
  source.applied();
}

Result<void, std::string> apply_all_or_none(WindowState& state, std::span<const ScriptCommand> commands,
                                            std::span<const std::shared_ptr<const void>> origins) {
  // What was changed before this call is committed first, so it stays apart from what the commands
  // change.
  commit_view(state);
  auto before = snapshot(state);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const ScriptCommand& c = commands[i];
    // Put back before the result is looked at, so that neither outcome leaves this command's
    // origin in place. There may be fewer origins than commands: those without one run under the
    // outer value.
    auto outer = state.jobs.applying;
    if (i < origins.size()) state.jobs.applying = origins[i];
    auto r = apply(state, c);
    state.jobs.applying = std::move(outer);
    if (!r) {
      // There may be no snapshot, in which case nothing is restored and only the error is
      // returned.
      if (before) restore_snapshot(state, std::move(*before));
      state.pending_view.reset();
      return error(fmt::format("{}: {}", script::format_command(c), r.error()));
    }
  }
  return {};
}

bool apply_or_notify(WindowState& state, ScriptCommand command) {
  // Passes a copy, so the command is still whole when the notice names it.
  if (auto r = apply(state, command); !r) {
    notify(state, marks::failure_notice(command, r.error()), true);
    return false;
  }
  return true;
}

void show_view_window(WindowState& state, script::Layer window, bool shown) {
  // With a view open, the change goes through apply like other commands. Without one, apply would
  // refuse it with `no dataset is open`, so the switch is set directly.
  if (state.view) {
    apply_or_notify(state, cmd::ShowLayer{window, shown});
    return;
  }
  view_window_switch(state.panels, window) = shown;
}

void close_profile(WindowState& state) {
  if (state.view) {
    // A Profile without a target is the command that hides the window.
    apply_or_notify(state, cmd::Profile{});
    return;
  }
  state.panels.profile_shown = false;
}

void step_history(WindowState& state, bool back) {
  if (state.view) {
    // One arm spells out ScriptCommand because Undo and Redo are unrelated types, and the
    // conditional needs a type both can become.
    apply_or_notify(state, back ? ScriptCommand{cmd::Undo{}} : cmd::Redo{});
    return;
  }
  back ? undo(state) : redo(state);
}

void set_lens_radius(WindowState& state, float radius) {
  // LensAt carries place and radius together, so it fits only a lens that has a place. The place
  // is repeated unchanged; without one, the radius is just stored.
  if (state.view && state.lens.position) {
    const auto& at = *state.lens.position;
    apply_or_notify(state, cmd::LensAt{cmd::LensPlace{at[0], at[1], radius}});
    return;
  }
  state.lens.radius = radius;
}

// Returns a reference, so the same lookup serves for reading and for setting the switch.
bool& view_window_switch(window::Panels& panels, script::Layer window) {
  switch (window) {
    case script::Layer::Communities: return panels.communities_shown;
    case script::Layer::Arrangement: return panels.arrangement_shown;
    case script::Layer::Alluvial: return panels.alluvial_shown;
    // Layers not named above share the charts switch, so a layer with a window of its own needs a
    // case here.
    default: return panels.charts_shown;
  }
}

bool view_window_switch(const window::Panels& panels, script::Layer window) {
  return view_window_switch(const_cast<window::Panels&>(panels), window);  // only read
}

cmd::Look look_at(const WindowState& state, const window::Camera& camera) {
  // The multiple is the session log's: against the smallest normal double when the fit is
  // 0 or not a number.
  const double fit = history_fit_zoom(state);
  // The comparison is false for NaN as well, so 0, negative values and NaN all take the smallest
  // normal double and the division below has a divisor above zero.
  const double reference = fit > std::numeric_limits<double>::min() ? fit : std::numeric_limits<double>::min();
  // With a fit of 0.5 and a camera zoom of 2, the multiple is 4. The zoom itself goes along as the
  // exact one, which look uses as is, so nothing is lost by dividing and multiplying back.
  return cmd::Look{camera.center[0], camera.center[1], camera.zoom / reference, camera.zoom};
}

cmd::Select select_node(const WindowState& state, std::uint32_t node) {
  // Needs an open view. Carries both the ID and the row; command_node goes by the row, so no
  // search by ID is needed when the command is applied.
  return cmd::Select{store::ids::node_id_text(*state.view->dataset, node), node};
}

std::vector<ScriptCommand> filter_set(const std::vector<window::Predicate>& conditions) {
  // The clear comes first, so the list replaces the present filters: three conditions give four
  // commands, and none gives the clear alone.
  std::vector<ScriptCommand> out{cmd::Clear{script::ClearTarget::Filters}};
  for (const auto& p : conditions)
    out.push_back(cmd::Filter{session::field_to_script(p.field), std::string(session::op_word(p.op)), p.value, p.field});
  return out;
}

void apply_filter_set(WindowState& state, const std::vector<window::Predicate>& conditions) {
  if (!state.view) return;
  std::vector<ScriptCommand> commands = filter_set(conditions);
  // Each condition is tested before the first command is applied. apply_commands goes on past a
  // failure, so without this test a refused condition would leave the old filters cleared and only
  // part of the new set in place.
  for (const ScriptCommand& c : commands) {
    const auto* filter = std::get_if<cmd::Filter>(&c);
    // Skips the leading Clear, which has no condition to test.
    if (filter == nullptr) continue;
    auto condition = script::view_rules::filter_condition(*filter);
    std::optional<std::string> refused;
    if (!condition) {
      refused = condition.error();
    } else if (auto ok = render::filter::check_predicate(*state.view->dataset, *condition); !ok) {
      refused = ok.error().text();
    }
    if (refused) {
      notify(state, marks::failure_notice(c, *refused), true);
      // The list goes back to the filters last applied, so the refused conditions do not stay in
      // it.
      state.view->filters = state.view->applied_filters;
      return;
    }
  }
  apply_commands(state, std::move(commands));
}

bool run_script_text(WindowState& state, std::string_view text, window::ScriptOrigin origin) {
  // Script text is UTF-8: other bytes would reach the view and the notices as they are.
  if (!utf8::valid(text)) {
    notify(state, (origin.running.empty() ? origin.name : origin.running) + ": not UTF-8 text", true);
    return false;
  }
  // What the commands hold is admitted against the memory free before they are read.
  auto commands = script::parse_script(text, origin.name, state.read_budget());
  if (!commands) {
    const script::ScriptError& e = commands.error();
    // An admission error is about memory, not about a place in the text, so it is shown without a
    // line; the others are shown with the place where reading failed.
    notify(state, e.admission ? DatasetError::admission(e.message).text() : script::failure_at(origin.name, text, e),
           true);
    return false;
  }
  queue_script(state, std::move(*commands), std::move(origin));
  // True means the script was taken in: it is queued, or held for an answer. None of its commands
  // has run yet.
  return true;
}

bool run_script_file(WindowState& state, const std::filesystem::path& path) {
  const std::string shown = utf8::lossy(path.string());
  auto text = fs::read_user_file(path);
  if (!text) {
    notify(state, shown + ": " + text.error().text(), true);
    return false;
  }
  // Messages about the script use the bare file name, while the `running` notice gives the whole
  // path.
  return run_script_text(state, *text, window::ScriptOrigin{utf8::lossy(path.filename().string()), shown});
}

namespace {

bool same_bundle(const std::filesystem::path& a, const std::filesystem::path& b) {
  // An empty path matches nothing, not even another empty one.
  if (a.empty() || b.empty()) return false;
  std::error_code ec;
  // Asks the file system, so two spellings of one place count as the same. When that fails, for
  // example because a path no longer exists, the paths are compared as written.
  const bool same = std::filesystem::equivalent(a, b, ec);
  return ec ? a == b : same;
}

std::filesystem::path target_bundle(const WindowState& state) {
  // A bundle being opened is the one the user means next.
  if (state.opening) return *state.opening;
  // An empty path stands for no bundle at all, and the callers test for it.
  return state.view ? state.view->dataset->path : std::filesystem::path();
}

// A writing command as the question lists it: an export names its file, the others write
// into the bundle, which is named after them.
std::string write_line(const WindowState& state, const ScriptCommand& c) {
  std::string line = script::format_command(c);
  const std::filesystem::path bundle = target_bundle(state);
  if (script::traits_of(c).writes == script::Writes::Bundle && !bundle.empty())
    line += " \u2192 " + utf8::lossy(bundle.string());
  for (const std::filesystem::path& also : also_written(c)) line += " + " + utf8::lossy(also.string());
  return line;
}

// Whether `layout` names the slot the open bundle shows first, which it then leaves as it
// is (switch_active_slot): only the bundle the script is for, and only while nothing
// before it in the script wrote into the bundle.
bool shows_already(const WindowState& state, const cmd::Layout& c) {
  if (!state.view || state.opening) return false;
  const store::dataset::Dataset& ds = *state.view->dataset;
  const auto slot = layout::slot::resolve(ds, c.name);
  const auto shown = layout::slot::active_or_first(ds);
  // The order guards the dereferences: the name must resolve, the lookup must succeed and there
  // must be a slot to show before the two are compared.
  return slot && shown && *shown && **shown == *slot;
}

// The open view still reads or makes the layout it opened with: until it is in, the slot it
// leaves active is not known (an all-node layout becomes a slot only once it is saved).
bool first_layout_coming(const WindowState& state) {
  return state.view && !state.view->positions && (state.view->loading_slot || state.view->layout_pending);
}

// The commands join the queue for the bundle open now (or being opened).
void enqueue(WindowState& state, std::vector<script::PlacedCommand>& commands, const window::ScriptOrigin& origin) {
  if (commands.empty()) return;
  // An empty queue means a new run, so the count of commands done starts at 0; a script that joins
  // a running queue goes on with the present count.
  if (state.command_queue.empty()) state.script_done = 0;
  // The bundle is set afresh for an empty queue. Commands that join a queue keep the bundle it
  // already has.
  if (state.command_queue.empty() || !state.script_bundle) {
    state.script_bundle = target_bundle(state);
  }
  // Moves the commands out, so the caller's list holds only emptied entries afterwards.
  for (auto& c : commands) state.command_queue.push_back(std::move(c));
  if (!origin.running.empty()) notify(state, "running " + origin.running, false);
}

}  // namespace

void queue_script(WindowState& state, std::vector<ScriptCommand> commands, window::ScriptOrigin origin) {
  // Commands no text gave have no line: their failure names the script alone.
  std::vector<script::PlacedCommand> placed;
  placed.reserve(commands.size());
  for (auto& c : commands) placed.push_back({std::move(c), script::ScriptPlace{origin.name, 0}});
  // The origin may be moved only now, after the loop has copied its name into each command's
  // place.
  queue_script(state, std::move(placed), std::move(origin));
}

// Decides what becomes of a script by what it writes. With nothing to write it is queued at once;
// otherwise it is held, either with its list of writes for the question or, when a layout command
// cannot be judged yet, until the view is ready.
void queue_script(WindowState& state, std::vector<script::PlacedCommand> commands, window::ScriptOrigin origin) {
  std::vector<std::string> writes;
  bool bundle_written = false;
  bool layout_undecided = false;
  for (const auto& c : commands) {
    const script::Writes w = script::traits_of(c.command).writes;
    if (w == script::Writes::Nothing) continue;
    const auto* layout = std::get_if<cmd::Layout>(&c.command);
    // A layout command writes only if it changes the active slot, which cannot be told before the
    // view and its first layout are in. After an earlier write into the bundle it counts as a
    // write in any case, so there is nothing to wait for.
    layout_undecided = layout_undecided ||
                       (layout && !bundle_written && (!state.view || state.opening || first_layout_coming(state)));
    // A layout that is already showing changes nothing and is left out of the list. When it is the
    // script's only writing command, no question is asked.
    if (layout && !bundle_written && shows_already(state, *layout)) continue;
    // Updated after the two layout tests, which ask only about the commands before this one.
    bundle_written = bundle_written || w == script::Writes::Bundle;
    writes.push_back(write_line(state, c.command));
  }
  if (writes.empty()) {
    enqueue(state, commands, origin);
    return;
  }
  // A question still open (or a script held for it) is replaced: only the newest script is
  // asked about, and the notice says which was not run.
  const auto replaced = state.script_confirmation ? std::move(state.script_confirmation)
                                                  : std::move(state.script_until_open);
  // Moving out of an optional leaves it filled, so both are emptied by hand. Only one is filled
  // again below, so one script at most is held at a time.
  state.script_confirmation.reset();
  state.script_until_open.reset();
  if (replaced)
    notify(state, fmt::format("{} was not run: {} was given after it and is asked about instead", replaced->source,
                              origin.name),
           false);
  window::ScriptConfirmation asked{std::move(origin.name), std::move(commands), std::move(writes), std::move(origin.running)};
  if (layout_undecided) {
    // The list made so far is dropped, because decide_held_script sends the commands through
    // queue_script again, which builds it anew.
    asked.writes.clear();
    state.script_until_open = std::move(asked);
  } else {
    state.script_confirmation = std::move(asked);
  }
  // Commands still in the queue keep the bundle they were queued for; only with none left does the
  // held script set it.
  if (state.command_queue.empty()) state.script_bundle = target_bundle(state);
}

void decide_held_script(WindowState& state) {
  // Tests the same conditions that made the script undecided, so the pass through queue_script
  // below cannot hold it back a second time.
  if (!state.script_until_open || !state.view || state.opening || first_layout_coming(state)) return;
  window::ScriptConfirmation held = std::move(*state.script_until_open);
  // Emptied before queue_script is called, which would otherwise take the script for an earlier
  // one and report it as replaced by itself.
  state.script_until_open.reset();
  queue_script(state, std::move(held.commands), window::ScriptOrigin{std::move(held.source), std::move(held.running)});
}

void cancel_script(WindowState& state) {
  if (state.command_queue.empty()) return;
  // Counted before the queue is emptied, for the notice.
  const std::size_t left = state.command_queue.size();
  state.command_queue.clear();
  state.script_done = 0;
  // A script that waits for its answer still needs the bundle, against which drop_foreign_script
  // compares the one opened.
  if (!state.script_confirmation) state.script_bundle.reset();
  notify(state, fmt::format("script cancelled: {} commands not run", left), false);
}

void answer_script_confirmation(WindowState& state, bool run) {
  if (!state.script_confirmation) return;
  window::ScriptConfirmation c = std::move(*state.script_confirmation);
  // The question is closed before anything else, so either answer uses it up.
  state.script_confirmation.reset();
  if (!run) return;
  // Every file the script writes is decided before its first line runs: with one refused,
  // none of it runs.
  for (const script::PlacedCommand& placed : c.commands) {
    if (auto refused = output_refusal(state, placed.command)) {
      notify(state,
             fmt::format("{} was not run: {}", c.source, script::failure_at(placed.place, placed.command, *refused)),
             true);
      return;
    }
  }
  // The script joins the back of the queue, behind commands that may still be waiting there.
  enqueue(state, c.commands, window::ScriptOrigin{std::move(c.source), std::move(c.running)});
}

void drop_foreign_script(WindowState& state, const std::filesystem::path& opened) {
  state.opening.reset();
  const bool waiting = !state.command_queue.empty() || state.script_confirmation || state.script_until_open;
  if (waiting && state.script_bundle && !same_bundle(*state.script_bundle, opened)) {
    const bool before_any = state.script_bundle->empty();
    // Copied before the resets below empty what it is read from. Commands already in the queue get
    // a general name.
    std::string source = state.script_confirmation  ? state.script_confirmation->source
                         : state.script_until_open ? state.script_until_open->source
                                                   : std::string("a queued script");
    state.command_queue.clear();
    state.script_done = 0;
    state.script_confirmation.reset();
    state.script_until_open.reset();
    // Still reads script_bundle for the message, so the bundle may be reset only after this.
    notify(state,
           before_any ? fmt::format("{} was given before any dataset was open: not run on {}", source,
                                    utf8::lossy(opened.filename().string()))
                      : fmt::format("{} was given for {}: not run on {}", source,
                                    utf8::lossy(state.script_bundle->filename().string()),
                                    utf8::lossy(opened.filename().string())),
           true);
  }
  state.script_bundle.reset();
  // What is still waiting is tied from now on to the bundle just opened, under the path it was
  // opened with.
  if (!state.command_queue.empty() || state.script_confirmation || state.script_until_open) state.script_bundle = opened;
}

bool run_queued_commands(WindowState& state) {
  if (!state.view) return false;
  const window::OpenView& v = *state.view;
  // A command runs only on a settled view: layout, style and packet are in and no style change is
  // pending. Together with the test for running jobs, this lets a script command count on what the
  // one before it started.
  if (!v.positions || !v.style_result || !v.packet || v.style_pending) return false;
  if (jobs::any_running(state.jobs) || state.command_queue.empty()) return false;
  // Taken off the queue before it is applied, because a Wait puts its remainder at the front and
  // that must not be the entry removed.
  script::PlacedCommand queued = std::move(state.command_queue.front());
  state.command_queue.pop_front();
  ScriptCommand& command = queued.command;
  ++state.script_done;
  // The count starts over as soon as the last command is taken, before it runs.
  if (state.command_queue.empty()) state.script_done = 0;
  if (state.command_queue.empty() && !state.script_confirmation) state.script_bundle.reset();
  const bool waiting = std::holds_alternative<cmd::Wait>(command);
  const bool changes_view = script::traits_of(command).history == script::History::Step;
  // apply gets the command by move, so this copy is what a failure can still name.
  const ScriptCommand kept = command;
  if (!waiting) {
    log::info(kTarget, "script: {}", script::format_command(command));
    // Together with the commit after the command, this makes the command a step of its own, apart
    // from changes made before it.
    if (changes_view) commit_view(state);
  }
  // What a script's command posts or starts that fails names the line it came from.
  const std::string from =
      queued.place.source.empty() ? std::string() : script::failure_at(queued.place, script::quoted_command(command));
  // Both hold only while the command is applied and are cleared right after, so errors from
  // elsewhere are not blamed on this line.
  state.errors_from = from;
  state.jobs.script_line = from;
  auto result = apply(state, std::move(command));
  state.errors_from.clear();
  state.jobs.script_line.clear();
  if (!result) notify(state, script::failure_at(queued.place, kept, result.error()), true);
  if (changes_view) commit_view(state);
  // True means a command was taken from the queue, even if it failed; a failure does not stop the
  // rest of the script.
  return true;
}

}  // namespace zorva::workbench::state
