// The service's state and sessions, the request handling around the tool arms, and
// switching agent access on and off.
#include "zorva/control/service/service.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "zorva/analysis/result.h"
#include "zorva/base/log.h"
#include "zorva/base/hash.h"
#include "zorva/base/time.h"
#include "zorva/control-api/agent/ids.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control/handles.h"
#include "query/columns.h"
#include "results.h"
#include "service/tools.h"
#include "zorva/store/dataset.h"

namespace zorva::control::service {

using agent::ControlError;
using agent::ErrorCode;

namespace {

// The argument types declare session_id either as an optional or as a plain string; both come out
// as an optional here. A plain one is engaged even when the string is empty, so answer() then
// checks it like any other ID.
template <class Args>
std::optional<std::string> session_arg(const Args& args) {
  if constexpr (std::is_same_v<decltype(args.session_id), std::optional<std::string>>) {
    return args.session_id;
  } else {
    return args.session_id;
  }
}

// The requires-expression tests at compile time whether the argument type has an operation_id.
// Types without one give nullopt, and for those answer() skips the journal lookup and
// send_outcome() writes no receipt.
template <class Args>
std::optional<std::string> operation_arg(const Args& args) {
  if constexpr (requires { args.operation_id; }) {
    return args.operation_id;
  } else {
    return std::nullopt;
  }
}

// These two requests get past answer() with a session ID it does not know, though not with the ID
// of an ended session. They are also left out of the dataset check.
bool session_optional(const agent::Request& r) {
  return std::holds_alternative<agent::CapabilitiesArgs>(r) || std::holds_alternative<agent::SessionsArgs>(r);
}

// Whether the tool reads the session's dataset (its arrays, its files or the window's view
// of it); the job and artifact tools and the two lookups do not.
bool reads_the_dataset(const agent::Request& r) {
  return !session_optional(r) && !std::holds_alternative<agent::JobsArgs>(r) &&
         !std::holds_alternative<agent::JobCancelArgs>(r) && !std::holds_alternative<agent::ArtifactReadArgs>(r);
}

}  // namespace

Service::Service(const profiles::Profile& profile, std::function<void()> wake)
    : journal(journal::open(profile.name)),
      profiles(std::make_shared<profiles::ProfileTable>()),
      waker(std::move(wake)),
      memory_budget(budget::MemoryBudget::make(profile.max_memory_bytes)),
      artifacts(std::make_shared<artifacts::ArtifactCache>(artifacts::open_cache(profile.name))),
      process_start_unix(time::unix_seconds()) {
  // request_tx is what start_agent_access() hands to the listener, and handle() drains request_rx.
  // The second channel carries finished analyses to publish_completions() in the same way.
  auto [rtx, rrx] = channel::make<QueuedRequest>();
  request_tx = std::move(rtx);
  request_rx = std::move(rrx);
  auto [ctx, crx] = channel::make<AnalysisCompletion>();
  completion_tx = std::move(ctx);
  completion_rx = std::move(crx);
  profiles->put(std::make_shared<const profiles::Profile>(profile));
  // The instance ID becomes part of each session ID made by sync_session(). When no random bytes
  // can be had, a hash of the start time takes their place, so construction still succeeds.
  auto id = agent::ids::random_bytes(8);
  instance_id = id ? std::move(*id) : hash::hex16(process_start_unix);
}

Service::~Service() {
  // Jobs of the current session are interrupted first, while the server is still up; only then is
  // the listener shut down.
  if (session) jobs->interrupt_matching(session->session_id, "Zorva is closing");
  if (server) {
    server::shutdown(*server);
    server.reset();
  }
}

// With no session the context is empty. The braces fill the fields by position, so their order has
// to follow the declaration of ResponseContext.
agent::ResponseContext Service::context() const {
  if (!session) return {};
  return {session->view_revision, session->catalog_revision, session->session_id, session->dataset_fingerprint};
}

void Service::log_activity(std::string text) {
  activity.push_back({Clock::now(), std::move(text)});
  while (activity.size() > kActivityEntries) activity.pop_front();
}

// Brings the session into line with the host's dataset: ends it when the dataset was closed or
// replaced, opens one when a dataset is there without a session, then counts a view change. When
// one dataset replaces another, a single call does both. Pointers and references into the old
// session are invalid afterwards.
void Service::sync_session(AgentHost& host) {
  auto ds = host.dataset();
  if (session && session->dataset != ds) {
    // The session is moved out and cleared first, so the service already has no current session
    // while its jobs are interrupted and its previews dropped. `ended` keeps the ID alive for
    // those steps.
    Session ended = std::move(*session);
    session.reset();
    jobs->interrupt_matching(ended.session_id, "the dataset was closed in Zorva");
    std::erase_if(pending_previews, [&](const PendingPreview& p) { return p.session_id == ended.session_id; });
    // Remembered so that answer() can tell a client its session ended (HandleExpired) instead of
    // saying that no such session exists (NoSession).
    ended_sessions.insert(ended.session_id);
  }
  if (ds && !session) {
    // The counter goes up for each session, so reopening the same dataset gives a different ID. It
    // is printed in hexadecimal: a counter of 26 ends the ID in `_1a`.
    ++session_counter;
    Session s;
    s.session_id = fmt::format("ses_{}_{:x}", instance_id, session_counter);
    // The fingerprint has to be taken before the next line moves `ds` away.
    s.dataset_fingerprint = handles::fingerprint_id(*ds);
    s.dataset = std::move(ds);
    s.results = std::make_shared<query::ResultCache>();
    session = std::move(s);
    host.view_changed();
  }
  // However much of the view changed between two syncs, the revision rises by one. This is why
  // handle() holds back the sync while an edit is landing.
  if (host.view_changed() && session) ++session->view_revision;
}

// The pointer leads into the `session` member, so it must not be kept across a sync_session()
// call, which may end or replace the session.
Result<Session*, ControlError> Service::current_session() {
  if (!session) return fail(no_session_error());
  return &*session;
}

// An unknown ID is refused as HandleExpired with advice to make a new scope, while a known scope
// whose fingerprint differs from the session's is refused as StaleInput. `field_path` names the
// argument to blame in either error.
Result<scope::SharedScope, ControlError> Service::find_scope(std::string_view scope_id, std::string_view field_path) {
  if (!session) return fail(no_session_error());
  auto found = session->scopes->find(scope_id);
  if (!found) {
    return fail(ControlError::make(ErrorCode::HandleExpired, fmt::format("no scope `{}` in this session", scope_id))
                    .with_field_path(std::string(field_path))
                    .with_recovery("Create a scope with zorva_scope_create."));
  }
  if (found->dataset_fingerprint != session->dataset_fingerprint) {
    return fail(ControlError::make(ErrorCode::StaleInput, "the scope was made for other dataset content")
                    .with_field_path(std::string(field_path)));
  }
  return found;
}

// Stores what an agent's edit did and returns its ID with whether it can be undone. The session's
// view revision must already include the edit, since it is compared with `revision_before`.
// Without a session nothing is stored and the edit counts as not undoable.
std::pair<std::string, bool> Service::record_transaction(AgentHost& host, std::uint64_t revision_before,
                                                         std::optional<std::uint64_t> step, std::size_t steps_before) {
  auto id = handles::new_id("txn");
  std::string txn = id ? std::move(*id) : std::string("txn_000000000000");
  if (!session) return {txn, false};
  note_agent_steps(steps_before, host.history().size(), txn);
  ViewTransaction t;
  t.transaction_id = txn;
  t.previous_view_revision = revision_before;
  t.view_revision = session->view_revision;
  t.step = step;
  // Both a raised revision and a history step are needed. With 7 before and 8 now, an edit that
  // has a step is undoable; with 7 and 7 it is not, whatever the step.
  t.undoable = t.view_revision != revision_before && step.has_value();
  // The oldest entry goes before the new one is added, which keeps the list within kTransactions.
  if (session->transactions.size() >= kTransactions) session->transactions.pop_front();
  session->transactions.push_back(t);
  return {txn, t.undoable};
}

// `from` and `to` are history sizes before and after the edit, so 5 and 7 stand for two added
// steps. When the history did not grow, nothing is noted. The list has its own bound, twice that
// of the transactions.
void Service::note_agent_steps(std::size_t from, std::size_t to, std::string transaction_id) {
  if (!session || to <= from) return;
  if (session->agent_steps.size() >= 2 * kTransactions) session->agent_steps.pop_front();
  session->agent_steps.push_back({from, to, std::move(transaction_id)});
}

// Removes a job from the waiting queue together with the previews tied to it; the job table and a
// job already running are not touched.
void Service::drop_pending(std::string_view job_id) {
  jobs::drop_waiting(pending_jobs, job_id);
  std::erase_if(pending_previews, [&](const PendingPreview& p) { return p.job_id == job_id; });
}

// Runs one job at a time. A running job keeps the slot until the table reports a final state or no
// longer knows the job; the loop then starts the first waiting job that is still queued.
void Service::start_next_job(AgentHost& host) {
  if (running_job) {
    auto state = jobs->state_of(*running_job);
    if (state && !agent::is_final(*state)) return;
    running_job.reset();
  }
  while (!pending_jobs.empty()) {
    PendingJob job = std::move(pending_jobs.front());
    pending_jobs.pop_front();
    // A job may have left the Queued state while it waited, by being cancelled for example. Such
    // an entry is dropped and the next one tried.
    if (jobs->state_of(job.job_id) != agent::JobStateName::Queued) continue;
    // The job is marked running, given to the host to track and recorded in running_job before
    // start() is called, so the slot is already taken when its work begins.
    jobs->start_running(job.job_id, job.handles);
    host.track_job(job.handles);
    running_job = job.job_id;
    job.start(job.handles);
    return;
  }
}

// Drains the finished analyses, completing each job with a summary of its result. The return value
// says whether there were any, which handle() adds to its own.
bool Service::publish_completions(AgentHost& host) {
  bool took = false;
  while (auto c = completion_rx.try_receive()) {
    took = true;
    auto result_id = handles::result_id(*c->dataset, c->result_name);
    // A result whose session has ended, or was replaced by another, neither reaches the host nor
    // raises the catalog revision. Its job is completed all the same.
    if (session && session->session_id == c->owner) {
      host.analysis_completed(c->result_name);
      if (session) ++session->catalog_revision;
    }
    const auto& meta = *c->meta;
    const std::string status = result_status_word(meta);
    // A missing result ID is written as null, and so is a wall time that is not finite, because
    // JSON has no form for NaN or infinity.
    json::Value summary = json::Value::object({
        {"result_id", result_id ? json::Value(*result_id) : json::Value()},
        {"name", c->result_name},
        {"analysis", meta.analysis},
        {"result_status", status},
        {"status_detail", json::to_value(meta.status)},
        {"scope", meta.scope},
        {"edges", result_edges_text(meta)},
        {"columns", json::Value::array(results::column_summaries(meta.columns))},
        {"stats", results::stat_values(meta.stats)},
        {"parameters", meta.parameters},
        {"wall_seconds", std::isfinite(meta.wall_seconds) ? json::Value(meta.wall_seconds) : json::Value()},
    });
    std::optional<std::string> warning;
    if (status != "completed") warning = fmt::format("the result is {}: check status_detail before using it", status);
    jobs->complete(c->job_id, std::move(warning), std::move(summary));
    log_activity(fmt::format("analysis `{}` published", c->result_name));
    // Frees the slot at once, so that start_next_job(), which handle() calls right after this, can
    // start the next job in the same pass.
    if (running_job == c->job_id) running_job.reset();
  }
  return took;
}

namespace {

// Whether a request must see the view a landing edit leaves: it changes the view, or it is
// pinned to a view revision (a preview, a scope of the display or the selection).
bool follows_the_view(const QueuedRequest& q) {
  static constexpr std::string_view kChanges[] = {"zorva_view_apply", "zorva_view_undo", "zorva_view_frame",
                                                  "zorva_view_save", "zorva_view_preview"};
  if (std::find(std::begin(kChanges), std::end(kChanges), q.tool) != std::end(kChanges)) return true;
  // The test works on the raw arguments, as the request has not been parsed yet. It asks whether
  // the key is present, not what its value is.
  return q.tool == "zorva_scope_create" && q.args.is_object() && q.args.find("expected_view_revision");
}

}  // namespace

// One pass of the service: finish a landed edit, sync the session, publish results, start a job,
// then answer requests until none is left to take. It returns true when an edit was finished, a
// result published or a request taken.
bool Service::handle(AgentHost& host) {
  bool took = false;
  if (landing_edit && !host.edit_landing()) {
    // Moved out and cleared before finish() runs, so from here on the service no longer counts as
    // having an edit in flight unless it is put back below.
    LandingRequest edit = std::move(*landing_edit);
    landing_edit.reset();
    DispatchOutcome outcome = edit.landing.finish(*this, host);
    took = true;
    if (auto* later = std::get_if<Landing>(&outcome)) {
      // Closed, and answered once the user's input that came before has been applied.
      edit.landing = std::move(*later);
      landing_edit = std::move(edit);
    } else {
      // Syncing before sending makes the answer carry the revision that the edit led to.
      sync_session(host);
      send_outcome(edit.request, edit.profile, edit.operation_id, edit.args_hash, std::move(outcome));
    }
  }
  // Unsynced while an edit lands: its whole effect counts as one revision.
  if (!landing_edit) sync_session(host);
  took = publish_completions(host) || took;
  start_next_job(host);
  // What waited for an edit comes before what arrived since, in its order.
  auto next = [&]() -> std::optional<QueuedRequest> {
    // Looked at anew for each request, because answer() may itself start an edit. The rest of the
    // held requests then stay queued until that one has landed.
    if (!landing_edit && !waiting_for_edit.empty()) {
      QueuedRequest q = std::move(waiting_for_edit.front());
      waiting_for_edit.pop_front();
      return q;
    }
    return request_rx.try_receive();
  };
  while (auto r = next()) {
    took = true;
    // If a view undo and a query arrive while an edit lands, the undo is held and the query
    // answered at once. Held requests keep their order among themselves.
    if (landing_edit && follows_the_view(*r)) {
      waiting_for_edit.push_back(std::move(*r));
      continue;
    }
    answer(host, std::move(*r));
    if (!landing_edit) sync_session(host);
  }
  return took;
}

// Checks run in a fixed order: parsing, access, session, journal, readable dataset, then dispatch.
// A repeated operation is therefore answered from the journal even when the bundle could no longer
// be read, but not when access or the session is refused.
void Service::answer(AgentHost& host, QueuedRequest q) {
  last_client = q.client;
  auto refuse = [&](ControlError e) { q.reply.send(error_answer(q.request_id, context(), std::move(e))); };
  auto parsed = agent::Request::from_wire(q.tool, q.args);
  if (!parsed) return refuse(std::move(parsed.error()));
  agent::Request request = std::move(*parsed);
  // This is a copy, so an edit that lands later can keep the profile it was asked under, even if
  // the profile table changes meanwhile.
  const profiles::Profile profile = q.profile ? *q.profile : profiles::default_profile("desktop");
  const agent::ToolDescriptor& row = request.tool();
  if (auto denied = agent::check_access(row, profile.name, profile.access)) return refuse(std::move(*denied));

  const auto given = std::visit([](const auto& a) { return session_arg(a); }, request);
  if (given) {
    if (session && *given == session->session_id) {
      // An empty list sets no limit; otherwise the open dataset's ID must be on it.
      if (!profile.datasets.empty()) {
        const auto& id = session->dataset->manifest.dataset_id;
        if (std::find(profile.datasets.begin(), profile.datasets.end(), id) == profile.datasets.end()) {
          return refuse(ControlError::make(ErrorCode::AccessDenied, "this profile is not authorized for the open dataset"));
        }
      }
    } else if (ended_sessions.contains(*given)) {
      return refuse(
          ControlError::make(ErrorCode::HandleExpired, "that session ended (the dataset was closed or replaced)")
              .with_field_path("session_id")
              .with_recovery("Call zorva_sessions and pick the current session."));
    } else if (!session_optional(request)) {
      return refuse(ControlError::make(ErrorCode::NoSession, fmt::format("no session `{}`", *given))
                        .with_field_path("session_id")
                        .with_recovery("Call zorva_sessions for current session IDs."));
    }
  }

  const auto operation = std::visit([](const auto& a) { return operation_arg(a); }, request);
  std::string args_hash;
  if (operation) {
    // The text covers the tool and its arguments, which lets the journal compare a reused
    // operation_id with the request it was first used for.
    args_hash = handles::canonical_text(q.tool, q.args);
    auto found = journal::lookup(journal, *operation, args_hash);
    if (!found) return refuse(std::move(found.error()));
    if (*found) {
      // The journal's stored answer goes out as it is, without dispatching the tool again or
      // building a new envelope.
      q.reply.send(std::move(**found));
      return;
    }
  }

  // A bundle changed under the window is refused alike by every tool that reads it.
  if (session && reads_the_dataset(request)) {
    if (auto readable = scope::check_readable(*session->dataset); !readable) return refuse(std::move(readable.error()));
  }
  DispatchOutcome outcome = dispatch(host, q, profile, std::move(request));
  if (auto* landing = std::get_if<Landing>(&outcome)) {
    // Nothing is sent yet. The request is kept with all that send_outcome() will need, and
    // handle() answers it once the edit has landed.
    landing_edit = LandingRequest{std::move(q), profile, operation, std::move(args_hash), std::move(*landing)};
    return;
  }
  // While an edit lands, its part done so far is not a revision of its own.
  if (!landing_edit) sync_session(host);
  send_outcome(q, profile, operation, args_hash, std::move(outcome));
}

// Sends the answer for a dispatched request or a finished edit, and records a success that has an
// operation ID. An AnsweredElsewhere outcome gets neither a reply nor a receipt here.
void Service::send_outcome(QueuedRequest& q, const profiles::Profile& profile,
                           const std::optional<std::string>& operation, const std::string& args_hash,
                           DispatchOutcome outcome) {
  if (std::holds_alternative<AnsweredElsewhere>(outcome)) return;
  if (auto* e = std::get_if<ControlError>(&outcome)) {
    // A revision the tool set itself is kept; only a missing one is filled in.
    if (!e->current_view_revision && session) e->current_view_revision = session->view_revision;
    // Refusals leave by this path without a receipt, so sending the same operation_id again runs
    // the tool again.
    q.reply.send(error_answer(q.request_id, context(), std::move(*e)));
    return;
  }
  auto* reply = std::get_if<Reply>(&outcome);
  if (!reply) return;  // a finished edit always has its answer
  auto env = agent::Envelope<json::Value>::build_ok(q.request_id, context(), std::move(reply->data));
  env.warnings = std::move(reply->warnings);
  json::Value value;
  // If the answer cannot be encoded, a null value is sent in its place, so the client still gets a
  // reply and the operation is still recorded.
  try {
    value = agent::encode(env);
  } catch (...) {
    value = json::Value();
  }
  if (operation) {
    journal::Receipt receipt;
    receipt.t = time::unix_seconds();
    receipt.operation_id = *operation;
    receipt.tool = q.tool;
    receipt.args_hash = args_hash;
    if (session) {
      receipt.session_id = session->session_id;
      receipt.dataset_fingerprint = session->dataset_fingerprint;
    }
    // Copied here because the value is moved into the reply at the end. The receipt is appended
    // before that reply is sent, so a client that has its answer can repeat the operation against
    // a journal that was already given it.
    receipt.response = value;
    receipt.actor = fmt::format("{} via {}", profile.name, q.client);
    journal::append_receipt(journal, std::move(receipt));
  }
  q.reply.send(std::move(value));
}

// Applies a profile, switching access on or off by its `enabled` flag. If saving fails, nothing
// else changes; an error after that leaves the profile saved and in the table.
Result<void, IoError> start_agent_access(Service& service, const profiles::Profile& profile) {
  if (auto saved = profiles::save(profile); !saved) return fail(saved.error());
  service.profiles->put(std::make_shared<const profiles::Profile>(profile));
  if (profile.enabled) {
    // Credentials are made only when none can be read, so switching access on again does not
    // replace existing ones.
    if (!credentials::read(profile.name)) {
      if (auto made = credentials::create(profile.name); !made) return fail(made.error());
    }
    // A listener already running is kept. It shares the profile table, into which the new profile
    // was put above.
    if (!service.server) {
      server::ServerState config;
      // The sender is copied, not moved, so another listener can be given it after access was
      // switched off and on.
      config.requests = service.request_tx;
      config.instance_id = service.instance_id;
      config.host = "desktop";
      config.build_version = std::string(kBuildVersion);
      config.profiles = service.profiles;
      config.wake = service.waker;
      config.process_start_unix = service.process_start_unix;
      config.timing = service.server_timing;
      auto handle = server::run_listener(std::move(config));
      if (!handle) return fail(handle.error());
      service.server = std::move(*handle);
    }
    return {};
  }
  if (service.server) {
    server::shutdown(*service.server);
    service.server.reset();
  }
  (void)credentials::create(profile.name);
  // The server is gone by now. Only waiting jobs are cancelled here; running_job is left as it is.
  while (!service.pending_jobs.empty()) {
    service.jobs->cancel_for_disabled_access(service.pending_jobs.front().job_id);
    service.pending_jobs.pop_front();
  }
  return {};
}

}  // namespace zorva::control::service
