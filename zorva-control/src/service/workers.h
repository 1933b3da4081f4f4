#pragma once
// The request workers: scope building, bounded queries and job waits run on threads of
// their own ("agent-scope", "agent-query", "agent-jobs"), each answering its request with
// one envelope on the request's reply channel.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "zorva/base/channel.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/core/budget.h"
#include "zorva/control/jobs/table.h"
#include "zorva/control/profiles.h"
#include "zorva/control/scope/scope.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/envelope.h"

namespace zorva::control::query {
class ResultCache;
}

namespace zorva::control::service {

// Where a worker's answer goes.
struct ReplyTarget {
  std::string request_id;
  agent::ResponseContext context;
  channel::Sender<json::Value> reply;
};
// Sends the envelope as a JSON value; a reply thread that gave up already drops it.
template <class D>
void send_reply(const ReplyTarget& target, const agent::Envelope<D>& envelope) {
  target.reply.send(agent::encode(envelope));
}

struct ScopeWork {
  ReplyTarget target;
  store::dataset::DatasetHandle dataset;
  scope::ScopeRequest request;
  std::vector<std::string> warnings;
  std::shared_ptr<scope::ScopeTable> scopes;
};
struct QueryWork {
  ReplyTarget target;
  store::dataset::DatasetHandle dataset;
  scope::SharedScope scope;
  agent::Query query;
  profiles::SharedProfile profile;
  std::shared_ptr<query::ResultCache> results;  // the session's
  budget::SharedBudget memory;                  // the agent's, as its analyses are held to
};
struct JobsWork {
  ReplyTarget target;
  std::string session_id;
  std::vector<std::string> job_ids;
  std::chrono::milliseconds wait{0};  // capped at 5000 by the service
  std::shared_ptr<jobs::JobTable> jobs;
};

void scope_worker(ScopeWork work);
void query_worker(QueryWork work);
void jobs_wait_worker(JobsWork work);

// Each starts its worker thread; the error is the operating system's, for the service's
// INTERNAL answer.
Result<void, IoError> start_scope_worker(ScopeWork work);
Result<void, IoError> start_query_worker(QueryWork work);
Result<void, IoError> start_jobs_worker(JobsWork work);

}  // namespace zorva::control::service
