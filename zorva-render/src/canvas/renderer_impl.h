#pragma once
// Private: what a Renderer holds. Tests reach in through Renderer::impl().
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "canvas/host_accum.h"
#include "canvas/program.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/platform.h"
#include "zorva/render/canvas/renderer.h"

namespace zorva::render::renderer {

namespace platform = gpu::platform;

// A GPU buffer that only grows (to powers of two) and keeps its label and usage.
struct GpuBuffer {
  platform::Buffer buffer;
  std::string label;
  std::uint64_t capacity = 16;
  std::uint32_t usage = 0;
};

// One edge representation: original edges as endpoint pairs, or aggregate connections.
struct EdgeLayer {
  GpuBuffer edge_ends;
  GpuBuffer aggs;
  std::optional<platform::BindGroup> group;  // "render-g1": node_ids with these edge_ends
  std::uint32_t edge_count = 0;
  std::uint32_t agg_count = 0;
  scene::EdgeKind kind = scene::EdgeKind::None;
  std::uint8_t depth = 0;
  // Host copies for accumulation on the host (software adapters only).
  std::vector<std::array<std::uint32_t, 2>> host_edges;
  std::vector<scene::AggIn> host_aggs;
};

// One set of half-float accumulation targets, sized to the drawn viewport.
struct AccumTargets {
  std::uint32_t width = 0, height = 0;
  platform::Texture density;
  platform::TextureView density_view;
  platform::Texture mask;  // edge set only
  platform::TextureView mask_view;
  std::optional<platform::BindGroup> group;  // "render-g2"
  platform::Buffer upload;  // host accumulation: the density's texels on their way in
  host::Scratch scratch;
  // What the upload buffer holds the density of (see fill_key); empty while it holds none.
  std::vector<std::byte> filled_for;
  // The upload's texels whose alpha is not zero lie in x0 <= x < x1, y0 <= y < y1; the
  // composites discard every other pixel.
  std::array<std::uint32_t, 4> drawn{};
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct Renderer::Impl {
  gpu::GpuContext ctx;
  platform::TextureFormat format = platform::TextureFormat::Rgba8Unorm;

  std::vector<std::pair<float, float>> group_sample;
  std::optional<std::chrono::steady_clock::time_point> crossfade_start;
  EdgeLayer current, previous;

  platform::ShaderModule module;
  platform::BindGroupLayout g0_layout, g1_layout, g2_layout;
  platform::PipelineLayout main_layout, composite_layout;
  std::array<platform::RenderPipeline, kPipeCount> pipelines;

  platform::Buffer globals, globals_prev, globals_overlay;
  GpuBuffer pos, color_t, size_t, inv_out, mark_of;
  platform::Buffer palette;
  GpuBuffer node_ids, groups;
  GpuBuffer ov_nodes, ov_edges, sel_nodes, mark_nodes;
  mutable GpuBuffer shown_nodes;  // software adapters: the packet's nodes a frame's viewport can show
  mutable GpuBuffer shown_arrows;  // and the packet's edges whose arrowheads it can show

  std::optional<platform::BindGroup> g0_main, g0_prev, g0_overlay;
  std::optional<platform::BindGroup> g1_packet, g1_overlay, g1_selection, g1_marks;

  mutable std::mutex edge_targets_mu, group_targets_mu;
  mutable AccumTargets edge_targets, group_targets;

  std::uint32_t node_count = 0, group_count = 0;
  std::uint32_t overlay_nodes = 0, overlay_edges = 0, selected_nodes = 0, marked_nodes = 0;
  std::array<std::uint32_t, 2> positions_identity{0xFFFFFFFFu, 0xFFFFFFFFu};
  std::uint64_t position_count = 0;  // nodes of the positions last set
  std::uint64_t style_generation = ~std::uint64_t{0};
  float glow = 1.0f;

  // Software adapters fill the accumulation targets on the host (see host_accum.h), from
  // these copies of what they were given.
  bool host_accumulation = false;
  host::Columns host_columns;
  std::vector<scene::GroupIn> host_groups;
  std::vector<std::uint32_t> host_node_ids;
  mutable std::mutex shown_mu;
  // Counts changes of the host copies, so a frame that would fill a density from the same
  // copies with the same uniforms reuses the last fill instead.
  std::uint64_t host_generation = 0;

  // Nodes as points no wider than this (software adapters with large points); 0 keeps
  // them quads.
  float max_point_size = 0;
  // The largest size multiplier of a mark slot; infinite when one is negative or NaN.
  float mark_scale = 1.0f;

  // The time the crossfade runs on; the steady clock unless a caller fixes it.
  Clock clock = [] { return std::chrono::steady_clock::now(); };

  const platform::RenderPipeline& pipe(Pipe p) const { return pipelines[static_cast<std::size_t>(p)]; }
};

// "render-g1" over a node list and an edge list.
DatasetResult<platform::BindGroup> list_group(const Renderer::Impl& r, const GpuBuffer& nodes, const GpuBuffer& edges);
// Writes bytes at offset 0, growing the buffer first when needed.
DatasetResult<void> write_buffer(GpuBuffer& b, const gpu::GpuContext& ctx, std::span<const std::byte> bytes);
// The three "render-g0" groups over the current resident buffers.
DatasetResult<void> rebuild_node_groups(Renderer::Impl& r);
// Whether a frame drawn with these parameters draws its nodes as points: only where the
// adapter's points may be wide and every node's quad fits in one.
bool nodes_as_points(const Renderer::Impl& r, const DrawParams& main, const DrawParams& overlay);
// The rectangle x0, y0, x1, y1 around a host fill's texels whose alpha is not ±0 (all 0
// when there are none).
std::array<std::uint32_t, 4> drawn_extent(const raster::Target& t);
// The edge layers to accumulate, current first, each with its "render-g0" group.
struct LayerDraw {
  const EdgeLayer* layer;
  const platform::BindGroup* g0;
};
std::vector<LayerDraw> edge_draw_list(const Renderer::Impl& r, float t);

// The locked target set of the given size, created or re-created as needed.
enum class TargetSet : std::uint8_t { Edge, Group };
struct LockedTargets {
  std::unique_lock<std::mutex> lock;
  AccumTargets* targets = nullptr;
};
DatasetResult<LockedTargets> targets(const Renderer::Impl& r, std::uint32_t width, std::uint32_t height,
                                     TargetSet which);

}  // namespace zorva::render::renderer
