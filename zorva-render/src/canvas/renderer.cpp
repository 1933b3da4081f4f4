// The canvas renderer's resources and uploads: the program, layouts, pipelines and
// buffers, and what the workbench hands it when the scene, positions, marks, packet or
// focus change.
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "canvas/renderer_impl.h"
#include "canvas_shaders.h"
#include "zorva/render/scene/scene.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"

namespace zorva::render::renderer {
namespace {

using platform::usage::CopyDst;
using platform::usage::Storage;
using platform::usage::Uniform;
using platform::usage::Vertex;

DatasetError gpu_failure(std::string_view what, const platform::Error& e) {
  DatasetError err = gpu::context::gpu_error(e);
  return DatasetError::other(fmt::format("canvas renderer: {}: {}", what, err.text()));
}

// A view, not a copy: the values must live until the upload call returns. Callers wrap their
// vectors in a span by hand because T cannot be deduced from a vector.
template <class T>
std::span<const std::byte> bytes_of(std::span<const T> v) {
  return std::as_bytes(v);
}

// Starts at 16 bytes, the minimum of grown_capacity, so there is a real buffer to bind before the
// first upload and small uploads need no new one.
DatasetResult<GpuBuffer> make_buffer(const gpu::GpuContext& ctx, std::string label, std::uint32_t usage) {
  GpuBuffer b;
  b.label = std::move(label);
  b.usage = usage;
  b.capacity = 16;
  auto buf = ctx.device.create_buffer(b.label, b.capacity, usage);
  if (!buf) return fail(gpu_failure(b.label, buf.error()));
  b.buffer = *buf;
  return b;
}

DatasetResult<platform::BindGroup> bind(const gpu::GpuContext& ctx, std::string_view label,
                                        const platform::BindGroupLayout& layout,
                                        std::span<const platform::BindingResource> entries) {
  auto g = ctx.device.create_bind_group(label, layout, entries);
  if (!g) return fail(gpu_failure(label, g.error()));
  return *g;
}


// Writes from the start and does not grow the buffer: the bytes must fit. Use write_buffer where
// the size can change.
DatasetResult<void> write_whole(const gpu::GpuContext& ctx, const platform::Buffer& b, std::span<const std::byte> bytes) {
  auto w = ctx.queue.write_buffer(b, 0, bytes);
  if (!w) return fail(gpu_failure(b.label(), w.error()));
  return {};
}

// Goes from the shader module to the bind group layouts, the pipeline layouts and then the
// pipelines, each needing the ones before. A failure returns at once and leaves r partly filled;
// create then drops it.
DatasetResult<void> build_pipelines(Renderer::Impl& r) {
  platform::Device dev = r.ctx.device;
  // The program: one SPIR-V binary per entry point, renamed from "main".
  std::vector<std::vector<std::uint32_t>> words;
  for (const canvas::shaders::Embedded& e : canvas::shaders::all())
    words.push_back(platform::rename_entry_point(e.words, "main", e.entry));
  // These spans point into words, which must stay unchanged until the module has been made.
  std::vector<std::span<const std::uint32_t>> parts(words.begin(), words.end());
  auto module = dev.create_shader_module("render", parts);
  if (!module) return fail(gpu_failure("render", module.error()));
  r.module = *module;

  using K = platform::BindingKind;
  const std::uint32_t vf = platform::stage::Vertex | platform::stage::Fragment;
  // Binding 0 is the uniform record; 1 to 6 are the positions, colour values, size values,
  // palette, inverse out-degrees and mark bytes. rebuild_node_groups lists its buffers in this
  // order, so the two must change together.
  std::vector<platform::BindGroupLayoutEntry> g0{{0, vf, K::UniformBuffer}};
  for (std::uint32_t b = 1; b <= 6; ++b) g0.push_back({b, vf, K::ReadOnlyStorageBuffer});
  const platform::BindGroupLayoutEntry g1[] = {{0, vf, K::ReadOnlyStorageBuffer}, {1, vf, K::ReadOnlyStorageBuffer}};
  // The composites read two float textures in the fragment stage alone.
  const platform::BindGroupLayoutEntry g2[] = {{0, platform::stage::Fragment, K::FloatTexture},
                                               {1, platform::stage::Fragment, K::FloatTexture}};
  auto l0 = dev.create_bind_group_layout("render-g0", g0);
  auto l1 = dev.create_bind_group_layout("render-g1", g1);
  auto l2 = dev.create_bind_group_layout("render-g2", g2);
  if (!l0) return fail(gpu_failure("render-g0", l0.error()));
  if (!l1) return fail(gpu_failure("render-g1", l1.error()));
  if (!l2) return fail(gpu_failure("render-g2", l2.error()));
  r.g0_layout = *l0, r.g1_layout = *l1, r.g2_layout = *l2;
  const platform::BindGroupLayout main_groups[] = {r.g0_layout, r.g1_layout};
  // The empty layout in the middle holds place 1, so the textures stay in group 2 and group 0 is
  // the same for both kinds of pipeline.
  const platform::BindGroupLayout composite_groups[] = {r.g0_layout, platform::BindGroupLayout{}, r.g2_layout};
  auto main_layout = dev.create_pipeline_layout("render", main_groups);
  auto composite_layout = dev.create_pipeline_layout("composite", composite_groups);
  if (!main_layout) return fail(gpu_failure("render", main_layout.error()));
  if (!composite_layout) return fail(gpu_failure("composite", composite_layout.error()));
  r.main_layout = *main_layout, r.composite_layout = *composite_layout;

  using VF = platform::VertexFormat;
  // One record an instance, at the strides and offsets program.h asserts for GroupIn (20 bytes)
  // and AggIn (28 bytes). The colour goes through as one packed 32-bit integer. A change to either
  // struct must be made here too.
  const platform::VertexBufferLayout group_in{20, platform::VertexStepMode::Instance,
                                              {{VF::Float32x2, 0, 0}, {VF::Float32, 8, 1}, {VF::Float32, 12, 2},
                                               {VF::Uint32, 16, 3}}};
  const platform::VertexBufferLayout agg_in{28, platform::VertexStepMode::Instance,
                                            {{VF::Float32x2, 0, 0}, {VF::Float32x2, 8, 1}, {VF::Float32, 16, 2},
                                             {VF::Uint32, 20, 3}, {VF::Uint32, 24, 4}}};
  // For premultiplied colour: the source is added to what the canvas keeps, one minus the source's
  // alpha. A source of 0.5 with alpha 0.5 over 0.4 gives 0.5 + 0.5 * 0.4 = 0.7.
  const platform::BlendComponent over{platform::BlendOperation::Add, platform::BlendFactor::One,
                                      platform::BlendFactor::OneMinusSrcAlpha};
  // A plain sum, so the order in which overlapping shapes are drawn does not matter to what is
  // accumulated, apart from rounding.
  const platform::BlendComponent add{platform::BlendOperation::Add, platform::BlendFactor::One,
                                     platform::BlendFactor::One};
  // Pipelines are stored at their Pipe's value, which is how pipe_spec is indexed as well.
  for (std::size_t i = 0; i < kPipeCount; ++i) {
    const PipeSpec& s = pipe_spec(static_cast<Pipe>(i));
    platform::RenderPipelineDesc d;
    d.label = s.vertex;
    d.layout = s.composite_layout ? r.composite_layout : r.main_layout;
    d.vertex_module = r.module;
    d.vertex_entry = s.vertex;
    d.fragment_module = r.module;
    d.fragment_entry = s.fragment;
    if (s.points) d.topology = platform::PrimitiveTopology::PointList;
    if (s.instances == Instances::Agg) d.buffers.push_back(agg_in);
    if (s.instances == Instances::Group) d.buffers.push_back(group_in);
    platform::ColorTargetState t;
    // Sums need a float target, as they pass 1; the other pipelines draw to the canvas and take
    // its format, which ties a renderer to the one format given to create.
    t.format = s.accumulate ? platform::TextureFormat::Rgba16Float : r.format;
    t.blend = s.accumulate ? platform::BlendState{add, add} : platform::BlendState{over, over};
    d.targets.push_back(t);
    auto p = dev.create_render_pipeline(d);
    if (!p) return fail(gpu_failure(d.label, p.error()));
    r.pipelines[i] = *p;
  }
  return {};
}

}  // namespace

// "render-g1" over a node list and an edge list.
DatasetResult<platform::BindGroup> list_group(const Renderer::Impl& r, const GpuBuffer& nodes, const GpuBuffer& edges) {
  const platform::BindingResource e[] = {nodes.buffer, edges.buffer};
  return bind(r.ctx, "render-g1", r.g1_layout, e);
}

// The constructor, moves and destructor are defined in this file because unique_ptr needs the
// complete Impl to destroy it.
Renderer::Renderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

// Uploads the whole content, replacing the buffer when it is too small: 100 bytes into one of 16
// make a new one of 128. The old content is not carried over, and bind groups made earlier still
// name the old buffer, so callers build theirs again afterwards. If the new buffer cannot be made,
// b keeps its old one.
DatasetResult<void> write_buffer(GpuBuffer& b, const gpu::GpuContext& ctx, std::span<const std::byte> bytes) {
  const std::uint64_t cap = grown_capacity(b.capacity, bytes.size());
  if (cap != b.capacity || !b.buffer) {
    auto nb = ctx.device.create_buffer(b.label, cap, b.usage);
    if (!nb) return fail(gpu_failure(b.label, nb.error()));
    b.buffer = *nb;
    b.capacity = cap;
  }
  // An empty upload leaves old bytes in place; the element counts kept beside the buffers say how
  // much of them is valid.
  if (bytes.empty()) return {};
  return write_whole(ctx, b.buffer, bytes);
}

// The three groups share the node columns and the palette and differ in the uniform record alone:
// the current layer, the one fading out, and the overlay. Each setter of a column ends with this
// call, since its upload may have replaced the buffer.
DatasetResult<void> rebuild_node_groups(Renderer::Impl& r) {
  const platform::Buffer* uniforms[] = {&r.globals, &r.globals_prev, &r.globals_overlay};
  std::optional<platform::BindGroup>* out[] = {&r.g0_main, &r.g0_prev, &r.g0_overlay};
  for (int i = 0; i < 3; ++i) {
    const platform::BindingResource e[] = {*uniforms[i],      r.pos.buffer, r.color_t.buffer, r.size_t.buffer,
                                           r.palette,         r.inv_out.buffer, r.mark_of.buffer};
    auto g = bind(r.ctx, "render-g0", r.g0_layout, e);
    if (!g) return fail(g.error());
    *out[i] = *g;
  }
  return {};
}

// Makes the pipelines and then every buffer at its smallest size, so later uploads only fill or
// grow them. Impl is owned here until the end: an early return destroys what was made so far.
DatasetResult<Renderer> create(const gpu::GpuContext& ctx, platform::TextureFormat canvas_format) {
  auto impl = std::make_unique<Renderer::Impl>();
  Renderer::Impl& r = *impl;
  // The context and format come first because build_pipelines reads both from r.
  r.ctx = ctx;
  r.format = canvas_format;
  r.host_accumulation = raster::on_host(ctx);
  // The device's point size limit is taken only where the host accumulates and the feature is
  // present; otherwise max_point_size keeps its initial value.
  if (r.host_accumulation && ctx.device.has_feature(platform::Feature::LargePoints))
    r.max_point_size = static_cast<float>(ctx.device.limits().max_point_size);
  if (auto p = build_pipelines(r); !p) return fail(p.error());

  // The palette buffer gets its final size of kPaletteEntries here, so later scenes overwrite it
  // in place and it is never replaced.
  const std::vector<style::Rgba> palette = initial_palette();
  auto pal = ctx.device.create_buffer_init("palette", Storage | CopyDst, bytes_of(std::span<const style::Rgba>(palette)));
  if (!pal) return fail(gpu_failure("palette", pal.error()));
  r.palette = *pal;
  for (auto [buf, label] : {std::pair{&r.globals, "globals"}, std::pair{&r.globals_prev, "globals-prev"},
                            std::pair{&r.globals_overlay, "globals-overlay"}}) {
    auto b = ctx.device.create_buffer(label, sizeof(G), Uniform | CopyDst);
    if (!b) return fail(gpu_failure(label, b.error()));
    *buf = *b;
  }
  struct Growable {
    GpuBuffer* buffer;
    const char* label;
    std::uint32_t usage;
  };
  // Lists that shaders index are storage buffers; groups and aggregates are vertex buffers,
  // stepped once an instance. The current and previous layers have buffers of their own, so that
  // set_packet can swap them whole.
  const Growable growable[] = {
      {&r.pos, "pos", Storage | CopyDst},           {&r.color_t, "color_t", Storage | CopyDst},
      {&r.size_t, "size_t", Storage | CopyDst},     {&r.inv_out, "inv_out", Storage | CopyDst},
      {&r.mark_of, "mark_of", Storage | CopyDst},   {&r.node_ids, "node_ids", Storage | CopyDst},
      {&r.groups, "groups", Vertex | CopyDst},      {&r.current.edge_ends, "edge_ends", Storage | CopyDst},
      {&r.current.aggs, "aggs", Vertex | CopyDst},  {&r.previous.edge_ends, "edge_ends", Storage | CopyDst},
      {&r.previous.aggs, "aggs", Vertex | CopyDst}, {&r.ov_nodes, "ov_nodes", Storage | CopyDst},
      {&r.ov_edges, "ov_edges", Storage | CopyDst}, {&r.sel_nodes, "sel_nodes", Storage | CopyDst},
      {&r.mark_nodes, "mark_nodes", Storage | CopyDst}, {&r.shown_nodes, "shown_nodes", Storage | CopyDst},
      {&r.shown_arrows, "shown_arrows", Storage | CopyDst},
  };
  for (const Growable& g : growable) {
    auto b = make_buffer(ctx, g.label, g.usage);
    if (!b) return fail(b.error());
    *g.buffer = std::move(*b);
  }
  // No bind group exists yet: the setters make them as the columns, packet, marks and overlay
  // arrive.
  return Renderer(std::move(impl));
}

platform::TextureFormat canvas_format(const Renderer& r) { return r.impl().format; }

namespace {
// The most a mark scales its nodes' diameter by (at least 1); a negative factor has no bound.
float mark_scale_of(std::span<const style::Rgba> palette) {
  // Starting at 1 means shrinking marks do not lower the bound: multipliers 0.5 and 3 give 3, and
  // 0.5 alone gives 1.
  float scale = 1.0f;
  for (std::uint32_t s = 0; s < kMarkSlots; ++s) {
    const float k = palette[kMarkParams + s][0];
    // Written as k >= 0 so that a NaN takes the infinite branch together with the negative values.
    // Once infinite, the max keeps it so.
    scale = k >= 0.0f ? std::max(scale, k) : std::numeric_limits<float>::infinity();
  }
  return scale;
}
}  // namespace

// Adds up an estimate in bytes from the sizes of the nodes, packet and canvas; nothing is
// allocated on the device. The first sum holds for every adapter, and the rest is added only where
// the host accumulates.
std::uint64_t held_bytes(const Renderer& rr, std::uint64_t nodes, const scene::Scene& scene, const scene::Packet& packet,
                         const DrawParams& params, std::uint32_t width, std::uint32_t height) {
  const Renderer::Impl& r = rr.impl();
  const std::uint64_t marked = scene.marked_nodes ? scene.marked_nodes->size() : 0;
  const std::uint64_t drawn = packet.node_ids.size(), edges = packet.edges.size();
  const std::uint64_t groups = packet.groups.size(), aggs = packet.aggs.size();
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // Each node's position, colour and size positions, mark byte and inverse out-degree: made
  // here, then copied into an upload that waits for the device.
  const std::uint64_t column = 8 + 4 + 4 + 1 + 4;
  // The factors of 2 count each array twice, once as made here and once in its upload. With 21
  // bytes a node, 1000 nodes take 42000 bytes before the lists and the canvas.
  std::uint64_t bytes = 2 * nodes * column + 2 * (drawn + marked) * 4 + 2 * edges * 8 +
                        2 * (groups * sizeof(scene::GroupIn) + aggs * sizeof(scene::AggIn)) + pixels * 4;
  if (!r.host_accumulation) return bytes;
  // A software adapter's buffers (grown to a power of two) and targets are host memory,
  // with the host's own copies of the columns and the packet and the lists of what the
  // viewport shows.
  bytes += nodes * column * 3 + (drawn + marked) * 4 * 4 + edges * 8 * 4 + groups * sizeof(scene::GroupIn) +
           aggs * sizeof(scene::AggIn);
  // Both density targets with their uploads, the crossing mask, the canvas and its read-back.
  bytes += pixels * (8 * 2 + 8 * 2 + 8 + 4 + 4);
  // How far an edge's ink can reach depends on the largest mark multiplier, so the palette is
  // worked out from this scene and not taken from the renderer, which may still hold another one.
  const double reach = host::edge_reach_px(params, mark_scale_of(palette_data(scene)));
  bytes += host::edge_density_bytes(edges, packet.stats.edge_px_length, reach, aggs, height) +
           host::group_density_bytes(groups, height);
  // The driver sets up the nodes as points or quads (two triangles), the arrowheads (an
  // edge shorter than 17.5 pixels on screen has none, so their lengths bound them), and
  // the composites.
  const std::uint64_t per_node = nodes_as_points(r, params, params) ? 1 : 2;
  const double length = packet.stats.edge_px_length;
  std::uint64_t arrows = params.arrows ? edges : 0;
  // A length that is not finite or is negative bounds nothing, and the count then stays at one
  // arrowhead an edge. Otherwise 1750 pixels of edges allow at most 1750 / 17.5 + 1 = 101.
  if (std::isfinite(length) && length >= 0)
    arrows = std::min<std::uint64_t>(arrows, static_cast<std::uint64_t>(length / 17.5) + 1);
  const std::uint64_t primitives = (drawn + marked) * per_node + arrows + 8;
  return bytes + primitives * raster::kDriverPrimitiveBytes;
}

// Uploads colour values, size values, mark bytes and palette, all padded to one length, and then
// rebuilds the groups that name them. Positions and inverse out-degrees come through their own
// setters.
DatasetResult<void> set_node_columns(Renderer& rr, const scene::Scene& scene) {
  Renderer::Impl& r = rr.impl();
  // Raised before the first upload, so a call that fails half way has still changed the
  // generation.
  ++r.host_generation;
  // Every column covers every node: a scene without marks has no mark bytes at all,
  // which the program would otherwise read past.
  std::size_t n = 0;
  if (scene.color_values) n = std::max(n, scene.color_values->size());
  if (scene.size_values) n = std::max(n, scene.size_values->size());
  if (scene.mark_bytes) n = std::max(n, scene.mark_bytes->size());
  // Missing entries become NaN, for a column that is absent as for one that is short: 3 colours
  // beside 5 mark bytes give 3 values and 2 NaN. The copy fits because n is the largest of the
  // three sizes.
  auto column = [n](const std::shared_ptr<const std::vector<float>>& values) {
    std::vector<float> out(n, std::nanf(""));
    if (values) std::copy(values->begin(), values->end(), out.begin());
    return out;
  };
  const std::vector<float> color = column(scene.color_values), size = column(scene.size_values);
  if (auto w = write_buffer(r.color_t, r.ctx, bytes_of(std::span<const float>(color))); !w) return w;
  if (auto w = write_buffer(r.size_t, r.ctx, bytes_of(std::span<const float>(size))); !w) return w;
  // Rounded up to whole 32-bit words with zero bytes: 5 nodes take 8 bytes.
  std::vector<std::uint8_t> marks((n + 3) / 4 * 4, 0);
  if (scene.mark_bytes) std::copy(scene.mark_bytes->begin(), scene.mark_bytes->end(), marks.begin());
  if (auto w = write_buffer(r.mark_of, r.ctx, bytes_of(std::span<const std::uint8_t>(marks))); !w) return w;
  const std::vector<style::Rgba> palette = palette_data(scene);
  if (auto w = write_whole(r.ctx, r.palette, bytes_of(std::span<const style::Rgba>(palette))); !w) return w;
  r.mark_scale = mark_scale_of(palette);
  // The host's copies are replaced only after every upload has succeeded. marks can be moved
  // because nothing below reads it.
  if (r.host_accumulation) {
    r.host_columns.color_t = color;
    r.host_columns.size_t = size;
    r.host_columns.marks = std::move(marks);
    r.host_columns.palette = palette;
  }
  r.glow = scene.glow;
  r.style_generation = scene.style_generation;
  return rebuild_node_groups(r);
}

// Run this before set_packet for the same scene: the count kept here is the bound for the ends of
// the packet's edges.
DatasetResult<void> set_positions(Renderer& rr, std::span<const std::array<float, 2>> positions,
                                  std::array<std::uint32_t, 2> identity) {
  Renderer::Impl& r = rr.impl();
  ++r.host_generation;
  if (auto w = write_buffer(r.pos, r.ctx, bytes_of(positions)); !w) return w;
  // Host accumulation reads the columns from memory, so it needs its own copy; the caller's span
  // is not kept.
  if (r.host_accumulation) r.host_columns.pos.assign(positions.begin(), positions.end());
  r.positions_identity = identity;
  r.position_count = positions.size();
  return rebuild_node_groups(r);
}

DatasetResult<void> set_inverse_out_degrees(Renderer& rr, std::span<const float> inv_out) {
  Renderer::Impl& r = rr.impl();
  ++r.host_generation;
  if (auto w = write_buffer(r.inv_out, r.ctx, bytes_of(inv_out)); !w) return w;
  if (r.host_accumulation) r.host_columns.inv_out.assign(inv_out.begin(), inv_out.end());
  return rebuild_node_groups(r);
}

// Gives each node one over its degree, so that its edges together weigh 1: degree 4 gives 0.25. A
// node without edges gets 1, which avoids a division by zero. The index's offsets are used when
// they are complete, and otherwise the endpoint columns are counted.
std::vector<float> inverse_out_degrees(const store::dataset::Dataset& ds) {
  const std::uint64_t n = ds.node_count();
  std::vector<float> out(n, 1.0f);
  auto offsets = ds.out_index.offsets.values();
  // An undirected edge leaves by either end: there a node's ink is shared by all its edges.
  const bool both = !ds.directed() && ds.in_index.offsets.values().size() == n + 1;
  // A complete index has one offset more than there are nodes, and a node's degree is the
  // difference of two neighbours: offsets 0, 3, 3 mean degrees 3 and 0, hence 1/3 and 1.
  if (offsets.size() == n + 1) {
    // Each task writes only its own range of out, so no locking is needed.
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 16384), [&](const auto& range) {
      for (std::uint64_t v = range.begin(); v != range.end(); ++v) {
        const auto u = static_cast<std::uint32_t>(v);
        const std::uint64_t d = both ? store::dataset::degree(ds, store::dataset::DegreeKind::Out, u) : offsets[v + 1] - offsets[v];
        out[v] = d > 0 ? 1.0f / static_cast<float>(d) : 1.0f;
      }
    });
    return out;
  }
  // Without an out-index, count the sources.
  std::vector<std::uint64_t> degree(n, 0);
  // Endpoints at or past the node count are skipped, as they would index past degree.
  for (std::uint32_t s : ds.src.values())
    if (s < n) ++degree[s];
  // Undirected edges count at both ends, so a loop adds 2 to its node.
  if (!ds.directed())
    for (std::uint32_t t : ds.dst.values())
      if (t < n) ++degree[t];
  for (std::uint64_t v = 0; v < n; ++v) out[v] = degree[v] > 0 ? 1.0f / static_cast<float>(degree[v]) : 1.0f;
  return out;
}

