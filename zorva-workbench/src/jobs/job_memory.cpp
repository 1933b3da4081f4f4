// What the window's jobs hold, admitted in one way for every kind.
#include "zorva/workbench/jobs/bodies.h"

namespace zorva::workbench::jobs {

// Admits a job's memory against its budget and keeps the admission together with its label, so
// later growth is requested under the same name. Refusals of kind Admission gain a hint about free
// memory; other errors pass through unchanged.
DatasetError job_refusal(DatasetError error) {
  if (error.kind() != DatasetError::Kind::Admission) return error;
  return DatasetError::admission(error.message() + "; run it where more memory is free");
}

DatasetResult<void> JobMemory::grow_to(std::uint64_t total) {
  if (auto grown = held.grow_to(total, label); !grown) return fail(job_refusal(std::move(grown.error())));
  return {};
}

DatasetResult<JobMemory> admit_job_memory(const budget::SharedBudget& given, std::uint64_t bytes, std::string label) {
  // The held part starts empty and is filled only once admission succeeds.
  JobMemory memory{budget::MemoryBudget::given_or_available(given), std::move(label), {}};
  auto held = budget::MemoryBudget::admit(memory.budget, bytes, memory.label);
  if (!held) return fail(job_refusal(std::move(held.error())));
  memory.held = std::move(*held);
  return memory;
}

}  // namespace zorva::workbench::jobs
