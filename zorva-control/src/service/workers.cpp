#include "zorva/control/service/workers.h"

#include <fmt/format.h>

#include "threads.h"
#include "zorva/control-api/error.h"
#include "zorva/control/query/query.h"

namespace zorva::control::service {

void send_reply(const ReplyTarget& target, const Envelope& envelope) { target.reply.send(envelope.serialize()); }

namespace {

// Runs a worker's body; anything it throws is answered as INTERNAL, so the agent is
// never left waiting for a reply that will not come.
template <class F>
void answering(const ReplyTarget& target, std::string_view what, F&& body) {
  try {
    body();
  } catch (...) {
    const DatasetError e = DatasetError::from_exception(what);
    send_reply(target, Envelope::build(target.request_id, target.context,
                                       ControlError::make(ErrorCode::Internal, e.text(), false)));
  }
}

}  // namespace

std::string scope_expiry_text() { return fmt::format("end of session, or {} h unused", 24); }

void scope_worker(ScopeWork work) {
  answering(work.target, "scope", [&] {
  auto made = scope::create_scope(*work.dataset, std::move(work.request));
  if (!made) {
    send_reply(work.target, Envelope::build(work.target.request_id, work.target.context, std::move(made.error())));
    return;
  }
  const scope::SharedScope& s = *made;
  work.scopes->insert(s);
  ScopeData data{s->scope_id, s->definition, scope_expiry_text()};
  Envelope env = Envelope::build_ok(work.target.request_id, work.target.context, to_value(data));
  env.warnings = std::move(work.warnings);
  send_reply(work.target, env);
  });
}

void query_worker(QueryWork work) {
  answering(work.target, "query", [&] {
  static const std::vector<std::string> kNone;
  const auto& hidden = work.profile ? work.profile->hidden_fields : kNone;
  auto answer = query::run_query(*work.dataset, *work.scope, work.query, hidden);
  if (!answer) {
    send_reply(work.target, Envelope::build(work.target.request_id, work.target.context, std::move(answer.error())));
    return;
  }
  send_reply(work.target, Envelope::build_ok(work.target.request_id, work.target.context, to_value(*answer)));
  });
}

void jobs_wait_worker(JobsWork work) {
  answering(work.target, "jobs", [&] {
  bool changed = false;
  const bool waited = work.wait.count() > 0;
  if (waited) changed = work.jobs->wait_for_change(work.session_id, work.job_ids, work.wait);
  JobsData data;
  auto listed = work.jobs->list(work.session_id, work.job_ids);
  if (auto* jobs = std::get_if<std::vector<JobInfo>>(&listed)) data.jobs = std::move(*jobs);
  data.waited_without_change = waited && !changed;
  send_reply(work.target, Envelope::build_ok(work.target.request_id, work.target.context, to_value(data)));
  });
}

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
