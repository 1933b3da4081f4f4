// The tool arms of the control service: one per agent tool, each checking in a fixed
// order and changing nothing before every check has passed.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "query/columns.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/result.h"
#include "zorva/base/json.h"
#include "zorva/base/hash.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/control-api/agent/ids.h"
#include "zorva/core/error.h"
#include "zorva/control/handles.h"
#include "zorva/control/scope/scope.h"
#include "results.h"
#include "zorva/control/service/service.h"
#include "service/tools.h"
#include "service/workers.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/store/ids.h"

namespace zorva::control::service {

using agent::ControlError;
using agent::ErrorCode;

namespace {

// Wraps a tool's data as the finished answer. If encoding throws, the payload becomes null and the
// warnings still go out, so an exception from the encoder does not leave dispatch.
template <class T>
Reply reply(const T& data, std::vector<std::string> warnings = {}) {
  json::Value v;
  try {
    v = agent::encode(data);
  } catch (...) {
    v = json::Value();
  }
  return Reply{std::move(warnings), std::move(v)};
}

// Gathers what a worker thread needs to answer by itself once dispatch has returned. The context
// is passed by value, so it describes the service as it was when the request was taken up, not
// when the work ends.
ReplyTarget target_of(const QueuedRequest& q, agent::ResponseContext context) {
  return ReplyTarget{q.request_id, std::move(context), q.reply};
}

// When no random id can be had, the clock in seconds stands in, padded to 12 hex digits: prefix
// `job` at second 255 gives `job_0000000000ff`.
std::string new_id(std::string_view prefix) {
  auto id = handles::new_id(prefix);
  return id ? std::move(*id) : fmt::format("{}_{:012x}", prefix, time::unix_seconds());
}

// A ppr value of the right kind that the service's range checks refuse.
bool outside_ppr_range(std::string_view name, const json::Value& v) {
  // A value of the wrong kind, such as the string "0.5", gives false: it goes on to the parameter
  // reader, which judges it by kind. The negated test also holds for NaN, which `x <= 0 || x >= 1`
  // would let through.
  if ((name == "damping" || name == "epsilon") && v.is_number()) {
    const double x = v.number_as_f64();
    return !(x > 0 && x < 1);
  }
  // A JSON integer can be held as unsigned or signed, so both are asked; a negative value such as
  // -3 is caught only by the signed test.
  if (name == "hub_cap" && v.is_u64()) return v.as_u64() < 1;
  if (name == "hub_cap" && v.is_i64()) return v.as_i64() < 1;
  return false;
}

agent::Readiness committed(agent::Readiness r) {
  r.state_committed = true;
  return r;
}

// ---- read tools ------------------------------------------------------------------------

// With a dataset open, each analysis's outputs are the columns a run writes on it.
DispatchOutcome capabilities(const agent::CapabilitiesArgs& args, const Dataset* dataset) {
  agent::CapabilitiesData data = agent::capabilities_summary(true);
  data.build_version = std::string(kBuildVersion);
  const auto section = args.section.value_or(agent::CapabilitySection::Summary);
  if (section == agent::CapabilitySection::Analyses) {
    data.analyses = agent_analysis_descriptors(dataset);
    if (args.analysis) {
      std::erase_if(data.analyses, [&](const agent::AnalysisDescriptor& d) { return d.id != *args.analysis; });
      // An unknown name is an error that lists the available ones, so a typo is not taken for an
      // empty catalogue.
      if (data.analyses.empty()) {
        return ControlError::make(ErrorCode::UnsupportedCapability,
                                  fmt::format("analysis `{}` is not available to agents (available: {})",
                                              *args.analysis, agent_analyses_text()))
            .with_field_path("analysis");
      }
    }
  } else if (section == agent::CapabilitySection::Errors) {
    data.error_codes = agent::error_code_names();
  }
  return reply(data);
}

std::string type_text(const store::schema::PropType& t) { return utf8::ascii_lower(json::debug_text(t)); }

// Timestamps count as numbers; a kind not listed here, including one added later, reads as not
// numeric.
bool numeric_type(const store::schema::PropType& t) {
  using K = store::schema::PropType::Kind;
  switch (t.kind()) {
    case K::I64:
    case K::U64:
    case K::F32:
    case K::F64:
    case K::Timestamp: return true;
    default: return false;
  }
}

// Builds the schema as the profile may see it. In the field lists a hidden field appears by name
// only, among the withheld ones, so the agent knows that something is kept back but not its type
// or nullability; a hidden label field is left unset.
agent::SchemaInfo schema_info(const Dataset& ds, const profiles::Profile& profile) {
  const auto& m = ds.manifest;
  agent::SchemaInfo s;
  s.dataset_name = m.name;
  s.dataset_id = m.dataset_id;
  s.directed = m.directed;
  s.nodes = m.node_count;
  s.edges = m.edge_count;
  s.node_id_type = id_type_word(ds);
  if (m.nodes.label_field && !profiles::is_hidden_field(profile, *m.nodes.label_field)) {
    s.label_field = m.nodes.label_field;
  }
  // Run for nodes and then for edges; both runs add to the same withheld list, which therefore
  // holds node names first and edge names after them.
  auto fields = [&](const store::schema::EntitySchema& e, std::vector<agent::FieldInfo>& out) {
    for (const auto& f : e.fields) {
      if (profiles::is_hidden_field(profile, f.name)) {
        s.withheld_fields.push_back(f.name);
        continue;
      }
      out.push_back({f.name, type_text(f.type), f.nullable, numeric_type(f.type)});
    }
  };
  fields(m.nodes, s.node_fields);
  fields(m.edges, s.edge_fields);
  const auto& roles = m.edge_semantics;
  if (roles.type) s.edge_roles.edge_types = roles.type->names;
  if (roles.weight) {
    s.edge_roles.weight = fmt::format("{} ({})", roles.weight->field, utf8::ascii_lower(json::debug_text(roles.weight->kind)));
  }
  if (roles.time && roles.time->min_us && roles.time->max_us) {
    s.edge_roles.time = agent::TimeInfo{script::format_time(*roles.time->min_us),
                                        script::format_time(*roles.time->max_us),
                                        utf8::ascii_lower(json::debug_text(roles.time->semantics))};
  }
  return s;
}

}  // namespace

// ---- view edits that land later --------------------------------------------------------

namespace {

// The answer of an edit: the revision it started from and the one it left (the one it
// started from when the session ended meanwhile), and the window's readiness.
agent::ViewEditData edit_data(const Service& svc, const AgentHost& host, std::string txn, std::uint64_t before,
                              bool undoable) {
  agent::ViewEditData data;
  data.transaction_id = std::move(txn);
  data.previous_view_revision = before;
  data.view_revision = svc.session ? svc.session->view_revision : before;
  data.readiness = committed(host.readiness());
  data.undoable = undoable;
  return data;
}

// The dataset was closed or replaced before the edit landed.
ControlError closed_meanwhile_error() {
  return ControlError::make(ErrorCode::HandleExpired,
                            "the dataset was closed before the edit landed: nothing was changed")
      .with_field_path("session_id")
      .with_recovery("Call zorva_sessions and pick the current session.");
}

// Why the transaction cannot be undone now; none when it can. The reason comes from where
// its undo step stands in the window's history: undone by the user, under later changes, or
// the newest again after the view moved away and back (an undo and a redo).
std::optional<ControlError> undo_refusal(const Session& s, const ViewTransaction& t, const AgentHost& host) {
  // The order of the tests matters: a transaction without a step has nothing to place in the
  // window's history, and `*t.step` below relies on that having been ruled out.
  if (t.undone) return ControlError::invalid_argument("transaction_id", "already undone");
  if (!t.undoable || !t.step) return ControlError::invalid_argument("transaction_id", "that transaction changed nothing undoable");
  const StepPlace place = host.step_place(*t.step);
  if (place == StepPlace::UndoneByUser) {
    return ControlError::invalid_argument("transaction_id", "already undone: the user undid it in the window")
        .with_recovery("Inspect the state; apply a new edit to restore what you want.");
  }
  // Finds the newest transaction that can still be undone by walking backwards: with A undoable, B
  // already undone and C not undoable, the answer is A.
  const ViewTransaction* latest = nullptr;
  for (auto r = s.transactions.rbegin(); r != s.transactions.rend(); ++r) {
    if (r->undoable && !r->undone) {
      latest = &*r;
      break;
    }
  }
  // All three must hold. The step alone is not enough: if the transaction left revision 7 and the
  // user then undid and redid it, the step may be the newest again while the view is at revision
  // 9, and the undo is refused with the second message below.
  if (place == StepPlace::Newest && t.view_revision == s.view_revision && latest == &t) return std::nullopt;
  json::Value::Array recent;
  for (auto& line : results::recent_history(host.history(), 5)) recent.emplace_back(std::move(line));
  ControlError e = ControlError::make(ErrorCode::StaleRevision,
                                      place == StepPlace::UnderLaterChanges
                                          ? "the view changed after this transaction; undoing it now would also roll "
                                            "back later edits"
                                          : "the view changed after this transaction and then came back to what it "
                                            "left; only an edit the view has not moved on from is undone")
                       .with_field_path("transaction_id")
                       .with_recovery("Inspect the state; apply a new edit to restore what you want.")
                       .with_details(json::Value::object(
                           {{"transaction_revision", t.view_revision}, {"recent_history", json::Value(recent)}}));
  e.current_view_revision = s.view_revision;
  return e;
}

// The answer now when the window has nothing left to land, else once it has.
template <class Finish>
DispatchOutcome when_landed(Service& svc, AgentHost& host, Finish finish) {
  // A Landing is called later with the service and host of that moment, so a finisher must carry
  // copies and no reference into the session. It may itself return another Landing: AppliedPatch
  // does, to wait a second time as AnsweredEdit.
  if (host.edit_landing()) return Landing{std::move(finish)};
  return finish(svc, host);
}

// The answer of an edit the window has closed, given once the user's input that came before
// has been applied too (the host holds the edit landing until then): whether it can be undone
// is what holds when it is sent, after a Ctrl-Z that undid it as after one that did not come.
struct AnsweredEdit {
  // Compared on landing, since by then the dataset may be closed or another opened; the
  // transaction is looked up only in the session it was made in.
  std::string session_id;
  agent::ViewEditData data;
  std::vector<std::string> warnings;

