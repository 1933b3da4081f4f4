// Vulkan shaders, pipelines, bind groups, command encoding and render passes behind the
// handles of zorva/gpu/platform.h; the device and its resources are in vulkan.cpp.
#include "platform/vulkan.h"

// Vulkan structs are written {sType} with the rest zeroed, which is what we want.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

namespace zorva::gpu::platform {
namespace {

// SPIR-V reading: bindings of set 0, workgroup size and entry-point names.
constexpr std::uint32_t op_entry_point = 15, op_execution_mode = 16, op_type_pointer = 32, op_variable = 59,
                        op_decorate = 71;
// reflect needs both block decorations: a struct marked dec_buffer_block is a storage buffer even
// when its variable lives in the Uniform storage class, which is how older SPIR-V spells it.
constexpr std::uint32_t dec_block = 2, dec_buffer_block = 3, dec_binding = 33, dec_set = 34;
constexpr std::uint32_t sc_uniform = 2, sc_storage_buffer = 12, mode_local_size = 17;

// Unpacks a SPIR-V string literal, whose bytes sit lowest first in each word and end with a zero
// byte. The words 0x6E69616D, 0 give "main" and used = 2: four letters fill the first word, so the
// terminator takes a second. `used` tells the caller where the operands after the string begin.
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
  // Without a terminator the whole span counts as the string, so `used` never exceeds the number
  // of words passed in.
  used = words.size();
  return s;
}

// Walks the instruction stream once, collecting entry points, workgroup size, decorations, pointer
// types and buffer variables by id, and joins them only afterwards. The join therefore does not
// depend on the order in which the ids appear. It fills `m` as it goes, so after an error `m` may
// be half filled and the caller must drop it.
PResult<void> reflect(std::span<const std::uint32_t> spirv, ShaderPart& m) {
  // The first five words are the SPIR-V header, so instructions start at index 5. The magic number
  // is compared as a host word, which also refuses a binary of the opposite byte order.
  if (spirv.size() < 5 || spirv[0] != 0x07230203u) return fail(validation("shader module is not SPIR-V"));
  struct Var { std::uint32_t id, pointer_type, storage; };
  // Only variables of the Uniform and StorageBuffer classes are gathered here. Sampled images use
  // another storage class and so do not show up in the reflected bindings.
  std::vector<Var> vars;
  std::unordered_map<std::uint32_t, std::uint32_t> binding, set, pointee;
  std::unordered_map<std::uint32_t, std::uint32_t> block_kind;
  for (std::size_t i = 5; i < spirv.size();) {
    // The high half of an instruction's first word is its length in words, that word included, and
    // the low half is the opcode. 0x0004003B is thus four words of opcode 59, a variable.
    std::uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    // A zero length would keep the loop on the same word forever, and a length past the end would
    // make the subspan below read outside the module.
    if (count == 0 || i + count > spirv.size()) return fail(validation("shader module has a malformed instruction"));
    auto ins = spirv.subspan(i, count);
    if (op == op_entry_point && count >= 4) {
      std::size_t used = 0;
      // Operand 1 is the execution model and operand 2 the function id; the name starts at word 3.
      // The ids that follow the name are not needed here.
      m.entry_points.emplace_back(literal_string(ins.subspan(3), used), ins[1]);
    } else if (op == op_execution_mode && count >= 6 && ins[2] == mode_local_size) {
      // The size is stored for the whole part rather than per entry point, and {1, 1, 1} stands
      // when the module sets none.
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
    // A variable without a binding number is not a resource a bind group could fill. `set[v.id]`
    // inserts 0 for a variable without a set decoration, so such a variable counts as part of set
    // 0.
    if (!binding.count(v.id) || set[v.id] != 0) continue;
    ReflectedBinding b;
    b.binding = binding[v.id];
    // The path runs from the variable to its pointer type, to the struct pointed at, to that
    // struct's block decoration. An id missing from a map yields 0, which matches neither block
    // kind, so the binding falls back to a uniform buffer.
    bool storage = v.storage == sc_storage_buffer || block_kind[pointee[v.pointer_type]] == dec_buffer_block;
    b.type = storage ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    m.bindings.push_back(b);
  }
  // create_compute_pipeline compares each binding number with its position, so declaration order
  // must not matter: 2, 0, 1 becomes 0, 1, 2. Two variables on the same binding stay as two
  // entries and fail that comparison.
  std::sort(m.bindings.begin(), m.bindings.end(),
            [](const ReflectedBinding& a, const ReflectedBinding& b) { return a.binding < b.binding; });
  return {};
}


// The return after the switch is reached only by a value outside the listed enumerators. As there
// is no default label, a compiler with switch warnings on points out an enumerator added without a
// case.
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

// A vertex format with its size in bytes. The size serves two bounds checks: that an attribute
// fits its stride when a pipeline is made, and that a draw stays within the bound vertex range.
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
  // Zero bytes and an undefined format are the answer for a value outside the listed formats.
  return {VK_FORMAT_UNDEFINED, 0};
}

}  // namespace

// ---- shaders, pipelines, bind groups ----

ShaderModule::Impl::~Impl() {
  // Vulkan lets a shader module go once the pipelines made from it exist, which is why the
  // pipeline structs hold no reference to it.
  for (ShaderPart& p : parts)
    if (p.module) vkDestroyShaderModule(dev->device, p.module, nullptr);
}
const std::string& ShaderModule::label() const { return impl_->label; }

// Name and execution model must both match, so a vertex and a fragment stage may share the name
// "main", in one binary or in two. With duplicates the first part wins. The pointer aims into
// `parts` and is good only while this Impl lives and its vector is unchanged.
const ShaderPart* ShaderModule::Impl::find(std::string_view entry, std::uint32_t model) const {
  for (const ShaderPart& p : parts)
    for (const auto& [name, m] : p.entry_points)
      if (name == entry && m == model) return &p;
  return nullptr;
}

PResult<ShaderModule> Device::create_shader_module(std::string_view label, std::span<const std::uint32_t> spirv) const {
  // The array only has to outlive the call on the next line, which turns the single binary into a
  // list of one.
  const std::span<const std::uint32_t> one[] = {spirv};
  return create_shader_module(label, std::span<const std::span<const std::uint32_t>>(one));
}

