#pragma once
// The GPU API Zorva is written against: instance, adapter, device and queue, buffers,
// compute pipelines, bind groups and command encoders with labelled compute passes.
// Everything Vulkan-specific lives behind these handles (src/platform/), so a port only
// touches this module. Handles are cheap to copy; copies refer to the same object, and an
// object lives until its last handle and the last GPU work that uses it are gone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/result.h"

namespace zorva::gpu::platform {

struct Error {
  enum class Kind : std::uint8_t { Validation, OutOfMemory, Internal, DeviceLost };
  Kind kind = Kind::Internal;
  std::string message;
};

template <class T>
using PResult = Result<T, Error>;

enum class Backend : std::uint8_t { Noop, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view backend_name(Backend b);
std::string_view device_type_name(DeviceType t);

struct AdapterInfo {
  std::string name;
  Backend backend = Backend::Vulkan;
  DeviceType device_type = DeviceType::Other;
  std::string driver;
  std::string driver_info;
};

// Limits in the API's terms; each one maps to a Vulkan device property (see vulkan.cpp).
struct Limits {
  std::uint64_t max_buffer_size = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_compute_workgroup_size_x = 0;
  std::uint32_t max_compute_workgroup_size_y = 0;
  std::uint32_t max_compute_workgroup_size_z = 0;
  std::uint32_t max_texture_dimension_1d = 0;
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_texture_dimension_3d = 0;
  std::uint32_t max_texture_array_layers = 0;
  std::uint32_t max_bind_groups = 0;
  std::uint32_t max_bindings_per_bind_group = 0;
  std::uint64_t max_uniform_buffer_binding_size = 0;
  std::uint32_t max_vertex_buffers = 0;
  std::uint32_t min_uniform_buffer_offset_alignment = 0;
  std::uint32_t min_storage_buffer_offset_alignment = 0;

  static Limits defaults();  // the WebGPU default limits
};

// Optional features; names in upper case joined by underscores.
enum class Feature : std::uint8_t {
  TimestampQuery,
  Float32Blendable,
  Float32Filterable,
  ShaderF16,
  ShaderFloat64,
  ShaderInt64,
  Subgroups,
  TextureCompressionBc,
  TextureCompressionEtc2,
  TextureCompressionAstc,
  IndirectFirstInstance,
  PipelineStatisticsQuery,
};
std::string_view feature_name(Feature f);

enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };
enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };
enum class LostReason : std::uint8_t { Unknown, Destroyed };

struct InstanceDesc {
  // Load the Khronos validation layer; its messages go to every device's error handler
  // and are counted on the instance.
  bool validation = false;
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::HighPerformance;
  bool force_fallback_adapter = false;
};

struct DeviceDesc {
  std::string label;
  std::vector<Feature> required_features;
  Limits required_limits = Limits::defaults();
};

namespace usage {
inline constexpr std::uint32_t MapRead = 1u << 0;
inline constexpr std::uint32_t CopySrc = 1u << 2;
inline constexpr std::uint32_t CopyDst = 1u << 3;
inline constexpr std::uint32_t Uniform = 1u << 6;
inline constexpr std::uint32_t Storage = 1u << 7;
}  // namespace usage

class Device;
class Queue;

