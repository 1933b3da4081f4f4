#pragma once
// Private: the Vulkan objects behind the handles of zorva/gpu/platform.h.
#include <vulkan/vulkan.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zorva/gpu/platform.h"

namespace zorva::gpu::platform {

VkFormat vk_format(TextureFormat f);
std::uint32_t bytes_per_pixel(TextureFormat f);
// The error of a failed Vulkan call named `what`, and of a call the API refuses.
Error vk_error(std::string_view what, VkResult r);
Error validation(std::string message);

// SPIR-V execution models.
inline constexpr std::uint32_t model_vertex = 0, model_fragment = 4, model_gl_compute = 5;
// Bytes a texture-to-buffer copy's rows are aligned to.
inline constexpr std::uint32_t k_copy_row_alignment = 256;

// Holds `what` to the end of the process, never freed: the objects of a device given up,
// which the driver may still use past the process's own teardown.
void keep_to_the_end(std::shared_ptr<const void> what);

struct InstanceShared {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
  std::atomic<std::uint64_t> validation_messages{0};
  bool surfaces = false;  // VK_KHR_surface is enabled: devices may take the swapchain

  // Devices register here to receive the validation layer's messages.
  std::mutex sinks_mu;
  std::vector<std::pair<std::uint64_t, std::function<void(std::string)>>> sinks;
  std::uint64_t next_sink = 1;

  void deliver(std::string text);
  ~InstanceShared();
};

struct Instance::Impl {
  std::shared_ptr<InstanceShared> shared;
};

struct Adapter::Impl {
  std::shared_ptr<InstanceShared> inst;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  std::uint32_t api_version = 0;
  std::uint32_t queue_family = 0;
  AdapterInfo info;
  Limits limits;
  std::vector<Feature> features;
  bool timeline_semaphore = false;
};

// What every resource needs of its device; outlives the device handle while resources
// or GPU work still refer to it.
struct DeviceShared {
  std::shared_ptr<InstanceShared> inst;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory{};
  Limits limits;
  std::string label;
  std::uint32_t queue_family = 0;

  // Render passes by (format, load op, store op); pipelines use the Clear/Store one of
  // their format, which every pass of that format is compatible with.
  std::mutex render_passes_mu;
  std::map<std::tuple<VkFormat, LoadOp, StoreOp>, VkRenderPass> render_passes;

  void name(VkObjectType type, std::uint64_t handle, std::string_view label) const;
  PResult<VkRenderPass> render_pass(VkFormat format, LoadOp load, StoreOp store);
  ~DeviceShared();
};

struct Buffer::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  std::uint64_t size = 0;
  std::uint32_t usage = 0;
  std::string label;
  void* mapped = nullptr;  // persistent map of host-visible memory
  bool coherent = true;
  ~Impl();
};

struct ReflectedBinding {
  std::uint32_t binding = 0;
  VkDescriptorType type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
};

struct Texture::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  // False for images the texture only wraps (a window's swapchain images), which their
  // owner destroys.
  bool owned = true;
  VkFormat vk_format = VK_FORMAT_UNDEFINED;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::uint32_t width = 0, height = 0;
  std::uint32_t usage = 0;
  std::string label;
  // The layout the image holds between commands; every pass and copy moves it out of
  // this layout and back, so commands need no knowledge of each other. A swapchain
  // image rests in the present layout.
  VkImageLayout resting = VK_IMAGE_LAYOUT_GENERAL;
  ~Impl();
};

struct TextureView::Impl {
  std::shared_ptr<Texture::Impl> texture;
  VkImageView view = VK_NULL_HANDLE;
  ~Impl();
};

// One SPIR-V binary of a module.
struct ShaderPart {
  VkShaderModule module = VK_NULL_HANDLE;
  std::vector<ReflectedBinding> bindings;  // set 0, sorted by binding
  std::uint32_t workgroup[3] = {1, 1, 1};
  std::vector<std::pair<std::string, std::uint32_t>> entry_points;  // name, execution model
};

struct ShaderModule::Impl {
  std::shared_ptr<DeviceShared> dev;
  std::string label;
  std::vector<ShaderPart> parts;
  // The part holding the entry point of that execution model, or none.
  const ShaderPart* find(std::string_view entry, std::uint32_t model) const;
  ~Impl();
};

