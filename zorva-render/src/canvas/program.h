#pragma once
// The CPU side of the canvas program's contract: the uniform record G byte for byte, the
// palette buffer's content, the entry points of the eleven pipelines, and the pure rules of
// the frame's uniform update (crossfade, reference coverage) and of buffer growth.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorva/render/canvas/renderer.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/style/view.h"

namespace zorva::render::renderer {

inline constexpr std::uint32_t kMarkColors = 256;
inline constexpr std::uint32_t kMarkParams = 320;
inline constexpr std::uint32_t kPaletteEntries = 384;
inline constexpr std::uint32_t kMarkSlots = 64;
inline constexpr float kAccScale = 1024.0f;
inline constexpr float kGroupScale = 64.0f;
inline constexpr double kCrossfadeSeconds = 0.35;
// Groups sampled for the reference coverage: every ⌊n / 4096⌋-th.
inline constexpr std::size_t kGroupSampleStep = 4096;

// The uniform record `g` (std140, 144 bytes, little-endian).
struct G {
  std::array<float, 2> center{};
  float zoom = 0;
  float dim = 0;
  std::array<float, 2> viewport{};
  float node_px = 0;
  float size_min = 0;
  float size_max = 0;
  float edge_px = 0;
  float edge_alpha = 0;
  float arrows = 0;
  std::array<float, 4> halo{};
  std::array<float, 4> edge_color{};
  std::array<float, 2> vp_origin{};
  float edge_weight = 0;
  float glow = 0;
  float cover_ref = 0;
  float edge_mode = 0;
  std::array<float, 2> center_lo{};
  float cross_dim = 0;
  float edge_dim = 0;
  float unmarked_dim = 0;
  float pad0 = 0;
  std::array<float, 4> edge_solid{};
};
static_assert(sizeof(G) == 144);
static_assert(offsetof(G, zoom) == 8 && offsetof(G, viewport) == 16 && offsetof(G, halo) == 48);
static_assert(offsetof(G, edge_color) == 64 && offsetof(G, vp_origin) == 80 && offsetof(G, edge_weight) == 88);
static_assert(offsetof(G, center_lo) == 104 && offsetof(G, pad0) == 124 && offsetof(G, edge_solid) == 128);

// The instance records the packet already holds, as the program reads them.
static_assert(sizeof(scene::GroupIn) == 20 && offsetof(scene::GroupIn, spread) == 8 &&
              offsetof(scene::GroupIn, count) == 12 && offsetof(scene::GroupIn, color) == 16);
static_assert(sizeof(scene::AggIn) == 28 && offsetof(scene::AggIn, x1) == 8 && offsetof(scene::AggIn, count) == 16 &&
              offsetof(scene::AggIn, color) == 20 && offsetof(scene::AggIn, color_b) == 24);


// The eleven pipelines, in the order they are built. NodePoint draws what Node draws, one
// point per node.
enum class Pipe : std::uint8_t {
  Node,
  Halo,
  Edge,
  EdgeAcc,
  Mask,
  Aggregate,
  Composite,
  Arrow,
  Group,
  GroupComposite,
  NodePoint
};
inline constexpr std::size_t kPipeCount = 11;
enum class Instances : std::uint8_t { None, Agg, Group };
struct PipeSpec {
  const char* vertex;
  const char* fragment;
  bool composite_layout;  // "render-g0" and "render-g2" instead of "render-g0" and "render-g1"
  bool accumulate;        // additive into RGBA 16-bit float; else premultiplied over the canvas
  Instances instances;
  bool points;  // a point list; else a triangle list
};
const PipeSpec& pipe_spec(Pipe p);

// The frame's uniform record of one layer.
G globals(const DrawParams& p, const Camera& camera, Viewport viewport, float glow, float cover_ref,
          float edge_weight);

// Crossfade factor: elapsed / 0.35 s capped at 1; 0 when the clock reads before the
// start; 1 without a crossfade.
float crossfade_factor(std::optional<std::chrono::steady_clock::time_point> start,
                       std::chrono::steady_clock::time_point now);

// (count, spread) of the groups at positions 0, step, 2 step, ... with
// step = max(1, ⌊n / 4096⌋).
std::vector<std::pair<float, float>> group_sample(std::span<const scene::GroupIn> groups);
// The peak coverage of rank ⌊9n / 10⌋ (capped at n - 1) of the sample, at least 1.
float cover_ref(std::span<const std::pair<float, float>> sample, float node_px, double zoom);

// The palette buffer: 256 palette colours (padded with the no-value grey), the mark
// colours of slots 0 to 63 (transparent without one) and their size multipliers.
std::vector<style::Rgba> palette_data(const scene::Scene& scene);
// Viridis at positions i / 255 and transparent-white mark slots of multiplier 1.
std::vector<style::Rgba> initial_palette();

// Capacity after writing n bytes into a buffer of `capacity` bytes.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t n);

// (source, target) of each edge index, in order.
std::vector<std::array<std::uint32_t, 2>> edge_pairs(std::span<const std::uint32_t> edges,
                                                     std::span<const std::uint32_t> sources,
                                                     std::span<const std::uint32_t> targets);

}  // namespace zorva::render::renderer
