// Vulkan 1.2 behind the handles of zorva/gpu/platform.h: instance, adapters, device, queue,
// buffers and textures with our own (dedicated) allocations, and submission; shaders,
// pipelines and command encoding are in vulkan_commands.cpp.
#include "platform/vulkan.h"

// Vulkan structs are written {sType} with the rest zeroed, which is what we want.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace zorva::gpu::platform {
namespace {

// A wait on the GPU that takes longer than this is treated as a hung device.
constexpr std::uint64_t k_wait_limit_seconds = 300;
// Nanoseconds in one second, the unit of Vulkan timeouts. Long waits are cut into steps of this
// length, so 300 of them make up the limit.
constexpr std::uint64_t k_second = 1'000'000'000ull;

// Gives the common results by name and falls back to the number, so an unlisted result still
// leaves something to search for.
std::string vk_text(VkResult r) {
  switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS";
    case VK_ERROR_INVALID_SHADER_NV: return "VK_ERROR_INVALID_SHADER_NV";
    case VK_ERROR_OUT_OF_POOL_MEMORY: return "VK_ERROR_OUT_OF_POOL_MEMORY";
    case VK_TIMEOUT: return "VK_TIMEOUT";
    default: return fmt::format("VkResult {}", static_cast<int>(r));
  }
}

}  // namespace

// Sorts a failed call into the kinds callers act on: either memory result gives OutOfMemory, a
// lost device gives DeviceLost, and the rest stay Internal.
Error vk_error(std::string_view what, VkResult r) {
  Error::Kind kind = Error::Kind::Internal;
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) kind = Error::Kind::OutOfMemory;
  if (r == VK_ERROR_DEVICE_LOST) kind = Error::Kind::DeviceLost;
  return Error{kind, fmt::format("{} failed: {}", what, vk_text(r))};
}

Error validation(std::string message) { return Error{Error::Kind::Validation, std::move(message)}; }

namespace {

// The driver calls this on whichever thread made the offending call. The message is counted before
// it is delivered, so it shows in the count even when no device is listening.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                 void* user) {
  auto* shared = static_cast<InstanceShared*>(user);
  shared->validation_messages.fetch_add(1);
  shared->deliver(data && data->pMessage ? data->pMessage : "validation message without text");
  // VK_FALSE lets the call that caused the message carry on.
  return VK_FALSE;
}

// The info carries a raw pointer to shared, so the messenger must not outlive it. The
// InstanceShared destructor sees to that by destroying the messenger and the instance itself.
VkDebugUtilsMessengerCreateInfoEXT messenger_info(InstanceShared* shared) {
  VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  info.messageSeverity =
      VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT |
                     VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
  info.pfnUserCallback = on_debug_message;
  info.pUserData = shared;
  return info;
}

DeviceType map_device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

// True only when all the requested bits are offered for optimally tiled images, the tiling
// create_texture() uses.
bool format_has(VkPhysicalDevice pd, VkFormat f, VkFormatFeatureFlags bits) {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(pd, f, &p);
  return (p.optimalTilingFeatures & bits) == bits;
}

