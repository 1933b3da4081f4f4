#pragma once
// The agent analysis runner: one agent-started analysis at a time on an "agent-analysis"
// thread, with an unnamed watchdog enforcing its wall-time limit. The runner records the
// outcome in the job table, hands a successful result to the service for publication and
// wakes the window.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zorva/analysis/params.h"
#include "zorva/base/channel.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/core/budget.h"
#include "zorva/control/jobs/table.h"
#include "zorva/control/scope/scope.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
}
namespace zorva::analysis::result {
struct Meta;
}

namespace zorva::control::jobs {

// A finished run, for the service to publish on the main thread.
struct AnalysisCompleted {
  std::string job_id;
  std::string owner;
  std::string result_name;
  store::dataset::DatasetHandle dataset;
  std::shared_ptr<const analysis::result::Meta> meta;
};

struct AgentAnalysisRun {
  std::optional<double> wall_seconds;  // positive and finite, checked by the service
  channel::Sender<AnalysisCompleted> completions;
  std::string result_name;
  std::string job_id;
  std::string owner;
  JobHandle handle;  // already attached to the job entry
  scope::SharedScope scope;
  store::dataset::DatasetHandle dataset;
  const analysis::registry::AnalysisInterface* analysis = nullptr;
  budget::SharedBudget budget;
  std::shared_ptr<JobTable> jobs;
  std::function<void()> waker;
  analysis::registry::ParamMap parameters;  // checked
  std::string writer_program = "Zorva (desktop app)";  // the label of the writer lock held while it runs
};

// The agent error code of a failed run, by the engine error's kind.
agent::ErrorCode code_for(const DatasetError& error);
// The agent error code of a writer lock that was refused: WRITER_BUSY for another writer
// holding it, and for something planted at the lock's name or among the bundle's own
// folders (a link, a folder, a pipe), which keeps every writer out until it is removed;
// any other cause (a replaced bundle, an I/O error) is INTERNAL.
agent::ErrorCode lock_refusal_code(const DatasetError& error);
// What to do about a refusal that no waiting ends (something planted): none for the others.
std::optional<std::string> lock_refusal_recovery(const DatasetError& error);

// The body of the agent-analysis thread.
void run_agent_analysis(AgentAnalysisRun run);
// The body of the watchdog: at the deadline it notes "wall-time limit of {} s reached" and
// cancels the run through its progress record, unless the run finished first.
void watch_wall_time(JobHandle handle, double seconds);
// Starts the agent-analysis thread. A thread that cannot be started fails the job, so the
// next queued analysis can be admitted.
void start_agent_analysis(AgentAnalysisRun run);

}  // namespace zorva::control::jobs
