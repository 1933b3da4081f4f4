#pragma once
// The GPU API Zorva is written against: instance, adapter, device and queue, buffers,
// textures and their views, compute and render pipelines, bind groups, and command
// encoders with labelled compute and render passes and texture read-back. WebGPU's
// conventions hold: clip-space y points up and depth runs 0..1, pixel (0, 0) is the
// top-left one, and a copy's rows are 256-byte aligned.
// Everything Vulkan-specific lives behind these handles (src/platform/), so a port only
// touches this module. Handles are cheap to copy; copies refer to the same object, and an
// object lives until its last handle and the last GPU work that uses it are gone.
#include <chrono>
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
  // Largest point side in pixels; 1 without the large-points feature.
  std::uint32_t max_point_size = 0;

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
  LargePoints,  // point sizes other than 1
};
std::string_view feature_name(Feature f);

enum class PowerPreference : std::uint8_t { LowPower, HighPerformance };
enum class ErrorFilter : std::uint8_t { Validation, OutOfMemory, Internal };
enum class LostReason : std::uint8_t { Unknown, Destroyed };

struct InstanceDesc {
  // Load the Khronos validation layer; its messages go to every device's error handler
  // and are counted on the instance.
  bool validation = false;
  // Instance extensions a window's surface needs (the windowing library names them).
  std::vector<std::string> extensions;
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
inline constexpr std::uint32_t MapWrite = 1u << 1;
inline constexpr std::uint32_t CopySrc = 1u << 2;
inline constexpr std::uint32_t CopyDst = 1u << 3;
inline constexpr std::uint32_t Index = 1u << 4;
inline constexpr std::uint32_t Vertex = 1u << 5;
inline constexpr std::uint32_t Uniform = 1u << 6;
inline constexpr std::uint32_t Storage = 1u << 7;
}  // namespace usage

namespace texture_usage {
inline constexpr std::uint32_t CopySrc = 1u << 0;
inline constexpr std::uint32_t CopyDst = 1u << 1;
inline constexpr std::uint32_t TextureBinding = 1u << 2;
inline constexpr std::uint32_t RenderAttachment = 1u << 4;
}  // namespace texture_usage

namespace stage {
inline constexpr std::uint32_t Vertex = 1u << 0;
inline constexpr std::uint32_t Fragment = 1u << 1;
inline constexpr std::uint32_t Compute = 1u << 2;
}  // namespace stage

// Rgba32Float is blendable only on devices with Float32Blendable.
enum class TextureFormat : std::uint8_t { Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb, Rgba16Float, Rgba32Float };
std::uint32_t bytes_per_pixel(TextureFormat f);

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
  // The contents of a MapWrite buffer for the host to fill before the GPU work that reads
  // it is submitted. The view stays valid until the buffer is dropped.
  PResult<std::span<std::byte>> map_write() const;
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