// Builds the adapter record for one physical device: its queue family, limits and features. Null
// means the device cannot be used here, either because it is older than Vulkan 1.2 or because it
// has no compute queue, and enumerate_adapters() then skips it.
std::shared_ptr<Adapter::Impl> describe(const std::shared_ptr<InstanceShared>& inst, VkPhysicalDevice pd) {
  VkPhysicalDeviceProperties base{};
  vkGetPhysicalDeviceProperties(pd, &base);
  if (base.apiVersion < VK_API_VERSION_1_2) return nullptr;

  std::uint32_t nfam = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &nfam, nullptr);
  std::vector<VkQueueFamilyProperties> fams(nfam);
  vkGetPhysicalDeviceQueueFamilyProperties(pd, &nfam, fams.data());
  // One queue for drawing and compute: prefer a family that does both.
  std::optional<std::uint32_t> family;
  // The first family with both abilities wins at once, and otherwise the first with compute alone.
  // If family 0 is compute only and family 1 does both, 0 is noted first and then replaced by 1.
  for (std::uint32_t i = 0; i < nfam; ++i) {
    bool compute = fams[i].queueFlags & VK_QUEUE_COMPUTE_BIT;
    bool graphics = fams[i].queueFlags & VK_QUEUE_GRAPHICS_BIT;
    if (compute && graphics) { family = i; break; }
    if (compute && !family) family = i;
  }
  if (!family) return nullptr;

  auto a = std::make_shared<Adapter::Impl>();
  a->inst = inst;
  a->physical = pd;
  a->api_version = base.apiVersion;
  a->queue_family = *family;

  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceMaintenance3Properties m3{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
  VkPhysicalDeviceSubgroupProperties subgroup{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  VkPhysicalDeviceMaintenance4Properties m4{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_PROPERTIES};
  // One query fills the whole chain, each struct being linked through pNext. The maintenance 4
  // struct is core only from 1.3, so on a 1.2 device it stays unlinked and its zeros must not be
  // read.
  driver.pNext = &m3;
  m3.pNext = &subgroup;
  if (base.apiVersion >= VK_API_VERSION_1_3) subgroup.pNext = &m4;
  VkPhysicalDeviceProperties2 props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props.pNext = &driver;
  vkGetPhysicalDeviceProperties2(pd, &props);

  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  VkPhysicalDeviceFeatures2 feats{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  feats.pNext = &f12;
  vkGetPhysicalDeviceFeatures2(pd, &feats);

  a->info.name = base.deviceName;
  a->info.backend = Backend::Vulkan;
  a->info.device_type = map_device_type(base.deviceType);
  a->info.driver = driver.driverName;
  a->info.driver_info = driver.driverInfo;

  const VkPhysicalDeviceLimits& L = base.limits;
  Limits& l = a->limits;
  // maxMemoryAllocationSize bounds a buffer because each buffer has its own allocation.
  l.max_buffer_size = m3.maxMemoryAllocationSize;
  // Guarded by the same version test as the link above. Without it, a 1.2 device would take the
  // minimum with 0 and allow no buffers.
  if (base.apiVersion >= VK_API_VERSION_1_3) l.max_buffer_size = std::min<std::uint64_t>(l.max_buffer_size, m4.maxBufferSize);
  l.max_storage_buffer_binding_size = L.maxStorageBufferRange;
  l.max_storage_buffers_per_shader_stage = L.maxPerStageDescriptorStorageBuffers;
  // One number has to hold on all three axes, so the smallest counts: 65535, 65535 and 1024 give
  // 1024.
  l.max_compute_workgroups_per_dimension =
      std::min({L.maxComputeWorkGroupCount[0], L.maxComputeWorkGroupCount[1], L.maxComputeWorkGroupCount[2]});
  l.max_compute_invocations_per_workgroup = L.maxComputeWorkGroupInvocations;
  l.max_compute_workgroup_storage_size = L.maxComputeSharedMemorySize;
  l.max_compute_workgroup_size_x = L.maxComputeWorkGroupSize[0];
  l.max_compute_workgroup_size_y = L.maxComputeWorkGroupSize[1];
  l.max_compute_workgroup_size_z = L.maxComputeWorkGroupSize[2];
  l.max_texture_dimension_1d = L.maxImageDimension1D;
  l.max_texture_dimension_2d = L.maxImageDimension2D;
  l.max_texture_dimension_3d = L.maxImageDimension3D;
  l.max_texture_array_layers = L.maxImageArrayLayers;
  l.max_bind_groups = L.maxBoundDescriptorSets;
  // Vulkan bounds descriptors per type and stage, not bindings per set.
  l.max_bindings_per_bind_group = 1000;
  l.max_uniform_buffer_binding_size = L.maxUniformBufferRange;
  l.max_vertex_buffers = L.maxVertexInputBindings;
  l.min_uniform_buffer_offset_alignment = static_cast<std::uint32_t>(L.minUniformBufferOffsetAlignment);
  l.min_storage_buffer_offset_alignment = static_cast<std::uint32_t>(L.minStorageBufferOffsetAlignment);
  // Without large points the size is fixed at 1. Otherwise the fraction is cut off, so a range
  // ending at 63.9 gives 63, and max() keeps the result from falling below 1.
  l.max_point_size =
      feats.features.largePoints ? std::max(1u, static_cast<std::uint32_t>(L.pointSizeRange[1])) : 1u;

  auto& F = a->features;
  // Timestamps must work on the family actually chosen, where zero valid bits means they are not
  // supported.
  if (L.timestampComputeAndGraphics && fams[*family].timestampValidBits > 0) F.push_back(Feature::TimestampQuery);
  const VkFormatFeatureFlags blend = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
  // One feature stands for a group of formats, so it is listed only when each of them can blend.
  // The linear filtering test below works the same way on its two formats.
  if (format_has(pd, VK_FORMAT_R32_SFLOAT, blend) && format_has(pd, VK_FORMAT_R32G32_SFLOAT, blend) &&
      format_has(pd, VK_FORMAT_R32G32B32A32_SFLOAT, blend))
    F.push_back(Feature::Float32Blendable);
  const VkFormatFeatureFlags filter = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  if (format_has(pd, VK_FORMAT_R32_SFLOAT, filter) && format_has(pd, VK_FORMAT_R32G32B32A32_SFLOAT, filter))
    F.push_back(Feature::Float32Filterable);
  if (f12.shaderFloat16) F.push_back(Feature::ShaderF16);
  if (feats.features.shaderFloat64) F.push_back(Feature::ShaderFloat64);
  if (feats.features.shaderInt64) F.push_back(Feature::ShaderInt64);
  // Subgroups is offered only if compute shaders support this whole set. One missing operation
  // leaves the feature out.
  const VkSubgroupFeatureFlags ops = VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT |
                                     VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT |
                                     VK_SUBGROUP_FEATURE_ARITHMETIC_BIT;
  if ((subgroup.supportedStages & VK_SHADER_STAGE_COMPUTE_BIT) && (subgroup.supportedOperations & ops) == ops)
    F.push_back(Feature::Subgroups);
  if (feats.features.textureCompressionBC) F.push_back(Feature::TextureCompressionBc);
  if (feats.features.textureCompressionETC2) F.push_back(Feature::TextureCompressionEtc2);
  if (feats.features.textureCompressionASTC_LDR) F.push_back(Feature::TextureCompressionAstc);
  if (feats.features.drawIndirectFirstInstance) F.push_back(Feature::IndirectFirstInstance);
  if (feats.features.pipelineStatisticsQuery) F.push_back(Feature::PipelineStatisticsQuery);
  // Stricter than the flag alone: the range must reach at least 2, since max_point_size is cut to
  // a whole number.
  if (feats.features.largePoints && L.pointSizeRange[1] >= 2.0f) F.push_back(Feature::LargePoints);
  // Kept as a flag and not used to drop the adapter, so it is still listed, and request_device()
  // refuses it with a clear message.
  a->timeline_semaphore = f12.timelineSemaphore;
  return a;
}

// Gives the sort key for request_adapter(). With HighPerformance a discrete GPU gets 0 and an
// integrated one 1; with any other preference the two swap. Virtual, other and CPU devices follow
// whatever the preference.
int preference_rank(DeviceType t, PowerPreference p) {
  // Lower is better. The software adapter always comes last.
  switch (t) {
    case DeviceType::DiscreteGpu: return p == PowerPreference::HighPerformance ? 0 : 1;
    case DeviceType::IntegratedGpu: return p == PowerPreference::HighPerformance ? 1 : 0;
    case DeviceType::VirtualGpu: return 2;
    case DeviceType::Other: return 3;
    case DeviceType::Cpu: return 4;
  }
  return 5;
}

// Memory type with all `required` flags, the first of `preferred` that also matches.
std::optional<std::uint32_t> pick_memory(const VkPhysicalDeviceMemoryProperties& mem, std::uint32_t allowed,
                                         std::initializer_list<VkMemoryPropertyFlags> preferred) {
  // The outer loop runs over the wishes, so an earlier wish wins over a lower type index. With
  // {DEVICE_LOCAL, 0}, a device-local type at index 3 beats a plain one at index 0. A final 0 asks
  // for no flags and so accepts the first allowed type.
  for (VkMemoryPropertyFlags want : preferred) {
    for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      // Bit i of allowed says whether the resource may live in memory type i, as Vulkan reports in
      // memoryTypeBits.
      if (!(allowed & (1u << i))) continue;
      if ((mem.memoryTypes[i].propertyFlags & want) == want) return i;
    }
  }
  return std::nullopt;
}

// The layout a texture keeps between commands, from what it is used for.
VkImageLayout resting_layout(std::uint32_t use) {
  // The tests run in order of priority. A texture that is both sampled and drawn to rests in the
  // shader-read layout, and one used only as a copy target falls through to GENERAL.
  if (use & texture_usage::TextureBinding) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (use & texture_usage::RenderAttachment) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  if (use & texture_usage::CopySrc) return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  return VK_IMAGE_LAYOUT_GENERAL;
}


}  // namespace

// A value outside the listed formats gives VK_FORMAT_UNDEFINED. A format added here needs its size
// in bytes_per_pixel() too, whose default is 4.
VkFormat vk_format(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
  }
  return VK_FORMAT_UNDEFINED;
}

std::string_view backend_name(Backend b) {
  switch (b) {
    case Backend::Noop: return "Noop";
    case Backend::Vulkan: return "Vulkan";
    case Backend::Metal: return "Metal";
    case Backend::Dx12: return "Dx12";
    case Backend::Gl: return "Gl";
    case Backend::BrowserWebGpu: return "BrowserWebGpu";
  }
  return "Noop";
}

std::string_view device_type_name(DeviceType t) {
  switch (t) {
    case DeviceType::Other: return "Other";
    case DeviceType::IntegratedGpu: return "IntegratedGpu";
    case DeviceType::DiscreteGpu: return "DiscreteGpu";
    case DeviceType::VirtualGpu: return "VirtualGpu";
    case DeviceType::Cpu: return "Cpu";
  }
  return "Other";
}

