#pragma once
// An analysis result's status and statistics as the benchmark report carries them. Value
// route; statistics keep their infinities ("inf", "-inf"), a residual does not (null).
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "zorva/analysis/result.h"
#include "reports/report.h"

namespace zorva::cli::report {

// The analysis framework's own records.
using analysis::result::Completed;
using analysis::result::NotConverged;
using analysis::result::NullSummary;
using analysis::result::Partial;
using analysis::result::ResultStatus;
using analysis::result::Stat;

// {"state": "completed" | "not-converged" | "partial", ...}
json::Value result_status_json(const ResultStatus& s);
json::Value null_summary_json(const NullSummary& n);
json::Value stat_json(const Stat& s);
// The "stats" object, names in byte order.
json::Value stats_json(const std::map<std::string, Stat>& stats);

}  // namespace zorva::cli::report
