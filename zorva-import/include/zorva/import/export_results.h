#pragma once
// The graph writer's neutral view (export.h) of loaded analysis results: the same
// columns, borrowed from their mappings, which must outlive the view.
#include <span>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/import/export.h"

namespace zorva::import::export_ {

std::vector<AnalysisColumns> result_columns(std::span<const analysis::result::LoadedResult> loaded);

}  // namespace zorva::import::export_
