// Vulkan 1.2 behind the handles of zorva/gpu/platform.h: instance, adapters, device,
// queue, buffers with our own (dedicated) allocations, compute pipelines whose bind-group
// layouts are read from the SPIR-V, descriptor sets, command encoders and submission.
#include "platform/vulkan.h"

// Vulkan structs are written {sType} with the rest zeroed, which is what we want.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_map>

namespace zorva::gpu::platform {
namespace {

// A wait on the GPU that takes longer than this is treated as a hung device.
constexpr std::uint64_t k_wait_limit_seconds = 300;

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

Error vk_error(std::string_view what, VkResult r) {
  Error::Kind kind = Error::Kind::Internal;
  if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY) kind = Error::Kind::OutOfMemory;
  if (r == VK_ERROR_DEVICE_LOST) kind = Error::Kind::DeviceLost;
  return Error{kind, fmt::format("{} failed: {}", what, vk_text(r))};
}

Error validation(std::string message) { return Error{Error::Kind::Validation, std::move(message)}; }

VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                 void* user) {
  auto* shared = static_cast<InstanceShared*>(user);
  shared->validation_messages.fetch_add(1);
  shared->deliver(data && data->pMessage ? data->pMessage : "validation message without text");
  return VK_FALSE;
}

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

bool format_has(VkPhysicalDevice pd, VkFormat f, VkFormatFeatureFlags bits) {
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(pd, f, &p);
  return (p.optimalTilingFeatures & bits) == bits;
}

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
  if (base.apiVersion >= VK_API_VERSION_1_3) l.max_buffer_size = std::min<std::uint64_t>(l.max_buffer_size, m4.maxBufferSize);
  l.max_storage_buffer_binding_size = L.maxStorageBufferRange;
  l.max_storage_buffers_per_shader_stage = L.maxPerStageDescriptorStorageBuffers;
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

  auto& F = a->features;
  if (L.timestampComputeAndGraphics && fams[*family].timestampValidBits > 0) F.push_back(Feature::TimestampQuery);
  const VkFormatFeatureFlags blend = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
  if (format_has(pd, VK_FORMAT_R32_SFLOAT, blend) && format_has(pd, VK_FORMAT_R32G32_SFLOAT, blend) &&
      format_has(pd, VK_FORMAT_R32G32B32A32_SFLOAT, blend))
    F.push_back(Feature::Float32Blendable);
  const VkFormatFeatureFlags filter = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  if (format_has(pd, VK_FORMAT_R32_SFLOAT, filter) && format_has(pd, VK_FORMAT_R32G32B32A32_SFLOAT, filter))
    F.push_back(Feature::Float32Filterable);
  if (f12.shaderFloat16) F.push_back(Feature::ShaderF16);
  if (feats.features.shaderFloat64) F.push_back(Feature::ShaderFloat64);
  if (feats.features.shaderInt64) F.push_back(Feature::ShaderInt64);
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
  a->timeline_semaphore = f12.timelineSemaphore;
  return a;
}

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
  for (VkMemoryPropertyFlags want : preferred) {
    for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i) {
      if (!(allowed & (1u << i))) continue;
      if ((mem.memoryTypes[i].propertyFlags & want) == want) return i;
    }
  }
  return std::nullopt;
}

// SPIR-V reading: bindings of set 0, workgroup size and entry-point names.
constexpr std::uint32_t op_entry_point = 15, op_execution_mode = 16, op_type_pointer = 32, op_variable = 59,
                        op_decorate = 71;
constexpr std::uint32_t dec_block = 2, dec_buffer_block = 3, dec_binding = 33, dec_set = 34;
constexpr std::uint32_t sc_uniform = 2, sc_storage_buffer = 12, mode_local_size = 17;

std::string literal_string(std::span<const std::uint32_t> words, std::size_t& used) {
  std::string s;
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (int b = 0; b < 4; ++b) {
      char c = static_cast<char>((words[w] >> (8 * b)) & 0xFF);
      if (c == 0) {
        used = w + 1;
        return s;
      }
      s.push_back(c);
    }
  }
  used = words.size();
  return s;
}

PResult<void> reflect(std::span<const std::uint32_t> spirv, ShaderPart& m) {
  if (spirv.size() < 5 || spirv[0] != 0x07230203u) return fail(validation("shader module is not SPIR-V"));
  struct Var { std::uint32_t id, pointer_type, storage; };
  std::vector<Var> vars;
  std::unordered_map<std::uint32_t, std::uint32_t> binding, set, pointee;
  std::unordered_map<std::uint32_t, std::uint32_t> block_kind;
  for (std::size_t i = 5; i < spirv.size();) {
    std::uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    if (count == 0 || i + count > spirv.size()) return fail(validation("shader module has a malformed instruction"));
    auto ins = spirv.subspan(i, count);
    if (op == op_entry_point && count >= 4) {
      std::size_t used = 0;
      m.entry_points.emplace_back(literal_string(ins.subspan(3), used), ins[1]);
    } else if (op == op_execution_mode && count >= 6 && ins[2] == mode_local_size) {
      m.workgroup[0] = ins[3], m.workgroup[1] = ins[4], m.workgroup[2] = ins[5];
    } else if (op == op_decorate && count >= 3) {
      if (ins[2] == dec_binding && count >= 4) binding[ins[1]] = ins[3];
      if (ins[2] == dec_set && count >= 4) set[ins[1]] = ins[3];
      if (ins[2] == dec_block || ins[2] == dec_buffer_block) block_kind[ins[1]] = ins[2];
    } else if (op == op_type_pointer && count >= 4) {
      pointee[ins[1]] = ins[3];
    } else if (op == op_variable && count >= 4) {
      if (ins[3] == sc_uniform || ins[3] == sc_storage_buffer) vars.push_back({ins[2], ins[1], ins[3]});
    }
    i += count;
  }
  for (const Var& v : vars) {
    if (!binding.count(v.id) || set[v.id] != 0) continue;
    ReflectedBinding b;
    b.binding = binding[v.id];
    bool storage = v.storage == sc_storage_buffer || block_kind[pointee[v.pointer_type]] == dec_buffer_block;
    b.type = storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    m.bindings.push_back(b);
  }
  std::sort(m.bindings.begin(), m.bindings.end(),
            [](const ReflectedBinding& a, const ReflectedBinding& b) { return a.binding < b.binding; });
  return {};
}


VkBlendFactor vk_blend_factor(BlendFactor f) {
  switch (f) {
    case BlendFactor::Zero: return VK_BLEND_FACTOR_ZERO;
    case BlendFactor::One: return VK_BLEND_FACTOR_ONE;
    case BlendFactor::SrcAlpha: return VK_BLEND_FACTOR_SRC_ALPHA;
    case BlendFactor::OneMinusSrcAlpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DstAlpha: return VK_BLEND_FACTOR_DST_ALPHA;
    case BlendFactor::OneMinusDstAlpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
  }
  return VK_BLEND_FACTOR_ONE;
}

VkBlendOp vk_blend_op(BlendOperation o) {
  switch (o) {
    case BlendOperation::Add: return VK_BLEND_OP_ADD;
    case BlendOperation::Subtract: return VK_BLEND_OP_SUBTRACT;
    case BlendOperation::ReverseSubtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
    case BlendOperation::Min: return VK_BLEND_OP_MIN;
    case BlendOperation::Max: return VK_BLEND_OP_MAX;
  }
  return VK_BLEND_OP_ADD;
}

struct VertexFormatInfo {
  VkFormat format;
  std::uint32_t bytes;
};
VertexFormatInfo vk_vertex_format(VertexFormat f) {
  switch (f) {
    case VertexFormat::Float32: return {VK_FORMAT_R32_SFLOAT, 4};
    case VertexFormat::Float32x2: return {VK_FORMAT_R32G32_SFLOAT, 8};
    case VertexFormat::Float32x4: return {VK_FORMAT_R32G32B32A32_SFLOAT, 16};
    case VertexFormat::Uint32: return {VK_FORMAT_R32_UINT, 4};
  }
  return {VK_FORMAT_UNDEFINED, 0};
}

// The layout a texture keeps between commands, from what it is used for.
VkImageLayout resting_layout(std::uint32_t use) {
  if (use & texture_usage::TextureBinding) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  if (use & texture_usage::RenderAttachment) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  if (use & texture_usage::CopySrc) return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  return VK_IMAGE_LAYOUT_GENERAL;
}

