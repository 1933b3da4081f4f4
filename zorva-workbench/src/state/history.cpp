/*
 * Decides when a change of the view becomes an undo step and puts earlier views back. The present
 * view is captured as a snapshot and compared with the one the session holds as current; tick
 * records a difference once it has settled, while commit_view records it at once. While an agent's
 * step is open, the parts it set are kept out of those records for as long as they still hold the
 * agent's values, and closing the step records, reverts or drops them. Undo and redo fetch a
 * snapshot from the session and hand it to restore_snapshot, which restarts the jobs whose inputs
 * differ. Nothing is recorded until the view has positions, a framed camera and a style result.
 */
#include "zorva/workbench/state/history.h"

#include <fmt/format.h>

#include "zorva/layout/slots/slot.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/session/view_script.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/view_operations.h"
#include "zorva/workbench/state/view_queries.h"
#include "zorva/workbench/state/window.h"
#include "zorva/workbench/window/view.h"

namespace zorva::workbench::state {

namespace history_detail {

// How long a changed view must stay the same before tick records it.
constexpr auto kSettle = std::chrono::milliseconds(400);
// Added to the time of each camera move; tick records nothing before that moment, so a continuing
// gesture does not split into several undo steps.
constexpr auto kMoveHoldOff = std::chrono::milliseconds(350);

void record(WindowState& state, window::Snapshot now);
void start(WindowState& state, window::Snapshot first);

}  // namespace history_detail

namespace {

// Rebuilds the meta-nodes of a snapshot from their recipes; a group whose recipe no longer
// resolves is left out with a notice.
void rebuild_groups(WindowState& state, const std::vector<window::GroupSpec>& specs) {
  window::OpenView& v = *state.view;
  const std::uint64_t n = v.dataset->node_count();
  std::vector<window::MetaNode> rebuilt;
  for (const auto& spec : specs) {
    // Stays empty until the first operation, so combine_node_sets can tell a new group from an
    // empty one. A recipe without operations ends as an empty set.
    std::optional<window::BitSet> set;
    bool ok = true;
    for (const auto& op : spec.ops) {
      auto resolved = resolve_node_set(state, op.source);
      if (!resolved) {
        notify(state, fmt::format("group `{}`: {}", spec.name, resolved.error()), true);
        ok = false;
        break;
      }
      set = combine_node_sets(op.op, std::move(set), std::move(*resolved), n);
    }
    if (!ok) continue;
    auto members = std::make_shared<const window::BitSet>(set ? std::move(*set) : window::BitSet(n));
    rebuilt.push_back(build_meta_node(spec.name, spec.ops, std::move(members),
                                      v.positions ? v.positions->positions.get() : nullptr));
  }
  // The groups are replaced in one go before the edge job starts, so that job is started against
  // the new list.
  v.groups = std::move(rebuilt);
  start_group_edges_job(state);
}

void refocus(WindowState& state, const window::Focus& f) {
  std::visit(
      [&](const auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, window::focus::Neighborhood>) {
          focus_neighbourhood(state, d.seed, d.dir, d.hops);
        } else if constexpr (std::is_same_v<T, window::focus::Path>) {
          // The path is searched for again from its two ends; the target is passed as id text,
          // which is the form start_path_job takes.
          start_path_job(state, d.from, store::ids::node_id_text(*state.view->dataset, d.to));
        } else if constexpr (std::is_same_v<T, window::focus::Doi>) {
          set_focus(state, d.seed, d.dir, d.hops, d.keep, d.expanded);
        } else {
          (void)describe_reach(state, d.seed, d.forward);
        }
      },
      f);
}

// ---- an agent's step and the user's changes beside it ---------------------------------

// The parts of a view an agent's step can own: each member of the snapshot, and the
// style's one by one (an agent's colour and the user's node size are two changes).
template <class F>
void each_part(F&& f) {
  // A part's bit is its position in this list: layout is bit 0, filters bit 2. The bits live in
  // AgentStep::parts, so every walk during an open step must use the same order, and the list has
  // to stay clear of bit 63.
  int bit = 0;
  const auto part = [&](auto member) { f(std::uint64_t{1} << bit++, member); };
  part([](auto& s) -> auto& { return s.layout; });
  part([](auto& s) -> auto& { return s.camera; });
  part([](auto& s) -> auto& { return s.filters; });
  part([](auto& s) -> auto& { return s.edges; });
  part([](auto& s) -> auto& { return s.set_ops; });
  part([](auto& s) -> auto& { return s.groups; });
  part([](auto& s) -> auto& { return s.search; });
  part([](auto& s) -> auto& { return s.selection; });
  part([](auto& s) -> auto& { return s.focus; });
  part([](auto& s) -> auto& { return s.style.color; });
  part([](auto& s) -> auto& { return s.style.size; });
  part([](auto& s) -> auto& { return s.style.base_node_px; });
  part([](auto& s) -> auto& { return s.style.edge_px; });
  part([](auto& s) -> auto& { return s.style.edge_alpha; });
  part([](auto& s) -> auto& { return s.style.show_edges; });
  part([](auto& s) -> auto& { return s.style.show_arrows; });
  part([](auto& s) -> auto& { return s.style.show_labels; });
  part([](auto& s) -> auto& { return s.style.label_field; });
  part([](auto& s) -> auto& { return s.style.taper; });
  part([](auto& s) -> auto& { return s.style.edge_norm; });
  part([](auto& s) -> auto& { return s.style.crossing_dim; });
  part([](auto& s) -> auto& { return s.style.contours; });
  part([](auto& s) -> auto& { return s.style.meta_graph; });
  part([](auto& s) -> auto& { return s.style.composite; });
  part([](auto& s) -> auto& { return s.style.bundle; });
  part([](auto& s) -> auto& { return s.style.node_color; });
  part([](auto& s) -> auto& { return s.style.edge_color; });
  part([](auto& s) -> auto& { return s.style.marks; });
  part([](auto& s) -> auto& { return s.style.dim_unmarked; });
}
// A style member the list above does not name: the style counts as one part.
constexpr std::uint64_t kWholeStyle = std::uint64_t{1} << 63;

// Takes what changed from `before` to `after` as the step's.
void take_change(session::AgentStep& step, const window::Snapshot& before, const window::Snapshot& after) {
  // Starts as the old view and receives each named part that changed. If its style still differs
  // from the new one afterwards, the change lies in a style member the list does not name.
  window::Snapshot named = before;
  each_part([&](std::uint64_t bit, auto get) {
    if (get(before) == get(after)) return;
    // Parts are only added, so a step collects several changes; when a part changes again, the
    // later value replaces the earlier one in step.set.
    step.parts |= bit;
    get(step.set) = get(after);
    get(named) = get(after);
  });
  if (!(named.style == after.style)) {
    step.parts |= kWholeStyle;
    step.set.style = after.style;
  }
}

// Of each part the step set, whether it still holds what the step set.
template <class F>
void each_held_part(const session::AgentStep& step, const window::Snapshot& now, F&& f) {
  // Any later style change by the user ends the hold on the style as a whole, but the named style
  // parts below can still be held one by one.
  if ((step.parts & kWholeStyle) && now.style == step.set.style) f([](auto& s) -> auto& { return s.style; });
  each_part([&](std::uint64_t bit, auto get) {
    if ((step.parts & bit) && get(now) == get(step.set)) f(get);
  });
}

// The user's view: `now` with the parts that hold what the step set as the history has them.
window::Snapshot users_view(const session::AgentStep& step, const window::Snapshot& history, window::Snapshot now) {
  // Writes go to a copy because each_held_part keeps comparing against now. Say the agent set the
  // colour and the user the node size: the result has the user's size and the history's colour.
  window::Snapshot users = now;
  each_held_part(step, now, [&](auto get) { get(users) = get(history); });
  return users;
}

// The agent's: the history's view with the parts that hold what the step set as they are now.
window::Snapshot agents_view(const session::AgentStep& step, window::Snapshot history, const window::Snapshot& now) {
  // The mirror of users_view: in the same example the result has the agent's colour and the
  // history's node size. A part the user changed after the agent no longer matches the step and
  // stays as the history has it.
  each_held_part(step, now, [&](auto get) { get(history) = get(now); });
  return history;
}

const session::AgentStep* open_step(const WindowState& state) {
  const auto& step = state.agent_step;
  // A step belongs to the dataset it was opened on. Once another dataset is shown, the step counts
  // as closed even though it is still stored.
  if (!step || !state.view || state.view->dataset.get() != step->dataset) return nullptr;
  return &*step;
}

// The view the history is to record now: all of it, or while an agent's step is open the
// user's part.
std::optional<window::Snapshot> recordable(const WindowState& state) {
  auto now = snapshot(state);
  // Without a recorded view there is nothing to fall back on for the agent's parts, so the whole
  // view is returned and can start the history.
  if (!now || !state.session.current) return now;
  if (const auto* step = open_step(state)) return users_view(*step, *state.session.current, std::move(*now));
  return now;
}

}  // namespace