// These names appear in the error request_device() gives for a missing feature. A value not listed
// gives an empty string.
std::string_view feature_name(Feature f) {
  switch (f) {
    case Feature::TimestampQuery: return "TIMESTAMP_QUERY";
    case Feature::Float32Blendable: return "FLOAT32_BLENDABLE";
    case Feature::Float32Filterable: return "FLOAT32_FILTERABLE";
    case Feature::ShaderF16: return "SHADER_F16";
    case Feature::ShaderFloat64: return "SHADER_FLOAT64";
    case Feature::ShaderInt64: return "SHADER_INT64";
    case Feature::Subgroups: return "SUBGROUP";
    case Feature::TextureCompressionBc: return "TEXTURE_COMPRESSION_BC";
    case Feature::TextureCompressionEtc2: return "TEXTURE_COMPRESSION_ETC2";
    case Feature::TextureCompressionAstc: return "TEXTURE_COMPRESSION_ASTC";
    case Feature::IndirectFirstInstance: return "INDIRECT_FIRST_INSTANCE";
    case Feature::PipelineStatisticsQuery: return "PIPELINE_STATISTICS_QUERY";
    case Feature::LargePoints: return "LARGE_POINTS";
  }
  return "";
}

// A fixed baseline that does not depend on the adapter. Passed as required_limits, it still goes
// through unmet_limit(), so an adapter below any of these values is refused.
Limits Limits::defaults() {
  Limits l;
  l.max_buffer_size = 268435456;
  l.max_storage_buffer_binding_size = 134217728;
  l.max_storage_buffers_per_shader_stage = 8;
  l.max_compute_workgroups_per_dimension = 65535;
  l.max_compute_invocations_per_workgroup = 256;
  l.max_compute_workgroup_storage_size = 16384;
  l.max_compute_workgroup_size_x = 256;
  l.max_compute_workgroup_size_y = 256;
  l.max_compute_workgroup_size_z = 64;
  l.max_texture_dimension_1d = 8192;
  l.max_texture_dimension_2d = 8192;
  l.max_texture_dimension_3d = 2048;
  l.max_texture_array_layers = 256;
  l.max_bind_groups = 4;
  l.max_bindings_per_bind_group = 1000;
  l.max_uniform_buffer_binding_size = 65536;
  l.max_vertex_buffers = 8;
  // For alignments a smaller number is the stronger promise, so 256 asks little of an adapter: one
  // that needs only 64 satisfies it.
  l.min_uniform_buffer_offset_alignment = 256;
  l.min_storage_buffer_offset_alignment = 256;
  l.max_point_size = 1;
  return l;
}

// ---- instance ----

void InstanceShared::deliver(std::string text) {
  // The sinks are copied under the lock and called after it is released. A sink can briefly hold
  // the last reference to a device, whose destructor takes sinks_mu to remove itself, and that
  // would deadlock if the lock were still held.
  std::vector<std::function<void(std::string)>> targets;
  {
    std::lock_guard lock(sinks_mu);
    for (auto& [id, fn] : sinks) targets.push_back(fn);
  }
  for (auto& fn : targets) fn(text);
}

