#pragma once
// An analysis result's status and statistics as the benchmark report carries them. Value
// route; statistics keep their infinities ("inf", "-inf"), a residual does not (null).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "zorva/cli/report.h"

namespace zorva::cli::report {

struct Completed {};
struct NotConverged {
  double residual = 0.0;
  std::uint32_t iterations = 0;
};
struct Partial {
  std::string reason;
};
using ResultStatus = std::variant<Completed, NotConverged, Partial>;

struct NullSummary {
  std::string model;
  std::uint32_t replicas = 0;
  double mean = 0.0;
  double sd = 0.0;
  double z = 0.0;
};

struct Stat {
  double value = 0.0;
  std::optional<NullSummary> null;  // the key is left out when none
};

// {"state": "completed" | "not-converged" | "partial", ...}
json::Value result_status_json(const ResultStatus& s);
json::Value null_summary_json(const NullSummary& n);
json::Value stat_json(const Stat& s);
// The "stats" object, names in byte order.
json::Value stats_json(const std::map<std::string, Stat>& stats);

}  // namespace zorva::cli::report
