/*
 * Keeps the live progress record of one job: stage, counts, detail text, phase and times. Worker
 * code updates it and other threads read a consistent copy through snapshot(), with one mutex
 * guarding the shared fields. The same mutex settles the race between committing and cancelling,
 * so whichever of begin_commit() and request_cancel() takes it first decides. finish() turns the
 * job's outcome into its last phase.
 */
#include "zorva/core/progress.h"

namespace zorva::progress {

ProgressState::ProgressState(std::string label) : label_(std::move(label)), started_(Clock::now()) {}

SharedProgress ProgressState::make(std::string label) {
  return std::make_shared<ProgressState>(std::move(label));
}

void set_stage(ProgressState* record, std::string stage, std::optional<std::uint64_t> total, std::string_view unit) {
  // A null record is allowed, so code that reports stages can run without anyone watching.
  if (record != nullptr) record->set_stage(std::move(stage), total, unit);
}

void ProgressState::set_stage(std::string stage, std::optional<std::uint64_t> total,
                              std::string_view unit) {
  note_step(RunStep::Staged);
  // The copy is made before locking, so its allocation does not hold up readers.
  std::string u(unit);
  std::lock_guard lock(mutex_);
  stage_ = std::move(stage);
  total_ = total;
  unit_ = std::move(u);
  done_ = 0;
}

void ProgressState::set_done(std::uint64_t done) {
  std::lock_guard lock(mutex_);
  done_ = done;
}

void ProgressState::add_done(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  done_ += count;
}

void ProgressState::set_detail(std::string detail) {
  std::lock_guard lock(mutex_);
  detail_ = std::move(detail);
}

void ProgressState::clear_detail() {
  std::lock_guard lock(mutex_);
  detail_.reset();
}

// The caller must hold mutex_. Entering Running restarts the clock, so time spent in an earlier
// phase is not counted; setting Running again while already running leaves the start alone.
void ProgressState::set_phase_locked(JobPhase phase, Clock::time_point now) {
  if (!is_active(phase)) {
    finished_ = now;
  } else if (phase == JobPhase::Running && phase_ != JobPhase::Running) {
    started_ = now;
  }
  phase_ = phase;
}

void ProgressState::set_phase(JobPhase phase) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  set_phase_locked(phase, now);
}

void ProgressState::finish(const DatasetResult<void>& outcome) {
  std::optional<std::string> text;
  JobPhase phase = JobPhase::Done;
  if (!outcome) {
    if (outcome.error().kind() == DatasetError::Kind::Cancelled) {
      phase = JobPhase::Cancelled;
    } else {
      phase = JobPhase::Failed;
      // Only a failure brings its own text. Success and cancellation keep whatever detail was set
      // last.
      text = outcome.error().text();
    }
  }
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (text) detail_ = std::move(text);
  set_phase_locked(phase, now);
}

bool ProgressState::begin_commit(const std::atomic<bool>* cancel_flag) {
  note_step(RunStep::Committing);
  std::lock_guard lock(mutex_);
  // The flag is tested and committing_ set under one lock. A cancel requested earlier makes this
  // return false; one requested later finds committing_ set and does nothing.
  if (cancelled(cancel_flag)) return false;
  committing_ = true;
  return true;
}

bool ProgressState::committing() const {
  std::lock_guard lock(mutex_);
  return committing_;
}

void ProgressState::request_cancel(std::atomic<bool>& cancel_flag) {
  std::lock_guard lock(mutex_);
  if (committing_) return;
  cancel_flag.store(true);
  // A job that has already ended keeps its final phase, although the flag is still stored.
  if (is_active(phase_)) phase_ = JobPhase::Cancelling;
}

ProgressSnapshot ProgressState::snapshot() const {
  ProgressSnapshot s;
  Clock::time_point started;
  Clock::time_point end;
  {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    s.label = label_;
    s.stage = stage_;
    s.total = total_;
    s.done = done_;
    s.unit = unit_;
    s.detail = detail_;
    s.phase = phase_;
    started = started_;
    // A finished job measures up to its end time, so its elapsed time stops growing.
    end = finished_.value_or(now);
  }
  // now is read before the lock is taken, so another thread may set a later started_ in between.
  // The test keeps a negative span out of the result.
  if (end > started) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - started).count();
    // Whole seconds and the remainder are converted apart: 2,500,000,000 ns gives 2 + 0.5 = 2.5.
    s.elapsed_seconds =
        static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
  }
  return s;
}

}  // namespace zorva::progress
