/*
 * Holds the job records of a control process behind one mutex and moves them from queued through
 * running to a final state. Callers report progress and outcomes by job id; readers get copies, or
 * block in wait_for_change until a watched job differs. A mutating method takes the lock, edits
 * the entry and then notifies the condition variable, which makes waiters compare again. The
 * helpers find, finish, trim and change_snapshot take no lock themselves, so they must run with it
 * held. One container maps ids to entries and a second keeps the order of insertion.
 */
#include "zorva/core/progress.h"
#include "zorva/control/jobs/table.h"

#include "zorva/control-api/agent/jobs.h"

#include <algorithm>

#include "zorva/core/error.h"

namespace zorva::control::jobs {

namespace {

using progress::JobPhase;

// Sets the run's cancel flag and moves its progress record to cancelling unless finished.
void raise_cancel(const JobHandle& h) {
  // With a progress record present, the flag goes through request_cancel so that record and flag
  // change together. Without a record the flag is set directly, and without a flag nothing
  // happens.
  if (h.state && h.cancel) {
    h.state->request_cancel(*h.cancel);
  } else if (h.cancel) {
    h.cancel->store(true);
  }
}

// A span that runs backwards is clamped to 0 instead of going negative; 1,500,000,000 ns gives
// 1.5.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return ns < 0 ? 0.0 : static_cast<double>(ns) / 1e9;
}

}  // namespace

// Merges the table's entry with a live snapshot of the run's progress. It reads the entry by
// reference, so callers in the table hold the lock while it copies.
agent::JobInfo job_info(const JobEntry& e, Clock::time_point now) {
  agent::JobInfo info;
  info.job_id = e.job_id;
  info.kind = e.kind;
  info.label = e.label;
  info.state = e.state;
  if (e.progress && e.progress->state) {
    const auto snap = e.progress->state->snapshot();
    // The run's own phase can show cancelling while the entry still says running. Just that pair
    // is overridden, so publishing and final states are reported as stored.
    if (e.state == agent::JobStateName::Running && snap.phase == JobPhase::Cancelling)
      info.state = agent::JobStateName::Cancelling;
    // Tested against info.state, after the override above: a cancelling job still shows its stage,
    // a finished one doesn't.
    if (!snap.stage.empty() && !is_final(info.state)) info.stage = snap.stage;
    // Progress appears once something is counted or a total is known; 0 done with no total leaves
    // the field empty.
    if (snap.done > 0 || snap.total) info.progress = agent::JobProgress{snap.done, snap.total, snap.unit};
  }
  // A finished job's elapsed time stays frozen at its finish time; an unfinished one is measured
  // up to now.
  info.elapsed_seconds = seconds_between(e.created, e.finished.value_or(now));
  info.result = e.result;
  info.artifacts = e.artifacts;
  info.warnings = e.warnings;
  info.error = e.error;
  return info;
}

// The pointer leads into the map, so it must not be kept after the lock is released: trim may
// erase the entry. Null means the id is unknown.
JobEntry* JobTable::find(std::string_view job_id) {
  auto it = entries_.find(std::string(job_id));
  return it == entries_.end() ? nullptr : &it->second;
}

const JobEntry* JobTable::find(std::string_view job_id) const {
  auto it = entries_.find(std::string(job_id));
  return it == entries_.end() ? nullptr : &it->second;
}

// The finish time is stamped just on the first step into a final state, so a later outcome can't
// lengthen the elapsed time. The test must therefore come before the state is overwritten.
void JobTable::finish(JobEntry& e, agent::JobStateName state, std::optional<agent::ControlError> error) {
  if (!is_final(e.state)) e.finished = Clock::now();
  e.state = state;
  if (error) e.error = std::move(error);
}

// Drops the oldest ids that are finished or have no entry until the limit holds. Unfinished jobs
// are skipped, so the list may stay above kRetainedJobs. If the oldest job still runs and the
// second is completed, the second one goes.
void JobTable::trim() {
  while (order_.size() > kRetainedJobs) {
    auto it = std::find_if(order_.begin(), order_.end(), [&](const std::string& id) {
      auto e = entries_.find(id);
      return e == entries_.end() || is_final(e->second.state);
    });
    if (it == order_.end()) return;  // every remaining job still runs
    // Copied because the erase below destroys the string the iterator points to, and the id is
    // needed afterwards.
    const std::string id = *it;
    order_.erase(it);
    // A second insertion of the same id left an older id in the list; the entry goes
    // only with its last mention.
    if (std::find(order_.begin(), order_.end(), id) == order_.end()) entries_.erase(id);
  }
}

