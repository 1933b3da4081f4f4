#pragma once
// The process's one GPU device: adapter report, memory budget, the check of a planned
// workload against budget and limits, GPU error and device-loss events, and the device
// lock that orders queue submissions against surface configuration.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/gpu/platform.h"

namespace zorva::gpu {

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

  static GpuLimits of(const platform::Limits& l);
  bool operator==(const GpuLimits&) const = default;
};

constexpr auto describe(json::Tag<GpuLimits>) {
  using L = GpuLimits;
  return json::record<L>(
      "GpuLimits", json::field("max_buffer_size", &L::max_buffer_size, "largest buffer, bytes"),
      json::field("max_storage_buffer_binding_size", &L::max_storage_buffer_binding_size,
                  "largest storage-buffer binding, bytes"),
      json::field("max_storage_buffers_per_shader_stage", &L::max_storage_buffers_per_shader_stage,
                  "storage buffers one shader may bind"),
      json::field("max_compute_workgroups_per_dimension", &L::max_compute_workgroups_per_dimension,
                  "workgroups per dispatch dimension"),
      json::field("max_compute_invocations_per_workgroup", &L::max_compute_invocations_per_workgroup,
                  "invocations in one workgroup"),
      json::field("max_compute_workgroup_storage_size", &L::max_compute_workgroup_storage_size,
                  "workgroup memory, bytes"),
      json::field("max_texture_dimension_2d", &L::max_texture_dimension_2d, "largest 2-D texture side, pixels"),
      json::field("min_storage_buffer_offset_alignment", &L::min_storage_buffer_offset_alignment,
                  "alignment of storage-binding offsets, bytes"),
      json::field("max_bind_groups", &L::max_bind_groups, "bind groups one pipeline may use"));
}

struct GpuBudget {
  std::uint64_t bytes = 0;
  std::string basis;
  bool known = false;
  bool operator==(const GpuBudget&) const = default;
};

constexpr auto describe(json::Tag<GpuBudget>) {
  using B = GpuBudget;
  return json::record<B>("GpuBudget", json::field("bytes", &B::bytes, "GPU memory work may plan for"),
                         json::field("basis", &B::basis, "where the number comes from"),
                         json::field("known", &B::known, "set by the user or derived from the machine"));
}

struct GpuReport {
  std::string adapter_name;
  std::string backend;
  std::string device_type;
  std::string driver;
  std::string driver_info;
  GpuLimits adapter_limits;
  GpuLimits granted_limits;
  bool timestamp_query = false;
  bool subgroups = false;
  std::vector<std::string> features;
  GpuBudget memory_budget;
};

constexpr auto describe(json::Tag<GpuReport>) {
  using R = GpuReport;
  return json::record<R>(
      "GpuReport", json::field("adapter_name", &R::adapter_name, "the adapter's name"),
      json::field("backend", &R::backend, "the GPU back end"),
      json::field("device_type", &R::device_type, "the kind of adapter"),
      json::field("driver", &R::driver, "the driver's name"),
      json::field("driver_info", &R::driver_info, "the driver's version text"),
      json::field("adapter_limits", &R::adapter_limits, "what the adapter offers"),
      json::field("granted_limits", &R::granted_limits, "what the device was given"),
      json::field("timestamp_query", &R::timestamp_query, "the adapter supports timestamp queries"),
      json::field("subgroups", &R::subgroups, "the adapter supports subgroup operations"),
      json::field("features", &R::features, "optional features of the adapter"),
      json::field("memory_budget", &R::memory_budget, "the GPU memory budget"));
}

// Written by the GPU API's callbacks, read by the window.
struct GpuEvents {
  mutable std::mutex errors_mu;
  std::vector<std::string> errors;  // at most 16 not yet taken
  mutable std::mutex lost_mu;
  std::optional<std::string> lost;
};

struct GpuFootprint {
  std::uint64_t total_bytes = 0;
  std::uint64_t largest_buffer_bytes = 0;
  std::uint64_t largest_binding_bytes = 0;
};