// The first view the window can describe is where the history starts: the log opens with the
// commands that lead there from the default view. Whoever changes the view first takes it, so
// an agent's edit made before the idle step came round is still an undo step of its own.
void history_detail::start(WindowState& state, window::Snapshot first) {
  // The origin borrows the first view's camera, so the opening commands do not depend on where the
  // camera happened to be framed.
  const window::Snapshot origin = window::default_view(first.camera);
  session::append(state.session, session::view_to_script(origin, first, *state.view->dataset, 1.0));
  state.session.current = std::move(first);
}

void history_detail::record(WindowState& state, window::Snapshot now) {
  // The commands are derived from the old current view, so this has to come before push_undo,
  // which is handed the new snapshot.
  auto commands =
      session::view_to_script(*state.session.current, now, *state.view->dataset, history_fit_zoom(state));
  session::push_undo(state.session, std::move(now), std::move(commands));
}

double history_fit_zoom(const window::ViewArea& state) {
  // Without positions there are no bounds to fit, and 1.0 serves as a neutral zoom.
  if (!state.view || !state.view->positions) return 1.0;
  return fit_zoom(state.view->positions->bounds, state.canvas_size);
}

std::optional<window::Snapshot> snapshot(const WindowState& state) {
  if (!state.view) return std::nullopt;
  const window::OpenView& v = *state.view;
  // A view still loading has no settled camera or style; recording it would put a half-built state
  // into the history.
  if (!v.positions || !v.camera_framed || !v.style_result) return std::nullopt;
  window::Snapshot s;
  s.layout = v.layout_name;
  s.camera = v.camera;
  s.style = v.style;
  // Takes the applied filters and edges, not the ones being edited, so an edit enters the history
  // only once it has taken effect.
  s.filters = v.applied_filters;
  s.edges = v.applied_edges;
  s.set_ops = v.set_ops;
  s.groups = group_snapshots(v.groups);
  s.search = v.search_query;
  s.selection = v.selection;
  if (v.focus) s.focus = v.focus->definition;
  return s;
}