// A 2-D texture with one mip level, one layer and one sample.
class TextureView;
class Texture {
 public:
  std::uint32_t width() const;
  std::uint32_t height() const;
  TextureFormat format() const;
  std::uint32_t usage() const;
  const std::string& label() const;
  // The default view: the whole texture in its own format.
  TextureView create_view() const;
  explicit operator bool() const { return impl_ != nullptr; }
  bool operator==(const Texture& o) const { return impl_ == o.impl_; }

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class TextureView {
 public:
  Texture texture() const;
  explicit operator bool() const { return impl_ != nullptr; }

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

struct TextureDesc {
  std::string label;
  std::uint32_t width = 1, height = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t usage = 0;  // texture_usage bits
};

// What one binding of an explicitly made bind group layout holds. Textures are 2-D,
// float, not multisampled and read by texel loads (no sampler).
enum class BindingKind : std::uint8_t { UniformBuffer, ReadOnlyStorageBuffer, StorageBuffer, FloatTexture };
struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  std::uint32_t visibility = 0;  // stage bits
  BindingKind kind = BindingKind::UniformBuffer;
};

class BindGroupLayout {
 public:
  // The number of bindings (0, 1, ... in order) the layout declares.
  std::uint32_t binding_count() const;
  explicit operator bool() const { return impl_ != nullptr; }
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class PipelineLayout {
 public:
  const std::string& label() const;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

enum class VertexFormat : std::uint8_t { Float32, Float32x2, Float32x4, Uint32 };
enum class IndexFormat : std::uint8_t { Uint16, Uint32 };
enum class VertexStepMode : std::uint8_t { Vertex, Instance };
struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32;
  std::uint64_t offset = 0;
  std::uint32_t location = 0;
};
struct VertexBufferLayout {
  std::uint64_t stride = 0;
  VertexStepMode step = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha, DstAlpha, OneMinusDstAlpha };
enum class BlendOperation : std::uint8_t { Add, Subtract, ReverseSubtract, Min, Max };
struct BlendComponent {
  BlendOperation operation = BlendOperation::Add;
  BlendFactor src = BlendFactor::One;
  BlendFactor dst = BlendFactor::Zero;
};
struct BlendState {
  BlendComponent color, alpha;
};
struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;  // none: replace
  std::uint32_t write_mask = 0xF;   // red 1, green 2, blue 4, alpha 8
};

enum class FrontFace : std::uint8_t { Ccw, Cw };
enum class CullMode : std::uint8_t { None, Front, Back };
// A point list's vertex stage writes gl_PointSize; the point is a square of that side.
enum class PrimitiveTopology : std::uint8_t { TriangleList, PointList };

// Filled triangles or points, no depth or stencil, one sample.
struct RenderPipelineDesc {
  std::string label;
  PipelineLayout layout;
  ShaderModule vertex_module;
  std::string vertex_entry;
  std::vector<VertexBufferLayout> buffers;
  ShaderModule fragment_module;
  std::string fragment_entry;
  std::vector<ColorTargetState> targets;
  FrontFace front_face = FrontFace::Ccw;
  CullMode cull = CullMode::None;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
};

class RenderPipeline {
 public:
  const std::string& label() const;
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

// One entry of a bind group: a buffer range or a texture view, at the binding of its
// position.
struct BindingResource {
  BindingResource() = default;
  BindingResource(BufferBinding b) : buffer(std::move(b)) {}
  BindingResource(Buffer b) : buffer(std::move(b)) {}
  BindingResource(TextureView v) : texture(std::move(v)) {}
  BufferBinding buffer;
  TextureView texture;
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
class RenderPass;

enum class LoadOp : std::uint8_t { Clear, Load };
enum class StoreOp : std::uint8_t { Store, Discard };
struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};
struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load = LoadOp::Clear;
  StoreOp store = StoreOp::Store;
  Color clear;
};
struct RenderPassDesc {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
};

// Where a texture-to-buffer copy writes: rows of `bytes_per_row` (a multiple of 256)
// starting at `offset`.
struct BufferCopyLayout {
  Buffer buffer;
  std::uint64_t offset = 0;
  std::uint32_t bytes_per_row = 0;
  std::uint32_t rows_per_image = 0;
};

class CommandEncoder {
 public:
  // Opens a labelled compute pass; end it before recording anything else.
  ComputePass begin_compute_pass(std::string_view label);
  // Opens a labelled render pass; end it before recording anything else.
  RenderPass begin_render_pass(const RenderPassDesc& desc);
  void copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                             std::uint64_t dst_offset, std::uint64_t size);
  // Copies the rectangle (x, y, width, height) of mip level 0 into the buffer.
  void copy_texture_to_buffer(const Texture& src, std::uint32_t x, std::uint32_t y, const BufferCopyLayout& dst,
                              std::uint32_t width, std::uint32_t height);
  // Copies rows of the buffer into the rectangle (x, y, width, height) of mip level 0.
  void copy_buffer_to_texture(const BufferCopyLayout& src, const Texture& dst, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height);
  // Copies the rectangle (0, 0, width, height) of one texture into the same place of another
  // of the same format (the source needs copy-source, the destination copy-destination usage).
  void copy_texture_to_texture(const Texture& src, const Texture& dst, std::uint32_t width, std::uint32_t height);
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

// Viewport and scissor start as the whole attachment.
class RenderPass {
 public:
  void set_pipeline(const RenderPipeline& p);
  void set_bind_group(std::uint32_t index, const BindGroup& g);
  // No size: to the buffer's end.
  void set_vertex_buffer(std::uint32_t slot, const Buffer& b, std::uint64_t offset = 0,
                         std::optional<std::uint64_t> size = std::nullopt);
  // In pixels of the attachment, origin top-left.
  void set_viewport(float x, float y, float width, float height, float min_depth, float max_depth);
  void set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void draw(std::uint32_t vertex_count, std::uint32_t instance_count = 1, std::uint32_t first_vertex = 0,
            std::uint32_t first_instance = 0);
  // No size: to the buffer's end. The offset is a multiple of the index size.
  void set_index_buffer(const Buffer& b, IndexFormat format, std::uint64_t offset = 0,
                        std::optional<std::uint64_t> size = std::nullopt);
  // Triangles of the bound index buffer's entries [first_index, first_index + index_count),
  // each index plus base_vertex giving the vertex index. A vertex shared by several of an
  // instance's triangles is shaded once where the driver caches it (software drivers do),
  // which is what indexing buys over a plain draw of the same triangles. Only buffers
  // stepped per instance may feed an indexed draw: per-vertex records are read at
  // indices the host cannot bound without reading the index buffer.
  void draw_indexed(std::uint32_t index_count, std::uint32_t instance_count = 1, std::uint32_t first_index = 0,
                    std::int32_t base_vertex = 0, std::uint32_t first_instance = 0);
  void end();

