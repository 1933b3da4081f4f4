// The CPU side of the canvas program: uniform records, palette content and the pure
// rules of the frame's uniform update.
#include "canvas/program.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "zorva/base/determinism.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/palette.h"

namespace zorva::render::renderer {

// The enum's value is the row's index, so a change to the order of Pipe needs the same change
// here. Pipe::Composite is 6 and picks the seventh row. Rows sharing a vertex entry differ in the
// fragment entry or in how they blend.
const PipeSpec& pipe_spec(Pipe p) {
  static constexpr PipeSpec specs[kPipeCount] = {
      {"node_vs", "node_fs", false, false, Instances::None, false},
      {"halo_vs", "halo_fs", false, false, Instances::None, false},
      {"edge_vs", "edge_fs", false, false, Instances::None, false},
      {"edge_vs", "edge_acc_fs", false, true, Instances::None, false},
      {"edge_vs", "mask_fs", false, true, Instances::None, false},
      {"agg_vs", "edge_acc_fs", false, true, Instances::Agg, false},
      {"composite_vs", "composite_fs", true, false, Instances::None, false},
      {"arrow_vs", "arrow_fs", false, false, Instances::None, false},
      {"group_vs", "group_acc_fs", false, true, Instances::Group, false},
      {"composite_vs", "group_composite_fs", true, false, Instances::None, false},
      {"node_point_vs", "node_point_fs", false, false, Instances::None, true},
  };
  return specs[static_cast<std::size_t>(p)];
}

G globals(const DrawParams& p, const Camera& camera, Viewport viewport, float glow, float cover_ref,
          float edge_weight) {
  G g;
  const float cx = static_cast<float>(camera.x), cy = static_cast<float>(camera.y);
  g.center = {cx, cy};
  // What the rounding to float lost is kept in a second float, so the pair holds the centre far
  // more finely than one float can. A camera at x = 16777217 gives center 16777216 and center_lo
  // 1.
  g.center_lo = {static_cast<float>(camera.x - static_cast<double>(cx)),
                 static_cast<float>(camera.y - static_cast<double>(cy))};
  g.zoom = static_cast<float>(camera.zoom);
  // At least one pixel each way, so a collapsed canvas does not put a zero size into the record.
  g.viewport = {static_cast<float>(std::max<std::uint32_t>(viewport.width, 1)),
                static_cast<float>(std::max<std::uint32_t>(viewport.height, 1))};
  g.vp_origin = {static_cast<float>(viewport.x), static_cast<float>(viewport.y)};
  g.dim = p.dim;
  g.node_px = p.node_px;
  g.size_min = p.size_min;
  g.size_max = p.size_max;
  g.edge_px = p.edge_px;
  g.edge_alpha = p.edge_alpha;
  g.cross_dim = p.cross_dim;
  g.edge_dim = p.edge_dim;
  g.unmarked_dim = p.unmarked_dim;
  g.arrows = p.arrows ? 1.0f : 0.0f;
  if (p.light) {
    g.halo = {0.1f, 0.1f, 0.12f, 1.0f};
    g.edge_color = {0.3f, 0.3f, 0.32f, 1.0f};
  } else {
    g.halo = {0.93f, 0.93f, 0.93f, 1.0f};
    g.edge_color = {0.8f, 0.8f, 0.8f, 1.0f};
  }
  g.edge_weight = edge_weight;
  g.glow = glow;
  g.cover_ref = cover_ref;
  const bool both_ends = !p.directed && p.edge_norm == style::EdgeNorm::OutDegree;
  // Three settings share one float: 1 for the taper, twice the norm's value, and 8 for ink shared
  // by both ends. A taper with a norm of value 2 and no sharing gives 5. The norm must stay below
  // 4, or it would run into the 8.
  g.edge_mode = static_cast<float>((p.taper ? 1 : 0) + 2 * static_cast<int>(p.edge_norm) + (both_ends ? 8 : 0));
  g.pad0 = 0.0f;
  // The fourth component tells whether a solid colour is set: 1 with one, 0 without, so solid
  // black still differs from none.
  if (p.edge_solid)
    g.edge_solid = {(*p.edge_solid)[0], (*p.edge_solid)[1], (*p.edge_solid)[2], 1.0f};
  else
    g.edge_solid = {0.0f, 0.0f, 0.0f, 0.0f};
  return g;
}

float crossfade_factor(std::optional<std::chrono::steady_clock::time_point> start,
                       std::chrono::steady_clock::time_point now) {
  if (!start) return 1.0f;
  if (now < *start) return 0.0f;
  const double s = std::chrono::duration<double>(now - *start).count();
  // 0.07 s after the start the factor is 0.07 / 0.35 = 0.2.
  return static_cast<float>(std::min(1.0, s / kCrossfadeSeconds));
}

std::vector<std::pair<float, float>> group_sample(std::span<const scene::GroupIn> groups) {
  // Keeps the sample small however many groups there are: below 8192 groups the step is 1, and
  // 9000 groups give step 2 and 4500 entries. The max keeps the step from being 0, which would
  // never end the loop.
  const std::size_t step = std::max<std::size_t>(1, groups.size() / kGroupSampleStep);
  std::vector<std::pair<float, float>> out;
  out.reserve(groups.size() / step + 1);
  for (std::size_t i = 0; i < groups.size(); i += step) out.emplace_back(groups[i].count, groups[i].spread);
  return out;
}

float cover_ref(std::span<const std::pair<float, float>> sample, float node_px, double zoom) {
  if (sample.empty()) return 1.0f;
  const float r0 = node_px / 2.0f;
  const float z = static_cast<float>(zoom);
  std::vector<float> peaks;
  peaks.reserve(sample.size());
  for (const auto& [count, spread] : sample) {
    const float s = spread * z;
    // The variance joins the group's spread on screen with the node's own radius, so a group
    // without spread still has a finite peak: count 10 and spread 0 give 10 * r0² / (r0² / 2) = 20
    // at any node size above 0.
    const float var2 = s * s / 2.0f + r0 * r0 / 4.0f;
    peaks.push_back(count * r0 * r0 / (2.0f * var2));
  }
  const std::size_t n = peaks.size();
  const std::size_t k = std::min(9 * n / 10, n - 1);
  // Only the element of rank k is needed, so the sample is not sorted in full; 5000 peaks give k =
  // 4500. The comparison must be a strict weak ordering, which a plain < on floats no longer is
  // with a NaN among them, as 0 / 0 gives for a node size and spread of 0.
  std::nth_element(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(k), peaks.end(),
                   [](float a, float b) { return determinism::total_less(a, b); });
  return std::max(peaks[k], 1.0f);
}

std::vector<style::Rgba> initial_palette() {
  std::vector<style::Rgba> out = style::palette_table(style::Palette::Viridis);
  // The filler serves both tails: as a mark colour its alpha of 0 shows nothing, and as a mark
  // parameter its first component is a size multiplier of 1.
  out.resize(kPaletteEntries, style::Rgba{1.0f, 1.0f, 1.0f, 0.0f});
  for (style::Rgba& c : std::span(out).first(kMarkColors)) c[3] = 1.0f;
  return out;
}

std::vector<style::Rgba> palette_data(const scene::Scene& scene) {
  std::vector<style::Rgba> out(kPaletteEntries);
  // Entries past the scene's palette are filled, and scene colours past the 256th are dropped.
  for (std::size_t i = 0; i < kMarkColors; ++i) out[i] = i < scene.palette.size() ? scene.palette[i] : style::kNoValueColor;
  // Each slot has two entries 64 apart: slot 3 has its colour at 259 and its size multiplier at
  // 323. Marks past the 64th slot are left out.
  for (std::size_t s = 0; s < kMarkSlots; ++s) {
    const bool held = s < scene.marks.size();
    out[kMarkColors + s] = held && scene.marks[s].has_color ? scene.marks[s].color : style::Rgba{0, 0, 0, 0};
    out[kMarkParams + s] = {held ? scene.marks[s].size : 1.0f, 0.0f, 0.0f, 0.0f};
  }
  return out;
}

// Capacity never shrinks, and it grows to a power of two so that slowly rising sizes seldom need a
// new buffer. With 16 bytes held, 21 bytes are rounded up to 24 and give 32; 0 bytes ask for the
// minimum of 16.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t n) {
  std::uint64_t required = std::max<std::uint64_t>(n, 16);
  required += (4 - required % 4) % 4;
  if (capacity >= required) return capacity;
  const std::uint64_t p = std::bit_ceil(required);
  return p == 0 ? required : p;  // bit_ceil past 2^63 is undefined; none fits anyway
}

// The indices are used unchecked: each must be below the length of both endpoint columns.
std::vector<std::array<std::uint32_t, 2>> edge_pairs(std::span<const std::uint32_t> edges,
                                                     std::span<const std::uint32_t> sources,
                                                     std::span<const std::uint32_t> targets) {
  std::vector<std::array<std::uint32_t, 2>> out(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) out[i] = {sources[edges[i]], targets[edges[i]]};
  return out;
}

}  // namespace zorva::render::renderer