void JobTable::insert(JobEntry entry) {
  std::lock_guard lock(mutex_);
  // Inserting a known id replaces its entry but adds a second mention here, which trim and
  // unfinished allow for.
  order_.push_back(entry.job_id);
  // The key needs its own copy, since the entry is moved from in the same call.
  std::string id = entry.job_id;
  entries_.insert_or_assign(std::move(id), std::move(entry));
  trim();
  changed_.notify_all();
}

std::optional<agent::JobStateName> JobTable::state_of(std::string_view job_id) const {
  std::lock_guard lock(mutex_);
  const JobEntry* e = find(job_id);
  return e ? std::optional(e->state) : std::nullopt;
}

// Empty means the id is unknown, which callers can tell apart from false, a job of another
// session.
std::optional<bool> JobTable::owned_by(std::string_view job_id, std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const JobEntry* e = find(job_id);
  if (!e) return std::nullopt;
  return e->owner == session_id;
}

// Returns the state after the request. A queued job ends at once; an admitted or running one is
// asked to stop and stays cancelling until its outcome is reported through another method. Other
// states, publishing among them, are returned unchanged.
std::optional<agent::JobStateName> JobTable::cancel(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  JobEntry* e = find(job_id);
  if (!e) return std::nullopt;
  switch (e->state) {
    case agent::JobStateName::Queued: finish(*e, agent::JobStateName::Cancelled, std::nullopt); break;
    case agent::JobStateName::Admitted:
    case agent::JobStateName::Running:
    case agent::JobStateName::Cancelling:
      if (e->progress) raise_cancel(*e->progress);
      e->state = agent::JobStateName::Cancelling;
      break;
    default: break;
  }
  changed_.notify_all();
  return e->state;
}

// Closes the session's unfinished jobs without waiting for their runs to stop: the flag is raised,
// then the record becomes final immediately. Jobs that had already finished keep their outcome.
void JobTable::interrupt_matching(std::string_view session_id, std::string_view reason) {
  std::lock_guard lock(mutex_);
  for (auto& [id, e] : entries_) {
    if (e.owner != session_id || is_final(e.state)) continue;
    if (e.progress) raise_cancel(*e.progress);
    finish(e, agent::JobStateName::Interrupted,
           agent::ControlError::make(agent::ErrorCode::JobInterrupted, std::string(reason)));
  }
  changed_.notify_all();
}

// Storing the handle is what lets cancel reach the run and job_info read its progress.
void JobTable::start_running(std::string_view job_id, const JobHandle& handle) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) {
    e->state = agent::JobStateName::Running;
    e->progress = handle;
  }
  changed_.notify_all();
}

// The state test keeps a job that was cancelled, or had already moved on, from being set back to
// running.
void JobTable::mark_running_if_queued(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id); e && e->state == agent::JobStateName::Queued) e->state = agent::JobStateName::Running;
  changed_.notify_all();
}

// From here on cancel leaves the job alone, while interrupt_matching can still end it.
void JobTable::set_publishing(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) e->state = agent::JobStateName::Publishing;
  changed_.notify_all();
}

void JobTable::complete(std::string_view job_id, std::optional<std::string> warning, json::Value result) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) {
    finish(*e, agent::JobStateName::Completed, std::nullopt);
    e->result = std::move(result);
    if (warning) e->warnings.push_back(std::move(*warning));
  }
  changed_.notify_all();
}

// A reason means a limit stopped the run, which is recorded as a failure; without one the job
// counts as cancelled.
void JobTable::finish_cancelled(std::string_view job_id, std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) {
    if (reason) {
      finish(*e, agent::JobStateName::Failed, agent::ControlError::limit_exceeded(std::move(*reason)));
    } else {
      finish(*e, agent::JobStateName::Cancelled, agent::ControlError::make(agent::ErrorCode::Cancelled, "cancelled"));
    }
  }
  changed_.notify_all();
}

// Takes no lock here, because the overload it calls takes it.
void JobTable::fail(std::string_view job_id, agent::ErrorCode code, const DatasetError& error) {
  fail(job_id, agent::ControlError::make(code, error.text()));
}

void JobTable::fail(std::string_view job_id, agent::ControlError error) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) finish(*e, agent::JobStateName::Failed, std::move(error));
  changed_.notify_all();
}

// Closes the record alone; unlike cancel, it sends no signal to a run.
void JobTable::cancel_for_disabled_access(std::string_view job_id) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) {
    finish(*e, agent::JobStateName::Cancelled,
           agent::ControlError::make(agent::ErrorCode::Cancelled, "agent access was disabled"));
  }
  changed_.notify_all();
}