  DispatchOutcome operator()(Service& svc, AgentHost& host) {
    // What the user did meanwhile is a revision of its own, after the edit's.
    svc.sync_session(host);
    data.undoable = false;
    if (svc.session && svc.session->session_id == session_id) {
      const auto& list = svc.session->transactions;
      const auto t = std::find_if(list.begin(), list.end(),
                                  [&](const ViewTransaction& x) { return x.transaction_id == data.transaction_id; });
      // The same test that an undo request would meet, so the flag and a request that follows at
      // once agree. A transaction no longer in the list counts as not undoable. The revision in
      // `data` stays the one the edit left, even if the user has moved on.
      data.undoable = t != list.end() && !undo_refusal(*svc.session, *t, host);
    }
    data.readiness = committed(host.readiness());
    return reply(data, std::move(warnings));
  }
};

// An applied patch, answered once the window has landed what it started: with what changed,
// or, when a command did not take, with what happened (the window has put the view back).
struct AppliedPatch {
  std::string session_id;
  std::string label;
  std::uint64_t before = 0;
  std::vector<std::string> warnings;

  DispatchOutcome operator()(Service& svc, AgentHost& host) {
    // The edit's steps are those its closing records: what the user did before it or while
    // it landed is recorded as the user's own steps.
    const std::size_t steps = host.history().size();
    // finish_edit must come before sync_session, so that the revision read afterwards includes
    // what the edit did. The session is looked at before the landing result: a dataset closed
    // meanwhile is reported as an expired handle, even if landing failed as well.
    auto landed = host.finish_edit();
    svc.sync_session(host);
    if (!svc.session || svc.session->session_id != session_id) return closed_meanwhile_error();
    if (!landed) return ControlError::invalid_argument("patch", std::move(landed).error()).with_recovery("Nothing was changed.");
    auto [txn, undoable] = svc.record_transaction(host, before, landed->step, steps);
    host.notify(fmt::format("Agent: {}", label));
    svc.log_activity(fmt::format("view edit `{}` ({})", label, txn));
    agent::ViewEditData data = edit_data(svc, host, txn, before, undoable);
    data.diff = std::move(landed->diff);
    // Commands can be accepted and still leave the view as it was, for example a patch that sets a
    // value it already has; then the revision does not move.
    if (data.view_revision == before) warnings.push_back("the patch matched the current view: nothing changed");
    return when_landed(svc, host, AnsweredEdit{session_id, std::move(data), std::move(warnings)});
  }
};

// An undone transaction, answered once the restored view has landed; what of it could not
// be restored (a layout that no longer loads) is said.
struct UndoneTransaction {
  std::string session_id;
  std::string txn;
  std::uint64_t before = 0;
  std::uint64_t restored = 0;
  // The history steps the undo itself recorded; what the user does while it lands is the user's.
  std::size_t steps_from = 0;
  // End of a half-open range: with 12 steps before the undo and 13 after, from is 12 and to is 13,
  // so step index 12 alone is marked as the agent's.
  std::size_t steps_to = 0;

