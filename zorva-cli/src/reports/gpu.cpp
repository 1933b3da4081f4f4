#include "reports/gpu.h"

namespace zorva::cli::report {

using gpu::GpuBudget;
using gpu::GpuLimits;
using gpu::GpuReport;

void write_gpu_report(const GpuReport& report, json::Writer& w) { json::write(w, report); }

json::Value gpu_limits_json(const GpuLimits& limits) { return to_value(limits); }

json::Value gpu_budget_json(const GpuBudget& budget) { return to_value(budget); }

json::Value gpu_report_json(const GpuReport& report) {
  json::Value v = json::Value::object();
  v.insert("adapter_name", report.adapter_name);
  v.insert("backend", report.backend);
  v.insert("device_type", report.device_type);
  v.insert("driver", report.driver);
  v.insert("driver_info", report.driver_info);
  v.insert("adapter_limits", gpu_limits_json(report.adapter_limits));
  v.insert("granted_limits", gpu_limits_json(report.granted_limits));
  v.insert("timestamp_query", report.timestamp_query);
  v.insert("subgroups", report.subgroups);
  v.insert("features", texts(report.features));
  v.insert("memory_budget", gpu_budget_json(report.memory_budget));
  return v;
}

}  // namespace zorva::cli::report