void restore_snapshot(WindowState& state, window::Snapshot s) {
  // Drops a change still waiting to settle, since its snapshot describes the view that is being
  // replaced.
  state.pending_view.reset();
  if (!state.view) return;
  {
    window::OpenView& v = *state.view;
    // The layout is switched only if the snapshot names one that is not already shown. If the name
    // no longer resolves, the present layout stays and the rest is still restored.
    if (s.layout && (!v.layout_name || *v.layout_name != *s.layout)) {
      if (auto slot = layout::slot::resolve(*v.dataset, *s.layout)) {
        (void)jobs::switch_active_slot(*v.layout_order, *v.dataset, *slot, next_request(state));
        start_load_layout(state, *slot, false);
      }
    }
  }
  // Starting the layout load is given the whole window state, so the view is checked and fetched
  // again instead of keeping the earlier reference.
  if (!state.view) return;
  window::OpenView& v = *state.view;
  v.camera = s.camera;
  // Each difference is worked out before its field is overwritten; comparing afterwards would find
  // none and the matching job would not start.
  const bool style_changed = !(v.style == s.style);
  v.style = s.style;
  // Compared with the applied filters, the same fields snapshot reads. An edit not yet applied is
  // overwritten below without starting a job for it.
  const bool filters_changed = v.applied_filters != s.filters || !(v.applied_edges == s.edges);
  const bool sets_changed = v.set_ops != s.set_ops;
  const bool groups_changed = group_snapshots(v.groups) != s.groups;
  v.filters = s.filters;
  v.edges = s.edges;
  v.selection = s.selection;
  v.overlay_dirty = true;
  const bool search_changed = v.search_query != s.search;
  v.search_text = s.search;
  // The presence test comes first, so s.focus is dereferenced only when both sides have a focus.
  const bool focus_changed = v.focus.has_value() != s.focus.has_value() || (v.focus && !(v.focus->definition == *s.focus));
  if (focus_changed) v.focus.reset();
  if (style_changed) start_style_job(state);
  if (filters_changed) start_filter_job(state);
  if (groups_changed) rebuild_groups(state, s.groups);
  if (sets_changed) {
    // The set is rebuilt by replaying its operations in order from nothing. One that fails gives a
    // notice, and the later ones are still applied.
    clear_node_set(state);
    for (auto& op : s.set_ops)
      if (auto ok = apply_set_op(state, op); !ok) notify(state, "node set: " + ok.error(), true);
  }
  if (search_changed) start_search_job(state);
  if (focus_changed && s.focus) refocus(state, *s.focus);
  request_labels(state);
}

