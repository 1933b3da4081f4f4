#pragma once
// The "import" job: a graph file or a table set through the import pipeline into a new
// bundle. A refused import is a result (ImportRejected, the job ends done), a cancelled
// one ends cancelled; a finished one hands the new bundle on to be opened.
#include <filesystem>
#include <optional>

#include "zorva/core/budget.h"

#include "zorva/import/import.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::workbench::jobs {

struct ImportInput {
  std::filesystem::path destination;
  import::pipeline::ImportSource source;
  bool allow_replace = false;     // an existing bundle at the destination may be replaced
  std::optional<bool> directed;  // none: the source decides
  budget::SharedBudget budget = {};  // none: the memory available when the import starts
};

DatasetResult<JobMessage> import(const ImportInput& input, const JobHandle& job);

}  // namespace zorva::workbench::jobs
