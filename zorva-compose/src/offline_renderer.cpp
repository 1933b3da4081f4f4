/*
 * Builds the GPU objects the offline renderer draws with, once per context: shader modules, then
 * layouts, pipelines, buffers and bind groups, each step using handles from the ones before. They
 * are gathered in one Impl, and the first failure abandons it and returns an error naming the
 * object's label. The small functions at the end settle which accumulation precision a render
 * really gets, by the same test that decides whether the single-precision edge pipeline can be
 * used.
 */
#include "offline_renderer.h"

#include <fmt/core.h>

#include <string>
#include <vector>

#include "offline_shaders.h"

namespace zorva::compose {
namespace {

ComposeError gpu_error(std::string_view what, const P::Error& e) {
  return ComposeError::gpu(fmt::format("{}: {}", what, e.message));
}

// Without this feature a device may render to 32-bit float targets but not blend into them, and
// the edge pass relies on additive blending.
bool blends_f32(const gpu::GpuContext& ctx) { return ctx.device.has_feature(P::Feature::Float32Blendable); }

// Single precision where the settings ask for it and the device blends it.
bool full_precision(const RenderSettings& s, bool blends) { return s.accumulation_bits == 32 && blends; }

}  // namespace

// Uploads the list as 16-bit indices, so whoever binds the buffer must draw with that index
// format.
ComposeResult<P::Buffer> items_buffer(const gpu::GpuContext& ctx, std::string_view label,
                                      const gpu::indices::ItemList& list) {
  auto b = ctx.device.create_buffer_init(label, P::usage::Index | P::usage::CopyDst,
                                         std::as_bytes(std::span<const std::uint16_t>(list.indices)));
  if (!b) return fail(gpu_error(label, b.error()));
  return *b;
}

OfflineRenderer::OfflineRenderer() : impl_(std::make_unique<Impl>()) {}
OfflineRenderer::~OfflineRenderer() = default;

ComposeResult<std::shared_ptr<OfflineRenderer>> OfflineRenderer::create(const gpu::GpuContext& ctx,
                                                                        std::uint64_t batch_capacity) {
  std::shared_ptr<OfflineRenderer> out(new OfflineRenderer());
  Impl& r = *out->impl_;
  r.gpu = ctx;
  // A capacity of 0 becomes 1, so the sizes computed from it below are never zero.
  r.capacity = std::max<std::uint64_t>(batch_capacity, 1);
  // One answer from raster::on_host sets all three flags: edges, glow and discs start out together
  // on the host or together on the GPU.
  r.host_edges = raster::on_host(ctx);
  r.host_glow = r.host_edges;
  r.host_discs = r.host_edges;
  r.blends_f32 = blends_f32(ctx);
  const P::Device& dev = ctx.device;

  // One module per label; every entry point renamed from "main".
  auto module = [&](std::string_view label) -> ComposeResult<P::ShaderModule> {
    // words owns the renamed code and parts only points into it, so the spans are taken after the
    // last push_back and words must outlive create_shader_module.
    std::vector<std::vector<std::uint32_t>> words;
    for (const auto& e : shaders::all()) {
      if (e.module == label) words.push_back(P::rename_entry_point(e.words, "main", e.entry));
    }
    std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
    auto m = dev.create_shader_module(label, parts);
    if (!m) return fail(gpu_error(label, m.error()));
    return *m;
  };
  auto geo = module("offline-geometry");
  if (!geo) return fail(geo.error());
  auto fin = module("offline-finish");
  if (!fin) return fail(fin.error());
  auto blm = module("offline-bloom");
  if (!blm) return fail(blm.error());

  using K = P::BindingKind;
  const std::uint32_t vf = P::stage::Vertex | P::stage::Fragment, fs = P::stage::Fragment;
  auto layout = [&](std::string_view label, std::vector<P::BindGroupLayoutEntry> entries) -> ComposeResult<P::BindGroupLayout> {
    auto l = dev.create_bind_group_layout(label, entries);
    if (!l) return fail(gpu_error(label, l.error()));
    return *l;
  };
  // Group 0 is shared by the geometry, finish and final pipelines, hence its visibility to both
  // stages; binding 0 is the globals, 1 the edges, 2 the nodes.
  auto g0l = layout("offline-g0", {{0, vf, K::UniformBuffer}, {1, vf, K::ReadOnlyStorageBuffer}, {2, vf, K::ReadOnlyStorageBuffer}});
  auto finl = layout("offline-finish", {{0, fs, K::FloatTexture}, {1, fs, K::FloatTexture}, {2, fs, K::FloatTexture}});
  auto finall = layout("offline-final", {{0, fs, K::FloatTexture}, {1, fs, K::FloatTexture}, {2, fs, K::FloatTexture},
                                         {3, fs, K::FloatTexture}, {4, fs, K::FloatTexture}});
  auto bu = layout("offline-blur-u", {{0, vf, K::UniformBuffer}});
  auto bs = layout("offline-blur-src", {{0, fs, K::FloatTexture}});
  // All results are checked before any is dereferenced below.
  for (auto* l : {&g0l, &finl, &finall, &bu, &bs}) {
    if (!*l) return fail(l->error());
  }
  // These three are kept because no bind group is made from them here; the group 0 and blur
  // uniform layouts are used up further down.
  r.finish_layout = *finl;
  r.final_layout = *finall;
  r.blur_src_layout = *bs;

  auto playout = [&](std::string_view label, std::vector<P::BindGroupLayout> groups) -> ComposeResult<P::PipelineLayout> {
    auto l = dev.create_pipeline_layout(label, groups);
    if (!l) return fail(gpu_error(label, l.error()));
    return *l;
  };
  auto geo_l = playout("offline-geo", {*g0l});
  auto fin_l = playout("offline-finish", {*g0l, *finl});
  // The empty layout holds the place of group 1, so the final pass's five textures sit in group 2,
  // while the finish passes have theirs in group 1.
  auto final_l = playout("offline-final", {*g0l, P::BindGroupLayout{}, *finall});
  auto blur_l = playout("offline-blur", {*bu, *bs});
  for (auto* l : {&geo_l, &fin_l, &final_l, &blur_l}) {
    if (!*l) return fail(l->error());
  }

  // Both factors are One, so light simply sums and the drawing order does not matter beyond
  // rounding.
  const P::BlendComponent add{P::BlendOperation::Add, P::BlendFactor::One, P::BlendFactor::One};
  // Expects premultiplied colour: the source is added whole and what lies beneath is scaled by 1 -
  // alpha, so discs depend on drawing order.
  const P::BlendComponent over{P::BlendOperation::Add, P::BlendFactor::One, P::BlendFactor::OneMinusSrcAlpha};
  const P::TextureFormat f16 = P::TextureFormat::Rgba16Float;
  auto pipeline = [&](std::string_view frag, const P::PipelineLayout& pl, const P::ShaderModule& vm,
                      std::string_view vert, const P::ShaderModule& fm,
                      std::vector<P::ColorTargetState> targets) -> ComposeResult<P::RenderPipeline> {
    P::RenderPipelineDesc d;
    d.label = std::string(frag);
    d.layout = pl;
    d.vertex_module = vm;
    d.vertex_entry = std::string(vert);
    d.fragment_module = fm;
    d.fragment_entry = std::string(frag);
    d.targets = std::move(targets);
    auto p = dev.create_render_pipeline(d);
    if (!p) return fail(gpu_error(frag, p.error()));
    return *p;
  };
  // One colour target per pipeline: the emitted light and the glow have passes of their own.
  auto edge = pipeline("edge_fs", *geo_l, *geo, "edge_vs", *geo, {{f16, P::BlendState{add, add}}});
  // Created only where the device can blend its target; otherwise edge_full stays unset, and
  // accumulation() never asks for full precision.
  if (r.blends_f32) {
    auto e = pipeline("edge_fs", *geo_l, *geo, "edge_vs", *geo, {{P::TextureFormat::Rgba32Float, P::BlendState{add, add}}});
    if (!e) return fail(e.error());
    r.edge_full = *e;
  }
  auto edge_emit = pipeline("edge_emit_fs", *geo_l, *geo, "edge_vs", *geo, {{f16, P::BlendState{add, add}}});
  auto node = pipeline("node_fs", *geo_l, *geo, "node_disc_vs", *geo, {{f16, P::BlendState{over, over}}});
  auto node_emit = pipeline("node_emit_fs", *geo_l, *geo, "node_vs", *geo, {{f16, P::BlendState{add, add}}});
  // The full-screen passes from here on have no blend state: each replaces what its target held.
  auto finish_base = pipeline("finish_base_fs", *fin_l, *fin, "full_vs", *fin, {{f16, std::nullopt}});
  auto finish_glow = pipeline("finish_glow_fs", *fin_l, *fin, "full_vs", *fin, {{f16, std::nullopt}});
  auto final_p = pipeline("final_fs", *final_l, *fin, "full_vs", *fin, {{P::TextureFormat::Rgba8Unorm, std::nullopt}});
  // The blur passes pair the vertex stage of the finish module with fragment stages from the bloom
  // module.
  auto down = pipeline("down_fs", *blur_l, *fin, "full_vs", *blm, {{f16, std::nullopt}});
  auto blur = pipeline("blur_fs", *blur_l, *fin, "full_vs", *blm, {{f16, std::nullopt}});
  for (auto* p : {&edge, &edge_emit, &node, &node_emit, &finish_base, &finish_glow, &final_p, &down, &blur}) {
    if (!*p) return fail(p->error());
  }
  r.edge = *edge;
  r.edge_emit = *edge_emit;
  r.node = *node;
  r.node_emit = *node_emit;
  r.finish_base = *finish_base;
  r.finish_glow = *finish_glow;
  r.final_pipe = *final_p;
  r.down = *down;
  r.blur = *blur;

  auto buffer = [&](std::string_view label, std::uint64_t size, std::uint32_t usage) -> ComposeResult<P::Buffer> {
    auto b = dev.create_buffer(label, size, usage);
    if (!b) return fail(gpu_error(label, b.error()));
    return *b;
  };
  using namespace P::usage;
  auto globals = buffer("offline-globals", 112, Uniform | CopyDst);
  // An edge takes 56 bytes and a node 24, with a floor of 64 per buffer: a capacity of 1 gives 64
  // for both, a capacity of 10 gives 560 and 240. A batch larger than the capacity does not fit.
  auto edges = buffer("offline-edges", std::max<std::uint64_t>(64, 56 * r.capacity), Storage | CopyDst);
  auto nodes = buffer("offline-nodes", std::max<std::uint64_t>(64, 24 * r.capacity), Storage | CopyDst);
  for (auto* b : {&globals, &edges, &nodes}) {
    if (!*b) return fail(b->error());
  }
  r.globals = *globals;
  r.edges = *edges;
  r.nodes = *nodes;
  r.quads.list = gpu::indices::quads();
  auto quads = items_buffer(ctx, "offline-quads", r.quads.list);
  if (!quads) return fail(quads.error());
  r.quads.buffer = *quads;
  // The position in this array is the binding number, so the order must follow the entries of
  // offline-g0.
  const P::BufferBinding g0e[] = {{r.globals}, {r.edges}, {r.nodes}};
  auto g0 = dev.create_bind_group("offline-g0", *g0l, std::span<const P::BufferBinding>(g0e));
  if (!g0) return fail(gpu_error("offline-g0", g0.error()));
  r.g0 = *g0;
  // Each of the nine slots has its own 16-byte uniform buffer and group, so writing one slot's
  // values leaves the others' as they are.
  for (std::size_t i = 0; i < 9; ++i) {
    auto b = buffer("offline-blur", 16, Uniform | CopyDst);
    if (!b) return fail(b.error());
    r.blur_uniforms[i] = *b;
    const P::BufferBinding e[] = {{*b}};
    auto g = dev.create_bind_group("offline-blur-u", *bu, std::span<const P::BufferBinding>(e));
    if (!g) return fail(gpu_error("offline-blur-u", g.error()));
    r.blur_groups[i] = *g;
  }
  return out;
}

// Full precision needs both a 32-bit request and a device that blends it; in any other case the
// default Accumulation is returned.
Accumulation accumulation(const OfflineRenderer::Impl& r, const RenderSettings& s) {
  if (full_precision(s, r.blends_f32)) return {true, 1.0f};
  return {};
}

// Rewrites the requested bits to what will be used: 32 on a device without float blending comes
// back as 16, and so does any value other than 32.
RenderSettings as_drawn(const OfflineRenderer& renderer, RenderSettings settings) {
  settings.accumulation_bits = full_precision(settings, renderer.impl().blends_f32) ? 32 : 16;
  return settings;
}

// Gives the same answer from the context alone, before a renderer exists.
RenderSettings as_drawn(const gpu::GpuContext& gpu, RenderSettings settings) {
  settings.accumulation_bits = full_precision(settings, blends_f32(gpu)) ? 32 : 16;
  return settings;
}

}  // namespace zorva::compose
