#pragma once
// The offline renderer's GPU objects, shared by the frame drawing and the reports.
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "edge_fill.h"
#include "node_fill.h"
#include "zorva/compose/render.h"
#include "zorva/gpu/context.h"
#include "zorva/gpu/indices.h"

namespace zorva::compose {

namespace P = gpu::platform;

// The most straight pieces of one edge's curve (the instance's flags hold the count in 8 bits).
inline constexpr std::uint32_t kMaxCurveSegments = 255;

struct TargetKey {
  std::uint32_t ss_w = 0, ss_h = 0, out_w = 0, out_h = 0;
  std::array<std::uint32_t, 3> factors{};
  bool acc_full = false;  // `acc` in single precision
  friend bool operator==(const TargetKey&, const TargetKey&) = default;
};

struct RenderTargets {
  TargetKey key;
  P::Texture acc, nodes, emit, base, glow, final_tex;
  std::array<P::Texture, 3> bloom, scratch;
  std::array<std::array<std::uint32_t, 2>, 3> bloom_size{};
  P::BindGroup finish, final_group;
  P::Buffer acc_upload;   // the host-filled accumulation on its way to `acc`
  P::Buffer emit_upload;  // the host-filled nodes' light on its way to `emit`
  P::Buffer nodes_upload;  // the host-drawn discs on their way to `nodes`
  std::uint32_t acc_pitch = 0;   // of `acc_upload`
  std::uint32_t half_pitch = 0;  // of the discs' and the light's uploads
  std::array<std::array<P::BindGroup, 3>, 3> blur_src;  // per level: glow, bloom, scratch
};

struct OfflineRenderer::Impl {
  gpu::GpuContext gpu;
  P::BindGroupLayout finish_layout, final_layout, blur_src_layout;
  // `edge` writes a half-precision `acc`, `edge_full` a single-precision one (made only
  // where the device blends single-precision targets).
  P::RenderPipeline edge, edge_full, edge_emit, node, node_emit, finish_base, finish_glow, final_pipe, down, blur;
  P::Buffer globals, edges, nodes;
  // Index lists that put many instances in one draw: nodes' squares, and edges' ribbons by
  // (pieces, vertex stride), made when first drawn.
  struct Items {
    gpu::indices::ItemList list;
    P::Buffer buffer;
  };
  Items quads;
  std::map<std::pair<std::uint32_t, std::uint32_t>, Items> ribbons;
  P::BindGroup g0;
  std::array<P::Buffer, 9> blur_uniforms;
  std::array<P::BindGroup, 9> blur_groups;
  std::uint64_t capacity = kBatchCapacity;
  bool blends_f32 = false;  // the device blends single-precision targets
  // Software adapters: edges accumulate on the host (see edge_fill.h).
  bool host_edges = false;
  EdgeFill edge_fill;
  // Software adapters: the nodes' glow sums on the host too (see node_fill.h).
  bool host_glow = false;
  // And their discs, as `nodes` has no other writer.
  bool host_discs = false;
  NodeFill node_fill;
  std::mutex lock;
  std::optional<RenderTargets> targets;
};

// How a render's edges accumulate: in single precision when its settings ask for 32 bits
// and the device blends such targets, else in half precision, scaled down to stay in its
// range.
struct Accumulation {
  bool full = false;
  float scale = 1.0f / 1024.0f;
};
Accumulation accumulation(const OfflineRenderer::Impl& r, const RenderSettings& s);

// An index buffer holding the list.
ComposeResult<P::Buffer> items_buffer(const gpu::GpuContext& ctx, std::string_view label,
                                      const gpu::indices::ItemList& list);

}  // namespace zorva::compose