constexpr std::uint32_t model_vertex = 0, model_fragment = 4, model_gl_compute = 5;
// Bytes a texture-to-buffer copy's rows are aligned to.
constexpr std::uint32_t k_copy_row_alignment = 256;

}  // namespace

VkFormat vk_format(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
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
  }
  return "";
}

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
  l.min_uniform_buffer_offset_alignment = 256;
  l.min_storage_buffer_offset_alignment = 256;
  return l;
}

// ---- instance ----

void InstanceShared::deliver(std::string text) {
  std::vector<std::function<void(std::string)>> targets;
  {
    std::lock_guard lock(sinks_mu);
    for (auto& [id, fn] : sinks) targets.push_back(fn);
  }
  for (auto& fn : targets) fn(text);
}

InstanceShared::~InstanceShared() {
  if (messenger) {
    auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (destroy) destroy(instance, messenger, nullptr);
  }
  if (instance) vkDestroyInstance(instance, nullptr);
}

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
    extensions.push_back(name.c_str());
  }

  auto shared = std::make_shared<InstanceShared>();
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
  if (desc.validation) ci.pNext = &mi;
  if (VkResult r = vkCreateInstance(&ci, nullptr, &shared->instance); r != VK_SUCCESS)
    return fail(vk_error("vkCreateInstance", r));

  if (debug_utils) {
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
  if (vkEnumeratePhysicalDevices(impl_->shared->instance, &n, nullptr) != VK_SUCCESS) return out;
  std::vector<VkPhysicalDevice> pds(n);
  if (vkEnumeratePhysicalDevices(impl_->shared->instance, &n, pds.data()) < 0) return out;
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
  if (options.force_fallback_adapter) {
    for (const Adapter& a : all)
      if (a.info().device_type == DeviceType::Cpu) return a;
    return fail(Error{Error::Kind::Internal, "no software (fallback) Vulkan device was found"});
  }
  auto best = std::min_element(all.begin(), all.end(), [&](const Adapter& x, const Adapter& y) {
    return preference_rank(x.info().device_type, options.power_preference) <
           preference_rank(y.info().device_type, options.power_preference);
  });
  return *best;
}

std::uint64_t Instance::validation_message_count() const { return impl_->shared->validation_messages.load(); }

// ---- adapter and device ----

const AdapterInfo& Adapter::info() const { return impl_->info; }
const Limits& Adapter::limits() const { return impl_->limits; }
const std::vector<Feature>& Adapter::features() const { return impl_->features; }
bool Adapter::has_feature(Feature f) const {
  return std::find(impl_->features.begin(), impl_->features.end(), f) != impl_->features.end();
}

namespace {
// Which requested limit the adapter cannot meet, if any.
std::optional<std::string> unmet_limit(const Limits& want, const Limits& have) {
  auto check_max = [](const char* name, std::uint64_t w, std::uint64_t h) -> std::optional<std::string> {
    if (w > h) return fmt::format("the limit {} of {} is above the adapter's {}", name, w, h);
    return std::nullopt;
  };
  auto check_align = [](const char* name, std::uint64_t w, std::uint64_t h) -> std::optional<std::string> {
    if (w < h) return fmt::format("the alignment {} of {} is below the adapter's {}", name, w, h);
    return std::nullopt;
  };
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

PResult<Device> Adapter::request_device(const DeviceDesc& desc) const {
  const Impl& a = *impl_;
  if (auto unmet = unmet_limit(desc.required_limits, a.limits)) return fail(validation(*unmet));
  for (Feature f : desc.required_features)
    if (!has_feature(f)) return fail(validation(fmt::format("the adapter lacks the feature {}", feature_name(f))));
  if (!a.timeline_semaphore) return fail(validation("the adapter lacks timeline semaphores"));

  float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = a.queue_family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  VkDeviceCreateInfo ci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  ci.pNext = &f12;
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

  auto shared = std::make_shared<DeviceShared>();
  shared->inst = a.inst;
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
  std::string text(label);
  VkDebugUtilsObjectNameInfoEXT ni{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
  ni.objectType = type;
  ni.objectHandle = handle;
  ni.pObjectName = text.c_str();
  inst->set_object_name(device, &ni);
}

DeviceShared::~DeviceShared() {
  for (auto& [key, rp] : render_passes) vkDestroyRenderPass(device, rp, nullptr);
  if (device) vkDestroyDevice(device, nullptr);
}

void Device::Impl::reclaim_locked() {
  std::uint64_t done = 0;
  if (vkGetSemaphoreCounterValue(shared->device, timeline, &done) != VK_SUCCESS) return;
  while (!pending.empty() && pending.front().first <= done) pending.pop_front();
}

void Device::Impl::report_lost(std::string message) {
  if (lost.exchange(true)) return;
  std::function<void(LostReason, std::string)> fn;
  {
    std::lock_guard lock(handlers_mu);
    fn = on_lost;
  }
  if (fn) fn(LostReason::Unknown, std::move(message));
}

void Device::Impl::report_error(ErrorFilter filter, std::string message) {
  std::function<void(ErrorFilter, std::string)> fn;
  {
    std::lock_guard lock(handlers_mu);
    fn = on_error;
  }
  if (fn) fn(filter, std::move(message));
}

Device::Impl::~Impl() {
  {
    std::lock_guard lock(shared->inst->sinks_mu);
    auto& s = shared->inst->sinks;
    s.erase(std::remove_if(s.begin(), s.end(), [&](const auto& p) { return p.first == sink_id; }), s.end());
  }
  if (!lost.load()) vkDeviceWaitIdle(shared->device);
  pending.clear();
  if (timeline) vkDestroySemaphore(shared->device, timeline, nullptr);
  if (on_lost && !lost.load()) on_lost(LostReason::Destroyed, "the device was released");
}

const std::string& Device::label() const { return impl_->shared->label; }
const Limits& Device::limits() const { return impl_->shared->limits; }
const std::vector<Feature>& Device::features() const { return impl_->features; }
Queue Device::queue() const {
  Queue q;
  q.impl_ = std::make_shared<Queue::Impl>(Queue::Impl{impl_});
  return q;
}

void Device::set_uncaptured_error_handler(std::function<void(ErrorFilter, std::string)> handler) const {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->on_error = std::move(handler);
}

void Device::set_submission_lock(std::shared_ptr<std::shared_mutex> lock) const {
  std::lock_guard guard(impl_->queue_mu);
  impl_->submission_lock = std::move(lock);
}

void Device::set_device_lost_handler(std::function<void(LostReason, std::string)> handler) const {
  std::lock_guard lock(impl_->handlers_mu);
  impl_->on_lost = std::move(handler);
}

void Device::destroy() const {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.queue_mu);
    if (!d.lost.load()) vkQueueWaitIdle(d.queue);
    d.reclaim_locked();
  }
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
  if (mapped) vkUnmapMemory(dev->device, memory);
  if (buffer) vkDestroyBuffer(dev->device, buffer, nullptr);
  if (memory) vkFreeMemory(dev->device, memory, nullptr);
}

std::uint64_t Buffer::size() const { return impl_->size; }
std::uint32_t Buffer::usage() const { return impl_->usage; }
const std::string& Buffer::label() const { return impl_->label; }

PResult<std::span<const std::byte>> Buffer::map_read() const {
  const Impl& b = *impl_;
  if (!(b.usage & usage::MapRead)) return fail(validation(fmt::format("buffer \"{}\" was not created for reading back", b.label)));
  if (!b.mapped) return fail(Error{Error::Kind::Internal, fmt::format("buffer \"{}\" is not mapped", b.label)});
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

PResult<Buffer> Device::create_buffer(std::string_view label, std::uint64_t size, std::uint32_t use) const {
  DeviceShared& d = *impl_->shared;
  if (size > d.limits.max_buffer_size)
    return fail(validation(fmt::format("buffer \"{}\" of {} bytes is larger than the device's maximum buffer size ({})",
                                       label, size, d.limits.max_buffer_size)));
  auto b = std::make_shared<Buffer::Impl>();
  b->dev = impl_->shared;
  b->size = size;
  b->usage = use;
  b->label = std::string(label);

  VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  ci.size = std::max<std::uint64_t>(size, 4);  // Vulkan has no empty buffers
  ci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;  // initial contents may arrive by copy
  if (use & usage::CopySrc) ci.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (use & usage::Uniform) ci.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (use & usage::Storage) ci.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  if (use & usage::Vertex) ci.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (VkResult r = vkCreateBuffer(d.device, &ci, nullptr, &b->buffer); r != VK_SUCCESS)
    return fail(vk_error("vkCreateBuffer", r));
  d.name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(b->buffer), label);

  VkMemoryRequirements req{};
  vkGetBufferMemoryRequirements(d.device, b->buffer, &req);
  const VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                              HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
  std::optional<std::uint32_t> type;
  if (use & usage::MapRead)
    type = pick_memory(d.memory, req.memoryTypeBits, {HV | CA | HC, HV | CA, HV | HC, HV});
  else if (use & usage::MapWrite)
    type = pick_memory(d.memory, req.memoryTypeBits, {HV | HC});
  else if ((use & usage::Uniform) && !(use & usage::Storage))
    type = pick_memory(d.memory, req.memoryTypeBits, {DL | HV | HC, HV | HC, DL, 0});
  else
    type = pick_memory(d.memory, req.memoryTypeBits, {DL, 0});
  if (!type) return fail(Error{Error::Kind::Internal, fmt::format("no memory type suits buffer \"{}\"", label)});

  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = *type;
  if (VkResult r = vkAllocateMemory(d.device, &ai, nullptr, &b->memory); r != VK_SUCCESS) {
    Error e = vk_error("vkAllocateMemory", r);
    e.message = fmt::format("buffer \"{}\" of {} bytes: {}", label, size, e.message);
    return fail(std::move(e));
  }
  if (VkResult r = vkBindBufferMemory(d.device, b->buffer, b->memory, 0); r != VK_SUCCESS)
    return fail(vk_error("vkBindBufferMemory", r));
  VkMemoryPropertyFlags flags = d.memory.memoryTypes[*type].propertyFlags;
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
  if (contents.empty()) return b;
  if (bi.mapped) {
    // Nothing on the GPU can use a buffer that has only just been made.
    std::memcpy(bi.mapped, contents.data(), contents.size());
    if (!bi.coherent) {
      VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
      range.memory = bi.memory;
      range.size = VK_WHOLE_SIZE;
      vkFlushMappedMemoryRanges(bi.dev->device, 1, &range);
    }
    return b;
  }
  if (auto w = queue().write_buffer(*b, 0, contents); !w) return fail(w.error());
  return b;
}

// ---- textures ----

std::uint32_t bytes_per_pixel(TextureFormat f) { return f == TextureFormat::Rgba16Float ? 8 : 4; }

Texture::Impl::~Impl() {
  if (owned && image) vkDestroyImage(dev->device, image, nullptr);
  if (memory) vkFreeMemory(dev->device, memory, nullptr);
}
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

TextureView Texture::create_view() const {
  TextureView out;
  auto v = std::make_shared<TextureView::Impl>();
  v->texture = impl_;
  VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  ci.image = impl_->image;
  ci.viewType = VK_IMAGE_VIEW_TYPE_2D;
  ci.format = impl_->vk_format;
  ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  // A view that fails to be made stays empty; binding or drawing into it then fails
  // with a validation error of its own.
  if (vkCreateImageView(impl_->dev->device, &ci, nullptr, &v->view) != VK_SUCCESS) return out;
  impl_->dev->name(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<std::uint64_t>(v->view), impl_->label);
  out.impl_ = std::move(v);
  return out;
}

PResult<Texture> Device::create_texture(const TextureDesc& desc) const {
  DeviceShared& d = *impl_->shared;
  const std::string& label = desc.label;
  if (desc.width == 0 || desc.height == 0)
    return fail(validation(fmt::format("texture \"{}\" of {} x {} pixels is empty", label, desc.width, desc.height)));
  if (desc.width > d.limits.max_texture_dimension_2d || desc.height > d.limits.max_texture_dimension_2d)
    return fail(validation(fmt::format("texture \"{}\" of {} x {} pixels is larger than the device allows ({})", label,
                                       desc.width, desc.height, d.limits.max_texture_dimension_2d)));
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
  if (desc.usage & texture_usage::CopySrc) ci.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  if (desc.usage & texture_usage::CopyDst) ci.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc.usage & texture_usage::TextureBinding) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.usage & texture_usage::RenderAttachment) ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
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
  enc.impl_->cmd->keep.push_back(t);
  auto cb = enc.finish();
  if (!cb) return fail(cb.error());
  if (auto idx = queue().submit(std::move(*cb)); !idx) return fail(idx.error());
  Texture out;
  out.impl_ = std::move(t);
  return out;
}