InstanceShared::~InstanceShared() {
  // The messenger is a child of the instance and must go first. Its destroy function belongs to an
  // extension, so it is looked up by name.
  if (messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
}

// Checks the loader before creating anything, so an old loader, a missing layer or a missing
// extension gives an error of its own and not a bare VkResult. Debug utils is used for names and
// labels when offered, and is required only with validation.
PResult<Instance> Instance::create(const InstanceDesc& desc) {
  std::uint32_t version = 0;
  if (vkEnumerateInstanceVersion(&version) != VK_SUCCESS || version < VK_API_VERSION_1_2)
    return fail(Error{Error::Kind::Internal, "the Vulkan loader does not offer Vulkan 1.2"});

  std::uint32_t next = 0;
  vkEnumerateInstanceExtensionProperties(nullptr, &next, nullptr);
  std::vector<VkExtensionProperties> exts(next);
  vkEnumerateInstanceExtensionProperties(nullptr, &next, exts.data());
  bool debug_utils = std::any_of(exts.begin(), exts.end(), [](const VkExtensionProperties& e) {
    return std::strcmp(e.extensionName, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0;
  });

  std::vector<const char*> layers;
  if (desc.validation) {
    std::uint32_t nl = 0;
    vkEnumerateInstanceLayerProperties(&nl, nullptr);
    std::vector<VkLayerProperties> ls(nl);
    vkEnumerateInstanceLayerProperties(&nl, ls.data());
    bool found = std::any_of(ls.begin(), ls.end(), [](const VkLayerProperties& l) {
      return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    });
    if (!found) return fail(Error{Error::Kind::Internal, "the Vulkan validation layer is not installed"});
    // Without debug utils the layer's messages could not reach on_debug_message(), so validation
    // is refused and not run silently.
    if (!debug_utils) return fail(Error{Error::Kind::Internal, "the Vulkan loader lacks VK_EXT_debug_utils"});
    layers.push_back("VK_LAYER_KHRONOS_validation");
  }
  std::vector<const char*> extensions;
  if (debug_utils) extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  for (const std::string& name : desc.extensions) {
    bool offered = std::any_of(exts.begin(), exts.end(), [&](const VkExtensionProperties& e) {
      return name == e.extensionName;
    });
    if (!offered) return fail(Error{Error::Kind::Internal, fmt::format("the Vulkan loader lacks {}", name)});
    // Stores a pointer into desc.extensions, which must stay unchanged until vkCreateInstance has
    // returned.
    extensions.push_back(name.c_str());
  }

  auto shared = std::make_shared<InstanceShared>();
  // Remembers whether the caller asked for window surfaces. request_device() enables the swapchain
  // extension only if so, because that extension depends on this one.
  shared->surfaces = std::find(desc.extensions.begin(), desc.extensions.end(), VK_KHR_SURFACE_EXTENSION_NAME) !=
                     desc.extensions.end();
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "zorva";
  app.applicationVersion = VK_MAKE_API_VERSION(0, 1, 4, 0);
  app.pEngineName = "zorva";
  app.apiVersion = VK_API_VERSION_1_2;
  VkInstanceCreateInfo ci{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ci.pApplicationInfo = &app;
  ci.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
  ci.ppEnabledLayerNames = layers.data();
  ci.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  ci.ppEnabledExtensionNames = extensions.data();
  VkDebugUtilsMessengerCreateInfoEXT mi = messenger_info(shared.get());
  // A messenger can be created only once the instance exists. Chaining the info here also reports
  // problems within vkCreateInstance and vkDestroyInstance themselves.
  if (desc.validation) ci.pNext = &mi;
  if (VkResult r = vkCreateInstance(&ci, nullptr, &shared->instance); r != VK_SUCCESS)
    return fail(vk_error("vkCreateInstance", r));

  if (debug_utils) {
    // These functions are not exported by the loader and must be fetched for this instance. When
    // debug utils is absent they are not fetched, and DeviceShared::name() checks for that.
    auto get = [&](const char* name) { return vkGetInstanceProcAddr(shared->instance, name); };
    shared->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(get("vkSetDebugUtilsObjectNameEXT"));
    shared->begin_label = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(get("vkCmdBeginDebugUtilsLabelEXT"));
    shared->end_label = reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(get("vkCmdEndDebugUtilsLabelEXT"));
    if (desc.validation) {
      auto make = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(get("vkCreateDebugUtilsMessengerEXT"));
      if (make) make(shared->instance, &mi, nullptr, &shared->messenger);
    }
  }
  Instance inst;
  inst.impl_ = std::make_shared<Impl>(Impl{std::move(shared)});
  return inst;
}

std::vector<Adapter> Instance::enumerate_adapters() const {
  std::vector<Adapter> out;
  std::uint32_t n = 0;
  // A failed enumeration gives an empty list, which request_adapter() turns into an error.
  if (vkEnumeratePhysicalDevices(impl_->shared->instance, &n, nullptr) != VK_SUCCESS) return out;
  std::vector<VkPhysicalDevice> pds(n);
  // Only negative results are errors. VK_INCOMPLETE is positive and means the list was cut short,
  // in which case the devices that did arrive are still used.
  if (vkEnumeratePhysicalDevices(impl_->shared->instance, &n, pds.data()) < 0) return out;
  // The second call may have written fewer entries than the first announced, so the unfilled tail
  // is cut off.
  pds.resize(n);
  for (VkPhysicalDevice pd : pds) {
    if (auto a = describe(impl_->shared, pd)) {
      Adapter ad;
      ad.impl_ = std::move(a);
      out.push_back(std::move(ad));
    }
  }
  return out;
}

PResult<Adapter> Instance::request_adapter(const RequestAdapterOptions& options) const {
  std::vector<Adapter> all = enumerate_adapters();
  if (all.empty())
    return fail(Error{Error::Kind::Internal, "no Vulkan 1.2 device with a compute queue was found"});
  // A forced fallback takes the first CPU adapter and ignores the power preference. It fails if
  // there is none and does not settle for real hardware.
  if (options.force_fallback_adapter) {
    for (const Adapter& a : all)
      if (a.info().device_type == DeviceType::Cpu) return a;
    return fail(Error{Error::Kind::Internal, "no software (fallback) Vulkan device was found"});
  }
  // min_element returns the first of equals, so two discrete GPUs are decided by the driver's
  // order.
  auto best = std::min_element(all.begin(), all.end(), [&](const Adapter& x, const Adapter& y) {
    return preference_rank(x.info().device_type, options.power_preference) <
           preference_rank(y.info().device_type, options.power_preference);
  });
  return *best;
}

// Counts messages for the whole instance, over all its devices, including those from before any
// device was made.
std::uint64_t Instance::validation_message_count() const { return impl_->shared->validation_messages.load(); }

// ---- adapter and device ----

const AdapterInfo& Adapter::info() const { return impl_->info; }
const Limits& Adapter::limits() const { return impl_->limits; }
const std::vector<Feature>& Adapter::features() const { return impl_->features; }
namespace {
bool listed(const std::vector<Feature>& features, Feature f) {
  return std::find(features.begin(), features.end(), f) != features.end();
}
}  // namespace

bool Adapter::has_feature(Feature f) const { return listed(impl_->features, f); }

namespace {
// Which requested limit the adapter cannot meet, if any.
std::optional<std::string> unmet_limit(const Limits& want, const Limits& have) {
  // The two checks run in opposite directions. For a maximum, asking for more than the adapter has
  // fails: 16 wanted against 8 offered. The first unmet limit ends the search, so the message
  // names just one.
  auto check_max = [](const char* name, std::uint64_t w, std::uint64_t h) -> std::optional<std::string> {
    if (w > h) return fmt::format("the limit {} of {} is above the adapter's {}", name, w, h);
    return std::nullopt;
  };
  // For an alignment, asking for less than the adapter needs fails: 32 wanted against 64 needed is
  // refused, while 256 passes.
  auto check_align = [](const char* name, std::uint64_t w, std::uint64_t h) -> std::optional<std::string> {
    if (w < h) return fmt::format("the alignment {} of {} is below the adapter's {}", name, w, h);
    return std::nullopt;
  };
// The field name serves both as the member to compare and, through #f, as the text in the message,
// so the two cannot drift apart. The hidden return leaves unmet_limit().
#define ZORVA_MAX(f) \
  if (auto e = check_max(#f, want.f, have.f)) return e;
  ZORVA_MAX(max_buffer_size)
  ZORVA_MAX(max_storage_buffer_binding_size)
  ZORVA_MAX(max_storage_buffers_per_shader_stage)
  ZORVA_MAX(max_compute_workgroups_per_dimension)
  ZORVA_MAX(max_compute_invocations_per_workgroup)
  ZORVA_MAX(max_compute_workgroup_storage_size)
  ZORVA_MAX(max_compute_workgroup_size_x)
  ZORVA_MAX(max_compute_workgroup_size_y)
  ZORVA_MAX(max_compute_workgroup_size_z)
  ZORVA_MAX(max_texture_dimension_1d)
  ZORVA_MAX(max_texture_dimension_2d)
  ZORVA_MAX(max_texture_dimension_3d)
  ZORVA_MAX(max_texture_array_layers)
  ZORVA_MAX(max_bind_groups)
  ZORVA_MAX(max_bindings_per_bind_group)
  ZORVA_MAX(max_uniform_buffer_binding_size)
  ZORVA_MAX(max_vertex_buffers)
  ZORVA_MAX(max_point_size)
#undef ZORVA_MAX
  if (auto e = check_align("min_uniform_buffer_offset_alignment", want.min_uniform_buffer_offset_alignment,
                           have.min_uniform_buffer_offset_alignment))
    return e;
  if (auto e = check_align("min_storage_buffer_offset_alignment", want.min_storage_buffer_offset_alignment,
                           have.min_storage_buffer_offset_alignment))
    return e;
  return std::nullopt;
}
}  // namespace

// Checks limits, features and timeline semaphores before touching Vulkan, then creates the device,
// its queue and its timeline, and last connects it to the instance's messages.
PResult<Device> Adapter::request_device(const DeviceDesc& desc) const {
  const Impl& a = *impl_;
  if (auto unmet = unmet_limit(desc.required_limits, a.limits)) return fail(validation(*unmet));
  for (Feature f : desc.required_features)
    if (!has_feature(f)) return fail(validation(fmt::format("the adapter lacks the feature {}", feature_name(f))));
  if (!a.timeline_semaphore) return fail(validation("the adapter lacks timeline semaphores"));

  // Vulkan reads this through a pointer, so it must live until vkCreateDevice returns, as must the
  // feature structs below.
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = a.queue_family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  // Must be enabled explicitly, since submission and waiting both rest on the timeline.
  f12.timelineSemaphore = VK_TRUE;
  VkPhysicalDeviceFeatures core{};
  core.largePoints = listed(desc.required_features, Feature::LargePoints);
  VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  ci.pNext = &f12;
  ci.pEnabledFeatures = &core;
  ci.queueCreateInfoCount = 1;
  ci.pQueueCreateInfos = &qi;
  // Presenting to a window needs the swapchain (and an instance made for windows); a
  // device without it still computes.
  std::uint32_t ndext = 0;
  vkEnumerateDeviceExtensionProperties(a.physical, nullptr, &ndext, nullptr);
  std::vector<VkExtensionProperties> dexts(ndext);
  vkEnumerateDeviceExtensionProperties(a.physical, nullptr, &ndext, dexts.data());
  const char* swapchain_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  if (a.inst->surfaces && std::any_of(dexts.begin(), dexts.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, swapchain_ext) == 0;
      })) {
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = &swapchain_ext;
  }

  // DeviceShared owns the VkDevice and is held by buffers and textures as well. Device::Impl holds
  // the queue and submissions. A buffer can thus outlive the Device handle without its VkDevice
  // vanishing.
  auto shared = std::make_shared<DeviceShared>();
  shared->inst = a.inst;
  // The device is held to the limits that were requested and not to the adapter's larger ones, so
  // a program meets the same bounds on stronger hardware.
  shared->limits = desc.required_limits;
  shared->label = desc.label;
  shared->queue_family = a.queue_family;
  vkGetPhysicalDeviceMemoryProperties(a.physical, &shared->memory);
  if (VkResult r = vkCreateDevice(a.physical, &ci, nullptr, &shared->device); r != VK_SUCCESS)
    return fail(vk_error("vkCreateDevice", r));
  shared->name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<std::uint64_t>(shared->device), desc.label);

  auto dev = std::make_shared<Device::Impl>();
  dev->shared = shared;
  dev->features = desc.required_features;
  vkGetDeviceQueue(shared->device, a.queue_family, 0, &dev->queue);
  VkSemaphoreTypeCreateInfo st{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  // The timeline starts at 0 and each submission signals the next number. Value n reached
  // therefore means that submissions 1 to n have finished, and 0 means nothing was submitted.
  st.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  si.pNext = &st;
  if (VkResult r = vkCreateSemaphore(shared->device, &si, nullptr, &dev->timeline); r != VK_SUCCESS)
    return fail(vk_error("vkCreateSemaphore", r));

  // Validation messages become this device's uncaptured errors.
  std::weak_ptr<Device::Impl> weak = dev;
  {
    std::lock_guard lock(a.inst->sinks_mu);
    dev->sink_id = a.inst->next_sink++;
    // Holds only a weak reference. A strong one would let the instance's list keep the device
    // alive, and its destructor, which removes this entry, would not run.
    a.inst->sinks.emplace_back(dev->sink_id, [weak](std::string text) {
      if (auto d = weak.lock()) d->report_error(ErrorFilter::Validation, std::move(text));
    });
  }
  Device d;
  d.impl_ = std::move(dev);
  return d;
}

void DeviceShared::name(VkObjectType type, std::uint64_t handle, std::string_view label) const {
  if (!inst->set_object_name || label.empty()) return;
  // A string_view need not end in a null character, which Vulkan expects, so the label is copied.
  std::string text(label);
  VkDebugUtilsObjectNameInfoEXT ni{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  ni.objectType = type;
  ni.objectHandle = handle;
  ni.pObjectName = text.c_str();
  inst->set_object_name(device, &ni);
}

// Runs when the last buffer, texture or device state sharing it is gone. Render passes are
// children of the device and must be destroyed before it.
DeviceShared::~DeviceShared() {
  for (auto& [key, rp] : render_passes) vkDestroyRenderPass(device, rp, nullptr);
  if (device) vkDestroyDevice(device, nullptr);
}

// Drops command buffers the GPU has finished with. Caller holds queue_mu. Entries stand in rising
// order of index, so it can stop at the first unfinished one: with 3, 4, 5 pending and the counter
// at 4, only 5 stays.
void Device::Impl::reclaim_locked() {
  std::uint64_t done = 0;
  if (vkGetSemaphoreCounterValue(shared->device, timeline, &done) != VK_SUCCESS) return;
  while (!pending.empty() && pending.front().first <= done) pending.pop_front();
}

void Device::Impl::report_lost(std::string message) {
  // The exchange lets only the first caller through, so several threads that notice the loss run
  // the handler once at most.
  if (lost.exchange(true)) return;
  std::function<void(LostReason, std::string)> fn;
  {
    std::lock_guard lock(handlers_mu);
    fn = on_lost;
  }
  // The handler is copied and called without handlers_mu, so it may set a new handler. Callers
  // such as submit() and drain_locked() still hold queue_mu here, so a handler must not call
  // methods that take that mutex.
  if (fn) fn(LostReason::Unknown, std::move(message));
}

// Uses the same copy-then-call pattern as report_lost(). With no handler set, the message is
// dropped.
void Device::Impl::report_error(ErrorFilter filter, std::string message) {
  std::function<void(ErrorFilter, std::string)> fn;
  {
    std::lock_guard lock(handlers_mu);
    fn = on_error;
  }
  if (fn) fn(filter, std::move(message));
}

// Has three outcomes: true when the timeline reached target, false on timeout, and an error
// otherwise. A timeout is not an error here, because the callers decide how long is too long. It
// takes no queue_mu, so it works with or without that lock held.
PResult<bool> Device::Impl::wait_timeline(std::uint64_t target, std::uint64_t timeout_ns) {
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &timeline;
  wi.pValues = &target;
  VkResult r = vkWaitSemaphores(shared->device, &wi, timeout_ns);
  if (r == VK_SUCCESS) return true;
  if (r == VK_TIMEOUT) return false;
  if (r == VK_ERROR_DEVICE_LOST) report_lost("vkWaitSemaphores reported VK_ERROR_DEVICE_LOST");
  return fail(vk_error("vkWaitSemaphores", r));
}

// Waits for all submitted work with queue_mu held by the caller, so nothing new can be submitted
// meanwhile. True means everything finished. False means the wait failed, or the limit passed and
// the device was given up.
bool Device::Impl::drain_locked() {
  for (std::uint64_t waited = 0; waited < k_wait_limit_seconds; ++waited) {
    auto done = wait_timeline(last_submitted, k_second);
    if (!done) return false;
    if (*done) return true;
  }
  // Reported before abandoning, because abandon_locked() sets the lost flag itself and
  // report_lost() would then return without calling the handler.
  report_lost(fmt::format("the GPU did not finish its work within {} seconds", k_wait_limit_seconds));
  abandon_locked();
  return false;
}

void keep_to_the_end(std::shared_ptr<const void> what) {
  // Both objects are made with new and not deleted, so no destructor runs at process exit to
  // release what they hold. Function-local statics make the first call from several threads well
  // defined.
  static auto* kept_mu = new std::mutex;
  static auto* kept = new std::vector<std::shared_ptr<const void>>;
  std::lock_guard lock(*kept_mu);
  kept->push_back(std::move(what));
}

// Gives the device up without destroying anything the GPU may still be using. Caller holds
// queue_mu. Holding shared for good means its destructor, and with it vkDestroyDevice, does not
// run.
void Device::Impl::abandon_locked() {
  lost.store(true);
  // A second call has nothing left to keep and returns here.
  if (abandoned.exchange(true)) return;
  keep_to_the_end(shared);
  // Work still in flight may be reading these command buffers and what they refer to, so they are
  // moved to the kept list before pending is cleared.
  for (auto& [index, cb] : pending) keep_to_the_end(std::move(cb));
  pending.clear();
}

Device::Impl::~Impl() {
  {
    // Removes this device's sink first, so messages raised during teardown no longer look for it.
    std::lock_guard lock(shared->inst->sinks_mu);
    auto& s = shared->inst->sinks;
    s.erase(std::remove_if(s.begin(), s.end(), [&](const auto& p) { return p.first == sink_id; }), s.end());
  }
  {
    std::lock_guard lock(queue_mu);
    // The device-wide wait also covers presentation, once the submissions are known to end.
    if (!lost.load() && drain_locked()) vkDeviceWaitIdle(shared->device);
    pending.clear();
  }
  // An abandoned device keeps its timeline, since unfinished work may still signal it.
  if (timeline && !abandoned.load()) vkDestroySemaphore(shared->device, timeline, nullptr);
  // Tells the handler only if no loss was announced earlier, whether by report_lost(), destroy()
  // or an abandon.
  if (on_lost && !lost.load()) on_lost(LostReason::Destroyed, "the device was released");
}

const std::string& Device::label() const { return impl_->shared->label; }
const Limits& Device::limits() const { return impl_->shared->limits; }
const std::vector<Feature>& Device::features() const { return impl_->features; }
bool Device::has_feature(Feature f) const { return listed(impl_->features, f); }
// A fresh Queue handle on each call, all sharing one Device::Impl and so one VkQueue, timeline and
// mutex. Holding a Queue keeps the device state alive.
Queue Device::queue() const {
  Queue q;
  q.impl_ = std::make_shared<Queue::Impl>(Queue::Impl{impl_});
  return q;
}

void Device::set_uncaptured_error_handler(std::function<void(ErrorFilter, std::string)> handler) const {
  // Replaces the handler for later errors. One already copied by report_error() on another thread
  // may still run once after this returns.
  std::lock_guard lock(impl_->handlers_mu);
  impl_->on_error = std::move(handler);
}

// submit() takes this mutex in shared mode, so whoever holds it exclusively keeps submissions
// back. It is read under queue_mu, hence the lock here.
void Device::set_submission_lock(std::shared_ptr<std::shared_mutex> lock) const {
  std::lock_guard guard(impl_->queue_mu);
  impl_->submission_lock = std::move(lock);
}

void Device::set_device_lost_handler(std::function<void(LostReason, std::string)> handler) const {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->on_lost = std::move(handler);
}

// Marks the device lost and abandoned without calling the lost handler. Afterwards submit() fails
// with DeviceLost.
void Device::abandon() const {
  std::lock_guard lock(impl_->queue_mu);
  impl_->abandon_locked();
}

// Finishes outstanding work and then marks the device lost, so later submissions are refused. The
// VkDevice itself goes only when the last object sharing it is released.
void Device::destroy() const {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.queue_mu);
    if (!d.lost.load() && d.drain_locked()) vkQueueWaitIdle(d.queue);
    d.reclaim_locked();
  }
  // If the device was already lost, that has been dealt with, and the handler is not called again
  // with Destroyed.
  if (d.lost.exchange(true)) return;
  std::function<void(LostReason, std::string)> fn;
  {
    std::lock_guard lock(d.handlers_mu);
    fn = d.on_lost;
  }
  if (fn) fn(LostReason::Destroyed, "the device was destroyed");
}

// ---- buffers ----

Buffer::Impl::~Impl() {
  // Unmap, destroy the buffer, then free the memory it was bound to. Each handle is tested because
  // create_buffer() can fail halfway and leave the rest null.
  if (mapped) vkUnmapMemory(dev->device, memory);
  if (buffer) vkDestroyBuffer(dev->device, buffer, nullptr);
  if (memory) vkFreeMemory(dev->device, memory, nullptr);
}

std::uint64_t Buffer::size() const { return impl_->size; }
std::uint32_t Buffer::usage() const { return impl_->usage; }
const std::string& Buffer::label() const { return impl_->label; }

// The memory stays mapped for the buffer's whole life, so this only hands out a view of it. It
// does not wait for the GPU: wait for the submission that writes the buffer first. The span is
// valid as long as the buffer lives.
PResult<std::span<const std::byte>> Buffer::map_read() const {
  const Impl& b = *impl_;
  if (!(b.usage & usage::MapRead)) return fail(validation(fmt::format("buffer \"{}\" was not created for reading back", b.label)));
  if (!b.mapped) return fail(Error{Error::Kind::Internal, fmt::format("buffer \"{}\" is not mapped", b.label)});
  // Non-coherent memory may leave stale data in the CPU cache, and the invalidate makes the GPU's
  // writes visible.
  if (!b.coherent) {
    VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
    range.memory = b.memory;
    range.size = VK_WHOLE_SIZE;
    if (VkResult r = vkInvalidateMappedMemoryRanges(b.dev->device, 1, &range); r != VK_SUCCESS)
      return fail(vk_error("vkInvalidateMappedMemoryRanges", r));
  }
  return std::span<const std::byte>(static_cast<const std::byte*>(b.mapped), b.size);
}

PResult<std::span<std::byte>> Buffer::map_write() const {
  const Impl& b = *impl_;
  if (!(b.usage & usage::MapWrite)) return fail(validation(fmt::format("buffer \"{}\" was not created for writing by the host", b.label)));
  if (!b.mapped) return fail(Error{Error::Kind::Internal, fmt::format("buffer \"{}\" is not mapped", b.label)});
  // Mapped memory of a MapWrite buffer is always host-coherent (see create_buffer).
  return std::span<std::byte>(static_cast<std::byte*>(b.mapped), b.size);
}

// Creates the buffer, picks a memory type for its use, allocates, binds and, where the host can
// see the memory, maps it. Any early return lets the destructor of b release what exists so far.
PResult<Buffer> Device::create_buffer(std::string_view label, std::uint64_t size, std::uint32_t use) const {
  DeviceShared& d = *impl_->shared;
  if (size > d.limits.max_buffer_size)
    return fail(validation(fmt::format("buffer \"{}\" of {} bytes is larger than the device's maximum buffer size ({})",
                                       label, size, d.limits.max_buffer_size)));
  auto b = std::make_shared<Buffer::Impl>();
  b->dev = impl_->shared;
  // The size as asked for, which can be 0, while the Vulkan buffer below gets at least 4 bytes.
  // Bounds checks and mapped spans use this one.
  b->size = size;
  b->usage = use;
  b->label = std::string(label);

  VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  ci.size = std::max<std::uint64_t>(size, 4);  // Vulkan has no empty buffers
  // Set whatever the usage says, because create_buffer_init() fills memory the host cannot reach
  // through a copy.
  ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;  // initial contents may arrive by copy
  if (use & usage::CopySrc) ci.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (use & usage::Uniform) ci.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (use & usage::Storage) ci.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (use & usage::Vertex) ci.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (use & usage::Index) ci.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(d.device, &ci, nullptr, &b->buffer); r != VK_SUCCESS)
    return fail(vk_error("vkCreateBuffer", r));
  d.name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(b->buffer), label);

  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(d.device, b->buffer, &req);
  const VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                              HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  std::optional<std::uint32_t> type;
  // Each list runs from best to barely acceptable. Reading back prefers cached memory, as uncached
  // reads by the CPU are slow, but each choice is host-visible, so such a buffer can be mapped.
  if (use & usage::MapRead)
    type = pick_memory(d.memory, req.memoryTypeBits, {HV | CA | HC, HV | CA, HV | HC, HV});
  else if (use & usage::MapWrite)
    type = pick_memory(d.memory, req.memoryTypeBits, {HV | HC});
  else if ((use & usage::Uniform) && !(use & usage::Storage))
    type = pick_memory(d.memory, req.memoryTypeBits, {DL | HV | HC, HV | HC, DL, 0});
  else
    type = pick_memory(d.memory, req.memoryTypeBits, {DL, 0});
  // Reached mainly by host-mapped buffers, whose lists insist on flags. The other lists end in 0,
  // which any allowed type meets.
  if (!type) return fail(Error{Error::Kind::Internal, fmt::format("no memory type suits buffer \"{}\"", label)});

  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(d.device, &ai, nullptr, &b->memory); r != VK_SUCCESS) {
    Error e = vk_error("vkAllocateMemory", r);
    // Adds the label and size, since the bare Vulkan error does not say which allocation was too
    // large.
    e.message = fmt::format("buffer \"{}\" of {} bytes: {}", label, size, e.message);
    return fail(std::move(e));
  }
  if (VkResult r = vkBindBufferMemory(d.device, b->buffer, b->memory, 0); r != VK_SUCCESS)
    return fail(vk_error("vkBindBufferMemory", r));
  VkMemoryPropertyFlags flags = d.memory.memoryTypes[*type].propertyFlags;
  // Depends on the memory chosen and not on the usage. On an integrated GPU, device-local memory
  // is often host-visible too, so a storage buffer may be mapped as well, and create_buffer_init()
  // can then skip the staging copy.
  if (flags & HV) {
    b->coherent = flags & HC;
    if (VkResult r = vkMapMemory(d.device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped); r != VK_SUCCESS)
      return fail(vk_error("vkMapMemory", r));
  }
  Buffer out;
  out.impl_ = std::move(b);
  return out;
}