  DispatchOutcome operator()(Service& svc, AgentHost& host) {
    auto landed = host.finish_edit();
    svc.sync_session(host);
    if (!svc.session || svc.session->session_id != session_id) return closed_meanwhile_error();
    // Found again by id, since the list may have grown or moved while the view was landing and an
    // iterator kept from the request would not hold.
    for (auto& t : svc.session->transactions) {
      if (t.transaction_id == txn) t.undone = true;
    }
    svc.note_agent_steps(steps_from, steps_to, txn);
    host.notify("Agent undid its last edit");
    svc.log_activity(fmt::format("undo {}", txn));
    agent::ViewEditData data = edit_data(svc, host, txn, before, false);
    data.diff = {fmt::format("restored the view of revision {}", restored)};
    std::vector<std::string> warnings;
    // A failed landing does not take the undo back: the transaction is already marked undone
    // above, and the agent learns from a warning that part of the view did not return.
    if (!landed) warnings.push_back(fmt::format("{}; the rest of that view was restored", landed.error()));
    return reply(data, std::move(warnings));
  }
};

}  // namespace

// ---- dispatch --------------------------------------------------------------------------

namespace {

// Visitor with one call operator per tool request; std::visit will not compile if a request type
// has none. The references are good only during the dispatch call. An arm ends in one of three
// ways: a reply or error at once, a Landing to be finished when the window has settled, or
// AnsweredElsewhere after handing what is needed to a worker thread that sends the answer itself.
struct Arms {
  Service& svc;
  AgentHost& host;
  const QueuedRequest& q;
  const profiles::Profile& profile;

  DispatchOutcome operator()(agent::CapabilitiesArgs& a) {
    return capabilities(a, svc.session ? svc.session->dataset.get() : nullptr);
  }

  // No open session, another session id and a dataset outside the profile all give an empty list,
  // not an error, so they look alike to the caller.
  DispatchOutcome operator()(agent::SessionsArgs& a) {
    agent::SessionsData data;
    if (svc.session && (!a.session_id || *a.session_id == svc.session->session_id)) {
      const auto& ds = *svc.session->dataset;
      // An empty dataset list in the profile means no restriction.
      const bool allowed = profile.datasets.empty() ||
                           std::find(profile.datasets.begin(), profile.datasets.end(), ds.manifest.dataset_id) !=
                               profile.datasets.end();
      if (allowed) {
        const auto r = host.readiness();
        // A bundle changed or replaced under the window answers no reading tool.
        const bool stale = !scope::check_readable(ds);
        data.sessions.push_back({svc.session->session_id, host.host_kind(), svc.instance_id, ds.manifest.name,
                                 svc.session->dataset_fingerprint, ds.manifest.node_count, ds.manifest.edge_count,
                                 ds.manifest.directed, svc.session->view_revision, svc.session->catalog_revision,
                                 stale ? "stale" : r.scene_ready && r.mapping_ready ? "ready" : "loading",
                                 std::string(profiles::level_text(profile.access)),
                                 host.holds_writer_lock().has_value()});
      }
    }
    return reply(data);
  }

  DispatchOutcome operator()(agent::InspectArgs& a) {
    if (!svc.session) return no_session_error();
    const Session& s = *svc.session;
    const Dataset& ds = *s.dataset;
    std::vector<std::string> warnings;
    agent::InspectData data;
    auto sections = a.sections;
    if (sections.empty()) sections.push_back(agent::InspectSection::State);
    const std::uint64_t offset = a.offset.value_or(0);
    // Kept within 1 to 200: 0 becomes 1, 500 becomes 200, and no limit given means 50.
    const std::uint64_t limit = std::clamp<std::uint64_t>(a.limit.value_or(50), 1, 200);
    for (auto section : sections) {
      switch (section) {
        case agent::InspectSection::Schema: data.schema = schema_info(ds, profile); break;
        case agent::InspectSection::State: {
          // A view that cannot be described yet fails the whole request, other sections included;
          // nothing collected so far is sent.
          auto view = host.describe_view();
          if (!view) return no_layout_error().with_recovery("Wait for the dataset to finish loading.");
          view->view_revision = s.view_revision;
          // The view's style could name a field that the schema withholds, so the name is masked
          // here as well.
          if (view->style.label_field && profiles::is_hidden_field(profile, *view->style.label_field)) {
            view->style.label_field = "(withheld)";
          }
          data.state = std::move(*view);
          break;
        }
        case agent::InspectSection::Results: {
          auto all = analysis::result::list(ds.path, ds.manifest.dataset_id);
          agent::Page<agent::ResultInfo> page;
          page.total = all.size();
          page.offset = offset;
          std::uint64_t taken = 0;
          for (std::uint64_t i = offset; i < all.size() && taken < limit; ++i, ++taken) {
            if (auto info = result_info(ds, all[i])) page.items.push_back(std::move(*info));
          }
          page.truncated = offset + page.items.size() < page.total;
          data.results = std::move(page);
          break;
        }
        case agent::InspectSection::Layouts: {
          std::vector<agent::LayoutInfo> layouts;
          for (auto& slot : host.layout_slots()) {
            if (auto info = layout_info(ds, std::move(slot))) layouts.push_back(std::move(*info));
          }
          data.layouts = std::move(layouts);
          break;
        }
        case agent::InspectSection::History: {
          auto steps = host.history();
          std::size_t first = 0;
          // History is cut from the front and ignores `offset`: of 120 steps with a limit of 50,
          // first is 70 and steps 70 to 119 are shown.
          if (steps.size() > limit) {
            warnings.push_back(fmt::format("history shows the last {} of {} commands", limit, steps.size()));
            first = steps.size() - limit;
          }
          std::vector<agent::HistoryEntry> entries;
          for (std::size_t i = first; i < steps.size(); ++i) {
            agent::HistoryEntry e{steps[i].seconds, steps[i].command, std::nullopt};
            // agent_steps holds ranges of indexes into the full history, end not included, which
            // is why the loop counts from `first` and does not renumber. A step in no range keeps
            // an empty actor.
            for (const auto& made : s.agent_steps) {
              if (i >= made.from && i < made.to) e.actor = fmt::format("agent:{}", made.transaction_id);
            }
            entries.push_back(std::move(e));
          }
          data.history = std::move(entries);
          break;
        }
      }
    }
    return reply(data, std::move(warnings));
  }