struct BindGroupLayout::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<ReflectedBinding> bindings;
  std::string label;
  ~Impl();
};

struct PipelineLayout::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  // By group; null for an empty group, which `empty` stands in for.
  std::vector<std::shared_ptr<BindGroupLayout::Impl>> groups;
  VkDescriptorSetLayout empty = VK_NULL_HANDLE;
  std::string label;
  ~Impl();
};

struct RenderPipeline::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::shared_ptr<PipelineLayout::Impl> layout;
  std::vector<VertexBufferLayout> buffers;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::string label;
  ~Impl();
};

struct Framebuffer {
  std::shared_ptr<DeviceShared> dev;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  ~Framebuffer();
};

struct ComputePipeline::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  std::shared_ptr<BindGroupLayout::Impl> group0;
  std::string label;
  std::uint32_t workgroup_x = 1;
  ~Impl();
};

struct BindGroup::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  VkDescriptorSet set = VK_NULL_HANDLE;
  std::shared_ptr<BindGroupLayout::Impl> layout;
  std::vector<std::shared_ptr<Buffer::Impl>> buffers;
  std::vector<std::shared_ptr<TextureView::Impl>> views;
  ~Impl();
};

struct CommandBuffer::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep;  // resources the commands use
  ~Impl();
};

struct VertexBinding {
  std::shared_ptr<Buffer::Impl> buffer;
  std::uint64_t offset = 0, size = 0;
};

struct IndexBinding {
  std::shared_ptr<Buffer::Impl> buffer;
  std::uint64_t offset = 0, size = 0;
  IndexFormat format = IndexFormat::Uint16;
};

struct CommandEncoder::Impl {
  std::shared_ptr<CommandBuffer::Impl> cmd;
  std::optional<Error> error;
  bool finished = false;
  bool in_pass = false;
  std::shared_ptr<ComputePipeline::Impl> pipeline;
  std::vector<std::shared_ptr<BindGroup::Impl>> groups;
  // Render pass state.
  bool render = false;
  std::shared_ptr<Texture::Impl> attachment;
  std::shared_ptr<RenderPipeline::Impl> render_pipeline;
  VkPipeline bound_pipeline = VK_NULL_HANDLE;
  std::vector<VertexBinding> vertex_buffers;
  IndexBinding index_buffer;
  void fail(Error::Kind kind, std::string message);
  void barrier();
  void transition(const Texture::Impl& t, VkImageLayout from, VkImageLayout to, VkAccessFlags dst_access);
};

struct Device::Impl {
  std::shared_ptr<DeviceShared> shared;
  std::vector<Feature> features;

  // Vulkan wants one thread at a time on a queue.
  std::mutex queue_mu;
  VkQueue queue = VK_NULL_HANDLE;
  VkSemaphore timeline = VK_NULL_HANDLE;
  std::uint64_t last_submitted = 0;
  std::deque<std::pair<std::uint64_t, std::shared_ptr<CommandBuffer::Impl>>> pending;
  std::atomic<bool> lost{false};
  // Given up because its work never finished: the device and that work are kept to the
  // end of the process (see abandon_locked).
  std::atomic<bool> abandoned{false};
  std::shared_ptr<std::shared_mutex> submission_lock;

  std::mutex handlers_mu;
  std::function<void(ErrorFilter, std::string)> on_error;
  std::function<void(LostReason, std::string)> on_lost;
  std::uint64_t sink_id = 0;

  void reclaim_locked();
  // Whether every submission up to `target` finished within `timeout_ns`; the error of a
  // failed wait.
  PResult<bool> wait_timeline(std::uint64_t target, std::uint64_t timeout_ns);
  // Waits, within the limit of a wait on the GPU, for every submission; gives the device up
  // when they do not finish. True when they did.
  bool drain_locked();
  // Marks the device lost and keeps it, with the work still in flight, to the end of the
  // process: a driver thread that never finishes that work would wait forever for a
  // device or a resource it uses to be destroyed, and so would the process's exit.
  void abandon_locked();
  void report_lost(std::string message);
  void report_error(ErrorFilter filter, std::string message);
  ~Impl();
};

struct Queue::Impl {
  std::shared_ptr<Device::Impl> dev;
};

}  // namespace zorva::gpu::platform
