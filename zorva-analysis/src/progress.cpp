/*
 * Pairs a progress state with a shared atomic flag that starts false, and forwards stage, detail
 * and count updates to that state.
 */
#include "zorva/analysis/progress.h"

#include "zorva/core/progress.h"

namespace zorva::analysis::progress {

JobHandle JobHandle::make(std::string label) {
  return JobHandle{zorva::progress::ProgressState::make(std::move(label)), std::make_shared<std::atomic<bool>>(false)};
}

void set_stage(const JobHandle& job, std::string stage, std::optional<std::uint64_t> total, std::string_view unit) {
  job.state->set_stage(std::move(stage), total, unit);
}

// Passing no detail clears the earlier one instead of leaving it.
void set_detail(const JobHandle& job, std::optional<std::string> detail) {
  if (detail)
    job.state->set_detail(std::move(*detail));
  else
    job.state->clear_detail();
}

void set_processed(const JobHandle& job, std::uint64_t count) { job.state->set_done(count); }

}  // namespace zorva::analysis::progress