// ---- shaders, pipelines, bind groups ----

ShaderModule::Impl::~Impl() {
  for (ShaderPart& p : parts)
    if (p.module) vkDestroyShaderModule(dev->device, p.module, nullptr);
}
const std::string& ShaderModule::label() const { return impl_->label; }

const ShaderPart* ShaderModule::Impl::find(std::string_view entry, std::uint32_t model) const {
  for (const ShaderPart& p : parts)
    for (const auto& [name, m] : p.entry_points)
      if (name == entry && m == model) return &p;
  return nullptr;
}

PResult<ShaderModule> Device::create_shader_module(std::string_view label, std::span<const std::uint32_t> spirv) const {
  const std::span<const std::uint32_t> one[] = {spirv};
  return create_shader_module(label, std::span<const std::span<const std::uint32_t>>(one));
}

PResult<ShaderModule> Device::create_shader_module(std::string_view label,
                                                   std::span<const std::span<const std::uint32_t>> parts) const {
  auto m = std::make_shared<ShaderModule::Impl>();
  m->dev = impl_->shared;
  m->label = std::string(label);
  for (std::span<const std::uint32_t> spirv : parts) {
    ShaderPart part;
    if (auto r = reflect(spirv, part); !r) {
      Error e = r.error();
      e.message = fmt::format("shader module \"{}\": {}", label, e.message);
      return fail(std::move(e));
    }
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = spirv.size() * 4;
    ci.pCode = spirv.data();
    if (VkResult r = vkCreateShaderModule(impl_->shared->device, &ci, nullptr, &part.module); r != VK_SUCCESS)
      return fail(vk_error("vkCreateShaderModule", r));
    impl_->shared->name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(part.module), label);
    m->parts.push_back(std::move(part));
  }
  ShaderModule out;
  out.impl_ = std::move(m);
  return out;
}

namespace {
// A descriptor set layout of one descriptor per binding, named `label`.
PResult<std::shared_ptr<BindGroupLayout::Impl>> set_layout(const std::shared_ptr<DeviceShared>& dev,
                                                           std::string_view label,
                                                           const std::vector<ReflectedBinding>& bindings,
                                                           const std::vector<VkShaderStageFlags>& stages) {
  auto bgl = std::make_shared<BindGroupLayout::Impl>();
  bgl->dev = dev;
  bgl->bindings = bindings;
  bgl->label = std::string(label);
  std::vector<VkDescriptorSetLayoutBinding> vb;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    VkDescriptorSetLayoutBinding x{};
    x.binding = bindings[i].binding;
    x.descriptorType = bindings[i].type;
    x.descriptorCount = 1;
    x.stageFlags = stages[i];
    vb.push_back(x);
  }
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = static_cast<std::uint32_t>(vb.size());
  li.pBindings = vb.data();
  if (VkResult r = vkCreateDescriptorSetLayout(dev->device, &li, nullptr, &bgl->layout); r != VK_SUCCESS)
    return fail(vk_error("vkCreateDescriptorSetLayout", r));
  dev->name(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<std::uint64_t>(bgl->layout), label);
  return bgl;
}
}  // namespace

BindGroupLayout::Impl::~Impl() {
  if (layout) vkDestroyDescriptorSetLayout(dev->device, layout, nullptr);
}
std::uint32_t BindGroupLayout::binding_count() const { return static_cast<std::uint32_t>(impl_->bindings.size()); }