PResult<Buffer> Device::create_buffer_init(std::string_view label, std::uint32_t use,
                                           std::span<const std::byte> contents) const {
  auto b = create_buffer(label, contents.size(), use);
  if (!b) return b;
  Buffer::Impl& bi = *b->impl_;
  // Empty contents still give a valid buffer of size 0, with nothing to copy.
  if (contents.empty()) return b;
  if (bi.mapped) {
    // Nothing on the GPU can use a buffer that has only just been made.
    std::memcpy(bi.mapped, contents.data(), contents.size());
    // Without a flush, bytes written to non-coherent memory may stay in the CPU cache, out of the
    // GPU's sight.
    if (!bi.coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = bi.memory;
      range.size = VK_WHOLE_SIZE;
      vkFlushMappedMemoryRanges(bi.dev->device, 1, &range);
    }
    return b;
  }
  // write_buffer() comes back into this function for its staging buffer. That one is made with
  // MapRead, so it is mapped and takes the branch above, which ends the recursion after one level.
  if (auto w = queue().write_buffer(*b, 0, contents); !w) return fail(w.error());
  return b;
}

// ---- textures ----

std::uint32_t bytes_per_pixel(TextureFormat f) {
  // The default covers the four 8-bit formats with four channels.
  switch (f) {
    case TextureFormat::Rgba16Float: return 8;
    case TextureFormat::Rgba32Float: return 16;
    default: return 4;
  }
}

