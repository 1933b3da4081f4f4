/*
 * Holds what is known of one GPU adapter in plain records and maps each record to JSON through a
 * compile-time `describe` overload. The full report nests two sets of limits and one memory
 * budget, so its description builds on the two smaller ones. The same filled record serves both
 * output routes, which differ in the order of their keys.
 */
#pragma once
// The GPU adapter report: what `gpu-report` prints (direct route) and what the benchmark
// report embeds (value route). The GPU device context fills the record when it is created.
#include <cstdint>
#include <string>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/cli/report.h"

namespace zorva::report {

// A zero here can mean that the field was never filled, since no separate flag marks it. The two
// buffer sizes are 64-bit because 4 GiB (4,294,967,296) is already one more than a 32-bit field
// can hold.
struct GpuLimits {
  std::uint64_t max_buffer_size = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t min_storage_buffer_offset_alignment = 0;
  std::uint32_t max_bind_groups = 0;
};

// Read `bytes` together with `known`: a default record has 0 bytes and `known` false.
struct GpuBudget {
  std::uint64_t bytes = 0;
  std::string basis;
  bool known = false;
};

struct GpuReport {
  std::string adapter_name;
  std::string backend;      // "Noop", "Vulkan", "Metal", "Dx12", "Gl", "BrowserWebGpu"
  std::string device_type;  // "Other", "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu"
  std::string driver;
  std::string driver_info;
  // Both sets of limits share one type, so swapping them compiles without an error.
  GpuLimits adapter_limits;
  GpuLimits granted_limits;
  bool timestamp_query = false;
  bool subgroups = false;
  std::vector<std::string> features;  // in the API's order of feature flags
  GpuBudget memory_budget;
};

// The unnamed tag only selects the overload by its type. Keys are spelled out apart from the
// members: renaming a member leaves its key unchanged, and a new member stays out of this
// description until it is listed here.
constexpr auto describe(json::Tag<GpuLimits>) {
  using L = GpuLimits;
  return json::record<L>(
      "GpuLimits", json::field("max_buffer_size", &L::max_buffer_size),
      json::field("max_storage_buffer_binding_size", &L::max_storage_buffer_binding_size),
      json::field("max_storage_buffers_per_shader_stage", &L::max_storage_buffers_per_shader_stage),
      json::field("max_compute_workgroups_per_dimension", &L::max_compute_workgroups_per_dimension),
      json::field("max_compute_invocations_per_workgroup", &L::max_compute_invocations_per_workgroup),
      json::field("max_compute_workgroup_storage_size", &L::max_compute_workgroup_storage_size),
      json::field("max_texture_dimension_2d", &L::max_texture_dimension_2d),
      json::field("min_storage_buffer_offset_alignment", &L::min_storage_buffer_offset_alignment),
      json::field("max_bind_groups", &L::max_bind_groups));
}

constexpr auto describe(json::Tag<GpuBudget>) {
  return json::record<GpuBudget>("GpuBudget", json::field("bytes", &GpuBudget::bytes, "the budget in bytes"),
                                 json::field("basis", &GpuBudget::basis, "how the budget was set"),
                                 json::field("known", &GpuBudget::known, "false when a fixed size was assumed"));
}

// The order of this list is the direct route's output order, so moving an entry changes the
// printed report.
constexpr auto describe(json::Tag<GpuReport>) {
  using R = GpuReport;
  return json::record<R>(
      "GpuReport", json::field("adapter_name", &R::adapter_name), json::field("backend", &R::backend),
      json::field("device_type", &R::device_type), json::field("driver", &R::driver),
      json::field("driver_info", &R::driver_info), json::field("adapter_limits", &R::adapter_limits),
      json::field("granted_limits", &R::granted_limits), json::field("timestamp_query", &R::timestamp_query),
      json::field("subgroups", &R::subgroups), json::field("features", &R::features),
      json::field("memory_budget", &R::memory_budget));
}

// Direct route (field order). Cannot fail.
void write_gpu_report(const GpuReport& report, json::Writer& w);
// Value route (key order; "features" keeps its order).
json::Value gpu_report_json(const GpuReport& report);
json::Value gpu_limits_json(const GpuLimits& limits);
// Key order puts "basis" before "bytes", while the direct route starts with "bytes".
json::Value gpu_budget_json(const GpuBudget& budget);

}  // namespace zorva::report
