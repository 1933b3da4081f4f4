/*
 * Creates a GPU instance and a context on it, copies what the context reports into the report
 * module's own types, and prints the result as JSON on standard output. The text is built in full
 * before it is printed, so a failure to get an instance or a context leaves standard output empty.
 */
#include "zorva/cli/cmd_inspect.h"
#include "zorva/cli/report_gpu.h"
#include "zorva/gpu/context.h"

namespace zorva::cli {

namespace {

// The values are matched by position, so their order has to follow the fields of
// report::GpuLimits; swapping two of them can still compile and report wrong limits.
report::GpuLimits limits_of(const gpu::GpuLimits& l) {
  return {l.max_buffer_size,
          l.max_storage_buffer_binding_size,
          l.max_storage_buffers_per_shader_stage,
          l.max_compute_workgroups_per_dimension,
          l.max_compute_invocations_per_workgroup,
          l.max_compute_workgroup_storage_size,
          l.max_texture_dimension_2d,
          l.min_storage_buffer_offset_alignment,
          l.max_bind_groups};
}

}  // namespace

CommandResult<> run_gpu_report(const cmd::GpuReport&) {
  auto instance = gpu::context::create_instance();
  if (!instance) return fail(error::from_dataset_error(std::move(instance.error())));
  auto ctx = gpu::context::create_for_app(*instance);
  if (!ctx) return fail(error::from_dataset_error(std::move(ctx.error())));
  const gpu::GpuReport& g = *ctx->report;
  report::GpuReport r;
  r.adapter_name = g.adapter_name;
  r.backend = g.backend;
  r.device_type = g.device_type;
  r.driver = g.driver;
  r.driver_info = g.driver_info;
  r.adapter_limits = limits_of(g.adapter_limits);
  r.granted_limits = limits_of(g.granted_limits);
  r.timestamp_query = g.timestamp_query;
  r.subgroups = g.subgroups;
  r.features = g.features;
  r.memory_budget = {g.memory_budget.bytes, g.memory_budget.basis, g.memory_budget.known};
  std::string text;
  json::Writer w = report::direct_writer(text);
  report::write_gpu_report(r, w);
  report::print_stdout(text);
  return {};
}

}  // namespace zorva::cli
