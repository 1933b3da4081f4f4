/*
 * Reshapes analysis results and command history into the JSON values, records, maps and strings
 * that agents read. The functions share no state and return fresh containers, so they can be
 * called in any order.
 */
#include "results.h"

#include <cmath>

#include "zorva/analysis/result.h"
#include "zorva/base/json.h"
#include "zorva/base/json/debug.h"

namespace zorva::control::results {

namespace {

// The variant's index picks the name, so `kNames` must list the alternatives of `ColumnKind` in
// their declared order; index 2, for example, gives "partition".
std::string kind_text(const analysis::result::ColumnKind& kind) {
  static constexpr std::string_view kNames[] = {"numeric", "categorical", "partition", "mask"};
  return std::string(kNames[kind.base().index()]);
}

}  // namespace

std::vector<json::Value> column_summaries(const std::vector<analysis::result::ColumnMeta>& columns) {
  std::vector<json::Value> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    out.push_back(
        json::Value::object({{"name", c.name}, {"entity", json::text_of(c.entity)}, {"description", c.description}}));
  }
  return out;
}

std::vector<agent::ResultColumnInfo> result_column_info(const std::vector<analysis::result::ColumnMeta>& columns) {
  std::vector<agent::ResultColumnInfo> out;
  out.reserve(columns.size());
  for (const auto& c : columns) {
    out.push_back({c.name, std::string(json::text_of(c.entity)), kind_text(c.kind), c.description});
  }
  return out;
}

json::Value stat_values(const StatMap& stats) {
  json::Value::Object members;
  for (const auto& [name, stat] : stats) {
    // JSON has no literal for NaN or infinity; null keeps the statistic's name in the object.
    members.emplace_back(name, std::isfinite(stat.value) ? json::Value(stat.value) : json::Value());
  }
  return json::Value::object(std::move(members));
}

// Unlike `stat_values`, this passes NaN and infinities through unchanged.
std::map<std::string, double> stat_map(const StatMap& stats) {
  std::map<std::string, double> out;
  for (const auto& [name, stat] : stats) out.emplace(name, stat.value);
  return out;
}

std::string status_text(const analysis::result::ResultStatus& status) { return json::debug_text(status); }

// History is stored oldest first, so the walk runs from the back. Seven steps with a count of 5
// give steps 7, 6, 5, 4, 3; a shorter history is returned whole.
std::vector<std::string> recent_history(const std::vector<HistoryStep>& history, std::size_t count) {
  std::vector<std::string> out;
  for (auto it = history.rbegin(); it != history.rend() && out.size() < count; ++it) out.push_back(it->command);
  return out;
}

}  // namespace zorva::control::results