  std::shared_ptr<CommandEncoder::Impl> enc_;
};

class Queue {
 public:
  // Submits one finished command buffer; gives its submission index (1, 2, ...).
  PResult<std::uint64_t> submit(CommandBuffer cb) const;
  // Writes bytes into a buffer, ordered before every later submission.
  PResult<void> write_buffer(const Buffer& b, std::uint64_t offset, std::span<const std::byte> data) const;
  // Waits until every submission up to the index (all when none) has finished. Work that
  // does not finish within 300 seconds loses the device, which is then given up (as by
  // Device::abandon).
  PResult<void> wait(std::optional<std::uint64_t> index = std::nullopt) const;
  // Waits at most `timeout`: true once those submissions finished, false while they run.
  PResult<bool> wait_for(std::optional<std::uint64_t> index, std::chrono::nanoseconds timeout) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Device {
 public:
  const std::string& label() const;
  const Limits& limits() const;  // the granted limits
  const std::vector<Feature>& features() const;
  bool has_feature(Feature f) const;
  Queue queue() const;

  PResult<Buffer> create_buffer(std::string_view label, std::uint64_t size, std::uint32_t usage) const;
  PResult<Buffer> create_buffer_init(std::string_view label, std::uint32_t usage,
                                     std::span<const std::byte> contents) const;
  PResult<Texture> create_texture(const TextureDesc& desc) const;
  PResult<ShaderModule> create_shader_module(std::string_view label, std::span<const std::uint32_t> spirv) const;
  // One module from several SPIR-V binaries (GLSL compiles one entry point at a time);
  // every entry point of every part belongs to the module.
  PResult<ShaderModule> create_shader_module(std::string_view label,
                                             std::span<const std::span<const std::uint32_t>> parts) const;
  PResult<ComputePipeline> create_compute_pipeline(std::string_view label, const ShaderModule& module,
                                                   std::string_view entry_point) const;
  // Entries in binding order 0, 1, ... without gaps.
  PResult<BindGroupLayout> create_bind_group_layout(std::string_view label,
                                                    std::span<const BindGroupLayoutEntry> entries) const;
  // A layout without a handle leaves its group empty.
  PResult<PipelineLayout> create_pipeline_layout(std::string_view label,
                                                 std::span<const BindGroupLayout> groups) const;
  PResult<RenderPipeline> create_render_pipeline(const RenderPipelineDesc& desc) const;
  PResult<BindGroup> create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                       std::span<const BufferBinding> entries) const;
  PResult<BindGroup> create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                       std::span<const BindingResource> entries) const;
  CommandEncoder create_command_encoder(std::string_view label) const;

  // Called for errors no caller captured: the validation layer's messages, and errors
  // raised inside the layer's own worker paths.
  void set_uncaptured_error_handler(std::function<void(ErrorFilter, std::string)> handler) const;
  // Every submission, including the layer's own uploads, holds this lock for reading.
  void set_submission_lock(std::shared_ptr<std::shared_mutex> lock) const;
  // Called once when the device is lost, or with Destroyed when it is destroyed or released.
  void set_device_lost_handler(std::function<void(LostReason, std::string)> handler) const;
  // Waits for the submitted work, then loses the device on purpose: every later
  // submission and wait fails as on a lost device.
  void destroy() const;
  // Gives up a device whose work does not finish: it is lost from now on, and it and the
  // work in flight are kept to the end of the process instead of being destroyed, which
  // would wait for that work.
  void abandon() const;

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
