#include "zorva/core/progress.h"
#include "zorva/control/jobs/runner.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "threads.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/core/error.h"
#include "zorva/store/writer_lock.h"

namespace zorva::control::jobs {

namespace {

// What an agent is told to do about something planted where the bundle's writer lock or
// its own folders belong.
constexpr std::string_view kClearTheWay =
    "Ask the user to remove what the message names (its owner or an administrator can); no one can write to this "
    "bundle until then.";

// Past this the limit means no limit: the deadline must stay representable.
constexpr double kLongestLimit = 1e9;

// How a failed run reads to an agent. A bundle changed under the window is stale input, as
// every tool says it. A limit is never passed by trying again; a refused admission only when
// other work holds part of the budget and may give it back: the run's own reservations are
// given back by now, so what the budget still holds is others'. Its figures are rounded to
// hundredths of a GiB, so the exact limit and holdings are added.
agent::ControlError run_failure(const AgentAnalysisRun& run, agent::ErrorCode code, const DatasetError& error) {
  if (auto changed = scope::check_readable(*run.dataset); !changed) return std::move(changed.error());
  agent::ControlError e = agent::ControlError::make(code, error.text());
  if (error.kind() == DatasetError::Kind::Limit) e.retryable = false;
  if (error.kind() == DatasetError::Kind::Admission && run.budget) {
    const std::uint64_t held = run.budget->reserved();
    const std::uint64_t limit = run.budget->limit();
    e.retryable = held > 0;
    if (held > 0) {
      e.message += fmt::format(" (the limit is {} bytes, of which other work holds {})", limit, held);
      e.recovery = "Retry once the other analyses have finished.";
    } else {
      e.message += fmt::format(" (the limit is {} bytes, and nothing else holds any of it)", limit);
      e.recovery = "Raise limits.memory_bytes (up to the profile's max_memory_bytes) or run on a smaller scope.";
    }
  }
  return e;
}

void run_body(AgentAnalysisRun& run) {
  JobTable& table = *run.jobs;
  run.handle.state->set_phase(progress::JobPhase::Running);
  if (run.wall_seconds) {
    auto watchdog = threads::start_detached("", [h = run.handle, s = *run.wall_seconds] { watch_wall_time(h, s); });
    if (!watchdog) {
      // A limit nobody watches would not hold: the run does not start.
      const auto error =
          DatasetError::other(fmt::format("the wall-time limit cannot be watched: {}", watchdog.error().text()));
      run.handle.state->finish(fail(error));
      table.fail(run.job_id, agent::ErrorCode::Internal, error);
      if (run.waker) run.waker();
      return;
    }
  }
  std::optional<agent::ErrorCode> refused;  // the lock's refusal has a code of its own
  DatasetResult<analysis::result::AnalysisResult> outcome = [&]() -> DatasetResult<analysis::result::AnalysisResult> {
    // Held for the run: the window's other writes share it, other processes wait for it.
    auto hold = store::dataset::hold_writer_lock(*run.dataset, run.writer_program);
    if (!hold) {
      refused = lock_refusal_code(hold.error());
      return fail(std::move(hold.error()));
    }
    auto view = scope::graph_view(*run.scope, run.dataset);
    if (!view) return fail(view.error());
    return analysis::registry::execute(run.dataset, *run.analysis, std::move(run.parameters), *view,
                                       run.scope->edge_selector, run.result_name, run.handle, run.budget);
  }();
  if (outcome) {
    run.handle.state->finish({});
  } else {
    run.handle.state->finish(fail(outcome.error()));
  }
  if (!outcome && outcome.error().kind() == DatasetError::Kind::Cancelled) {
    auto detail = run.handle.state->snapshot().detail;
    if (detail && detail->find("wall-time") != std::string::npos) {
      table.finish_cancelled(run.job_id, std::move(*detail));
    } else {
      table.finish_cancelled(run.job_id, std::nullopt);
    }
  } else if (!outcome) {
    agent::ControlError e = run_failure(run, refused.value_or(code_for(outcome.error())), outcome.error());
    if (refused && e.code == *refused && !e.recovery) e.recovery = lock_refusal_recovery(outcome.error());
    table.fail(run.job_id, std::move(e));
  } else {
    table.set_publishing(run.job_id);
    run.completions.send(AnalysisCompleted{run.job_id, run.owner, run.result_name, run.dataset,
                                           std::make_shared<const analysis::result::Meta>(std::move(outcome->meta))});
  }
  if (run.waker) run.waker();
}

}  // namespace

agent::ErrorCode code_for(const DatasetError& error) {
  switch (error.kind()) {
    case DatasetError::Kind::Validation: return agent::ErrorCode::InvalidArgument;
    case DatasetError::Kind::Limit:
    case DatasetError::Kind::Admission: return agent::ErrorCode::ResourceLimit;
    case DatasetError::Kind::WriterBusy: return agent::ErrorCode::WriterBusy;
    default: return agent::ErrorCode::Internal;
  }
}

agent::ErrorCode lock_refusal_code(const DatasetError& error) {
  switch (error.kind()) {
    case DatasetError::Kind::WriterBusy:
    case DatasetError::Kind::Validation: return agent::ErrorCode::WriterBusy;
    default: return agent::ErrorCode::Internal;
  }
}

std::optional<std::string> lock_refusal_recovery(const DatasetError& error) {
  if (error.kind() != DatasetError::Kind::Validation) return std::nullopt;
  return std::string(kClearTheWay);
}

void watch_wall_time(JobHandle handle, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(std::min(seconds, kLongestLimit)));
  while (std::chrono::steady_clock::now() < deadline) {
    if (!progress::is_active(handle.state->snapshot().phase)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  handle.state->set_detail(
      fmt::format("wall-time limit of {} s reached", format::float_text(seconds, format::FloatStyle::plain())));
  handle.state->request_cancel(*handle.cancel);
}

void run_agent_analysis(AgentAnalysisRun run) {
  try {
    run_body(run);
  } catch (...) {
    // The job still ends, so the next queued analysis is admitted.
    const DatasetError error = DatasetError::from_exception("agent analysis");
    run.handle.state->finish(fail(error));
    run.jobs->fail(run.job_id, agent::ErrorCode::Internal, error);
    if (run.waker) run.waker();
  }
}

void start_agent_analysis(AgentAnalysisRun run) {
  auto table = run.jobs;
  auto waker = run.waker;
  auto handle = run.handle;
  const std::string job_id = run.job_id;
  auto started =
      threads::start_detached("agent-analysis", [r = std::move(run)]() mutable { run_agent_analysis(std::move(r)); });
  if (!started) {
    const auto error = DatasetError::other(fmt::format("the analysis could not start: {}", started.error().text()));
    if (handle.state) handle.state->finish(fail(error));
    table->fail(job_id, agent::ErrorCode::Internal, error);
    if (waker) waker();
  }
}

}  // namespace zorva::control::jobs