Texture::Impl::~Impl() {
  // Swapchain images have owned set to false and are left to their swapchain. Images from
  // create_texture() must be destroyed before their memory is freed.
  if (owned && image) vkDestroyImage(dev->device, image, nullptr);
  if (memory) vkFreeMemory(dev->device, memory, nullptr);
}
// The view holds a reference to its texture, so the image is still there when the view is
// destroyed.
TextureView::Impl::~Impl() {
  if (view) vkDestroyImageView(texture->dev->device, view, nullptr);
}

std::uint32_t Texture::width() const { return impl_->width; }
std::uint32_t Texture::height() const { return impl_->height; }
TextureFormat Texture::format() const { return impl_->format; }
std::uint32_t Texture::usage() const { return impl_->usage; }
const std::string& Texture::label() const { return impl_->label; }
Texture TextureView::texture() const {
  Texture t;
  t.impl_ = impl_->texture;
  return t;
}

// Makes a 2D view of the single mip level and layer, in the texture's own format.
TextureView Texture::create_view() const {
  TextureView out;
  auto v = std::make_shared<TextureView::Impl>();
  v->texture = impl_;
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = impl_->image;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = impl_->vk_format;
  // In order: colour aspect, base mip 0, one level, base layer 0, one layer.
  ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // A view that fails to be made stays empty; binding or drawing into it then fails
  // with a validation error of its own.
  if (vkCreateImageView(impl_->dev->device, &ci, nullptr, &v->view) != VK_SUCCESS) return out;
  impl_->dev->name(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<std::uint64_t>(v->view), impl_->label);
  out.impl_ = std::move(v);
  return out;
}