DatasetResult<void> set_marked_nodes(Renderer& rr, std::span<const std::uint32_t> nodes) {
  Renderer::Impl& r = rr.impl();
  if (auto w = write_buffer(r.mark_nodes, r.ctx, bytes_of(nodes)); !w) return w;
  r.marked_nodes = static_cast<std::uint32_t>(nodes.size());
  // The layout of group 1 has two bindings, so the overlay's edge buffer fills the second one.
  // That makes this group depend on ov_edges, and set_overlay rebuilds it for that reason.
  auto g = list_group(r, r.mark_nodes, r.ov_edges);
  if (!g) return fail(g.error());
  r.g1_marks = *g;
  return {};
}

// Takes over a new packet: decides whether the edge layer changes and fades, uploads node and edge
// lists, then updates counts and bind groups. sources and targets are the dataset's endpoint
// columns, indexed by the packet's edge numbers.
DatasetResult<void> set_packet(Renderer& rr, const scene::Packet& packet, std::span<const std::uint32_t> sources,
                               std::span<const std::uint32_t> targets, bool animate) {
  Renderer::Impl& r = rr.impl();
  ++r.host_generation;
  // Only another edge kind, or another depth of aggregates, counts as a change. Any other packet
  // overwrites the current layer in place, and a fade already running goes on.
  const bool change = packet.edge_kind != r.current.kind ||
                      (packet.edge_kind == scene::EdgeKind::Aggregated && packet.agg_depth != r.current.depth);
  if (change) {
    // Read before the swap, while current still means the outgoing layer.
    const bool had_edges = r.current.edge_count > 0 || r.current.agg_count > 0;
    // The outgoing layer becomes previous with its buffers and counts, so it can still be drawn
    // while it fades. The buffers that were previous come to the front and are overwritten below.
    std::swap(r.current, r.previous);
    if (!animate) {
      // Without a start time crossfade_factor gives 1, so the new layer stands at full strength at
      // once; the zero counts leave nothing of the old one to draw.
      r.crossfade_start.reset();
      r.previous.edge_count = 0;
      r.previous.agg_count = 0;
    } else if (!(packet.edge_kind == scene::EdgeKind::None && !had_edges)) {
      // The fade starts here unless the new kind is None and the old layer had no edges, as there
      // would be nothing to fade.
      r.crossfade_start = r.clock();
    }
  }
  // Edge indices come from the same dataset as the columns, so every one is in range; its
  // endpoint files may have been rewritten under the map since, so the ends are kept among
  // the nodes drawn.
  std::vector<std::array<std::uint32_t, 2>> pairs(packet.edges.size());
  // Before any positions are set the bound is 2^32, above every 32-bit index, so it excludes
  // nothing.
  const std::uint64_t n = r.position_count > 0 ? r.position_count : std::uint64_t{1} << 32;
  // Each pair goes to its own slot, so the result keeps the packet's edge order however the range
  // is split.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, packet.edges.size(), 65536), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const std::uint32_t e = packet.edges[i];
      pairs[i] = {store::csr::index_below(sources[e], n), store::csr::index_below(targets[e], n)};
    }
  });
  if (auto w = write_buffer(r.node_ids, r.ctx, bytes_of(std::span<const std::uint32_t>(packet.node_ids))); !w) return w;
  if (auto w = write_buffer(r.current.edge_ends, r.ctx, bytes_of(std::span<const std::array<std::uint32_t, 2>>(pairs))); !w)
    return w;
  // Groups and aggregates are read only by the accumulation passes, which the host takes
  // over on software adapters.
  if (r.host_accumulation) {
    // Copied, because the packet belongs to the caller. The group and aggregate buffers on the
    // device are not written on this path.
    r.current.host_aggs = packet.aggs;
    r.host_groups = packet.groups;
    r.host_node_ids = packet.node_ids;
  } else {
    if (auto w = write_buffer(r.groups, r.ctx, bytes_of(std::span<const scene::GroupIn>(packet.groups))); !w) return w;
    if (auto w = write_buffer(r.current.aggs, r.ctx, bytes_of(std::span<const scene::AggIn>(packet.aggs))); !w) return w;
  }
  // The size must be read before pairs is moved into host_edges below. The counts follow the
  // uploads, so a failed upload does not announce edges that never arrived.
  r.current.edge_count = static_cast<std::uint32_t>(pairs.size());
  r.current.agg_count = static_cast<std::uint32_t>(packet.aggs.size());
  if (r.host_accumulation) r.current.host_edges = std::move(pairs);
  r.current.kind = packet.edge_kind;
  r.current.depth = packet.agg_depth;
  r.node_count = static_cast<std::uint32_t>(packet.node_ids.size());
  r.group_count = static_cast<std::uint32_t>(packet.groups.size());
  // The reference coverage depends on the zoom; with this sample kept, cover_ref can be worked out
  // for another zoom without going through every group again.
  r.group_sample = group_sample(packet.groups);
  auto g = list_group(r, r.node_ids, r.current.edge_ends);
  if (!g) return fail(g.error());
  r.g1_packet = *g;
  r.current.group = *g;
  // The previous layer's edges did not change, but its group also names node_ids, which the upload
  // above may have replaced.
  auto gp = list_group(r, r.node_ids, r.previous.edge_ends);
  if (!gp) return fail(gp.error());
  r.previous.group = *gp;
  return {};
}

