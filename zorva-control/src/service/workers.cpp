/*
 * Builds scopes, runs queries and waits for job changes on detached threads, one per request, so
 * that slow work does not hold up the caller. Each start function moves its work struct into the
 * thread, which then owns its handles on the dataset, the shared tables and the reply channel. The
 * worker bodies run inside answering(), which turns an exception into an INTERNAL reply, while
 * ordinary failures are sent as error envelopes by the body itself.
 */
#include "service/workers.h"

#include <fmt/format.h>

#include "threads.h"
#include "zorva/core/error.h"
#include "query/columns.h"
#include "query/query.h"

namespace zorva::control::service {

namespace {

// Runs a worker's body; anything it throws is answered as INTERNAL, so the agent is
// never left waiting for a reply that will not come.
template <class F>
void answering(const ReplyTarget& target, std::string_view what, F&& body) {
  try {
    body();
  } catch (...) {
    // Has to be called inside the handler, while the exception is still the current one.
    const DatasetError e = DatasetError::from_exception(what);
    send_reply(target,
               agent::Envelope<json::Value>::build(target.request_id, target.context,
                                                   agent::ControlError::make(agent::ErrorCode::Internal, e.text())));
  }
}

}  // namespace

void scope_worker(ScopeWork work) {
  answering(work.target, "scope", [&] {
    auto made = scope::create_scope(*work.dataset, std::move(work.request));
    if (!made) {
      send_reply(work.target, agent::Envelope<agent::ScopeData>::build(work.target.request_id, work.target.context,
                                                                       std::move(made.error())));
      return;
    }
    const scope::SharedScope& s = *made;
    // The scope is inserted before the reply goes out, so the client can use its ID as soon as it
    // has it.
    work.scopes->insert(s);
    agent::ScopeData data{s->scope_id, s->definition, agent::scope_expiry(scope::kIdleHours)};
    auto env =
        agent::Envelope<agent::ScopeData>::build_ok(work.target.request_id, work.target.context, std::move(data));
    env.warnings = std::move(work.warnings);
    send_reply(work.target, env);
  });
}

void query_worker(QueryWork work) {
  answering(work.target, "query", [&] {
    static const std::vector<std::string> kNone;
    // Without a profile no field is hidden. kNone is static so that this reference has something
    // lasting to bind to.
    const auto& hidden = work.profile ? work.profile->hidden_fields : kNone;
    auto answer = query::run_query(*work.dataset, *work.scope, work.query, hidden, *work.results,
                                   {work.memory, "the query"});
    // The loaded results are the session's: an answered query keeps none of them alive.
    work.results.reset();
    if (!answer) {
      send_reply(work.target, agent::Envelope<agent::QueryData>::build(work.target.request_id, work.target.context,
                                                                       std::move(answer.error())));
      return;
    }
    send_reply(work.target, agent::Envelope<agent::QueryData>::build_ok(work.target.request_id, work.target.context,
                                                                        std::move(*answer)));
  });
}

void jobs_wait_worker(JobsWork work) {
  answering(work.target, "jobs", [&] {
    bool changed = false;
    const bool waited = work.wait.count() > 0;
    // A wait of zero skips this and lists the jobs at once, with waited_without_change false. That
    // flag is true only after a real wait in which nothing changed.
    if (waited) changed = work.jobs->wait_for_change(work.session_id, work.job_ids, work.wait);
    agent::JobsData data;
    // Listed after the wait, so the answer shows the states that ended it.
    auto listed = work.jobs->list(work.session_id, work.job_ids);
    if (auto* jobs = std::get_if<std::vector<agent::JobInfo>>(&listed)) data.jobs = std::move(*jobs);
    data.waited_without_change = waited && !changed;
    send_reply(work.target, agent::Envelope<agent::JobsData>::build_ok(work.target.request_id, work.target.context,
                                                                       std::move(data)));
  });
}

// `mutable` lets the closure move its captured work into the worker; otherwise `w` would be const
// and std::move would copy it.
Result<void, IoError> start_scope_worker(ScopeWork work) {
  return threads::start_detached("agent-scope", [w = std::move(work)]() mutable { scope_worker(std::move(w)); });
}

Result<void, IoError> start_query_worker(QueryWork work) {
  return threads::start_detached("agent-query", [w = std::move(work)]() mutable { query_worker(std::move(w)); });
}

Result<void, IoError> start_jobs_worker(JobsWork work) {
  return threads::start_detached("agent-jobs", [w = std::move(work)]() mutable { jobs_wait_worker(std::move(w)); });
}

}  // namespace zorva::control::service