void note_view_moved(WindowState& state, window::Clock::time_point now) {
  // Each move pushes the deadline further out, so tick holds back until 350 ms after the last one.
  state.interaction_until = now + history_detail::kMoveHoldOff;
  state.interacting->store(true);
}

// Records without waiting for the view to settle. The first call with a describable view starts
// the history instead of adding an undo step, and an unchanged view adds nothing.
void commit_view(WindowState& state) {
  auto now = recordable(state);
  if (!now || !state.view) return;
  if (!state.session.current) {
    history_detail::start(state, std::move(*now));
    return;
  }
  if (*now == *state.session.current) return;
  history_detail::record(state, std::move(*now));
}

// Replaces any step still stored; without an open view no new one is made.
void open_agent_step(WindowState& state, std::shared_ptr<const jobs::Lineage> sources) {
  state.agent_step.reset();
  if (!state.view) return;
  session::AgentStep step{state.view->dataset.get(), std::move(sources), 0, {}};
  auto now = snapshot(state);
  // Whatever already differs from the recorded view at this moment is counted as the step's.
  // Changes meant to remain the user's must be committed before this call.
  if (now && state.session.current) take_change(step, *state.session.current, *now);
  state.agent_step = std::move(step);
}

bool agent_step_open(const WindowState& state) { return open_step(state) != nullptr; }

// Call before applying a job's outcome and pass the result to note_agents_change afterwards. It is
// empty when no step is open or when the job being applied does not trace back to the step's
// sources, and the second call then does nothing.
std::optional<window::Snapshot> before_agents_change(const WindowState& state) {
  const auto* step = open_step(state);
  if (!step || !step->sources || !jobs::root_of(*step->sources, state.jobs.applying.get())) return std::nullopt;
  // Without a view to describe yet, the change is told against the history's.
  auto before = snapshot(state);
  // If there is no recorded view either, the result stays empty and the change is not credited to
  // the step.
  if (!before && state.session.current) before = state.session.current;
  return before;
}

