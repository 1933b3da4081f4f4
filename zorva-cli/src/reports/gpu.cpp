#include "reports/gpu.h"

namespace zorva::cli::report {

using gpu::GpuBudget;
using gpu::GpuLimits;
using gpu::GpuReport;

void write_gpu_report(const GpuReport& report, json::Writer& w) { json::write(w, report); }

json::Value gpu_limits_json(const GpuLimits& limits) { return to_value(limits); }

json::Value gpu_budget_json(const GpuBudget& budget) { return to_value(budget); }

json::Value gpu_report_json(const GpuReport& report) { return to_value(report); }

}  // namespace zorva::cli::report
