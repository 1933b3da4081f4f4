#pragma once
// Records derived for agents from stored state: a result's column and statistic
// summaries, error-code names, and the recent history quoted by a refused undo.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zorva/control/host.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::analysis::result {
struct ColumnMeta;
struct ResultStatus;
struct Stat;
}  // namespace zorva::analysis::result

namespace zorva::control::results {

using StatMap = std::map<std::string, analysis::result::Stat>;

// One object per column, in column order: name, entity, description.
std::vector<json::Value> column_summaries(const std::vector<analysis::result::ColumnMeta>& columns);
std::vector<agent::ResultColumnInfo> result_column_info(const std::vector<analysis::result::ColumnMeta>& columns);
// Each statistic's value only, as a JSON object (non-finite values null).
json::Value stat_values(const StatMap& stats);
// Each statistic's value only, ordered by name.
std::map<std::string, double> stat_map(const StatMap& stats);

// The status as agents read it in warnings and notes: "Completed",
// "NotConverged { residual: 0.001, iterations: 100 }", "Partial { reason: \"stopped\" }".
std::string status_text(const analysis::result::ResultStatus& status);

// The texts of the newest history steps, newest first, at most `count`.
std::vector<std::string> recent_history(const std::vector<HistoryStep>& history, std::size_t count = 5);

}  // namespace zorva::control::results