void note_agents_change(WindowState& state, const std::optional<window::Snapshot>& before) {
  if (!before || !open_step(state)) return;
  if (auto after = snapshot(state)) take_change(*state.agent_step, *before, *after);
}

void close_agent_step(WindowState& state, AgentStepEnd end) {
  const auto* open = open_step(state);
  std::optional<session::AgentStep> step;
  // The step is taken out of the state before anything is recorded or restored, so commit_view
  // below sees no open step and treats the view as a whole.
  if (open) step = std::move(state.agent_step);
  state.agent_step.reset();
  if (!step) return;
  auto now = snapshot(state);
  // The parts cannot be separated without both a present and a recorded view. Record then falls
  // back to a plain commit; the other two endings leave the view as it is.
  if (!now || !state.session.current) {
    if (end == AgentStepEnd::Record) commit_view(state);
    return;
  }
  switch (end) {
    case AgentStepEnd::Record: {
      // Only the parts still holding the agent's values go into this undo step. The user's changes
      // beside them are left for a later tick or commit.
      auto own = agents_view(*step, *state.session.current, *now);
      if (!(own == *state.session.current)) history_detail::record(state, std::move(own));
      break;
    }
    // Puts the agent's parts back to their recorded values and keeps what the user changed
    // meanwhile.
    case AgentStepEnd::Revert: restore_snapshot(state, users_view(*step, *state.session.current, std::move(*now))); break;
    // The view stays as it is, and with the step gone its changes are recorded later like the
    // user's own.
    case AgentStepEnd::Drop: break;
  }
}

void undo(WindowState& state) {
  // A change still waiting to settle is recorded first, so undo takes back that change rather than
  // the one before it.
  commit_view(state);
  auto previous = session::undo(state.session);
  if (!previous) {
    notify(state, "nothing to undo", false);
    return;
  }
  restore_snapshot(state, std::move(*previous));
}

void redo(WindowState& state) {
  // Unlike undo, this commits nothing beforehand and moves on from the history as it stands.
  auto next = session::redo(state.session);
  if (!next) {
    notify(state, "nothing to redo", false);
    return;
  }
  restore_snapshot(state, std::move(*next));
}

}  // namespace zorva::workbench::state

namespace zorva::workbench::session {

// Meant to be called repeatedly: true means a change is still waiting and another call is needed,
// false that nothing is pending.
bool tick(state::WindowState& state, window::Clock::time_point now) {
  auto current = state::recordable(state);
  if (!current) return false;
  if (!state.session.current) {
    state::history_detail::start(state, std::move(*current));
    return false;
  }
  if (*current == *state.session.current) {
    // The view has returned to what is recorded, for instance after a drag there and back, so the
    // waiting change is dropped.
    state.pending_view.reset();
    return false;
  }
  if (!state.pending_view) {
    state.pending_view = session::PendingView{std::move(*current), now};
    return true;
  }
  if (state.pending_view->snapshot == *current) {
    // A time earlier than the start of the wait counts as no wait at all.
    const auto waited = now > state.pending_view->since ? now - state.pending_view->since : window::Clock::duration(0);
    // A change first seen at 0 ms is recorded by a call at 400 ms at the earliest. If the camera
    // last moved at 200 ms, the hold-off lasts until 550 ms and the next check delays it to then.
    if (waited < state::history_detail::kSettle) return true;
    if (now < state.interaction_until) return true;
    state.pending_view.reset();
    state::history_detail::record(state, std::move(*current));
    return false;
  }
  // The view changed again while waiting, so the wait starts over with the newer snapshot; a run
  // of quick edits thus ends as one undo step.
  state.pending_view = session::PendingView{std::move(*current), now};
  return true;
}

bool tick(state::WindowState& state) { return tick(state, window::Clock::now()); }

}  // namespace zorva::workbench::session