class Buffer {
 public:
  std::uint64_t size() const;
  std::uint32_t usage() const;
  const std::string& label() const;
  // A view of the contents of a MapRead buffer; the caller must have waited for the GPU
  // work that writes it. The view stays valid until the buffer is dropped.
  PResult<std::span<const std::byte>> map_read() const;
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const Buffer& o) const { return impl_ == o.impl_; }

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class ShaderModule {
 public:
  const std::string& label() const;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class BindGroupLayout {
 public:
  // The number of bindings (0, 1, ... in order) the layout declares.
  std::uint32_t binding_count() const;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class ComputePipeline {
 public:
  const std::string& label() const;
  BindGroupLayout bind_group_layout(std::uint32_t group) const;
  // Workgroup size in x declared by the shader.
  std::uint32_t workgroup_size_x() const;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// One binding of a bind group: a buffer range; no size means to the buffer's end.
struct BufferBinding {
  BufferBinding() = default;
  BufferBinding(Buffer b, std::uint64_t off = 0, std::optional<std::uint64_t> sz = std::nullopt)
      : buffer(std::move(b)), offset(off), size(sz) {}
  Buffer buffer;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size;
};

class BindGroup {
 public:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class CommandBuffer {
 public:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class ComputePass;

class CommandEncoder {
 public:
  // Opens a labelled compute pass; end it before recording anything else.
  ComputePass begin_compute_pass(std::string_view label);
  void copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                             std::uint64_t dst_offset, std::uint64_t size);
  // Ends recording. The first recording error (an invalid dispatch or copy) is returned
  // here, as the GPU API would report it on finishing.
  PResult<CommandBuffer> finish();

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class ComputePass {
 public:
  void set_pipeline(const ComputePipeline& p);
  void set_bind_group(std::uint32_t index, const BindGroup& g);
  void dispatch_workgroups(std::uint32_t x, std::uint32_t y = 1, std::uint32_t z = 1);
  void end();

  std::shared_ptr<CommandEncoder::Impl> enc_;
};

class Queue {
 public:
  // Submits one finished command buffer; gives its submission index (1, 2, ...).
  PResult<std::uint64_t> submit(CommandBuffer cb) const;
  // Writes bytes into a buffer, ordered before every later submission.
  PResult<void> write_buffer(const Buffer& b, std::uint64_t offset, std::span<const std::byte> data) const;
  // Waits until every submission up to the index (all when none) has finished.
  PResult<void> wait(std::optional<std::uint64_t> index = std::nullopt) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Device {
 public:
  const std::string& label() const;
  const Limits& limits() const;  // the granted limits
  const std::vector<Feature>& features() const;
  Queue queue() const;

  PResult<Buffer> create_buffer(std::string_view label, std::uint64_t size, std::uint32_t usage) const;
  PResult<Buffer> create_buffer_init(std::string_view label, std::uint32_t usage,
                                     std::span<const std::byte> contents) const;
  PResult<ShaderModule> create_shader_module(std::string_view label, std::span<const std::uint32_t> spirv) const;
  PResult<ComputePipeline> create_compute_pipeline(std::string_view label, const ShaderModule& module,
                                                   std::string_view entry_point) const;
  PResult<BindGroup> create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                       std::span<const BufferBinding> entries) const;
  CommandEncoder create_command_encoder(std::string_view label) const;

  // Called for errors no caller captured: the validation layer's messages, and errors
  // raised inside the layer's own worker paths.
  void set_uncaptured_error_handler(std::function<void(ErrorFilter, std::string)> handler) const;
  // Every submission, including the layer's own uploads, holds this lock for reading.
  void set_submission_lock(std::shared_ptr<std::shared_mutex> lock) const;
  // Called once when the device is lost, or with Destroyed when it is released.
  void set_device_lost_handler(std::function<void(LostReason, std::string)> handler) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Adapter {
 public:
  const AdapterInfo& info() const;
  const Limits& limits() const;
  const std::vector<Feature>& features() const;
  bool has_feature(Feature f) const;
  PResult<Device> request_device(const DeviceDesc& desc) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Instance {
 public:
  static PResult<Instance> create(const InstanceDesc& desc);
  std::vector<Adapter> enumerate_adapters() const;
  // The best adapter for the options; a software adapter only when it is the only one
  // (or when forced).
  PResult<Adapter> request_adapter(const RequestAdapterOptions& options) const;
  // Messages the validation layer has given so far.
  std::uint64_t validation_message_count() const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Renames the SPIR-V entry point `from` to `to` (GLSL always calls it "main").
std::vector<std::uint32_t> rename_entry_point(std::span<const std::uint32_t> spirv, std::string_view from,
                                              std::string_view to);

}  // namespace zorva::gpu::platform
