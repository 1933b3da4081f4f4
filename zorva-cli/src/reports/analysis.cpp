#include "reports/analysis.h"

namespace zorva::cli::report {

json::Value result_status_json(const ResultStatus& s) {
  json::Value v = json::Value::object();
  if (std::holds_alternative<Completed>(s)) {
    v.insert("state", "completed");
  } else if (const auto* nc = std::get_if<NotConverged>(&s)) {
    v.insert("state", "not-converged");
    v.insert("residual", f64(nc->residual));
    v.insert("iterations", nc->iterations);
  } else {
    v.insert("state", "partial");
    v.insert("reason", std::get<Partial>(s).reason);
  }
  return v;
}

json::Value null_summary_json(const NullSummary& n) {
  json::Value v = json::Value::object();
  v.insert("model", n.model);
  v.insert("replicas", n.replicas);
  v.insert("mean", f64_keep_infinity(n.mean));
  v.insert("sd", f64_keep_infinity(n.sd));
  v.insert("z", f64_keep_infinity(n.z));
  return v;
}

json::Value stat_json(const Stat& s) {
  json::Value v = json::Value::object();
  v.insert("value", f64_keep_infinity(s.value));
  if (s.null) v.insert("null", null_summary_json(*s.null));
  return v;
}

json::Value stats_json(const std::map<std::string, Stat>& stats) {
  json::Value v = json::Value::object();
  for (const auto& [name, s] : stats) v.insert(name, stat_json(s));
  return v;
}

}  // namespace zorva::cli::report