PResult<ShaderModule> Device::create_shader_module(std::string_view label,
                                                   std::span<const std::span<const std::uint32_t>> parts) const {
  // The Impl owns each module as soon as it is pushed into `parts`. When a later binary fails to
  // reflect or to create, returning drops `m`, and its destructor frees the modules made so far.
  auto m = std::make_shared<ShaderModule::Impl>();
  m->dev = impl_->shared;
  m->label = std::string(label);
  for (std::span<const std::uint32_t> spirv : parts) {
    ShaderPart part;
    if (auto r = reflect(spirv, part); !r) {
      // The error is copied and its message prefixed with the label, since reflect does not know
      // which module it was reading.
      Error e = r.error();
      e.message = fmt::format("shader module \"{}\": {}", label, e.message);
      return fail(std::move(e));
    }
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants the code size in bytes, while the span counts 32-bit words.
    ci.codeSize = spirv.size() * 4;
    ci.pCode = spirv.data();
    if (VkResult r = vkCreateShaderModule(impl_->shared->device, &ci, nullptr, &part.module); r != VK_SUCCESS)
      return fail(vk_error("vkCreateShaderModule", r));
    impl_->shared->name(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<std::uint64_t>(part.module), label);
    // Nothing between the creation of the module and this line can return early, so a live handle
    // is never left in the local `part`, which has no destructor of its own to free it.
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
  // `bindings` and `stages` run in parallel: stages[i] holds the shader stages that see
  // bindings[i], so both must have the same length. The handle is created straight into the owning
  // struct. The list of bindings is kept beside it because create_bind_group later checks its
  // entries against that list.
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
  // An empty list of bindings is valid and gives a layout without descriptors.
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
  // Only group 0 exists in a compute pipeline. For another index the returned handle has a null
  // impl_, the form create_pipeline_layout treats as an empty group.
  if (group == 0) l.impl_ = impl_->group0;
  return l;
}

// Builds a pipeline whose single bind group layout is reflected from the shader. The order is:
// find the entry point, check bindings and limits, create the set layout, the pipeline layout and
// then the pipeline. Objects already made belong to `p` or `bgl`, so an early return releases
// them.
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
  // The first factor is widened so that the whole product is computed in 64 bits. In 32 bits a
  // workgroup of 65536 x 65536 x 1 would wrap to 0 and pass the limit. A usual 8 x 8 x 4 gives
  // 256.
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

  // One flag per reflected binding, as set_layout expects; the compute stage is the only one there
  // is.
  std::vector<VkShaderStageFlags> stages(m.bindings.size(), VK_SHADER_STAGE_COMPUTE_BIT);
  auto bgl = set_layout(impl_->shared, label, m.bindings, stages);
  if (!bgl) return fail(bgl.error());

  auto p = std::make_shared<ComputePipeline::Impl>();
  p->dev = impl_->shared;
  // Shared rather than copied, because dispatch_workgroups compares layouts by pointer. A bind
  // group fits this pipeline only when it was made from this very object, which
  // bind_group_layout(0) hands out.
  p->group0 = *bgl;
  p->label = std::string(label);
  p->workgroup_x = m.workgroup[0];
  VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pli.setLayoutCount = 1;
  pli.pSetLayouts = &(*bgl)->layout;
  if (VkResult r = vkCreatePipelineLayout(d.device, &pli, nullptr, &p->layout); r != VK_SUCCESS)
    return fail(vk_error("vkCreatePipelineLayout", r));
  // A string_view need not end in a zero byte, but pName must. The copy has to live until
  // vkCreateComputePipelines returns.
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
    // The position must equal the binding number because create_bind_group uses the entry's index
    // both to look up the type in the layout and as the destination binding. Entries numbered 0, 2
    // are refused at i = 1.
    if (e.binding != i)
      return fail(validation(fmt::format("bind group layout \"{}\": entry {} has binding {}; bindings must be 0, 1, ... in order",
                                         label, i, e.binding)));
    // Uniform buffer is the starting value, so a kind that none of the tests below matches ends up
    // as one.
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    // Read-only and writable storage share one Vulkan descriptor type, so the difference between
    // them is not kept in the layout.
    if (e.kind == BindingKind::ReadOnlyStorageBuffer || e.kind == BindingKind::StorageBuffer)
      type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    if (e.kind == BindingKind::FloatTexture) type = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    bindings.push_back({e.binding, type});
    // The stage bits are translated one by one, and several may be set. A visibility of 0 leaves
    // the flags empty, which Vulkan accepts as a binding no stage can access.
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
  // The layouts of the groups in use belong to their own Impls and are only released here through
  // `groups`. `empty` was created for this object alone, so it is destroyed here.
  if (layout) vkDestroyPipelineLayout(dev->device, layout, nullptr);
  if (empty) vkDestroyDescriptorSetLayout(dev->device, empty, nullptr);
}
const std::string& PipelineLayout::label() const { return impl_->label; }