ComputePipeline::Impl::~Impl() {
  if (pipeline) vkDestroyPipeline(dev->device, pipeline, nullptr);
  if (layout) vkDestroyPipelineLayout(dev->device, layout, nullptr);
}
const std::string& ComputePipeline::label() const { return impl_->label; }
std::uint32_t ComputePipeline::workgroup_size_x() const { return impl_->workgroup_x; }
BindGroupLayout ComputePipeline::bind_group_layout(std::uint32_t group) const {
  BindGroupLayout l;
  if (group == 0) l.impl_ = impl_->group0;
  return l;
}

PResult<ComputePipeline> Device::create_compute_pipeline(std::string_view label, const ShaderModule& module,
                                                         std::string_view entry_point) const {
  DeviceShared& d = *impl_->shared;
  const ShaderPart* part = module.impl_->find(entry_point, model_gl_compute);
  if (!part)
    return fail(validation(fmt::format("shader module \"{}\" has no compute entry point {}", module.impl_->label, entry_point)));
  const ShaderPart& m = *part;
  // The group-0 layout is read from the shader, so its bindings must be 0, 1, ...
  for (std::size_t i = 0; i < m.bindings.size(); ++i)
    if (m.bindings[i].binding != i)
      return fail(validation(fmt::format("shader bindings of group 0 must be 0 to {} without gaps", m.bindings.size() - 1)));
  std::uint64_t invocations = std::uint64_t{m.workgroup[0]} * m.workgroup[1] * m.workgroup[2];
  if (m.workgroup[0] > d.limits.max_compute_workgroup_size_x ||
      invocations > d.limits.max_compute_invocations_per_workgroup)
    return fail(validation(fmt::format("entry point {} uses a workgroup of {} invocations, more than the device allows",
                                       entry_point, invocations)));
  std::size_t storage = std::count_if(m.bindings.begin(), m.bindings.end(), [](const ReflectedBinding& b) {
    return b.type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  });
  if (storage > d.limits.max_storage_buffers_per_shader_stage)
    return fail(validation(fmt::format("entry point {} binds {} storage buffers, more than the device allows",
                                       entry_point, storage)));

  std::vector<VkShaderStageFlags> stages(m.bindings.size(), VK_SHADER_STAGE_COMPUTE_BIT);
  auto bgl = set_layout(impl_->shared, label, m.bindings, stages);
  if (!bgl) return fail(bgl.error());

  auto p = std::make_shared<ComputePipeline::Impl>();
  p->dev = impl_->shared;
  p->group0 = *bgl;
  p->label = std::string(label);
  p->workgroup_x = m.workgroup[0];
  VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &(*bgl)->layout;
  if (VkResult r = vkCreatePipelineLayout(d.device, &pli, nullptr, &p->layout); r != VK_SUCCESS)
    return fail(vk_error("vkCreatePipelineLayout", r));
  std::string entry(entry_point);
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = m.module;
  ci.stage.pName = entry.c_str();
  ci.layout = p->layout;
  if (VkResult r = vkCreateComputePipelines(d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p->pipeline); r != VK_SUCCESS)
    return fail(vk_error("vkCreateComputePipelines", r));
  d.name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(p->pipeline), label);
  ComputePipeline out;
  out.impl_ = std::move(p);
  return out;
}

PResult<BindGroupLayout> Device::create_bind_group_layout(std::string_view label,
                                                          std::span<const BindGroupLayoutEntry> entries) const {
  std::vector<ReflectedBinding> bindings;
  std::vector<VkShaderStageFlags> stages;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BindGroupLayoutEntry& e = entries[i];
    if (e.binding != i)
      return fail(validation(fmt::format("bind group layout \"{}\": entry {} has binding {}; bindings must be 0, 1, ... in order",
                                         label, i, e.binding)));
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    if (e.kind == BindingKind::ReadOnlyStorageBuffer || e.kind == BindingKind::StorageBuffer)
      type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (e.kind == BindingKind::FloatTexture) type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    bindings.push_back({e.binding, type});
    VkShaderStageFlags flags = 0;
    if (e.visibility & stage::Vertex) flags |= VK_SHADER_STAGE_VERTEX_BIT;
    if (e.visibility & stage::Fragment) flags |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (e.visibility & stage::Compute) flags |= VK_SHADER_STAGE_COMPUTE_BIT;
    stages.push_back(flags);
  }
  auto bgl = set_layout(impl_->shared, label, bindings, stages);
  if (!bgl) return fail(bgl.error());
  BindGroupLayout out;
  out.impl_ = std::move(*bgl);
  return out;
}

PipelineLayout::Impl::~Impl() {
  if (layout) vkDestroyPipelineLayout(dev->device, layout, nullptr);
  if (empty) vkDestroyDescriptorSetLayout(dev->device, empty, nullptr);
}
const std::string& PipelineLayout::label() const { return impl_->label; }

PResult<PipelineLayout> Device::create_pipeline_layout(std::string_view label,
                                                       std::span<const BindGroupLayout> groups) const {
  DeviceShared& d = *impl_->shared;
  if (groups.size() > d.limits.max_bind_groups)
    return fail(validation(fmt::format("pipeline layout \"{}\" has {} bind groups; the device allows {}", label,
                                       groups.size(), d.limits.max_bind_groups)));
  auto pl = std::make_shared<PipelineLayout::Impl>();
  pl->dev = impl_->shared;
  pl->label = std::string(label);
  std::vector<VkDescriptorSetLayout> sets;
  for (const BindGroupLayout& g : groups) {
    if (!g.impl_ && !pl->empty) {
      // Vulkan 1.2 wants a set layout at every index below the last one used.
      VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      if (VkResult r = vkCreateDescriptorSetLayout(d.device, &li, nullptr, &pl->empty); r != VK_SUCCESS)
        return fail(vk_error("vkCreateDescriptorSetLayout", r));
    }
    pl->groups.push_back(g.impl_);
    sets.push_back(g.impl_ ? g.impl_->layout : pl->empty);
  }
  VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pli.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  pli.pSetLayouts = sets.data();
  if (VkResult r = vkCreatePipelineLayout(d.device, &pli, nullptr, &pl->layout); r != VK_SUCCESS)
    return fail(vk_error("vkCreatePipelineLayout", r));
  d.name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<std::uint64_t>(pl->layout), label);
  PipelineLayout out;
  out.impl_ = std::move(pl);
  return out;
}

RenderPipeline::Impl::~Impl() {
  if (pipeline) vkDestroyPipeline(dev->device, pipeline, nullptr);
}
const std::string& RenderPipeline::label() const { return impl_->label; }