  // ---- scopes and queries --------------------------------------------------------------

  DispatchOutcome operator()(agent::ScopeCreateArgs& a) {
    if (!svc.session) return no_session_error();
    Session& s = *svc.session;
    // A handle of its own, passed on to the worker, which may still be running when the session
    // has closed.
    store::dataset::DatasetHandle ds = s.dataset;
    const bool display_edges = std::holds_alternative<agent::DisplayEdges>(a.edges);
    // A source or edge choice read from the window means something only at one known view, so it
    // needs the revision the agent last saw and a settled view. For all nodes or listed IDs with
    // other edges, a revision that was given is not checked and none is recorded.
    const bool depends = std::holds_alternative<agent::DisplayNodes>(a.source) ||
                         std::holds_alternative<agent::SelectedNodes>(a.source) || display_edges;
    std::optional<std::uint64_t> captured;
    if (depends) {
      if (!a.expected_view_revision) {
        return ControlError::invalid_argument("expected_view_revision",
                                              "display and selection scopes are captured at an explicit view revision");
      }
      if (*a.expected_view_revision != s.view_revision) {
        return ControlError::stale_revision("expected_view_revision", *a.expected_view_revision, s.view_revision);
      }
      if (auto e = unsettled_view(host)) return std::move(*e);
      captured = a.expected_view_revision;
    }
    std::optional<scope::EdgeSelector> view_selection;
    if (auto sel = host.edge_selection()) {
      scope::EdgeSelector e;
      if (sel->time_window) e.window = std::array{sel->time_window->first, sel->time_window->second};
      e.types = sel->edge_types;
      e.min_weight = sel->min_weight;
      view_selection = std::move(e);
    }
    auto selector = scope::resolve_edge_choice(*ds, a.edges, view_selection);
    if (!selector) return std::move(selector.error());
    scope::ScopeRequest req;
    req.selector = std::move(*selector);
    req.captured_view_revision = captured;
    std::vector<std::string> warnings;
    // Fits the window's words to the bit count: 130 bits need (130 + 63) / 64 = 3 words, so a
    // shorter list is filled with zeros and a longer one is cut.
    auto bits_of = [&](std::vector<std::uint64_t> words, std::uint64_t len) {
      scope::BitSet b;
      b.words = std::move(words);
      b.len = len;
      b.words.resize((len + 63) / 64, 0);
      b.trim();
      return b;
    };
    if (std::holds_alternative<agent::AllNodes>(a.source)) {
      req.source = "all";
      req.description = "the whole dataset";
    } else if (std::holds_alternative<agent::DisplayNodes>(a.source)) {
      auto d = host.display_nodes();
      if (!d) return std::move(d.error());
      req.source = "display";
      req.description = d->description;
      // Without bits no node set is given, the same as for the whole dataset; the source still
      // says that it came from the display.
      if (d->bits) req.node_set = bits_of(std::move(*d->bits), d->bit_count);
    } else if (std::holds_alternative<agent::SelectedNodes>(a.source)) {
      auto d = host.selection_nodes();
      if (!d) return std::move(d.error());
      req.source = "selection";
      req.description = d->description;
      req.node_set = bits_of(std::move(d->bits), d->bit_count);
    } else {
      const auto& ids = std::get<agent::NodeList>(a.source).ids;
      std::vector<std::string> repeated;
      auto set = scope::resolve_node_ids(*ds, ids, "source.ids", &repeated);
      if (!set) return std::move(set.error());
      req.source = "nodes";
      // The nodes the scope holds: an ID listed again (or another ID of the same node) counts once.
      req.description = fmt::format("{} listed nodes", set->count());
      if (!repeated.empty()) {
        std::vector<std::string> quoted;
        for (const auto& id : repeated) quoted.push_back(fmt::format("`{}`", id));
        warnings.push_back(fmt::format("listed more than once, counted once: {}", fmt::join(quoted, ", ")));
      }
      req.node_set = std::move(*set);
    }
    if (display_edges) {
      if (auto view = host.describe_view(); view && view->display.time_window) {
        warnings.push_back("a difference-map baseline, if shown, is not part of the scope");
      }
    }
    req.scope_id = new_id("scp");
    req.session_id = s.session_id;
    req.dataset_fingerprint = s.dataset_fingerprint;
    ScopeWork work{target_of(q, svc.context()), ds, std::move(req), std::move(warnings), s.scopes};
    // From here the worker owns the request. Only if it cannot be started is the answer given
    // here, so the two do not both reply.
    if (auto started = start_scope_worker(std::move(work)); !started) return io_error(started.error());
    return AnsweredElsewhere{};
  }

  DispatchOutcome operator()(agent::QueryArgs& a) {
    auto found = svc.find_scope(a.scope_id, "scope_id");
    if (!found) return std::move(found.error());
    if (!svc.session) return no_session_error();
    // `profile` is a reference that need not outlive this dispatch, so the query gets a copy it
    // can hold for as long as it runs.
    QueryWork work{target_of(q, svc.context()), svc.session->dataset, std::move(*found), std::move(a.query),
                   std::make_shared<const profiles::Profile>(profile), svc.session->results, svc.memory_budget};
    if (auto started = start_query_worker(std::move(work)); !started) return io_error(started.error());
    return AnsweredElsewhere{};
  }

  // ---- analyses and jobs ---------------------------------------------------------------