// Checks the description, makes the image with its own allocation, and submits a command that
// moves it into its resting layout. Later commands can thus assume that layout without tracking it
// from the start.
PResult<Texture> Device::create_texture(const TextureDesc& desc) const {
  DeviceShared& d = *impl_->shared;
  const std::string& label = desc.label;
  if (desc.width == 0 || desc.height == 0)
    return fail(validation(fmt::format("texture \"{}\" of {} x {} pixels is empty", label, desc.width, desc.height)));
  if (desc.width > d.limits.max_texture_dimension_2d || desc.height > d.limits.max_texture_dimension_2d)
    return fail(validation(fmt::format("texture \"{}\" of {} x {} pixels is larger than the device allows ({})", label,
                                       desc.width, desc.height, d.limits.max_texture_dimension_2d)));
  // Vulkan does not allow an image without any usage flag, so this is caught here with a readable
  // message.
  if (desc.usage == 0) return fail(validation(fmt::format("texture \"{}\" has no usage", label)));
  auto t = std::make_shared<Texture::Impl>();
  t->dev = impl_->shared;
  t->format = desc.format;
  t->vk_format = vk_format(desc.format);
  t->width = desc.width;
  t->height = desc.height;
  t->usage = desc.usage;
  t->label = label;
  t->resting = resting_layout(desc.usage);

  VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  ci.imageType = VK_IMAGE_TYPE_2D;
  ci.format = t->vk_format;
  ci.extent = {desc.width, desc.height, 1};
  ci.mipLevels = 1;
  ci.arrayLayers = 1;
  ci.samples = VK_SAMPLE_COUNT_1_BIT;
  ci.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Unlike buffers, textures get only the usages asked for, so filling one by copy needs CopyDst
  // in the description.
  if (desc.usage & texture_usage::CopySrc) ci.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (desc.usage & texture_usage::CopyDst) ci.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc.usage & texture_usage::TextureBinding) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.usage & texture_usage::RenderAttachment) ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  // Vulkan accepts only UNDEFINED or PREINITIALIZED here, which is why the resting layout needs a
  // transition of its own.
  ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (VkResult r = vkCreateImage(d.device, &ci, nullptr, &t->image); r != VK_SUCCESS)
    return fail(vk_error("vkCreateImage", r));
  d.name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(t->image), label);
  VkMemoryRequirements req{};
  vkGetImageMemoryRequirements(d.device, t->image, &req);
  auto type = pick_memory(d.memory, req.memoryTypeBits, {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0});
  if (!type) return fail(Error{Error::Kind::Internal, fmt::format("no memory type suits texture \"{}\"", label)});
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(d.device, &ai, nullptr, &t->memory); r != VK_SUCCESS) {
    Error e = vk_error("vkAllocateMemory", r);
    e.message = fmt::format("texture \"{}\" of {} x {} pixels: {}", label, desc.width, desc.height, e.message);
    return fail(std::move(e));
  }
  if (VkResult r = vkBindImageMemory(d.device, t->image, t->memory, 0); r != VK_SUCCESS)
    return fail(vk_error("vkBindImageMemory", r));

  // Into the resting layout before any command sees it, through the queue.
  CommandEncoder enc = create_command_encoder("texture-layout");
  enc.impl_->transition(*t, VK_IMAGE_LAYOUT_UNDEFINED, t->resting,
                        VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  // The command buffer shares ownership of the texture, so the image stays alive until the
  // transition has run, even if the caller drops the texture at once.
  enc.impl_->cmd->keep.push_back(t);
  auto cb = enc.finish();
  if (!cb) return fail(cb.error());
  // Submitted but not waited for, since later work goes through the same queue after it. If it
  // fails, no texture is returned.
  if (auto idx = queue().submit(std::move(*cb)); !idx) return fail(idx.error());
  Texture out;
  out.impl_ = std::move(t);
  return out;
}

