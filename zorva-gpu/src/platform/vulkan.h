#pragma once
// Private: the Vulkan objects behind the handles of zorva/gpu/platform.h.
#include <vulkan/vulkan.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "zorva/gpu/platform.h"

namespace zorva::gpu::platform {

struct InstanceShared {
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;
  PFN_vkCmdBeginDebugUtilsLabelEXT begin_label = nullptr;
  PFN_vkCmdEndDebugUtilsLabelEXT end_label = nullptr;
  std::atomic<std::uint64_t> validation_messages{0};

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

  void name(VkObjectType type, std::uint64_t handle, std::string_view label) const;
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

struct ShaderModule::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkShaderModule module = VK_NULL_HANDLE;
  std::string label;
  std::vector<ReflectedBinding> bindings;  // set 0, sorted by binding
  std::uint32_t workgroup[3] = {1, 1, 1};
  std::vector<std::string> entry_points;
  ~Impl();
};

struct BindGroupLayout::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkDescriptorSetLayout layout = VK_NULL_HANDLE;
  std::vector<ReflectedBinding> bindings;
  ~Impl();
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
  ~Impl();
};

struct CommandBuffer::Impl {
  std::shared_ptr<DeviceShared> dev;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cb = VK_NULL_HANDLE;
  std::vector<std::shared_ptr<void>> keep;  // resources the commands use
  ~Impl();
};

struct CommandEncoder::Impl {
  std::shared_ptr<CommandBuffer::Impl> cmd;
  std::optional<Error> error;
  bool finished = false;
  bool in_pass = false;
  std::shared_ptr<ComputePipeline::Impl> pipeline;
  std::vector<std::shared_ptr<BindGroup::Impl>> groups;
  void fail(Error::Kind kind, std::string message);
  void barrier();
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
  std::shared_ptr<std::shared_mutex> submission_lock;

  std::mutex handlers_mu;
  std::function<void(ErrorFilter, std::string)> on_error;
  std::function<void(LostReason, std::string)> on_lost;
  std::uint64_t sink_id = 0;

  void reclaim_locked();
  void report_lost(std::string message);
  void report_error(ErrorFilter filter, std::string message);
  ~Impl();
};

struct Queue::Impl {
  std::shared_ptr<Device::Impl> dev;
};

}  // namespace zorva::gpu::platform