PResult<VkRenderPass> DeviceShared::render_pass(VkFormat format, LoadOp load, StoreOp store) {
  std::lock_guard lock(render_passes_mu);
  auto key = std::make_tuple(format, load, store);
  if (auto it = render_passes.find(key); it != render_passes.end()) return it->second;
  // The attachment stays in the attachment layout throughout; the encoder moves it
  // there and back with its own barriers.
  VkAttachmentDescription att{};
  att.format = format;
  att.samples = VK_SAMPLE_COUNT_1_BIT;
  att.loadOp = load == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  att.storeOp = store == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkRenderPassCreateInfo ci{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  ci.attachmentCount = 1;
  ci.pAttachments = &att;
  ci.subpassCount = 1;
  ci.pSubpasses = &sub;
  VkRenderPass rp = VK_NULL_HANDLE;
  if (VkResult r = vkCreateRenderPass(device, &ci, nullptr, &rp); r != VK_SUCCESS)
    return fail(vk_error("vkCreateRenderPass", r));
  render_passes.emplace(key, rp);
  return rp;
}

PResult<RenderPipeline> Device::create_render_pipeline(const RenderPipelineDesc& desc) const {
  DeviceShared& d = *impl_->shared;
  const std::string& label = desc.label;
  if (!desc.layout.impl_) return fail(validation(fmt::format("render pipeline \"{}\" has no layout", label)));
  if (!desc.vertex_module.impl_ || !desc.fragment_module.impl_)
    return fail(validation(fmt::format("render pipeline \"{}\" lacks a shader module", label)));
  const ShaderPart* vs = desc.vertex_module.impl_->find(desc.vertex_entry, model_vertex);
  if (!vs)
    return fail(validation(fmt::format("shader module \"{}\" has no vertex entry point {}", desc.vertex_module.label(),
                                       desc.vertex_entry)));
  const ShaderPart* fs = desc.fragment_module.impl_->find(desc.fragment_entry, model_fragment);
  if (!fs)
    return fail(validation(fmt::format("shader module \"{}\" has no fragment entry point {}",
                                       desc.fragment_module.label(), desc.fragment_entry)));
  if (desc.targets.size() != 1)
    return fail(validation(fmt::format("render pipeline \"{}\" must have exactly one colour target", label)));
  if (desc.buffers.size() > d.limits.max_vertex_buffers)
    return fail(validation(fmt::format("render pipeline \"{}\" uses {} vertex buffers; the device allows {}", label,
                                       desc.buffers.size(), d.limits.max_vertex_buffers)));

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vs->module;
  stages[0].pName = desc.vertex_entry.c_str();
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fs->module;
  stages[1].pName = desc.fragment_entry.c_str();

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::size_t slot = 0; slot < desc.buffers.size(); ++slot) {
    const VertexBufferLayout& b = desc.buffers[slot];
    bindings.push_back({static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(b.stride),
                        b.step == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& a : b.attributes) {
      VertexFormatInfo f = vk_vertex_format(a.format);
      if (a.offset + f.bytes > b.stride || a.offset % 4 != 0)
        return fail(validation(fmt::format("render pipeline \"{}\": attribute at location {} does not fit its {}-byte stride",
                                           label, a.location, b.stride)));
      attributes.push_back({a.location, static_cast<std::uint32_t>(slot), f.format, static_cast<std::uint32_t>(a.offset)});
    }
  }
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  vi.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vi.pVertexBindingDescriptions = bindings.data();
  vi.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vi.pVertexAttributeDescriptions = attributes.data();
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  vp.viewportCount = 1;
  vp.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = desc.cull == CullMode::None    ? VK_CULL_MODE_NONE
                : desc.cull == CullMode::Front ? VK_CULL_MODE_FRONT_BIT
                                               : VK_CULL_MODE_BACK_BIT;
  // Both APIs judge the winding in framebuffer coordinates, so the flipped viewport
  // changes nothing here.
  rs.frontFace = desc.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  const ColorTargetState& t = desc.targets[0];
  VkPipelineColorBlendAttachmentState cba{};
  cba.colorWriteMask = t.write_mask & 0xF;
  if (t.blend) {
    cba.blendEnable = VK_TRUE;
    cba.srcColorBlendFactor = vk_blend_factor(t.blend->color.src);
    cba.dstColorBlendFactor = vk_blend_factor(t.blend->color.dst);
    cba.colorBlendOp = vk_blend_op(t.blend->color.operation);
    cba.srcAlphaBlendFactor = vk_blend_factor(t.blend->alpha.src);
    cba.dstAlphaBlendFactor = vk_blend_factor(t.blend->alpha.dst);
    cba.alphaBlendOp = vk_blend_op(t.blend->alpha.operation);
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = 1;
  cb.pAttachments = &cba;
  const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;

  auto rp = d.render_pass(vk_format(t.format), LoadOp::Clear, StoreOp::Store);
  if (!rp) return fail(rp.error());
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.stageCount = 2;
  ci.pStages = stages;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &ds;
  ci.layout = desc.layout.impl_->layout;
  ci.renderPass = *rp;
  ci.subpass = 0;

  auto p = std::make_shared<RenderPipeline::Impl>();
  p->dev = impl_->shared;
  p->layout = desc.layout.impl_;
  p->buffers = desc.buffers;
  p->format = t.format;
  p->label = label;
  if (VkResult r = vkCreateGraphicsPipelines(d.device, VK_NULL_HANDLE, 1, &ci, nullptr, &p->pipeline); r != VK_SUCCESS)
    return fail(vk_error("vkCreateGraphicsPipelines", r));
  d.name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<std::uint64_t>(p->pipeline), label);
  RenderPipeline out;
  out.impl_ = std::move(p);
  return out;
}

BindGroup::Impl::~Impl() {
  if (pool) vkDestroyDescriptorPool(dev->device, pool, nullptr);
}

PResult<BindGroup> Device::create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                             std::span<const BufferBinding> entries) const {
  std::vector<BindingResource> all(entries.begin(), entries.end());
  return create_bind_group(label, layout, std::span<const BindingResource>(all));
}

PResult<BindGroup> Device::create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                             std::span<const BindingResource> entries) const {
  DeviceShared& d = *impl_->shared;
  const BindGroupLayout::Impl& l = *layout.impl_;
  if (entries.size() != l.bindings.size())
    return fail(validation(fmt::format("bind group \"{}\" has {} entries; its layout has {} bindings", label,
                                       entries.size(), l.bindings.size())));
  std::vector<VkDescriptorBufferInfo> infos(entries.size());
  std::vector<VkDescriptorImageInfo> images(entries.size());
  std::uint32_t n_uniform = 0, n_storage = 0, n_image = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const VkDescriptorType type = l.bindings[i].type;
    if (type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
      const TextureView& v = entries[i].texture;
      if (!v) return fail(validation(fmt::format("bind group \"{}\" binding {} has no texture view", label, i)));
      const Texture::Impl& t = *v.impl_->texture;
      if (!(t.usage & texture_usage::TextureBinding))
        return fail(validation(fmt::format("bind group \"{}\" binding {} (texture \"{}\") lacks texture-binding usage",
                                           label, i, t.label)));
      images[i] = VkDescriptorImageInfo{VK_NULL_HANDLE, v.impl_->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      ++n_image;
      continue;
    }
    const BufferBinding& e = entries[i].buffer;
    if (!e.buffer) return fail(validation(fmt::format("bind group \"{}\" binding {} has no buffer", label, i)));
    const Buffer::Impl& b = *e.buffer.impl_;
    bool storage = type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    std::uint64_t size = e.size ? *e.size : (e.offset <= b.size ? b.size - e.offset : 0);
    std::uint32_t need = storage ? usage::Storage : usage::Uniform;
    std::uint64_t align = storage ? d.limits.min_storage_buffer_offset_alignment : d.limits.min_uniform_buffer_offset_alignment;
    std::uint64_t max = storage ? d.limits.max_storage_buffer_binding_size : d.limits.max_uniform_buffer_binding_size;
    std::string where = fmt::format("bind group \"{}\" binding {} (buffer \"{}\")", label, i, b.label);
    if (!(b.usage & need)) return fail(validation(where + (storage ? " lacks storage usage" : " lacks uniform usage")));
    if (e.offset % align != 0) return fail(validation(fmt::format("{}: offset {} is not a multiple of {}", where, e.offset, align)));
    if (e.offset + size > b.size || size == 0)
      return fail(validation(fmt::format("{}: range {}+{} does not fit a buffer of {} bytes", where, e.offset, size, b.size)));
    if (size > max) return fail(validation(fmt::format("{}: binding of {} bytes is larger than the device allows ({})", where, size, max)));
    infos[i] = VkDescriptorBufferInfo{b.buffer, e.offset, size};
    (storage ? n_storage : n_uniform) += 1;
  }

  auto g = std::make_shared<BindGroup::Impl>();
  g->dev = impl_->shared;
  g->layout = layout.impl_;
  std::vector<VkDescriptorPoolSize> sizes;
  if (n_uniform) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, n_uniform});
  if (n_storage) sizes.push_back({VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, n_storage});
  if (n_image) sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, n_image});
  if (sizes.empty()) sizes.push_back({VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1});
  VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pi.maxSets = 1;
  pi.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pi.pPoolSizes = sizes.data();
  if (VkResult r = vkCreateDescriptorPool(d.device, &pi, nullptr, &g->pool); r != VK_SUCCESS)
    return fail(vk_error("vkCreateDescriptorPool", r));
  VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  ai.descriptorPool = g->pool;
  ai.descriptorSetCount = 1;
  ai.pSetLayouts = &l.layout;
  if (VkResult r = vkAllocateDescriptorSets(d.device, &ai, &g->set); r != VK_SUCCESS)
    return fail(vk_error("vkAllocateDescriptorSets", r));
  // The pool is named rather than the set: Mesa leaks the names of objects freed
  // together with their pool.
  d.name(VK_OBJECT_TYPE_DESCRIPTOR_POOL, reinterpret_cast<std::uint64_t>(g->pool), label);
  std::vector<VkWriteDescriptorSet> writes(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    VkWriteDescriptorSet& w = writes[i];
    w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = g->set;
    w.dstBinding = static_cast<std::uint32_t>(i);
    w.descriptorCount = 1;
    w.descriptorType = l.bindings[i].type;
    if (w.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
      w.pImageInfo = &images[i];
      g->views.push_back(entries[i].texture.impl_);
    } else {
      w.pBufferInfo = &infos[i];
      g->buffers.push_back(entries[i].buffer.buffer.impl_);
    }
  }
  vkUpdateDescriptorSets(d.device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  BindGroup out;
  out.impl_ = std::move(g);
  return out;
}