  DispatchOutcome operator()(agent::AnalysisRunArgs& a) {
    if (!offered_to_agents(a.analysis)) {
      return ControlError::make(ErrorCode::UnsupportedCapability,
                                fmt::format("analysis `{}` is not available to agents yet (available: {})", a.analysis,
                                            agent_analyses_text()))
          .with_field_path("analysis");
    }
    // Asked before anything is computed: a run whose result could not be stored would be wasted
    // work.
    if (auto writable = host.holds_writer_lock(); !writable) {
      return writer_lock_error(writable.error(),
                               "another process holds this bundle's writer lock; results cannot be stored",
                               "Close the other Zorva window or command writing to this bundle.");
    }
    const auto* analysis = analysis::registry::find_analysis(a.analysis);
    if (!analysis) return ControlError::make(ErrorCode::Internal, "registry");
    // The reader would refuse an out-of-range ppr value in its own words: it sees such a
    // value only for its kind, and the checks below answer it under its own field path.
    json::Value::Object given;
    // Takes out-of-range ppr values aside: damping 1.5 goes into `held`, is put back after parsing
    // and then fails the check below as `parameters.damping`, while a damping of "x" goes to the
    // reader.
    std::vector<std::pair<std::string, json::Value>> held;
    for (auto& [k, v] : a.parameters) {
      (a.analysis == "ppr" && outside_ppr_range(k, v) ? held : given).emplace_back(k, v);
    }
    auto params = analysis::registry::parse_param_value(*analysis, json::Value::object(std::move(given)));
    if (!params) return ControlError::invalid_argument("parameters", params.error().text());
    // Must come before the range checks; left out, the run would go on without the value the
    // caller gave.
    for (auto& [k, v] : held) params->insert_or_assign(k, std::move(v));
    if (a.analysis == "ppr") {
      const double damping = analysis::params::get_number(*params, "damping");
      if (!(damping > 0 && damping < 1)) {
        return ControlError::invalid_argument("parameters.damping", "damping is in (0, 1)");
      }
      const double epsilon = analysis::params::get_number(*params, "epsilon");
      if (!(epsilon > 0 && epsilon < 1)) {
        return ControlError::invalid_argument("parameters.epsilon", "epsilon is in (0, 1)");
      }
      if (analysis::params::get(*params, "hub_cap") < 1) {
        return ControlError::invalid_argument("parameters.hub_cap", "hub_cap is at least 1");
      }
    }
    auto found = svc.find_scope(a.scope_id, "scope_id");
    if (!found) return std::move(found.error());
    if (!svc.session) return no_session_error();
    Session& s = *svc.session;
    const Dataset& ds = *s.dataset;
    if (auto missing = analysis::registry::missing_features(*analysis, ds)) {
      return ControlError::make(ErrorCode::UnsupportedCapability, fmt::format("`{}` {}", a.analysis, *missing))
          .with_field_path("analysis");
    }
    // Built at the first parameter that takes node IDs and kept for the next ones; an analysis
    // without such parameters does not pay for it here.
    std::optional<analysis::view::GraphView> view;
    for (const auto& spec : analysis->params()) {
      if (spec.kind != analysis::registry::ParamKind::NodeIds) continue;
      auto nodes = analysis::params::get_node_ids(*params, ds, spec.name);
      if (!nodes) return parameter_error(spec.name, nodes.error());
      const std::string path = fmt::format("parameters.{}", spec.name);
      if (nodes->empty()) return ControlError::invalid_argument(path, "give at least one node ID");
      if (!view) {
        auto v = scope::graph_view(**found, s.dataset);
        if (!v) return ControlError::make(ErrorCode::Internal, v.error().text());
        view = std::move(*v);
      }
      if (auto outside = first_node_outside(*view, *nodes)) {
        return ControlError::make(ErrorCode::ScopeMismatch,
                                  fmt::format("node `{}` is not in scope {}", store::ids::node_id_text(ds, *outside),
                                              a.scope_id))
            .with_field_path(path);
      }
    }
    // A name is taken by a stored result and by a run that will store one.
    auto stored = [&](const std::string& name) {
      // The error_code form of exists keeps a file-system failure from being thrown through
      // dispatch.
      std::error_code ec;
      return std::filesystem::exists(analysis::result::result_dir(ds.path, name), ec);
    };
    std::string result_name;
    if (a.result_name) {
      // Checked before use, because the name becomes part of a path in the bundle.
      if (auto ok = names::check_result_name(*a.result_name, "result_name"); !ok) return std::move(ok.error());
      result_name = *a.result_name;
    } else {
      // Two random bytes repeat now and then: a generated name is drawn again while taken.
      for (int draw = 0; draw < 16; ++draw) {
        // Two bytes give 65536 endings. If all 16 draws are taken, the loop ends with the last
        // name still in hand, and the two checks below refuse it like a name the caller chose.
        auto digits = agent::ids::random_bytes(2);
        result_name = fmt::format("{}-agent-{}", a.analysis, digits ? *digits : std::string("0000"));
        if (!stored(result_name) && !svc.jobs->pending_result(result_name)) break;
      }
    }
    auto taken = [&](std::string message) {
      return ControlError::make(ErrorCode::OutputExists, std::move(message))
          .with_field_path("result_name")
          .with_recovery("Choose another name, or omit result_name for a unique one.");
    };
    if (stored(result_name)) {
      return taken(fmt::format("a result named `{}` exists; agent runs never overwrite", result_name));
    }
    // A job that has not stored its result yet may have nothing on disk, so without this check two
    // jobs could aim for one name.
    if (auto holder = svc.jobs->pending_result(result_name)) {
      return taken(
          fmt::format("job `{}` will store a result named `{}`; agent runs never overwrite", *holder, result_name));
    }
    std::optional<std::uint64_t> memory;
    std::optional<double> wall;
    if (a.limits) {
      if (a.limits->memory_bytes) {
        const std::string& text = *a.limits->memory_bytes;
        std::uint64_t v = 0;
        // The number must use up the whole text: `10MB` stops at `M` and is refused, as are `-1`,
        // a text with no characters and a number beyond 64 bits.
        auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (text.empty() || err != std::errc() || end != text.data() + text.size()) {
          return ControlError::invalid_argument("limits.memory_bytes", "a decimal byte count");
        }
        if (v > profile.max_memory_bytes) {
          return ControlError::limit_exceeded(fmt::format("the profile allows at most {} bytes", profile.max_memory_bytes))
              .with_field_path("limits.memory_bytes");
        }
        memory = v;
      }
      if (a.limits->wall_seconds) {
        const double w = *a.limits->wall_seconds;
        if (!(std::isfinite(w) && w > 0)) return ControlError::invalid_argument("limits.wall_seconds", "a positive number");
        wall = w;
      }
    }
    const std::string job_id = new_id("job");
    const std::string label = fmt::format("agent: {} → {}", a.analysis, result_name);
    jobs::JobEntry entry;
    entry.job_id = job_id;
    entry.owner = s.session_id;
    entry.kind = "analysis";
    entry.label = label;
    entry.result_name = result_name;
    // Goes in before the job is queued: start_next_job below may start it at once, and its id must
    // be known by then.
    svc.jobs->insert(std::move(entry));
    budget::SharedBudget budget = svc.memory_budget;
    // A limit below the service's gets a budget of its own; one at or above it, or none, uses the
    // shared one. With a service limit of 8 GB, asking for 2 GB makes a new budget and asking for
    // 16 GB does not.
    if (memory && *memory < svc.memory_budget->limit()) budget = budget::MemoryBudget::make(*memory);
    jobs::AgentAnalysisRun run;
    run.wall_seconds = wall;
    run.completions = svc.completion_tx;
    run.result_name = result_name;
    run.job_id = job_id;
    run.owner = s.session_id;
    run.scope = *found;
    run.dataset = s.dataset;
    run.analysis = analysis;
    run.budget = std::move(budget);
    run.jobs = svc.jobs;
    run.waker = svc.waker;
    run.parameters = *params;
    // The parameters as parsed, sent back so the agent sees what the run was really given.
    json::Value parameters = analysis::registry::map_json(*params);
    // The starter is good for one call: the run sits behind a shared pointer, so copying the
    // starter does not copy the run, but calling it moves the run out.
    svc.pending_jobs.push_back({job_id, jobs::JobHandle::make(label),
                                [r = std::make_shared<jobs::AgentAnalysisRun>(std::move(run))](jobs::JobHandle h) mutable {
                                  r->handle = std::move(h);
                                  jobs::start_agent_analysis(std::move(*r));
                                }});
    svc.start_next_job(host);
    host.notify(fmt::format("Agent started {}", label));
    svc.log_activity(label);
    // Read after start_next_job, which may have started this job or left it waiting.
    const auto state = svc.jobs->state_of(job_id).value_or(agent::JobStateName::Queued);
    return reply(agent::JobStarted::analysis(job_id, state, a.scope_id, result_name, std::move(parameters)));
  }