PResult<PipelineLayout> Device::create_pipeline_layout(std::string_view label,
                                                       std::span<const BindGroupLayout> groups) const {
  // Collects one set layout per group index, with holes filled by a shared empty layout. For
  // groups {A, none, B} the sets are {A, empty, B}, while `groups` keeps the null at index 1 so
  // that prepare_draw knows to skip it.
  DeviceShared& d = *impl_->shared;
  if (groups.size() > d.limits.max_bind_groups)
    return fail(validation(fmt::format("pipeline layout \"{}\" has {} bind groups; the device allows {}", label,
                                       groups.size(), d.limits.max_bind_groups)));
  auto pl = std::make_shared<PipelineLayout::Impl>();
  pl->dev = impl_->shared;
  pl->label = std::string(label);
  std::vector<VkDescriptorSetLayout> sets;
  for (const BindGroupLayout& g : groups) {
    // The empty layout is made at the first hole and reused for later ones; a layout without holes
    // creates none.
    if (!g.impl_ && !pl->empty) {
      // Vulkan 1.2 wants a set layout at every index below the last one used.
      VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
      if (VkResult r = vkCreateDescriptorSetLayout(d.device, &li, nullptr, &pl->empty); r != VK_SUCCESS)
        return fail(vk_error("vkCreateDescriptorSetLayout", r));
    }
    // Holding the group layouts keeps their addresses unique for as long as this layout lives,
    // which the pointer comparison in prepare_draw relies on.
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

// Returns the cached render pass for this combination or creates it. The cache keeps the handle,
// so callers must not destroy it: pipelines and framebuffers made from different calls share the
// same object.
PResult<VkRenderPass> DeviceShared::render_pass(VkFormat format, LoadOp load, StoreOp store) {
  // The lock is held across the creation too. Otherwise two threads missing the same key would
  // both create a pass, and emplace would drop the second handle without destroying it.
  std::lock_guard lock(render_passes_mu);
  auto key = std::make_tuple(format, load, store);
  if (auto it = render_passes.find(key); it != render_passes.end()) return it->second;
  // The attachment stays in the attachment layout throughout; the encoder moves it
  // there and back with its own barriers.
  VkAttachmentDescription att{};
  att.format = format;
  att.samples = VK_SAMPLE_COUNT_1_BIT;
  // A load op other than Clear loads the old content, and below, a store op other than Store lets
  // the content be discarded.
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
  // Only successes are cached, so a combination that failed once is tried again on the next
  // request.
  render_passes.emplace(key, rp);
  return rp;
}

// Checks the description, translates it piece by piece into Vulkan state structs, then creates the
// pipeline. The structs point into locals and into `desc`, so these must stay in place until
// vkCreateGraphicsPipelines returns. Viewport and scissor are left to the encoder.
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
  // The render passes made by DeviceShared::render_pass have exactly one colour attachment, and
  // the blend state below describes one target, so a pipeline must match that count.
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

  // Bindings and attributes are flattened into two lists for Vulkan, where an attribute names its
  // buffer by slot number. The slot is the buffer's position in desc.buffers, the same number
  // set_vertex_buffer takes.
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  for (std::size_t slot = 0; slot < desc.buffers.size(); ++slot) {
    const VertexBufferLayout& b = desc.buffers[slot];
    bindings.push_back({static_cast<std::uint32_t>(slot), static_cast<std::uint32_t>(b.stride),
                        b.step == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& a : b.attributes) {
      VertexFormatInfo f = vk_vertex_format(a.format);
      // An attribute must end within its record and start on a multiple of 4. With a stride of 16,
      // a Float32x2 at offset 8 ends at 16 and fits; at offset 12 it would end at 20 and is
      // refused.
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
  ia.topology = desc.topology == PrimitiveTopology::PointList ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                                                              : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // The counts are still required although the rectangles themselves are dynamic, which is why the
  // viewport and scissor pointers stay null.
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
  // The low four bits are passed on as Vulkan's red, green, blue and alpha write bits; higher bits
  // are cut off because they are not valid there.
  cba.colorWriteMask = t.write_mask & 0xF;
  // Without a blend state blendEnable stays false, and the fragment's colour replaces what the
  // attachment held, subject to the write mask.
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
  // Dynamic state has to be set in the command buffer before a draw. begin_render_pass does so for
  // the whole attachment, so a caller who sets neither still has valid values.
  const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  ds.dynamicStateCount = 2;
  ds.pDynamicStates = dyn;

  auto rp = d.render_pass(vk_format(t.format), LoadOp::Clear, StoreOp::Store);
  if (!rp) return fail(rp.error());
  // The depth-stencil and tessellation pointers stay null: the render pass has no depth
  // attachment, and the stages are vertex and fragment only.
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
  // prepare_draw reads the group layouts and the vertex buffer layouts from the pipeline at each
  // draw, so the pipeline has to carry both after `desc` is gone.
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
  // Destroying the pool also frees the one set allocated from it, so the set needs no call of its
  // own.
  if (pool) vkDestroyDescriptorPool(dev->device, pool, nullptr);
}

PResult<BindGroup> Device::create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                             std::span<const BufferBinding> entries) const {
  // Each buffer binding is converted to the general resource form, so the validation exists once,
  // in the overload below.
  std::vector<BindingResource> all(entries.begin(), entries.end());
  return create_bind_group(label, layout, std::span<const BindingResource>(all));
}

PResult<BindGroup> Device::create_bind_group(std::string_view label, const BindGroupLayout& layout,
                                             std::span<const BindingResource> entries) const {
  // First checks each entry against the layout and fills the descriptor infos, then creates a pool
  // that holds exactly this one set, allocates the set and writes it. A refused entry returns
  // before any Vulkan object exists.
  DeviceShared& d = *impl_->shared;
  const BindGroupLayout::Impl& l = *layout.impl_;
  if (entries.size() != l.bindings.size())
    return fail(validation(fmt::format("bind group \"{}\" has {} entries; its layout has {} bindings", label,
                                       entries.size(), l.bindings.size())));
  // Both arrays get one slot per entry and do not grow afterwards. The descriptor writes further
  // down keep pointers into them, and slot i belongs to binding i. For each entry only one of the
  // two slots is filled, according to the layout's type.
  std::vector<VkDescriptorBufferInfo> infos(entries.size());
  std::vector<VkDescriptorImageInfo> images(entries.size());
  // These counts size the descriptor pool, so each accepted entry must be counted under the type
  // it is written with.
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
      // The rest of the loop body concerns buffers only.
      continue;
    }
    const BufferBinding& e = entries[i].buffer;
    if (!e.buffer) return fail(validation(fmt::format("bind group \"{}\" binding {} has no buffer", label, i)));
    const Buffer::Impl& b = *e.buffer.impl_;
    bool storage = type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    // Without an explicit size the binding runs to the buffer's end: offset 64 in a buffer of 256
    // bytes gives 192. An offset past the end gives 0 instead of wrapping around, and the range
    // check below then refuses it.
    std::uint64_t size = e.size ? *e.size : (e.offset <= b.size ? b.size - e.offset : 0);
    std::uint32_t need = storage ? usage::Storage : usage::Uniform;
    std::uint64_t align = storage ? d.limits.min_storage_buffer_offset_alignment : d.limits.min_uniform_buffer_offset_alignment;
    std::uint64_t max = storage ? d.limits.max_storage_buffer_binding_size : d.limits.max_uniform_buffer_binding_size;
    std::string where = fmt::format("bind group \"{}\" binding {} (buffer \"{}\")", label, i, b.label);
    if (!(b.usage & need)) return fail(validation(where + (storage ? " lacks storage usage" : " lacks uniform usage")));
    if (e.offset % align != 0) return fail(validation(fmt::format("{}: offset {} is not a multiple of {}", where, e.offset, align)));
    // An empty range is refused as well, since Vulkan does not allow a descriptor of zero bytes.
    // This differs from set_vertex_buffer, which accepts one.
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
  // A group without entries still gets a set, and this one unused descriptor keeps the list of
  // pool sizes from being empty.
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
  // The set is allocated with the layout whose bindings were checked above, so types and counts
  // agree with the pool sizes.
  ai.pSetLayouts = &l.layout;
  if (VkResult r = vkAllocateDescriptorSets(d.device, &ai, &g->set); r != VK_SUCCESS)
    return fail(vk_error("vkAllocateDescriptorSets", r));
  // The pool is named rather than the set: Mesa leaks the names of objects freed
  // together with their pool.
  d.name(VK_OBJECT_TYPE_DESCRIPTOR_POOL, reinterpret_cast<std::uint64_t>(g->pool), label);
  std::vector<VkWriteDescriptorSet> writes(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    VkWriteDescriptorSet& w = writes[i];
    // Assigning a fresh struct sets the type tag and clears the other fields, among them pNext and
    // the pointers for the descriptor kinds not used here.
    w = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = g->set;
    w.dstBinding = static_cast<std::uint32_t>(i);
    w.descriptorCount = 1;
    w.descriptorType = l.bindings[i].type;
    if (w.descriptorType == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE) {
      w.pImageInfo = &images[i];
      // The set itself holds only raw handles. These references keep the view, and through it the
      // texture, alive as long as the group, which the command buffer in turn holds through
      // `keep`.
      g->views.push_back(entries[i].texture.impl_);
    } else {
      w.pBufferInfo = &infos[i];
      g->buffers.push_back(entries[i].buffer.buffer.impl_);
    }
  }
  // Vulkan reads the writes and the info arrays during this call, so the local vectors may go out
  // of scope afterwards.
  vkUpdateDescriptorSets(d.device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  BindGroup out;
  out.impl_ = std::move(g);
  return out;
}

// ---- command encoding ----

CommandBuffer::Impl::~Impl() {
  // Destroying the pool frees the command buffer allocated from it. The body runs before the
  // members are released, so the resources in `keep` outlive the commands that refer to them.
  if (pool) vkDestroyCommandPool(dev->device, pool, nullptr);
}

Framebuffer::~Framebuffer() {
  if (framebuffer) vkDestroyFramebuffer(dev->device, framebuffer, nullptr);
}

// Only the first error is kept, as later ones tend to follow from it. The recording methods return
// at once when an error is set, and finish hands it to the caller, so the methods that record need
// no result of their own.
void CommandEncoder::Impl::fail(Error::Kind kind, std::string message) {
  if (!error) error = Error{kind, std::move(message)};
}

// Called before each dispatch and each buffer copy, so two dispatches within one pass are ordered
// as well. Render passes and texture copies get the same guarantee from transition.
void CommandEncoder::Impl::barrier() {
  // Every pass and copy sees all earlier writes, and overwrites nothing an earlier
  // command (of this or an earlier submission) still reads, as the design's GPU API
  // promises.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  // A write flag is enough on the source side: for a write after a read, the ordering of the
  // stages alone keeps the later command from overtaking the earlier one.
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  vkCmdPipelineBarrier(cmd->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                       nullptr, 0, nullptr);
}

// Does the work of barrier and moves one image from layout `from` to layout `to` in the same call.
// `from` must be the layout the image is really in, or UNDEFINED, which lets the driver discard
// the content.
void CommandEncoder::Impl::transition(const Texture::Impl& t, VkImageLayout from, VkImageLayout to,
                                      VkAccessFlags dst_access) {
  // This global barrier covers buffers too. A render pass records no other barrier before its
  // draws, so vertex, index and bound buffers written by an earlier dispatch become visible
  // through this one.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  VkImageMemoryBarrier ib{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  ib.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  ib.dstAccessMask = dst_access;
  ib.oldLayout = from;
  ib.newLayout = to;
  // Ignoring both family indices means that the image stays with its queue family and no ownership
  // transfer takes place.
  ib.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  ib.image = t.image;
  // The range covers mip level 0 and array layer 0 only, the same subresource the copies in this
  // namespace address.
  ib.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb, 0,
                       nullptr, 1, &ib);
}

// Always returns a usable handle. A failure to create the pool or the command buffer is stored in
// the encoder and comes out of finish, so callers check for errors in one place.
CommandEncoder Device::create_command_encoder(std::string_view label) const {
  DeviceShared& d = *impl_->shared;
  auto enc = std::make_shared<CommandEncoder::Impl>();
  enc->cmd = std::make_shared<CommandBuffer::Impl>();
  enc->cmd->dev = impl_->shared;
  CommandEncoder out;
  out.impl_ = enc;
  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Transient tells the driver that the command buffers from this pool are short-lived; each pool
  // here serves one recording.
  pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  // Encoders are created on many threads; a pool each keeps them independent.
  pi.queueFamilyIndex = d.queue_family;
  if (VkResult r = vkCreateCommandPool(d.device, &pi, nullptr, &enc->cmd->pool); r != VK_SUCCESS) {
    enc->fail(Error::Kind::OutOfMemory, vk_error("vkCreateCommandPool", r).message);
    // With `finished` set the recording methods return before they touch the missing command
    // buffer. finish still returns the stored error, because its "already finished" test applies
    // only when there is none.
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

// Opens a compute pass; no Vulkan command marks its start apart from the debug label. The returned
// pass refers to this encoder even when opening it failed. In that case its calls do nothing,
// since the encoder is finished or carries an error.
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
  // Pipeline and bind groups do not carry over from one pass to the next, so each pass must set
  // its own before a dispatch.
  e.pipeline.reset();
  e.groups.clear();
  const InstanceShared& inst = *e.cmd->dev->inst;
  if (inst.begin_label) {
    // The copy supplies the zero terminator that pLabelName needs and a string_view may lack.
    std::string text(label);
    VkDebugUtilsLabelEXT dl{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    dl.pLabelName = text.c_str();
    inst.begin_label(e.cmd->cb, &dl);
  }
  return pass;
}

// Only remembers the pipeline; the Vulkan bind follows in dispatch_workgroups. The test of
// `render` makes a compute pass handle inert while a render pass is open on the same encoder.
void ComputePass::set_pipeline(const ComputePipeline& p) {
  CommandEncoder::Impl& e = *enc_;
  if (e.finished || e.error || !e.in_pass || e.render) return;
  e.pipeline = p.impl_;
  // A pipeline replaced before the commands run must still exist then, so each one set stays
  // referenced until the command buffer is destroyed.
  e.cmd->keep.push_back(p.impl_);
}

void ComputePass::set_bind_group(std::uint32_t index, const BindGroup& g) {
  CommandEncoder::Impl& e = *enc_;
  if (e.finished || e.error || !e.in_pass || e.render) return;
  if (index >= e.cmd->dev->limits.max_bind_groups) {
    e.fail(Error::Kind::Validation, fmt::format("bind group index {} is beyond the device's limit", index));
    return;
  }
  // Groups may be set in any order: setting index 2 first leaves 0 and 1 null until they are set.
  if (e.groups.size() <= index) e.groups.resize(index + 1);
  e.groups[index] = g.impl_;
  e.cmd->keep.push_back(g.impl_);
}

// Checks the pipeline, the size and the bind group, then records the barrier, the binds and the
// dispatch. Nothing is recorded for a refused dispatch. Pipeline and group are bound anew each
// time, so the order in which they were set does not matter.
void ComputePass::dispatch_workgroups(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  CommandEncoder::Impl& e = *enc_;
  if (e.finished || e.error || !e.in_pass || e.render) return;
  if (!e.pipeline) return e.fail(Error::Kind::Validation, "dispatch without a pipeline");
  const std::uint32_t lim = e.cmd->dev->limits.max_compute_workgroups_per_dimension;
  if (x > lim || y > lim || z > lim)
    return e.fail(Error::Kind::Validation,
                  fmt::format("dispatch of ({}, {}, {}) workgroups exceeds the per-dimension limit {}", x, y, z, lim));
  // The layouts are compared by pointer, not by content: a group made from a separate layout with
  // identical bindings is refused.
  if (e.groups.empty() || !e.groups[0] || e.groups[0]->layout != e.pipeline->group0)
    return e.fail(Error::Kind::Validation,
                  fmt::format("pipeline \"{}\" dispatched without a bind group made for its layout", e.pipeline->label));
  e.barrier();
  vkCmdBindPipeline(e.cmd->cb, VK_PIPELINE_BIND_POINT_COMPUTE, e.pipeline->pipeline);
  vkCmdBindDescriptorSets(e.cmd->cb, VK_PIPELINE_BIND_POINT_COMPUTE, e.pipeline->layout, 0, 1, &e.groups[0]->set, 0,
                          nullptr);
  // A dispatch with a zero dimension passes the same checks but runs no shader.
  if (x && y && z) vkCmdDispatch(e.cmd->cb, x, y, z);
}

void ComputePass::end() {
  CommandEncoder::Impl& e = *enc_;
  // Makes a second end, or an end while a render pass is open, do nothing, so the debug label is
  // closed only once.
  if (!e.in_pass || e.render) return;
  e.in_pass = false;
  const InstanceShared& inst = *e.cmd->dev->inst;
  // No command may follow finish. When the encoder was finished with this pass still open, this
  // call only clears the flag.
  if (inst.end_label && !e.finished) inst.end_label(e.cmd->cb);
}

void CommandEncoder::copy_buffer_to_buffer(const Buffer& src, std::uint64_t src_offset, const Buffer& dst,
                                           std::uint64_t dst_offset, std::uint64_t size) {
  // Records one copy between buffers. Usage, alignment and range are checked in this order before
  // the barrier, so a refused copy leaves no command behind.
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
  // Vulkan does not allow a copy region of zero bytes. An empty copy is therefore accepted after
  // its checks, but not recorded.
  if (size == 0) return;
  e.barrier();
  VkBufferCopy region{src_offset, dst_offset, size};
  vkCmdCopyBuffer(e.cmd->cb, s.buffer, d.buffer, 1, &region);
  // The caller may drop both buffers right after this call; the references hold them until the
  // command buffer is destroyed.
  e.cmd->keep.push_back(src.impl_);
  e.cmd->keep.push_back(dst.impl_);
}

// ---- render passes ----

RenderPass CommandEncoder::begin_render_pass(const RenderPassDesc& desc) {
  // Validates the attachment, finds a render pass, builds a framebuffer, moves the image into the
  // attachment layout and begins the pass. The failing paths return before the first command is
  // recorded and leave in_pass as it was, so a failed begin needs no end.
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
  // A framebuffer is made for each pass and handed to the command buffer, which must hold it until
  // the GPU is done with it.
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
  // The view holds its texture, so this one reference keeps both alive.
  e.cmd->keep.push_back(a.view.impl_);

  // A cleared attachment's old content does not matter, whatever layout it was left in.
  e.transition(*tex, a.load == LoadOp::Clear ? VK_IMAGE_LAYOUT_UNDEFINED : tex->resting,
               VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
               VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  const InstanceShared& inst = *d.inst;
  // The label opens before the Vulkan render pass begins, and RenderPass::end closes it after that
  // pass has ended, so the two nest properly.
  if (inst.begin_label) {
    VkDebugUtilsLabelEXT dl{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    dl.pLabelName = desc.label.c_str();
    inst.begin_label(e.cmd->cb, &dl);
  }
  // Vulkan reads the clear value only when the attachment's load op is a clear; otherwise it is
  // ignored.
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
  // These fields must be set before the viewport and scissor calls below, because recording_render
  // tests the flags and set_scissor_rect reads the attachment's size.
  e.in_pass = true;
  e.render = true;
  e.attachment = tex;
  e.render_pipeline.reset();
  // Forgetting the bound pipeline makes the first draw of the pass bind its own, even if it is the
  // one last used in an earlier pass.
  e.bound_pipeline = VK_NULL_HANDLE;
  e.groups.clear();
  e.vertex_buffers.clear();
  e.index_buffer = {};
  // Pipelines leave viewport and scissor dynamic, so both need a value before the first draw. The
  // defaults cover the whole attachment with the full depth range.
  pass.set_viewport(0, 0, static_cast<float>(tex->width), static_cast<float>(tex->height), 0, 1);
  pass.set_scissor_rect(0, 0, tex->width, tex->height);
  return pass;
}

namespace {
// The gate for the render pass methods that record: they do nothing once the encoder is finished,
// has failed, or has no render pass open. `finished` also guards against the command buffer that
// finish has moved away.
bool recording_render(const CommandEncoder::Impl& e) { return !e.finished && !e.error && e.in_pass && e.render; }
}  // namespace

void RenderPass::set_pipeline(const RenderPipeline& p) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  // The pipeline was created against a render pass of its own format, and Vulkan requires that
  // pass to be compatible with the one now open.
  if (p.impl_->format != e.attachment->format)
    return e.fail(Error::Kind::Validation, fmt::format("render pipeline \"{}\" does not draw into the format of texture \"{}\"",
                                                       p.impl_->label, e.attachment->label));
  // The Vulkan bind is put off until prepare_draw, so a pipeline that is replaced before a draw is
  // never bound.
  e.render_pipeline = p.impl_;
  e.cmd->keep.push_back(p.impl_);
}

void RenderPass::set_bind_group(std::uint32_t index, const BindGroup& g) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (index >= e.cmd->dev->limits.max_bind_groups)
    return e.fail(Error::Kind::Validation, fmt::format("bind group index {} is beyond the device's limit", index));
  // Remembered by index only. Whether the group suits the pipeline is settled at the draw, so
  // groups may be set before the pipeline.
  if (e.groups.size() <= index) e.groups.resize(index + 1);
  e.groups[index] = g.impl_;
  e.cmd->keep.push_back(g.impl_);
}

void RenderPass::set_vertex_buffer(std::uint32_t slot, const Buffer& b, std::uint64_t offset,
                                   std::optional<std::uint64_t> size) {
  // The bind is recorded at once, since vertex buffer bindings do not depend on the pipeline. What
  // the pipeline needs of the range is checked later, in prepare_draw.
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  if (slot >= e.cmd->dev->limits.max_vertex_buffers)
    return e.fail(Error::Kind::Validation, fmt::format("vertex buffer slot {} is beyond the device's limit", slot));
  const Buffer::Impl& bi = *b.impl_;
  if (!(bi.usage & usage::Vertex))
    return e.fail(Error::Kind::Validation, fmt::format("buffer \"{}\" lacks vertex usage", bi.label));
  // By default the range is the rest of the buffer. An offset past the end gives size 0, and the
  // next test refuses it because the offset alone exceeds the buffer; an offset exactly at the end
  // gives an accepted empty range.
  std::uint64_t sz = size ? *size : (offset <= bi.size ? bi.size - offset : 0);
  if (offset + sz > bi.size)
    return e.fail(Error::Kind::Validation, fmt::format("vertex range {}+{} runs past the end of buffer \"{}\"", offset, sz, bi.label));
  if (e.vertex_buffers.size() <= slot) e.vertex_buffers.resize(slot + 1);
  // The size is kept for the check in prepare_draw, as vkCmdBindVertexBuffers takes an offset but
  // no size.
  e.vertex_buffers[slot] = {b.impl_, offset, sz};
  e.cmd->keep.push_back(b.impl_);
  VkDeviceSize off = offset;
  vkCmdBindVertexBuffers(e.cmd->cb, slot, 1, &bi.buffer, &off);
}

void RenderPass::set_viewport(float x, float y, float width, float height, float min_depth, float max_depth) {
  // The flip is done with a negative height. A viewport of (0, 0, 800, 600) is recorded with y =
  // 600 and height = -600, so clip-space y = -1 lands on row 600 at the bottom and y = +1 on row 0
  // at the top.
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
  // The sums are taken in 64 bits. In 32 bits x = 10 with a width of 4294967291 would wrap to 5
  // and look as if it fitted.
  if (std::uint64_t{x} + width > e.attachment->width || std::uint64_t{y} + height > e.attachment->height)
    return e.fail(Error::Kind::Validation, fmt::format("scissor rectangle ({}, {}, {}, {}) leaves the {} x {} attachment",
                                                       x, y, width, height, e.attachment->width, e.attachment->height));
  VkRect2D r{{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {width, height}};
  vkCmdSetScissor(e.cmd->cb, 0, 1, &r);
}

namespace {
// The checks and bindings every draw shares: the pipeline, its bind groups and the records
// its vertex buffers must hold (`vertex_steps` of them per vertex-stepped buffer; none
// allowed where it is empty). False when the draw was refused.
bool prepare_draw(CommandEncoder::Impl& e, std::optional<std::uint64_t> vertex_steps, std::uint64_t instance_steps) {
  // Everything is checked before the first bind is recorded, so a refused draw adds no commands.
  // The loops rely on the pipeline's own lists, so extra groups or vertex buffers set on the pass
  // are ignored.
  if (!e.render_pipeline) {
    e.fail(Error::Kind::Validation, "draw without a pipeline");
    return false;
  }
  const RenderPipeline::Impl& p = *e.render_pipeline;
  const PipelineLayout::Impl& layout = *p.layout;
  for (std::size_t g = 0; g < layout.groups.size(); ++g) {
    // A null entry is a hole in the pipeline layout, filled there by the empty set layout; no bind
    // group is expected for it.
    if (!layout.groups[g]) continue;
    if (g >= e.groups.size() || !e.groups[g] || e.groups[g]->layout != layout.groups[g]) {
      e.fail(Error::Kind::Validation,
             fmt::format("pipeline \"{}\" drawn without a bind group made for its group {} layout", p.label, g));
      return false;
    }
  }
  for (std::size_t slot = 0; slot < p.buffers.size(); ++slot) {
    const VertexBufferLayout& l = p.buffers[slot];
    if (slot >= e.vertex_buffers.size() || !e.vertex_buffers[slot].buffer) {
      e.fail(Error::Kind::Validation, fmt::format("pipeline \"{}\" drawn without vertex buffer {}", p.label, slot));
      return false;
    }
    // An indexed draw passes no vertex count, because the highest vertex it reads depends on index
    // values that are not known while recording. Only per-instance buffers can be bounded then.
    // This test also guards the dereference of vertex_steps below.
    if (l.step == VertexStepMode::Vertex && !vertex_steps) {
      e.fail(Error::Kind::Validation,
             fmt::format("pipeline \"{}\" reads vertex buffer {} per vertex, which an indexed draw cannot bound", p.label, slot));
      return false;
    }
    // The end of the furthest attribute within a record. The last record must reach only this far,
    // not a full stride: with a stride of 16, attributes ending at 12 and 3 records, 2 * 16 + 12 =
    // 44 bytes are enough where 48 would be three full strides.
    std::uint64_t end = 0;
    for (const VertexAttribute& a : l.attributes) end = std::max<std::uint64_t>(end, a.offset + vk_vertex_format(a.format).bytes);
    const std::uint64_t steps = l.step == VertexStepMode::Instance ? instance_steps : *vertex_steps;
    // With no steps nothing is read, and the test also keeps steps - 1 from wrapping.
    if (steps > 0 && (steps - 1) * l.stride + end > e.vertex_buffers[slot].size) {
      e.fail(Error::Kind::Validation, fmt::format("pipeline \"{}\" reads {} records from vertex buffer {} of {} bytes",
                                                  p.label, steps, slot, e.vertex_buffers[slot].size));
      return false;
    }
  }
  // Comparing raw handles is enough: the command buffer keeps each pipeline that was set, so a
  // handle cannot be destroyed and given to another pipeline while recording goes on.
  if (e.bound_pipeline != p.pipeline) {
    vkCmdBindPipeline(e.cmd->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipeline);
    e.bound_pipeline = p.pipeline;
  }
  // The sets are bound again for each draw, with the current pipeline's layout, so a change of
  // pipeline or group between draws needs no tracking.
  for (std::size_t g = 0; g < layout.groups.size(); ++g)
    if (layout.groups[g])
      vkCmdBindDescriptorSets(e.cmd->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout.layout, static_cast<std::uint32_t>(g),
                              1, &e.groups[g]->set, 0, nullptr);
  return true;
}

std::uint64_t index_bytes(IndexFormat f) { return f == IndexFormat::Uint16 ? 2 : 4; }
}  // namespace

void RenderPass::draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                      std::uint32_t first_instance) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  // The count passed on is one past the last record read, counted from record 0: first_vertex 3
  // with 3 vertices needs 6 records. Widening before the sum keeps large values from wrapping.
  if (!prepare_draw(e, std::uint64_t{first_vertex} + vertex_count, std::uint64_t{first_instance} + instance_count)) return;
  // An empty draw is validated and its state bound, but no draw command is recorded.
  if (vertex_count && instance_count) vkCmdDraw(e.cmd->cb, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPass::set_index_buffer(const Buffer& b, IndexFormat format, std::uint64_t offset,
                                  std::optional<std::uint64_t> size) {
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  const Buffer::Impl& bi = *b.impl_;
  if (!(bi.usage & usage::Index))
    return e.fail(Error::Kind::Validation, fmt::format("buffer \"{}\" lacks index usage", bi.label));
  // Vulkan requires the offset of an index buffer to be a multiple of the index size: 2 for
  // Uint16, otherwise 4.
  if (offset % index_bytes(format) != 0)
    return e.fail(Error::Kind::Validation,
                  fmt::format("index offset {} of buffer \"{}\" is not a multiple of the index size", offset, bi.label));
  const std::uint64_t sz = size ? *size : (offset <= bi.size ? bi.size - offset : 0);
  if (offset + sz > bi.size)
    return e.fail(Error::Kind::Validation, fmt::format("index range {}+{} runs past the end of buffer \"{}\"", offset, sz, bi.label));
  // Format and size are remembered so that draw_indexed can check its index range against them.
  e.index_buffer = {b.impl_, offset, sz, format};
  e.cmd->keep.push_back(b.impl_);
  vkCmdBindIndexBuffer(e.cmd->cb, bi.buffer, offset, format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
}

void RenderPass::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                              std::int32_t base_vertex, std::uint32_t first_instance) {
  // Bounds the indices by the index range and the per-instance buffers by the instance count.
  // Pipelines that read a buffer per vertex are refused in prepare_draw, so base_vertex shifts
  // only the vertex index the shader sees, not a vertex fetch.
  CommandEncoder::Impl& e = *enc_;
  if (!recording_render(e)) return;
  const IndexBinding& ib = e.index_buffer;
  if (!ib.buffer) return e.fail(Error::Kind::Validation, "indexed draw without an index buffer");
  // The end of the index range in bytes: first_index 6 and 6 indices of Uint16 need (6 + 6) * 2 =
  // 24 bytes.
  if ((std::uint64_t{first_index} + index_count) * index_bytes(ib.format) > ib.size)
    return e.fail(Error::Kind::Validation, fmt::format("indexed draw reads indices {}..{} of an index range of {} bytes",
                                                       first_index, std::uint64_t{first_index} + index_count, ib.size));
  if (!prepare_draw(e, std::nullopt, std::uint64_t{first_instance} + instance_count)) return;
  if (index_count && instance_count)
    vkCmdDrawIndexed(e.cmd->cb, index_count, instance_count, first_index, base_vertex, first_instance);
}

// Closes the Vulkan pass, then the label, then returns the image to its resting layout, where the
// next command expects it. The transition has to come after vkCmdEndRenderPass, as an image
// barrier that changes a layout is not allowed inside a render pass.
void RenderPass::end() {
  CommandEncoder::Impl& e = *enc_;
  if (!e.in_pass || !e.render) return;
  e.in_pass = false;
  e.render = false;
  // An encoder finished with the pass still open takes no more commands; only the flags are
  // cleared.
  if (e.finished) return;
  vkCmdEndRenderPass(e.cmd->cb);
  const InstanceShared& inst = *e.cmd->dev->inst;
  if (inst.end_label) inst.end_label(e.cmd->cb);
  e.transition(*e.attachment, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, e.attachment->resting,
               VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(e.attachment);
  // Dropping the pass state leaves the references in `keep` as the ones that hold these resources
  // for the commands.
  e.attachment.reset();
  e.render_pipeline.reset();
  e.vertex_buffers.clear();
  e.index_buffer = {};
  e.groups.clear();
}

namespace {
// The checks a copy between a texture rectangle and buffer rows shares in both directions;
// an error text or none.
std::optional<std::string> copy_problem(const Texture::Impl& t, const Buffer::Impl& b, const BufferCopyLayout& rows,
                                        std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // The checks go from the texture rectangle to the row layout to the buffer's size. Usage flags
  // are not looked at here, because they differ by direction and each copy method tests its own.
  const std::uint64_t bpp = bytes_per_pixel(t.format);
  if (std::uint64_t{x} + width > t.width || std::uint64_t{y} + height > t.height)
    return fmt::format("copy of ({}, {}, {}, {}) leaves texture \"{}\" of {} x {}", x, y, width, height, t.label, t.width,
                       t.height);
  // A row of 100 pixels at 4 bytes holds 400 bytes, so the smallest accepted bytes_per_row is 512.
  if (rows.bytes_per_row % k_copy_row_alignment != 0 || rows.bytes_per_row < width * bpp)
    return fmt::format("copy rows of {} bytes: a row must be a multiple of {} and hold {} bytes", rows.bytes_per_row,
                       k_copy_row_alignment, width * bpp);
  if (rows.offset % bpp != 0) return fmt::format("copy offset {} is not a multiple of {}", rows.offset, bpp);
  // Zero means that the rows of the copy follow one another without a declared image height, as in
  // Vulkan, so there is nothing to compare.
  if (rows.rows_per_image != 0 && rows.rows_per_image < height)
    return fmt::format("copy of {} rows into images of {} rows", height, rows.rows_per_image);
  // An empty copy touches no bytes, so its buffer range is not checked; this also keeps height - 1
  // from wrapping below.
  if (width == 0 || height == 0) return std::nullopt;
  // The last row needs only its pixels, not the padding. Three rows of 400 bytes spaced 512 apart
  // need 2 * 512 + 400 = 1424 bytes, so a buffer without the final padding is accepted.
  const std::uint64_t need = rows.offset + std::uint64_t{rows.bytes_per_row} * (height - 1) + width * bpp;
  if (need > b.size) return fmt::format("copy needs {} bytes of buffer \"{}\" of {} bytes", need, b.label, b.size);
  return std::nullopt;
}

VkBufferImageCopy copy_region(const Texture::Impl& t, const BufferCopyLayout& rows, std::uint32_t x, std::uint32_t y,
                              std::uint32_t width, std::uint32_t height) {
  VkBufferImageCopy region{};
  region.bufferOffset = rows.offset;
  // Vulkan counts the row length in texels, so 512 bytes per row at 4 bytes per pixel become 128.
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
  // Checks, moves the texture from its resting layout to the transfer source layout, copies, and
  // moves it back. The transitions carry the memory barrier as well, so the buffer needs none of
  // its own before the copy.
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
  // The texture must be back in its resting layout before another command is recorded, since each
  // of them assumes it starts there.
  e.transition(t, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, t.resting, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(src.impl_);
  e.cmd->keep.push_back(dst.buffer.impl_);
}

void CommandEncoder::copy_buffer_to_texture(const BufferCopyLayout& src, const Texture& dst, std::uint32_t x,
                                            std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  // The mirror of copy_texture_to_buffer, with the same shared checks and region. The image passes
  // through the transfer destination layout instead.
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
  // A partial copy has to start from the resting layout, because a transition from UNDEFINED may
  // discard the pixels outside the rectangle.
  e.transition(t, whole ? VK_IMAGE_LAYOUT_UNDEFINED : t.resting, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  const VkBufferImageCopy region = copy_region(t, src, x, y, width, height);
  vkCmdCopyBufferToImage(e.cmd->cb, b.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  e.transition(t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, t.resting, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(dst.impl_);
  e.cmd->keep.push_back(src.buffer.impl_);
}

void CommandEncoder::copy_texture_to_texture(const Texture& src, const Texture& dst, std::uint32_t width,
                                             std::uint32_t height) {
  // Copies the top-left width x height rectangle of one texture to the top-left corner of another;
  // the region's offsets stay zero. The formats must be equal, so no conversion takes place.
  Impl& e = *impl_;
  if (e.finished || e.error) return;
  if (e.in_pass) return e.fail(Error::Kind::Validation, "copy recorded inside a pass");
  const Texture::Impl& s = *src.impl_;
  const Texture::Impl& d = *dst.impl_;
  if (!(s.usage & texture_usage::CopySrc) || !(d.usage & texture_usage::CopyDst))
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy from texture \"{}\" to texture \"{}\" needs copy-source and copy-destination usage",
                              s.label, d.label));
  if (s.format != d.format)
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy from texture \"{}\" to texture \"{}\" of another format", s.label, d.label));
  // The rectangle must fit both textures. A 64 x 64 source and a 32 x 128 destination allow at
  // most 32 x 64.
  if (width > std::min(s.width, d.width) || height > std::min(s.height, d.height))
    return e.fail(Error::Kind::Validation,
                  fmt::format("copy of {} x {} leaves texture \"{}\" of {} x {} or \"{}\" of {} x {}", width, height,
                              s.label, s.width, s.height, d.label, d.width, d.height));
  if (width == 0 || height == 0) return;
  // Only the destination decides: when all of it is overwritten its old content may be discarded.
  // The source may be larger, and it keeps its content because it starts from its resting layout.
  const bool whole = width == d.width && height == d.height;
  e.transition(s, s.resting, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
  e.transition(d, whole ? VK_IMAGE_LAYOUT_UNDEFINED : d.resting, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT);
  VkImageCopy region{};
  region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.extent = {width, height, 1};
  vkCmdCopyImage(e.cmd->cb, s.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 1, &region);
  e.transition(s, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s.resting, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.transition(d, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, d.resting, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  e.cmd->keep.push_back(src.impl_);
  e.cmd->keep.push_back(dst.impl_);
}

PResult<CommandBuffer> CommandEncoder::finish() {
  // Ends the recording and hands the command buffer over. This is where an error stored while
  // recording reaches the caller.
  Impl& e = *impl_;
  // After a success a second call gets this message; after a failure it gets the stored error
  // again.
  if (e.finished && !e.error) return fail(validation("the command encoder was already finished"));
  if (e.in_pass) e.fail(Error::Kind::Validation, "the command encoder was finished inside a pass");
  // Set before the error is returned, so an encoder that failed cannot be continued.
  e.finished = true;
  if (e.error) return fail(*e.error);
  // Results become visible to the host once the submission completes.
  VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  // Waiting for the submission does not by itself make writes visible to the CPU; Vulkan needs
  // this dependency on host reads too. It is recorded last so that it covers all the commands
  // before it.
  mb.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(e.cmd->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &mb, 0,
                       nullptr, 0, nullptr);
  if (VkResult r = vkEndCommandBuffer(e.cmd->cb); r != VK_SUCCESS) return fail(vk_error("vkEndCommandBuffer", r));
  CommandBuffer cb;
  // The encoder gives up its command buffer here, and e.cmd is null afterwards. The recording
  // methods test `finished` before using it.
  cb.impl_ = std::move(e.cmd);
  return cb;
}

// ---- SPIR-V entry-point renaming ----

std::vector<std::uint32_t> rename_entry_point(std::span<const std::uint32_t> spirv, std::string_view from,
                                              std::string_view to) {
  // Copies the module instruction by instruction and rewrites the entry points named `from`,
  // whatever their execution model. The header stays as it is, since no new ids are introduced,
  // and SPIR-V refers to ids rather than word positions, so an instruction may change its length.
  // A module shorter than the header is copied whole.
  std::vector<std::uint32_t> out(spirv.begin(), spirv.begin() + std::min<std::size_t>(5, spirv.size()));
  for (std::size_t i = 5; i < spirv.size();) {
    std::uint32_t count = spirv[i] >> 16, op = spirv[i] & 0xFFFF;
    // On a malformed instruction the result is the unchanged input, not the part rewritten so far,
    // so it is left to later reading of the module to report the problem.
    if (count == 0 || i + count > spirv.size()) return {spirv.begin(), spirv.end()};
    auto ins = spirv.subspan(i, count);
    std::size_t used = 0;
    if (op == op_entry_point && count >= 4 && literal_string(ins.subspan(3), used) == from) {
      // Adding 4 before dividing leaves room for the terminator: "abc" takes 1 word, while "main"
      // takes 2. The words start as zero, which provides the terminator and the padding.
      std::vector<std::uint32_t> name((to.size() + 4) / 4, 0);
      std::memcpy(name.data(), to.data(), to.size());
      // Three fixed words, the new name, and the interface ids behind the old name. "main" with
      // two ids is 3 + 2 + 2 = 7 words long; renamed to "vs" it becomes 3 + 1 + 2 = 6.
      std::uint32_t words = static_cast<std::uint32_t>(3 + name.size() + (count - 3 - used));
      out.push_back((words << 16) | op);
      out.push_back(ins[1]);
      out.push_back(ins[2]);
      out.insert(out.end(), name.begin(), name.end());
      // The interface ids start right after the old name, which is why literal_string has to
      // report how many words it used.
      out.insert(out.end(), ins.begin() + 3 + used, ins.end());
    } else {
      out.insert(out.end(), ins.begin(), ins.end());
    }
    i += count;
  }
  return out;
}

}  // namespace zorva::gpu::platform