// On success the artifact list is replaced by the one id. On failure both the id and the info are
// dropped and the error is kept.
void JobTable::finish_preview(std::string_view job_id, const Result<void, agent::ControlError>& outcome,
                              std::string artifact_id, json::Value info) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) {
    if (outcome) {
      finish(*e, agent::JobStateName::Completed, std::nullopt);
      e->artifacts = {std::move(artifact_id)};
      e->result = std::move(info);
    } else {
      finish(*e, agent::JobStateName::Failed, outcome.error());
    }
  }
  changed_.notify_all();
}

void JobTable::fail_preview(std::string_view job_id, agent::ControlError error) {
  std::lock_guard lock(mutex_);
  if (JobEntry* e = find(job_id)) {
    // The code has to be read before the error is moved into finish.
    const agent::JobStateName state =
        error.code == agent::ErrorCode::Cancelled ? agent::JobStateName::Cancelled : agent::JobStateName::Failed;
    finish(*e, state, std::move(error));
  }
  changed_.notify_all();
}

// Without ids, gives the session's jobs newest first, up to kListedJobs. With ids, answers in the
// order asked, or returns the first id that is unknown or belongs to another session; both cases
// look the same to the caller.
std::variant<std::vector<agent::JobInfo>, std::string> JobTable::list(std::string_view session_id,
                                                                      const std::vector<std::string>& job_ids) const {
  std::lock_guard lock(mutex_);
  // One reading of the clock serves the whole list, so elapsed times are comparable.
  const auto now = Clock::now();
  std::vector<agent::JobInfo> out;
  if (job_ids.empty()) {
    for (auto it = order_.rbegin(); it != order_.rend() && out.size() < kListedJobs; ++it) {
      const JobEntry* e = find(*it);
      if (e && e->owner == session_id) out.push_back(job_info(*e, now));
    }
    return out;
  }
  for (const auto& id : job_ids) {
    const JobEntry* e = find(id);
    if (!e || e->owner != session_id) return id;
    out.push_back(job_info(*e, now));
  }
  return out;
}

// A result name counts as taken while the job that will write it is unfinished; the id of that job
// is returned.
std::optional<std::string> JobTable::pending_result(std::string_view result_name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, e] : entries_)
    if (!is_final(e.state) && e.result_name == result_name) return id;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> JobTable::unfinished() const {
  std::lock_guard lock(mutex_);
  // In start order: the map's own order would move rows around between frames.
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& id : order_) {
    const auto it = entries_.find(id);
    if (it == entries_.end() || is_final(it->second.state)) continue;
    // An id inserted twice is shown once, at the place of its oldest mention.
    if (std::any_of(out.begin(), out.end(), [&](const auto& row) { return row.first == id; })) continue;
    out.emplace_back(id, it->second.label);
  }
  return out;
}

// Boils the watched jobs down to digests of id, state and progress. Sorting them makes two
// snapshots comparable whatever order the map or the request had.
JobTable::Snapshot JobTable::change_snapshot(std::string_view session_id, const std::vector<std::string>& job_ids,
                                             bool& active) const {
  Snapshot snap;
  active = false;
  auto add = [&](const JobEntry& e) {
    snap.push_back(agent::jobs::digest_entry(e.job_id, static_cast<std::uint8_t>(e.state),
                                             e.progress ? e.progress->state : nullptr));
    active = active || !is_final(e.state);
  };
  if (job_ids.empty()) {
    for (const auto& [id, e] : entries_)
      if (e.owner == session_id) add(e);
  } else {
    for (const auto& id : job_ids)
      if (const JobEntry* e = find(id)) add(*e);
  }
  std::sort(snap.begin(), snap.end());
  return snap;
}

// True means a watched job changed; false means the time ran out, or nothing watched was
// unfinished at the start and waiting would be pointless.
bool JobTable::wait_for_change(std::string_view session_id, const std::vector<std::string>& job_ids,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(mutex_);
  bool active = false;
  const Snapshot first = change_snapshot(session_id, job_ids, active);
  if (!active) return false;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    // The digest also covers the run's progress record, which can move without a notify on
    // changed_, so the wait is cut into slices of at most 250 ms. A 600 ms timeout wakes at about
    // 250, 500 and 600 ms.
    changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(250)));
    bool ignored = false;
    // Comparing before the deadline is tested again lets a change that lands in the last slice
    // still count.
    if (change_snapshot(session_id, job_ids, ignored) != first) return true;
  }
}

std::size_t JobTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace zorva::control::jobs