  DispatchOutcome operator()(agent::JobsArgs& a) {
    // At most 5000 ms. The wait is left to the worker, so that dispatch is not held up meanwhile;
    // an unknown job ID is answered at once.
    const std::uint64_t wait = std::min<std::uint64_t>(a.wait_ms.value_or(0), 5000);
    auto listed = svc.jobs->list(a.session_id, a.job_ids);
    if (auto* missing = std::get_if<std::string>(&listed)) {
      return ControlError::make(ErrorCode::HandleExpired, fmt::format("no job `{}` in this session", *missing))
          .with_field_path("job_ids");
    }
    JobsWork work{target_of(q, svc.context()), a.session_id, a.job_ids, std::chrono::milliseconds(wait), svc.jobs};
    if (auto started = start_jobs_worker(std::move(work)); !started) return io_error(started.error());
    return AnsweredElsewhere{};
  }

  DispatchOutcome operator()(agent::JobCancelArgs& a) {
    // Anything but a clear yes is refused alike, so a job of another session cannot be told from
    // one that does not exist.
    if (svc.jobs->owned_by(a.job_id, a.session_id) != true) {
      return ControlError::make(ErrorCode::HandleExpired, fmt::format("no job `{}` in this session", a.job_id))
          .with_field_path("job_id");
    }
    auto state = svc.jobs->cancel(a.job_id);
    // A job already Cancelled must not keep a queued starter, or it could still be started later;
    // any other state is only passed on in the reply.
    if (state == agent::JobStateName::Cancelled) svc.drop_pending(a.job_id);
    svc.log_activity(fmt::format("cancel requested for {}", a.job_id));
    return reply(agent::JobCancelData{a.job_id, state.value_or(agent::JobStateName::Failed)});
  }

  // ---- view edits ------------------------------------------------------------------------

  // The checks every view-changing arm starts with.
  std::optional<ControlError> editable(std::uint64_t expected) {
    // Ends early when there is no session, so arms that call this first use svc.session without a
    // test of their own. The revision comes next: an agent that saw an old view has to look again,
    // whether or not the window has settled.
    if (!svc.session) return no_session_error();
    if (expected != svc.session->view_revision) {
      return ControlError::stale_revision("expected_view_revision", expected, svc.session->view_revision);
    }
    return unsettled_view(host);
  }

  DispatchOutcome operator()(agent::ViewApplyArgs& a) {
    if (auto e = editable(a.expected_view_revision)) return std::move(*e);
    PatchContext ctx;
    for (auto& slot : host.layout_slots()) ctx.layout_slots.push_back(std::move(slot.slot));
    ctx.label_field = host.label_field();
    ctx.view_is_subset = host.display_is_filtered();
    auto patch = validate_view_patch(*svc.session->dataset, profile, a.patch, ctx, a.allow_context_result);
    if (!patch) return std::move(patch.error());
    std::string label = a.label ? *a.label : std::string("view edit");
    // Only a caller's label is shortened; it ends up in a window notice and the activity log.
    if (a.label) label = query::truncate_chars(label);
    const std::uint64_t before = svc.session->view_revision;
    if (auto applied = host.apply_commands(patch->commands, label); !applied) {
      return ControlError::invalid_argument("patch", applied.error()).with_recovery("Nothing was changed.");
    }
    return when_landed(svc, host,
                       AppliedPatch{svc.session->session_id, std::move(label), before, std::move(patch->warnings)});
  }

  DispatchOutcome operator()(agent::ViewUndoArgs& a) {
    if (auto e = editable(a.expected_view_revision)) return std::move(*e);
    Session& s = *svc.session;
    auto it = std::find_if(s.transactions.begin(), s.transactions.end(),
                           [&](const ViewTransaction& t) { return t.transaction_id == a.transaction_id; });
    if (it == s.transactions.end()) {
      return ControlError::make(ErrorCode::HandleExpired,
                                fmt::format("no transaction `{}` in this session", a.transaction_id))
          .with_field_path("transaction_id");
    }
    if (auto refused = undo_refusal(s, *it, host)) return std::move(*refused);
    // Everything is copied out now, because `it` and `s` may no longer be valid when the view
    // lands; the history size is the start of the undo's own steps.
    UndoneTransaction undone{s.session_id, it->transaction_id, s.view_revision, it->previous_view_revision,
                             host.history().size()};
    // Internal, because undo_refusal has just found that the step can be undone.
    if (auto stepped = host.undo(); !stepped) return ControlError::make(ErrorCode::Internal, stepped.error());
    undone.steps_to = host.history().size();
    return when_landed(svc, host, std::move(undone));
  }

