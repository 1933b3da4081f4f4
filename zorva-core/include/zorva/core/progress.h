#pragma once
// The progress record of one background run (import, layout, analysis, job), shared
// between the run and whoever displays it, and the consistent copy observers take.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/json.h"
#include "zorva/core/cancel.h"
#include "zorva/core/error.h"

namespace zorva::progress {

// Codes below 4 are active; 4 and above are terminal.
enum class JobPhase : std::uint8_t {
  Queued = 0,
  Starting = 1,
  Running = 2,
  Cancelling = 3,
  Done = 4,
  Failed = 5,
  Cancelled = 6,
};

constexpr auto describe(json::Tag<JobPhase>) {
  return json::enumeration<JobPhase>(
      "JobPhase", json::variant(JobPhase::Queued, "queued", "Queued"),
      json::variant(JobPhase::Starting, "starting", "Starting"), json::variant(JobPhase::Running, "running", "Running"),
      json::variant(JobPhase::Cancelling, "cancelling", "Cancelling"), json::variant(JobPhase::Done, "done", "Done"),
      json::variant(JobPhase::Failed, "failed", "Failed"), json::variant(JobPhase::Cancelled, "cancelled", "Cancelled"));
}

// "queued", "starting", "running", "cancelling", "done", "failed", "cancelled".
inline std::string_view phase_word(JobPhase phase) { return json::text_of(phase); }
inline bool is_active(JobPhase phase) { return static_cast<std::uint8_t>(phase) < 4; }

struct ProgressSnapshot {
  std::string label;
  std::string stage;
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
  std::string unit;
  std::optional<std::string> detail;
  JobPhase phase = JobPhase::Queued;
  // From the start of the run (its last entry into Running) to its end, or to now.
  double elapsed_seconds = 0.0;
};

class ProgressState;
using SharedProgress = std::shared_ptr<ProgressState>;

// The steps of a run that a watcher of its record is told of (tests cancel there): its start,
// each stage it enters, and the moment before it commits what it made.
enum class RunStep : std::uint8_t { Started, Staged, Committing };

// Starts a stage on a run's record (replacing stage, total and unit, done back to 0);
// nothing for a run without a record.
void set_stage(ProgressState* record, std::string stage, std::optional<std::uint64_t> total = std::nullopt,
               std::string_view unit = {});

// Every operation takes the record's lock once; none does I/O under it.
class ProgressState {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressState(std::string label);
  static SharedProgress make(std::string label);

  // Replaces stage, total and unit and resets done to 0.
  void set_stage(std::string stage, std::optional<std::uint64_t> total, std::string_view unit);
  void set_done(std::uint64_t done);
  void add_done(std::uint64_t count = 1);
  void set_detail(std::string detail);
  void clear_detail();
  // Terminal phases stamp the finish time; entering Running from another phase
  // restarts the clock.
  void set_phase(JobPhase phase);
  // Success -> Done; Cancelled -> Cancelled (detail kept); any other error -> Failed
  // with the error's full text as detail. Does not look at the current phase.
  void finish(const DatasetResult<void>& outcome);
  // Sets the run's cancel flag and moves an active phase to Cancelling; a terminal
  // phase is never moved back. Refused once the run has begun to commit (begin_commit):
  // what it commits is then what it says it did.
  void request_cancel(std::atomic<bool>& cancel_flag);
  // The run is about to commit what it made (put its files in place, store its result):
  // false when its Cancel was asked, and then it commits nothing; true otherwise, and from
  // then on a Cancel request is refused. A run without a flag is never cancelled.
  bool begin_commit(const std::atomic<bool>* cancel_flag);
  // Whether begin_commit let the run commit.
  bool committing() const;
  // For tests: `watch` is told of each step the run reaches (set_stage, begin_commit before
  // it looks at the flag, and note_step), outside the record's lock. Set before the run
  // starts.
  void watch_steps(std::function<void(RunStep)> watch) { watch_ = std::move(watch); }
  void note_step(RunStep step) const {
    if (watch_) watch_(step);
  }

  ProgressSnapshot snapshot() const;

 private:
  void set_phase_locked(JobPhase phase, Clock::time_point now);

  mutable std::mutex mutex_;
  const std::string label_;
  std::string stage_;
  std::optional<std::uint64_t> total_;
  std::uint64_t done_ = 0;
  std::string unit_;
  std::optional<std::string> detail_;
  Clock::time_point started_;
  std::optional<Clock::time_point> finished_;
  JobPhase phase_ = JobPhase::Queued;
  bool committing_ = false;
  std::function<void(RunStep)> watch_;
};

}  // namespace zorva::progress