// ---- command encoding ----

CommandBuffer::Impl::~Impl() {
  if (pool) vkDestroyCommandPool(dev->device, pool, nullptr);
}

Framebuffer::~Framebuffer() {
  if (framebuffer) vkDestroyFramebuffer(dev->device, framebuffer, nullptr);
}

void CommandEncoder::Impl::fail(Error::Kind kind, std::string message) {
  if (!error) error = Error{kind, std::move(message)};
}

void CommandEncoder::Impl::barrier() {
  // Every pass and copy sees all earlier writes, and overwrites nothing an earlier
  // command (of this or an earlier submission) still reads, as the design's GPU API
  // promises.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                       nullptr, 0, nullptr);
}

void CommandEncoder::Impl::transition(const Texture::Impl& t, VkImageLayout from, VkImageLayout to,
                                      VkAccessFlags dst_access) {
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  ib.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  ib.dstAccessMask = dst_access;
  ib.oldLayout = from;
  ib.newLayout = to;
  ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = t.image;
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                       nullptr, 1, &ib);
}

CommandEncoder Device::create_command_encoder(std::string_view label) const {
  DeviceShared& d = *impl_->shared;
  auto enc = std::make_shared<CommandEncoder::Impl>();
  enc->cmd = std::make_shared<CommandBuffer::Impl>();
  enc->cmd->dev = impl_->shared;
  CommandEncoder out;
  out.impl_ = enc;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  // Encoders are created on many threads; a pool each keeps them independent.
  pi.queueFamilyIndex = d.queue_family;
  if (VkResult r = vkCreateCommandPool(d.device, &pi, nullptr, &enc->cmd->pool); r != VK_SUCCESS) {
    enc->fail(Error::Kind::OutOfMemory, vk_error("vkCreateCommandPool", r).message);
    enc->finished = true;
    return out;
  }
  VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ai.commandPool = enc->cmd->pool;
  ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ai.commandBufferCount = 1;
  if (VkResult r = vkAllocateCommandBuffers(d.device, &ai, &enc->cmd->cb); r != VK_SUCCESS) {
    enc->fail(Error::Kind::OutOfMemory, vk_error("vkAllocateCommandBuffers", r).message);
    enc->finished = true;
    return out;
  }
  d.name(VK_OBJECT_TYPE_COMMAND_POOL, reinterpret_cast<std::uint64_t>(enc->cmd->pool), label);
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(enc->cmd->cb, &bi);
  return out;
}

ComputePass CommandEncoder::begin_compute_pass(std::string_view label) {
  Impl& e = *impl_;
  ComputePass pass;
  pass.enc_ = impl_;
  if (e.finished || e.error) return pass;
  if (e.in_pass) {
    e.fail(Error::Kind::Validation, "a compute pass was begun while another pass is open");
    return pass;
  }
  e.in_pass = true;
  e.pipeline.reset();
  e.groups.clear();
  const InstanceShared& inst = *e.cmd->dev->inst;
  if (inst.begin_label) {
    std::string text(label);
    VkDebugUtilsLabelEXT dl{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    dl.pLabelName = text.c_str();
    inst.begin_label(e.cmd->cb, &dl);
  }
  return pass;
}

void ComputePass::set_pipeline(const ComputePipeline& p) {
  CommandEncoder::Impl& e = *enc_;
  if (e.finished || e.error || !e.in_pass || e.render) return;
  e.pipeline = p.impl_;
  e.cmd->keep.push_back(p.impl_);
}

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& g) {
  CommandEncoder::Impl& e = *enc_;
  if (e.finished || e.error || !e.in_pass || e.render) return;
  if (index >= e.cmd->dev->limits.max_bind_groups) {
    e.fail(Error::Kind::Validation, fmt::format("bind group index {} is beyond the device's limit", index));
    return;
  }
  if (e.groups.size() <= index) e.groups.resize(index + 1);
  e.groups[index] = g.impl_;
  e.cmd->keep.push_back(g.impl_);
}

void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  CommandEncoder::Impl& e = *enc_;
  if (e.finished || e.error || !e.in_pass || e.render) return;
  if (!e.pipeline) return e.fail(Error::Kind::Validation, "dispatch without a pipeline");
  const std::uint32_t lim = e.cmd->dev->limits.max_compute_workgroups_per_dimension;
  if (x > lim || y > lim || z > lim)
    return e.fail(Error::Kind::Validation,
                  fmt::format("dispatch of ({}, {}, {}) workgroups exceeds the per-dimension limit {}", x, y, z, lim));
  if (e.groups.empty() || !e.groups[0] || e.groups[0]->layout != e.pipeline->group0)
    return e.fail(Error::Kind::Validation,
                  fmt::format("pipeline \"{}\" dispatched without a bind group made for its layout", e.pipeline->label));
  e.barrier();
  vkCmdBindPipeline(e.cmd->cb, VK_PIPELINE_BIND_POINT_COMPUTE, e.pipeline->pipeline);
  vkCmdBindDescriptorSets(e.cmd->cb, VK_PIPELINE_BIND_POINT_COMPUTE, e.pipeline->layout, 0, 1, &e.groups[0]->set, 0,
                          nullptr);
  if (x && y && z) vkCmdDispatch(e.cmd->cb, x, y, z);
}

void ComputePass::end() {
  CommandEncoder::Impl& e = *enc_;
  if (!e.in_pass || e.render) return;
  e.in_pass = false;
  const InstanceShared& inst = *e.cmd->dev->inst;
  if (inst.end_label && !e.finished) inst.end_label(e.cmd->cb);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                                           std::uint64_t dst_offset, std::uint64_t size) {
  Impl& e = *impl_;
  if (e.finished || e.error) return;
  if (e.in_pass) return e.fail(Error::Kind::Validation, "copy recorded inside a pass");
  const Buffer::Impl& s = *src.impl_;
  const Buffer::Impl& d = *dst.impl_;
  if (!(s.usage & usage::CopySrc) || !(d.usage & usage::CopyDst))
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy from \"{}\" to \"{}\" needs copy-source and copy-destination usage", s.label, d.label));
  if (src_offset % 4 || dst_offset % 4 || size % 4)
    return e.fail(Error::Kind::Validation, "buffer copies must use multiples of 4 bytes");
  if (src_offset + size > s.size || dst_offset + size > d.size)
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy of {} bytes from \"{}\"+{} to \"{}\"+{} runs past a buffer's end", size, s.label,
                              src_offset, d.label, dst_offset));
  if (size == 0) return;
  e.barrier();
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(e.cmd->cb, s.buffer, d.buffer, 1, &region);
  e.cmd->keep.push_back(src.impl_);
  e.cmd->keep.push_back(dst.impl_);
}

// ---- render passes ----