  DispatchOutcome operator()(agent::ViewFrameArgs& a) {
    if (auto e = editable(a.expected_view_revision)) return std::move(*e);
    const double padding = a.padding_fraction.value_or(0.1);
    if (!(std::isfinite(padding) && padding >= 0 && padding <= 0.45)) {
      return ControlError::invalid_argument("padding_fraction", "between 0 and 0.45");
    }
    auto positions = host.positions();
    if (!positions) return no_layout_error();
    const auto xy = positions->xy;
    const Dataset& ds = *svc.session->dataset;
    std::vector<std::uint32_t> nodes;
    if (std::holds_alternative<agent::FrameAll>(a.target)) {
      nodes.resize(xy.size());
      for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
    } else if (const auto* n = std::get_if<agent::FrameNode>(&a.target)) {
      auto idx = store::ids::find_node(ds.node_id_column, ds.node_sorted.values(), n->id);
      if (!idx) return unknown_node_error(n->id);
      nodes.push_back(*idx);
    } else if (const auto* list = std::get_if<agent::FrameNodes>(&a.target)) {
      auto set = scope::resolve_node_ids(ds, list->ids, "target.ids");
      if (!set) return std::move(set.error());
      // Turns the bit set into node indexes in rising order, so an ID listed twice is framed and
      // counted once.
      for (std::uint64_t i = 0; i < set->len; ++i) {
        if (set->test(i)) nodes.push_back(static_cast<std::uint32_t>(i));
      }
    } else {
      auto found = svc.find_scope(std::get<agent::FrameScope>(a.target).scope_id, "target.scope_id");
      if (!found) return std::move(found.error());
      nodes = scope::node_indices(**found, ds);
    }
    // A node can lack a position in two ways: its index lies beyond the position list, or its
    // coordinates are not finite.
    auto placed = [&](std::uint32_t i) { return i < xy.size() && std::isfinite(xy[i][0]) && std::isfinite(xy[i][1]); };
    struct Box {
      // Starts inside out, so the first point added sets all four sides.
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      void add(const std::array<float, 2>& p) {
        x0 = std::min<double>(x0, p[0]);
        x1 = std::max<double>(x1, p[0]);
        y0 = std::min<double>(y0, p[1]);
        y1 = std::max<double>(y1, p[1]);
      }
    };
    Box target, layout;
    std::uint64_t unplaced = 0;
    for (std::uint32_t i : nodes) {
      if (placed(i)) {
        target.add(xy[i]);
      } else {
        ++unplaced;
      }
    }
    // Also true for an empty target (0 == 0), which would otherwise leave the box at its infinite
    // start values.
    if (unplaced == nodes.size()) {
      return ControlError::invalid_argument("target", "none of the target nodes has a position in the shown layout");
    }
    // The whole shown layout gives the scale for the smallest frame; at least one target node is
    // placed, so this box holds a point.
    for (std::uint32_t i = 0; i < xy.size(); ++i) {
      if (placed(i)) layout.add(xy[i]);
    }
    auto& [x0, y0, x1, y1] = target;
    // The smallest side of the frame is 2% of the longer layout side. In a layout of 1000 by 400,
    // m is 20, so a single node at (50, 70) gets the box 40 to 60 by 60 to 80. Without it, one
    // node would make a box of no size; the 1e-6 covers a layout whose nodes all share one point.
    const double m = std::max(0.02 * std::max(layout.x1 - layout.x0, layout.y1 - layout.y0), 1e-6);
    auto widen = [&](double& lo, double& hi) {
      if (hi - lo < m) {
        const double c = (lo + hi) / 2;
        lo = c - m / 2;
        hi = c + m / 2;
      }
    };
    widen(x0, x1);
    widen(y0, y1);
    // Revision, history size and session id are taken before the camera moves; afterwards the move
    // could not be told from what was there before.
    const std::uint64_t before = svc.session->view_revision;
    const std::size_t steps = host.history().size();
    const std::string session_id = svc.session->session_id;
    auto framed = host.frame_view({x0, y0, x1, y1}, padding);
    if (!framed) return camera_error(framed.error());
    svc.sync_session(host);
    auto [txn, undoable] = svc.record_transaction(host, before, *framed, steps);
    host.notify("Agent framed the view");
    svc.log_activity(fmt::format("frame view ({})", txn));
    agent::ViewEditData data = edit_data(svc, host, txn, before, undoable);
    data.camera = host.camera();
    // The box is reported as widened and without the padding; the first count includes the nodes
    // that have no position.
    data.frame = agent::FrameReport{nodes.size(), unplaced, {x0, y0, x1, y1}, agent::frame_policy(padding)};
    std::vector<std::string> warnings;
    if (unplaced) warnings.push_back(fmt::format("{} target nodes have no position and were left out", unplaced));
    return when_landed(svc, host, AnsweredEdit{session_id, std::move(data), std::move(warnings)});
  }

