#pragma once
// The agent job table of one window: every analysis run and preview an agent starts,
// with its state, outcome and progress handle, for zorva_jobs and zorva_job_cancel. One
// lock guards the whole table; a condition variable on it wakes agents waiting for a job
// to change. The table's lock is always taken before a progress record's, never after.
// Nothing is stored on disk.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/control-api/agent/jobs.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva {
class DatasetError;
}

namespace zorva::control::jobs {

using JobHandle = analysis::progress::JobHandle;
using Clock = std::chrono::steady_clock;

// Finished jobs beyond this many are dropped, oldest first.
inline constexpr std::size_t kRetainedJobs = 200;
// zorva_jobs without ids lists at most this many, newest first.
inline constexpr std::size_t kListedJobs = 50;

struct JobEntry {
  std::string job_id;
  std::string owner;  // the session that started the job
  std::string kind;   // "analysis" or "preview"
  std::string label;
  std::optional<std::string> result_name;  // the name an analysis job will store its result under
  agent::JobStateName state = agent::JobStateName::Queued;
  Clock::time_point created = Clock::now();
  std::optional<Clock::time_point> finished;
  std::optional<JobHandle> progress;
  std::optional<json::Value> result;
  std::vector<std::string> artifacts;
  std::vector<std::string> warnings;
  std::optional<agent::ControlError> error;
};

class JobTable {
 public:
  void insert(JobEntry entry);
  std::optional<agent::JobStateName> state_of(std::string_view job_id) const;
  // None for an unknown id; else whether the entry's owner is the session.
  std::optional<bool> owned_by(std::string_view job_id, std::string_view session_id) const;
  // The state after the call; none for an unknown id.
  std::optional<agent::JobStateName> cancel(std::string_view job_id);
  void interrupt_matching(std::string_view session_id, std::string_view reason);
  void start_running(std::string_view job_id, const JobHandle& handle);
  void mark_running_if_queued(std::string_view job_id);
  void set_publishing(std::string_view job_id);
  void complete(std::string_view job_id, std::optional<std::string> warning, json::Value result);
  void finish_cancelled(std::string_view job_id, std::optional<std::string> reason);
  void fail(std::string_view job_id, agent::ErrorCode code, const DatasetError& error);
  void fail(std::string_view job_id, agent::ControlError error);
  void cancel_for_disabled_access(std::string_view job_id);
  // A stored preview ends the job completed with its artifact, a failed store failed.
  void finish_preview(std::string_view job_id, const Result<void, agent::ControlError>& outcome,
                      std::string artifact_id, json::Value info);
  // A failed render: cancelled for CANCELLED, failed for any other code.
  void fail_preview(std::string_view job_id, agent::ControlError error);

  // The session's jobs (newest first, at most 50) without ids; with ids, one entry per id
  // in the given order, or the first id that is missing or foreign.
  std::variant<std::vector<agent::JobInfo>, std::string> list(std::string_view session_id,
                                                              const std::vector<std::string>& job_ids) const;
  // The unfinished job that will store a result under this name, if any: a second run
  // queued under the same name would overwrite the first one's result.
  std::optional<std::string> pending_result(std::string_view result_name) const;
  // Every unfinished job: (id, label), in the order they were started.
  std::vector<std::pair<std::string, std::string>> unfinished() const;
  // Waits until a watched job changes (state or stage), the timeout passes, or at once
  // when no watched job is unfinished; true when a change was seen.
  bool wait_for_change(std::string_view session_id, const std::vector<std::string>& job_ids,
                       std::chrono::milliseconds timeout) const;

  std::size_t size() const;

 private:
  using Snapshot = std::vector<agent::jobs::DigestEntry>;
  JobEntry* find(std::string_view job_id);
  const JobEntry* find(std::string_view job_id) const;
  // Records a final outcome: the state replaced, `finished` set the first time.
  void finish(JobEntry& e, agent::JobStateName state, std::optional<agent::ControlError> error);
  Snapshot change_snapshot(std::string_view session_id, const std::vector<std::string>& job_ids, bool& active) const;
  void trim();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, JobEntry> entries_;
};

// Builds the agent's description of a job (with a snapshot of its progress record).
agent::JobInfo job_info(const JobEntry& entry, Clock::time_point now);

// Removes every entry of that job from the queue of waiting jobs; the others keep their
// order. `Item` starts with the job id (a string, or a record whose first member is one).
template <class Item>
void drop_waiting(std::deque<Item>& queue, std::string_view job_id) {
  std::erase_if(queue, [&](const Item& item) {
    if constexpr (std::is_convertible_v<const Item&, std::string_view>) {
      return std::string_view(item) == job_id;
    } else {
      return std::string_view(item.job_id) == job_id;
    }
  });
}

}  // namespace zorva::control::jobs