struct Fits {
  bool operator==(const Fits&) const = default;
};
struct OverBudget {
  std::uint64_t need = 0;
  std::uint64_t budget = 0;
  bool operator==(const OverBudget&) const = default;
};
struct TooLarge {
  std::string what;  // "buffer" or "storage binding"
  std::uint64_t bytes = 0;
  std::uint64_t limit = 0;
  bool operator==(const TooLarge&) const = default;
};
using BudgetCheck = std::variant<Fits, OverBudget, TooLarge>;

// Copies share the device, report, events and lock.
struct GpuContext {
  platform::Instance instance;
  platform::Adapter adapter;
  platform::Device device;
  platform::Queue queue;
  std::shared_ptr<const GpuReport> report;
  std::shared_ptr<GpuEvents> events;
  std::shared_ptr<std::shared_mutex> device_lock;
};

// Runs `configure` (the window's surface configuration) with the device lock held for
// writing, so no submission runs meanwhile.
template <class F>
decltype(auto) with_device_lock(const GpuContext& ctx, F&& configure) {
  std::unique_lock lock(*ctx.device_lock);
  return std::forward<F>(configure)();
}

namespace context {

inline constexpr std::size_t k_max_pending_errors = 16;

// The GPU API instance for the workbench or the command-line tool. Without a usable
// Vulkan driver it fails with the unsupported-kind error "no GPU adapter: {}".
DatasetResult<platform::Instance> create_instance(const platform::InstanceDesc& desc = {});

// Picks the high-performance adapter (the software one only when it is the only one) and
// creates the context on it.
DatasetResult<GpuContext> create_for_app(const platform::Instance& instance);
DatasetResult<GpuContext> create(const platform::Instance& instance, const platform::Adapter& adapter);

// Reads ZORVA_GPU_MEMORY_MB; `total_ram` 0 means unknown.
GpuBudget memory_budget(const platform::AdapterInfo& adapter, std::uint64_t total_ram);
// The machine's physical memory in bytes, 0 when unknown.
std::uint64_t total_physical_memory();

BudgetCheck classify(const GpuReport& report, const GpuFootprint& footprint);
// The device's memory is the process's own (a software driver): what its buffers hold
// is host memory a process memory budget has to account.
bool host_memory(const GpuContext& ctx);
// Nothing when the workload fits, a warning when it is over budget, the limit-exceeded
// error when a buffer or binding is beyond the granted limits.
DatasetResult<std::optional<std::string>> check_buffer(const GpuContext& ctx, const GpuFootprint& footprint,
                                                       std::string_view what);

// What a drawing holds of the process's memory while it is made or shown, and the
// check_buffer warning when its GPU part is over the GPU's budget.
struct DrawingAdmission {
  budget::Reservation held;
  std::optional<std::string> warning;
};
// Admits a drawing before anything of it is made: its GPU part checked as check_buffer
// checks it (`what` begins the messages), then what it holds of the process's memory, the
// `host` bytes and, on a device whose memory is the host's, the GPU part too, reserved in
// `memory` under `what` lower-cased. Without a device only the host part is admitted.
DatasetResult<DrawingAdmission> admit_drawing(const GpuContext* ctx, const budget::SharedBudget& memory,
                                              const GpuFootprint& gpu, std::uint64_t host, std::string_view what);

// Submits with the device lock held for reading; gives the submission index.
DatasetResult<std::uint64_t> submit(const GpuContext& ctx, platform::CommandBuffer cb);

// Routes errors no caller captured into the context's events.
void install_error_handler(const GpuContext& ctx);
void on_gpu_error(GpuEvents& events, platform::ErrorFilter filter, std::string text);
// Logs "GPU error: {text}" and keeps the text for the window to show; with 16 texts not
// yet taken, only the log line is written.
void record_error(GpuEvents& events, std::string text);
void on_device_lost(GpuEvents& events, platform::LostReason reason, std::string message);
std::optional<std::string> device_lost(const GpuEvents& events);
// Takes every pending error text, leaving the list empty.
std::vector<std::string> take_errors(GpuEvents& events);

// "{} MB" (MiB rounded up) below 1 GiB, else "{:.1} GB".
std::string size_text(std::uint64_t bytes);
// OverBudget { need: 600, budget: 500 }
std::string debug_text(const BudgetCheck& check);

// A failure of the GPU API as the engine error the layouts end with.
DatasetError gpu_error(const platform::Error& e);

}  // namespace context
}  // namespace zorva::gpu