  DispatchOutcome operator()(agent::ViewSaveArgs& a) {
    if (!svc.session) return no_session_error();
    const Session& s = *svc.session;
    // Saving changes no view, so this arm does not go through editable; the revision must still
    // match, or the agent would save a view it has not seen.
    if (a.view_revision != s.view_revision) {
      return ControlError::stale_revision("view_revision", a.view_revision, s.view_revision);
    }
    if (auto ok = names::check_result_name(a.name, "name"); !ok) return std::move(ok.error());
    if (auto loading = loading_view(host)) return std::move(*loading);
    if (auto writable = host.holds_writer_lock(); !writable) {
      return writer_lock_error(writable.error(), "another process holds this bundle's writer lock");
    }
    const std::filesystem::path root = s.dataset->path;
    const std::filesystem::path file = root / "views" / (a.name + ".json");
    std::error_code ec;
    // An existing view is replaced only by a caller who can name its present content. A first try
    // without a fingerprint fails but returns it in the details; a second try passes it back and
    // gets past this check, unless the file changed in between. Where no such file exists, a given
    // fingerprint is not looked at.
    if (std::filesystem::exists(file, ec)) {
      const std::string fp = handles::file_fingerprint(file).value_or("");
      if (!a.replace_fingerprint) {
        return ControlError::make(ErrorCode::OutputExists, fmt::format("a saved view `{}` exists", a.name))
            .with_field_path("name")
            .with_recovery("Choose another name, or pass replace_fingerprint to replace it.")
            .with_details(json::Value::object({{"fingerprint", fp}}));
      }
      if (*a.replace_fingerprint != fp) {
        return ControlError::make(ErrorCode::StaleInput, "the saved view changed since its fingerprint was read")
            .with_field_path("replace_fingerprint")
            .with_details(json::Value::object({{"fingerprint", fp}}));
      }
    }
    auto written = host.save_view(a.name);
    if (!written) return save_view_error(written.error());
    agent::ViewSaveData data;
    data.name = a.name;
    data.view_revision = a.view_revision;
    data.fingerprint = handles::file_fingerprint(*written).value_or("");
    // Stays null when the file cannot be read back or parsed, or yields no fingerprints; the save
    // itself still counts as done.
    data.dependencies = json::Value();
    if (std::ifstream in(*written, std::ios::binary); in) {
      std::stringstream text;
      text << in.rdbuf();
      if (auto v = parse_json_text(text.str())) {
        if (auto f = take_fingerprints(*v)) data.dependencies = std::move(*f);
      }
    }
    host.notify(fmt::format("Agent saved view `{}`", a.name));
    svc.log_activity(fmt::format("saved view `{}`", a.name));
    auto rel = written->lexically_relative(root);
    // A file inside the bundle is named relative to it, as in `views/a.json`. A relative path that
    // is empty or starts with `..` lies elsewhere, and the path is given as written.
    if (!rel.empty() && *rel.begin() != "..") {
      data.path = rel.generic_string();
    } else {
      data.path = written->string();
    }
    data.replay = host.view_script();
    return reply(data);
  }

  // ---- previews and artifacts -------------------------------------------------------------

  DispatchOutcome operator()(agent::ViewPreviewArgs& a) {
    if (!profile.previews) return ControlError::make(ErrorCode::AccessDenied, "this profile does not allow image previews");
    if (!svc.session) return no_session_error();
    const Session& s = *svc.session;
    if (a.view_revision != s.view_revision) {
      return ControlError::stale_revision("view_revision", a.view_revision, s.view_revision);
    }
    const std::uint32_t side = a.max_side_px.value_or(1024);
    if (side < 64 || side > 1280) return ControlError::invalid_argument("max_side_px", "64–1280");
    if (!host.positions()) return no_layout_error();
    // Refuses before a job is made, so a full queue leaves no entry behind.
    if (svc.pending_previews.size() >= kQueuedPreviews) {
      return ControlError::make(ErrorCode::ResourceLimit, "previews are already queued; wait for them");
    }
    const std::string job_id = new_id("job");
    jobs::JobEntry entry;
    entry.job_id = job_id;
    entry.owner = s.session_id;
    entry.kind = "preview";
    entry.label = fmt::format("preview of revision {}", a.view_revision);
    svc.jobs->insert(std::move(entry));
    // The picture is made later, outside this call; store_preview finds this entry by job id when
    // the result is in. The answer now gives only the job id and the Queued state.
    svc.pending_previews.push_back({job_id, s.session_id, Clock::now(), a.view_revision, side});
    if (svc.waker) svc.waker();
    return reply(agent::PreviewData{job_id, agent::JobStateName::Queued, std::nullopt});
  }

  DispatchOutcome operator()(agent::ArtifactReadArgs& a) {
    auto stored = artifacts::read(*svc.artifacts, a.artifact_id, a.session_id);
    if (!stored) return std::move(stored.error());
    agent::ArtifactData data{stored->info, std::nullopt};
    if (a.representation == agent::ArtifactRepresentation::Image) {
      // The right to previews is asked only here: the artifact's details can be read without it.
      if (!profile.previews) return ControlError::make(ErrorCode::AccessDenied, "this profile does not return images");
      // Judged by the recorded size before the payload is loaded. 2097152 bytes is 2 MiB; Base64
      // turns 3 bytes into 4 characters, so the longest text is 2796204 characters.
      if (stored->info.bytes > 2097152) {
        return ControlError::limit_exceeded("the image is larger than the inline limit");
      }
      auto payload = artifacts::read_payload(*svc.artifacts, a.artifact_id);
      if (!payload) return std::move(payload.error());
      data.image_base64 = encode_base64(*payload);
    }
    return reply(data);
  }
};

}  // namespace

// Takes the request by value, so the arms may move arguments out of it; the visitor lives only for
// this call.
DispatchOutcome Service::dispatch(AgentHost& host, const QueuedRequest& queued, const profiles::Profile& profile,
                                  agent::Request request) {
  return std::visit(Arms{*this, host, queued, profile}, request);
}

void store_preview(Service& service, std::string_view job_id, PreviewOutcome outcome) {
  auto it = std::find_if(service.pending_previews.begin(), service.pending_previews.end(),
                         [&](const PendingPreview& p) { return p.job_id == job_id; });
  // The job is no longer among the pending previews, so its outcome is dropped and nothing is
  // stored.
  if (it == service.pending_previews.end()) return;
  // A copy, because erase destroys the entry and the session id is needed below. The entry is
  // erased for failures too, which frees its place in the preview queue.
  const PendingPreview pending = *it;
  service.pending_previews.erase(it);
  if (!outcome) {
    service.jobs->fail_preview(job_id, std::move(outcome.error()));
    return;
  }
  auto digits = agent::ids::random_bytes(8);
  const std::string artifact_id = "art_" + (digits ? *digits : hash::hex16(time::unix_seconds()));
  const std::uint64_t created = time::unix_seconds();
  artifacts::StoredArtifact record;
  record.info.artifact_id = artifact_id;
  record.info.kind = "workbench_preview";
  record.info.media_type = "image/png";
  record.info.bytes = outcome->png.size();
  record.info.width = outcome->width;
  record.info.height = outcome->height;
  record.info.created = handles::unix_time_text(static_cast<std::int64_t>(created));
  record.info.expires = handles::unix_time_text(static_cast<std::int64_t>(created + artifacts::kRetentionSeconds));
  record.info.provenance = std::move(outcome->description);
  // The session that asked for the preview, which need not be the one open now.
  record.session_id = pending.session_id;
  record.created_unix = created;
  auto stored = artifacts::write_stored(*service.artifacts, record, outcome->png);
  // Called with the write result whether good or bad, so a failed write reaches the job too.
  service.jobs->finish_preview(job_id, stored, artifact_id, agent::encode(record.info));
}

}  // namespace zorva::control::service