RenderPass CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
  Impl& e = *impl_;
  RenderPass pass;
  pass.enc_ = impl_;
  if (e.finished || e.error) return pass;
  if (e.in_pass) {
    e.fail(Error::Kind::Validation, fmt::format("render pass \"{}\" was begun while another pass is open", desc.label));
    return pass;
  }
  if (desc.color_attachments.size() != 1 || !desc.color_attachments[0].view) {
    e.fail(Error::Kind::Validation, fmt::format("render pass \"{}\" needs exactly one colour attachment", desc.label));
    return pass;
  }
  const RenderPassColorAttachment& a = desc.color_attachments[0];
  std::shared_ptr<Texture::Impl> tex = a.view.impl_->texture;
  if (!(tex->usage & texture_usage::RenderAttachment)) {
    e.fail(Error::Kind::Validation,
           fmt::format("render pass \"{}\": texture \"{}\" lacks render-attachment usage", desc.label, tex->label));
    return pass;
  }
  DeviceShared& d = *e.cmd->dev;
  auto rp = d.render_pass(tex->vk_format, a.load, a.store);
  if (!rp) {
    e.fail(rp.error().kind, rp.error().message);
    return pass;
  }
  auto fb = std::make_shared<Framebuffer>();
  fb->dev = e.cmd->dev;
  VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
  fi.renderPass = *rp;
  fi.attachmentCount = 1;
  fi.pAttachments = &a.view.impl_->view;
  fi.width = tex->width;
  fi.height = tex->height;
  fi.layers = 1;
  if (VkResult r = vkCreateFramebuffer(d.device, &fi, nullptr, &fb->framebuffer); r != VK_SUCCESS) {
    e.fail(Error::Kind::OutOfMemory, vk_error("vkCreateFramebuffer", r).message);
    return pass;
  }
  e.cmd->keep.push_back(fb);
  e.cmd->keep.push_back(a.view.impl_);

  // A cleared attachment's old content does not matter, whatever layout it was left in.
  e.transition(*tex, a.load == LoadOp::Clear ? VK_IMAGE_LAYOUT_UNDEFINED : tex->resting,
               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  const InstanceShared& inst = *d.inst;
  if (inst.begin_label) {
    VkDebugUtilsLabelEXT dl{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    dl.pLabelName = desc.label.c_str();
    inst.begin_label(e.cmd->cb, &dl);
  }
  VkClearValue clear{};
  clear.color.float32[0] = static_cast<float>(a.clear.r);
  clear.color.float32[1] = static_cast<float>(a.clear.g);
  clear.color.float32[2] = static_cast<float>(a.clear.b);
  clear.color.float32[3] = static_cast<float>(a.clear.a);
  VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
  bi.renderPass = *rp;
  bi.framebuffer = fb->framebuffer;
  bi.renderArea = {{0, 0}, {tex->width, tex->height}};
  bi.clearValueCount = 1;
  bi.pClearValues = &clear;
  vkCmdBeginRenderPass(e.cmd->cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
  e.in_pass = true;
  e.render = true;
  e.attachment = tex;
  e.render_pipeline.reset();
  e.bound_pipeline = VK_NULL_HANDLE;
  e.groups.clear();
  e.vertex_buffers.clear();
  pass.set_viewport(0, 0, static_cast<float>(tex->width), static_cast<float>(tex->height), 0, 1);
  pass.set_scissor_rect(0, 0, tex->width, tex->height);
  return pass;
}

namespace {
bool recording_render(const CommandEncoder::Impl& e) { return !e.finished && !e.error && e.in_pass && e.render; }
}  // namespace

void RenderPass::set_pipeline(const RenderPipeline& p) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (p.impl_->format != e.attachment->format)
    return e.fail(Error::Kind::Validation, fmt::format("render pipeline \"{}\" does not draw into the format of texture \"{}\"",
                                                       p.impl_->label, e.attachment->label));
  e.render_pipeline = p.impl_;
  e.cmd->keep.push_back(p.impl_);
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& g) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (index >= e.cmd->dev->limits.max_bind_groups)
    return e.fail(Error::Kind::Validation, fmt::format("bind group index {} is beyond the device's limit", index));
  if (e.groups.size() <= index) e.groups.resize(index + 1);
  e.groups[index] = g.impl_;
  e.cmd->keep.push_back(g.impl_);
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& b, std::uint64_t offset,
                                   std::optional<std::uint64_t> size) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (slot >= e.cmd->dev->limits.max_vertex_buffers)
    return e.fail(Error::Kind::Validation, fmt::format("vertex buffer slot {} is beyond the device's limit", slot));
  const Buffer::Impl& bi = *b.impl_;
  if (!(bi.usage & usage::Vertex))
    return e.fail(Error::Kind::Validation, fmt::format("buffer \"{}\" lacks vertex usage", bi.label));
  std::uint64_t sz = size ? *size : (offset <= bi.size ? bi.size - offset : 0);
  if (offset + sz > bi.size)
    return e.fail(Error::Kind::Validation, fmt::format("vertex range {}+{} runs past the end of buffer \"{}\"", offset, sz, bi.label));
  if (e.vertex_buffers.size() <= slot) e.vertex_buffers.resize(slot + 1);
  e.vertex_buffers[slot] = {b.impl_, offset, sz};
  e.cmd->keep.push_back(b.impl_);
  VkDeviceSize off = offset;
  vkCmdBindVertexBuffers(e.cmd->cb, slot, 1, &bi.buffer, &off);
}

void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (width <= 0 || height <= 0 || min_depth < 0 || max_depth > 1 || min_depth > max_depth)
    return e.fail(Error::Kind::Validation, fmt::format("viewport ({}, {}, {}, {}) with depths {}..{} is not valid", x, y,
                                                       width, height, min_depth, max_depth));
  // Clip-space y points up: the viewport runs from its bottom row upwards.
  VkViewport vp{x, y + height, width, -height, min_depth, max_depth};
  vkCmdSetViewport(e.cmd->cb, 0, 1, &vp);
}

void RenderPass::set_scissor_rect(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (std::uint64_t{x} + width > e.attachment->width || std::uint64_t{y} + height > e.attachment->height)
    return e.fail(Error::Kind::Validation, fmt::format("scissor rectangle ({}, {}, {}, {}) leaves the {} x {} attachment",
                                                       x, y, width, height, e.attachment->width, e.attachment->height));
  VkRect2D r{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {width, height}};
  vkCmdSetScissor(e.cmd->cb, 0, 1, &r);
}