// Replaces three lists at once: the overlay's nodes and edges, and the selected nodes. The uploads
// come first, as any of them may replace a buffer that the groups below must name. Empty lists are
// fine: their counts become 0.
DatasetResult<void> set_overlay(Renderer& rr, std::span<const std::uint32_t> nodes,
                                std::span<const std::array<std::uint32_t, 2>> edges,
                                std::span<const std::uint32_t> selected) {
  Renderer::Impl& r = rr.impl();
  if (auto w = write_buffer(r.ov_nodes, r.ctx, bytes_of(nodes)); !w) return w;
  if (auto w = write_buffer(r.ov_edges, r.ctx, bytes_of(edges)); !w) return w;
  if (auto w = write_buffer(r.sel_nodes, r.ctx, bytes_of(selected)); !w) return w;
  r.overlay_nodes = static_cast<std::uint32_t>(nodes.size());
  r.overlay_edges = static_cast<std::uint32_t>(edges.size());
  r.selected_nodes = static_cast<std::uint32_t>(selected.size());
  auto ov = list_group(r, r.ov_nodes, r.ov_edges);
  if (!ov) return fail(ov.error());
  r.g1_overlay = *ov;
  // The selection draws from its node list; ov_edges is there to fill the layout's second binding.
  auto sel = list_group(r, r.sel_nodes, r.ov_edges);
  if (!sel) return fail(sel.error());
  r.g1_selection = *sel;
  // The marks group names ov_edges too, which may have been replaced.
  if (r.g1_marks) {
    auto m = list_group(r, r.mark_nodes, r.ov_edges);
    if (!m) return fail(m.error());
    r.g1_marks = *m;
  }
  return {};
}

}  // namespace zorva::render::renderer
