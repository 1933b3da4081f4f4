#pragma once
// The GPU adapter report: what `gpu-report` prints (direct route) and what the benchmark
// report embeds (value route). The record is the GPU device context's own, filled when the
// context is created.
#include "reports/report.h"
#include "zorva/gpu/context.h"

namespace zorva::cli::report {

// Direct route (field order). Cannot fail.
void write_gpu_report(const gpu::GpuReport& report, json::Writer& w);
// Value route (key order; "features" keeps its order).
json::Value gpu_report_json(const gpu::GpuReport& report);
json::Value gpu_limits_json(const gpu::GpuLimits& limits);
json::Value gpu_budget_json(const gpu::GpuBudget& budget);

}  // namespace zorva::cli::report