void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (!e.render_pipeline) return e.fail(Error::Kind::Validation, "draw without a pipeline");
  const RenderPipeline::Impl& p = *e.render_pipeline;
  const PipelineLayout::Impl& layout = *p.layout;
  for (std::size_t g = 0; g < layout.groups.size(); ++g) {
    if (!layout.groups[g]) continue;
    if (g >= e.groups.size() || !e.groups[g] || e.groups[g]->layout != layout.groups[g])
      return e.fail(Error::Kind::Validation,
                    fmt::format("pipeline \"{}\" drawn without a bind group made for its group {} layout", p.label, g));
  }
  for (std::size_t slot = 0; slot < p.buffers.size(); ++slot) {
    const VertexBufferLayout& l = p.buffers[slot];
    if (slot >= e.vertex_buffers.size() || !e.vertex_buffers[slot].buffer)
      return e.fail(Error::Kind::Validation, fmt::format("pipeline \"{}\" drawn without vertex buffer {}", p.label, slot));
    std::uint64_t end = 0;
    for (const VertexAttribute& a : l.attributes) end = std::max<std::uint64_t>(end, a.offset + vk_vertex_format(a.format).bytes);
    const std::uint64_t steps = l.step == VertexStepMode::Instance ? std::uint64_t{first_instance} + instance_count
                                                                   : std::uint64_t{first_vertex} + vertex_count;
    if (steps > 0 && (steps - 1) * l.stride + end > e.vertex_buffers[slot].size)
      return e.fail(Error::Kind::Validation,
                    fmt::format("pipeline \"{}\" reads {} records from vertex buffer {} of {} bytes", p.label, steps,
                                slot, e.vertex_buffers[slot].size));
  }
  if (e.bound_pipeline != p.pipeline) {
    vkCmdBindPipeline(e.cmd->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    e.bound_pipeline = p.pipeline;
  }
  for (std::size_t g = 0; g < layout.groups.size(); ++g)
    if (layout.groups[g])
      vkCmdBindDescriptorSets(e.cmd->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout.layout, static_cast<std::uint32_t>(g),
                              1, &e.groups[g]->set, 0, nullptr);
  if (vertex_count && instance_count) vkCmdDraw(e.cmd->cb, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::end() {
  CommandEncoder::Impl& e = *enc_;
  if (!e.in_pass || !e.render) return;
  e.in_pass = false;
  e.render = false;
  if (e.finished) return;
  vkCmdEndRenderPass(e.cmd->cb);
  const InstanceShared& inst = *e.cmd->dev->inst;
  if (inst.end_label) inst.end_label(e.cmd->cb);
  e.transition(*e.attachment, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, e.attachment->resting,
               VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(e.attachment);
  e.attachment.reset();
  e.render_pipeline.reset();
  e.vertex_buffers.clear();
  e.groups.clear();
}

namespace {
// The checks a copy between a texture rectangle and buffer rows shares in both directions;
// an error text or none.
std::optional<std::string> copy_problem(const Texture::Impl& t, const Buffer::Impl& b, const BufferCopyLayout& rows,
                                        std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bpp = bytes_per_pixel(t.format);
  if (std::uint64_t{x} + width > t.width || std::uint64_t{y} + height > t.height)
    return fmt::format("copy of ({}, {}, {}, {}) leaves texture \"{}\" of {} x {}", x, y, width, height, t.label, t.width,
                       t.height);
  if (rows.bytes_per_row % k_copy_row_alignment != 0 || rows.bytes_per_row < width * bpp)
    return fmt::format("copy rows of {} bytes: a row must be a multiple of {} and hold {} bytes", rows.bytes_per_row,
                       k_copy_row_alignment, width * bpp);
  if (rows.offset % bpp != 0) return fmt::format("copy offset {} is not a multiple of {}", rows.offset, bpp);
  if (rows.rows_per_image != 0 && rows.rows_per_image < height)
    return fmt::format("copy of {} rows into images of {} rows", height, rows.rows_per_image);
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint64_t need = rows.offset + std::uint64_t{rows.bytes_per_row} * (height - 1) + width * bpp;
  if (need > b.size) return fmt::format("copy needs {} bytes of buffer \"{}\" of {} bytes", need, b.label, b.size);
  return std::nullopt;
}

VkBufferImageCopy copy_region(const Texture::Impl& t, const BufferCopyLayout& rows, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height) {
  VkBufferImageCopy region{};
  region.bufferOffset = rows.offset;
  region.bufferRowLength = rows.bytes_per_row / bytes_per_pixel(t.format);
  region.bufferImageHeight = rows.rows_per_image;
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
  region.imageExtent = {width, height, 1};
  return region;
}
}  // namespace

void CommandEncoder::copy_texture_to_buffer(const Texture& src, std::uint32_t x, std::uint32_t y,
                                            const BufferCopyLayout& dst, std::uint32_t width, std::uint32_t height) {
  Impl& e = *impl_;
  if (e.finished || e.error) return;
  if (e.in_pass) return e.fail(Error::Kind::Validation, "copy recorded inside a pass");
  const Texture::Impl& t = *src.impl_;
  const Buffer::Impl& b = *dst.buffer.impl_;
  if (!(t.usage & texture_usage::CopySrc) || !(b.usage & usage::CopyDst))
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy from texture \"{}\" to buffer \"{}\" needs copy-source and copy-destination usage",
                              t.label, b.label));
  if (auto problem = copy_problem(t, b, dst, x, y, width, height)) return e.fail(Error::Kind::Validation, *problem);
  if (width == 0 || height == 0) return;
  e.transition(t, t.resting, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
  const VkBufferImageCopy region = copy_region(t, dst, x, y, width, height);
  vkCmdCopyImageToBuffer(e.cmd->cb, t.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b.buffer, 1, &region);
  e.transition(t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.resting, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(src.impl_);
  e.cmd->keep.push_back(dst.buffer.impl_);
}

void CommandEncoder::copy_buffer_to_texture(const BufferCopyLayout& src, const Texture& dst, std::uint32_t x,
                                            std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  Impl& e = *impl_;
  if (e.finished || e.error) return;
  if (e.in_pass) return e.fail(Error::Kind::Validation, "copy recorded inside a pass");
  const Texture::Impl& t = *dst.impl_;
  const Buffer::Impl& b = *src.buffer.impl_;
  if (!(t.usage & texture_usage::CopyDst) || !(b.usage & usage::CopySrc))
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy from buffer \"{}\" to texture \"{}\" needs copy-source and copy-destination usage",
                              b.label, t.label));
  if (auto problem = copy_problem(t, b, src, x, y, width, height)) return e.fail(Error::Kind::Validation, *problem);
  if (width == 0 || height == 0) return;
  // A copy of the whole texture replaces its content, whatever layout it was left in.
  const bool whole = x == 0 && y == 0 && width == t.width && height == t.height;
  e.transition(t, whole ? VK_IMAGE_LAYOUT_UNDEFINED : t.resting, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkBufferImageCopy region = copy_region(t, src, x, y, width, height);
  vkCmdCopyBufferToImage(e.cmd->cb, b.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  e.transition(t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, t.resting, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(dst.impl_);
  e.cmd->keep.push_back(src.buffer.impl_);
}

PResult<CommandBuffer> CommandEncoder::finish() {
  Impl& e = *impl_;
  if (e.finished && !e.error) return fail(validation("the command encoder was already finished"));
  if (e.in_pass) e.fail(Error::Kind::Validation, "the command encoder was finished inside a pass");
  e.finished = true;
  if (e.error) return fail(*e.error);
  // Results become visible to the host once the submission completes.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(e.cmd->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
                       nullptr, 0, nullptr);
  if (VkResult r = vkEndCommandBuffer(e.cmd->cb); r != VK_SUCCESS) return fail(vk_error("vkEndCommandBuffer", r));
  CommandBuffer cb;
  cb.impl_ = std::move(e.cmd);
  return cb;
}

// ---- queue ----

PResult<std::uint64_t> Queue::submit(CommandBuffer cb) const {
  Device::Impl& d = *impl_->dev;
  if (!cb.impl_) return fail(validation("submitted an empty command buffer"));
  if (d.lost.load()) return fail(Error{Error::Kind::DeviceLost, "the GPU device was lost"});
  std::shared_ptr<std::shared_mutex> order;
  {
    std::lock_guard lock(d.queue_mu);
    order = d.submission_lock;
  }
  std::shared_lock<std::shared_mutex> ordered;
  if (order) ordered = std::shared_lock(*order);
  std::lock_guard lock(d.queue_mu);
  d.reclaim_locked();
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

PResult<void> Queue::wait(std::optional<std::uint64_t> index) const {
  Device::Impl& d = *impl_->dev;
  std::uint64_t target;
  {
    std::lock_guard lock(d.queue_mu);
    target = index ? std::min(*index, d.last_submitted) : d.last_submitted;
  }
  if (target == 0) return {};
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &d.timeline;
  wi.pValues = &target;
  const std::uint64_t second = 1'000'000'000ull;
  for (std::uint64_t waited = 0;; ++waited) {
    if (d.lost.load()) return fail(Error{Error::Kind::DeviceLost, "the GPU device was lost"});
    VkResult r = vkWaitSemaphores(d.shared->device, &wi, second);
    if (r == VK_SUCCESS) break;
    if (r == VK_TIMEOUT && waited + 1 < k_wait_limit_seconds) continue;
    if (r == VK_TIMEOUT) {
      std::string msg = fmt::format("the GPU did not finish its work within {} seconds", k_wait_limit_seconds);
      d.report_lost(msg);
      return fail(Error{Error::Kind::DeviceLost, msg});
    }
    if (r == VK_ERROR_DEVICE_LOST) d.report_lost("vkWaitSemaphores reported VK_ERROR_DEVICE_LOST");
    return fail(vk_error("vkWaitSemaphores", r));
  }
  std::lock_guard lock(d.queue_mu);
  d.reclaim_locked();
  return {};
}

// ---- SPIR-V entry-point renaming ----

std::vector<std::uint32_t> rename_entry_point(std::span<const std::uint32_t> spirv, std::string_view from,
                                              std::string_view to) {
  std::vector<std::uint32_t> out(spirv.begin(), spirv.begin() + std::min<std::size_t>(5, spirv.size()));
  for (std::size_t i = 5; i < spirv.size();) {
    std::uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    if (count == 0 || i + count > spirv.size()) return {spirv.begin(), spirv.end()};
    auto ins = spirv.subspan(i, count);
    std::size_t used = 0;
    if (op == op_entry_point && count >= 4 && literal_string(ins.subspan(3), used) == from) {
      std::vector<std::uint32_t> name((to.size() + 4) / 4, 0);
      std::memcpy(name.data(), to.data(), to.size());
      std::uint32_t words = static_cast<std::uint32_t>(3 + name.size() + (count - 3 - used));
      out.push_back((words << 16) | op);
      out.push_back(ins[1]);
      out.push_back(ins[2]);
      out.insert(out.end(), name.begin(), name.end());
      out.insert(out.end(), ins.begin() + 3 + used, ins.end());
    } else {
      out.insert(out.end(), ins.begin(), ins.end());
    }
    i += count;
  }
  return out;
}

}  // namespace zorva::gpu::platform