// ---- queue ----

PResult<std::uint64_t> Queue::submit(CommandBuffer cb) const {
  Device::Impl& d = *impl_->dev;
  if (!cb.impl_) return fail(validation("submitted an empty command buffer"));
  if (d.lost.load()) return fail(Error{Error::Kind::DeviceLost, "the GPU device was lost"});
  // The shared pointer is copied so the mutex survives a concurrent set_submission_lock(). It is
  // declared before the lock object, so it is also released after it.
  std::shared_ptr<std::shared_mutex> order;
  {
    // queue_mu is let go again before waiting for the submission lock. Whoever holds that lock
    // exclusively may need queue_mu to wait for the queue, and holding it here would deadlock.
    std::lock_guard lock(d.queue_mu);
    order = d.submission_lock;
  }
  std::shared_lock<std::shared_mutex> ordered;
  if (order) ordered = std::shared_lock(*order);
  std::lock_guard lock(d.queue_mu);
  // Finished command buffers are cleared at each submission, so a program that does not wait still
  // keeps pending short.
  d.reclaim_locked();
  // Becomes last_submitted only after success. If submission 5 fails, the next attempt is 5 again,
  // so no wait is left hanging on a number that nothing will signal.
  std::uint64_t index = d.last_submitted + 1;
  VkTimelineSemaphoreSubmitInfo ts{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  ts.signalSemaphoreValueCount = 1;
  ts.pSignalSemaphoreValues = &index;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.pNext = &ts;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &cb.impl_->cb;
  si.signalSemaphoreCount = 1;
  si.pSignalSemaphores = &d.timeline;
  VkResult r = vkQueueSubmit(d.queue, 1, &si, VK_NULL_HANDLE);
  if (r == VK_ERROR_DEVICE_LOST) {
    d.report_lost("vkQueueSubmit reported VK_ERROR_DEVICE_LOST");
    return fail(vk_error("vkQueueSubmit", r));
  }
  if (r != VK_SUCCESS) return fail(vk_error("vkQueueSubmit", r));
  d.last_submitted = index;
  d.pending.emplace_back(index, std::move(cb.impl_));
  return index;
}

// Copies data into a staging buffer and submits a copy to b. It returns once the copy is
// submitted, not finished, and the caller may then reuse data. Empty data does nothing and submits
// nothing.
PResult<void> Queue::write_buffer(const Buffer& b, std::uint64_t offset, std::span<const std::byte> data) const {
  Device::Impl& d = *impl_->dev;
  if (data.empty()) return {};
  if (offset + data.size() > b.size()) return fail(validation(fmt::format("write of {} bytes at {} runs past the end of buffer \"{}\"", data.size(), offset, b.label())));
  Device dev;
  dev.impl_ = impl_->dev;
  auto staging = dev.create_buffer_init("write-staging", usage::CopySrc | usage::MapRead, data);
  if (!staging) return fail(staging.error());
  CommandEncoder enc = dev.create_command_encoder("write-buffer");
  enc.copy_buffer_to_buffer(*staging, 0, b, offset, data.size());
  auto cb = enc.finish();
  if (!cb) return fail(cb.error());
  auto idx = submit(std::move(*cb));
  if (!idx) return fail(idx.error());
  (void)d;
  return {};
}

// With no index it waits for everything submitted up to now; work submitted during the wait is not
// included. False means the timeout passed.
PResult<bool> Queue::wait_for(std::optional<std::uint64_t> index, std::chrono::nanoseconds timeout) const {
  Device::Impl& d = *impl_->dev;
  std::uint64_t target;
  {
    std::lock_guard lock(d.queue_mu);
    // A number not yet submitted is cut to the last one, as waiting for it might not end: index 9
    // with 5 submitted waits for 5.
    target = index ? std::min(*index, d.last_submitted) : d.last_submitted;
  }
  // Nothing was submitted, so there is nothing to wait for. This comes before the lost check, so
  // an unused device answers true even when lost.
  if (target == 0) return true;
  if (d.lost.load()) return fail(Error{Error::Kind::DeviceLost, "the GPU device was lost"});
  // A negative timeout counts as 0, which only asks whether the work is done. queue_mu is not held
  // here, so other threads can submit meanwhile.
  auto done = d.wait_timeline(target, static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 0)));
  if (!done || !*done) return done;
  std::lock_guard lock(d.queue_mu);
  d.reclaim_locked();
  return true;
}

PResult<void> Queue::wait(std::optional<std::uint64_t> index) const {
  // Waits in steps of one second, so a loss noticed by another thread ends the wait at the next
  // step and not after the full limit. With no index, each step takes the newest submission as its
  // target.
  for (std::uint64_t waited = 0; waited < k_wait_limit_seconds; ++waited) {
    auto done = wait_for(index, std::chrono::nanoseconds(k_second));
    if (!done) return fail(done.error());
    if (*done) return {};
  }
  Device::Impl& d = *impl_->dev;
  std::string msg = fmt::format("the GPU did not finish its work within {} seconds", k_wait_limit_seconds);
  // Called before queue_mu is taken, so the handler runs without it, and before abandon_locked(),
  // which would set the lost flag and silence the report.
  d.report_lost(msg);
  std::lock_guard lock(d.queue_mu);
  d.abandon_locked();
  return fail(Error{Error::Kind::DeviceLost, msg});
}

}  // namespace zorva::gpu::platform
