// Drawing one frame tile by tile: instances culled per padded tile and drawn in batches,
// finished at output resolution, read back and handed to the sink.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>
#include <utility>

#include <fmt/core.h>
#include <tbb/parallel_for.h>

#include "edge_fill.h"
#include "node_fill.h"
#include "offline_renderer.h"
#include "zorva/compose/prepare.h"
#include "zorva/base/rng.h"
#include "zorva/render/style/color.h"
#include "zorva/store/dataset.h"

namespace zorva::compose {

// Starts from the defaults of RenderSettings and changes only what the quality decides. Draft also
// caps the number of edges, the pieces per curve and the accumulation's precision.
RenderSettings settings_for(Quality quality, std::uint32_t width, std::uint32_t height) {
  RenderSettings s;
  s.width = width;
  s.height = height;
  // The enum's numeric value sets the samples per axis: value 0 gives 1 and value 2 gives 3.
  // Reordering the enum would change what each quality renders.
  s.supersample = static_cast<std::uint32_t>(quality) + 1;
  if (quality == Quality::Draft) {
    s.edge_budget = 1'500'000;
    s.curve_segments = 16;
    s.accumulation_bits = 16;
  }
  return s;
}

// The draws of edges and nodes: the per-item seed of x under a fixed salt.
std::uint64_t mix64(std::uint64_t x) { return rng::mix_seed(0x4E2C9ull, x); }

namespace {

// Copied byte for byte into the uniform buffer, so the order, types and padding must match what
// the shaders declare. `bg` starts at byte 80, on the 16-byte boundary a four-float vector needs,
// and `pad` brings `origin` to byte 104, on an 8-byte boundary.
struct Globals {
  float size[2];
  float segments, time, edge_opacity, gradient, acc_scale, min_half, node_shading, node_glow, twinkle, twinkle_rate,
      pulses, pulse_speed, pulse_spacing, pulse_width;
  std::uint32_t seed;
  float edge_glow, ss, exposure;
  float bg[4];
  float bloom, pad;
  float origin[2];
};
static_assert(sizeof(Globals) == 112);

// The uniform of one bloom pass. The first pass of a level carries the level's reduction in
// `factor` and no direction; the two blurs carry an axis and a factor of 1.
struct BlurU {
  float dir[2];
  float sigma;
  std::uint32_t factor;
};
static_assert(sizeof(BlurU) == 16);

// 17 becomes 32, while 16 and 0 stay as they are.
std::uint32_t round_up16(std::uint64_t v) { return static_cast<std::uint32_t>((v + 15) / 16 * 16); }

// Everything about a frame that does not change from tile to tile.
struct Frame {
  TilePlan plan;
  std::uint32_t W = 0, H = 0, ss = 1;
  // `k` is the output height over 1080 and `S` the same in supersampled pixels: 2160 lines at
  // supersample 2 give k = 2 and S = 4. `zoom_scale` and `radius_factor` turn layout units and
  // node sizes into supersampled pixels.
  double k = 1, S = 1, zoom_scale = 1, radius_factor = 1;
  float edge_half = 0.5f;
  // About one edge in `stride` is drawn, and make_edge multiplies its weight by the same number to
  // make up for the others.
  std::uint64_t stride = 1;
  bool draw_edges = false, draw_nodes = false, node_glow_on = false, pulses_on = false;
  std::uint64_t pulse_threshold = 0, seed_hash = 0;
  double pulse_speed = 0, pulse_spacing = 1, pulse_width = 1, loop_min = 7;
  std::uint32_t segments = 32;  // most pieces of one curve
  // The padded tile's size, `ss_` in supersampled and `out_` in output pixels.
  std::uint32_t ss_w = 0, ss_h = 0, out_w = 0, out_h = 0;
  Accumulation acc;
};

// `acc` is the renderer's choice for the settings; tile plans need none.
Frame frame_constants(const PreparedScene& scene, const FrameState& f, const RenderSettings& s, Accumulation acc = {}) {
  Frame fr;
  fr.acc = acc;
  const Look& look = f.look;
  fr.W = s.width;
  fr.H = s.height;
  fr.ss = std::max<std::uint32_t>(s.supersample, 1);
  fr.k = fr.H / 1080.0;
  fr.S = fr.k * fr.ss;
  fr.zoom_scale = f.zoom * fr.S;
  double zf = 1.0;
  // `zoom_scaling` is an exponent: 0 keeps nodes the same size at any zoom, 1 lets them grow with
  // it, and 0.5 makes a fourfold zoom double them. A base zoom of zero or less leaves the factor
  // at 1.
  if (look.zoom_scaling != 0.0f && f.base_zoom > 0) zf = std::pow(f.zoom / f.base_zoom, double{look.zoom_scaling});
  fr.radius_factor = look.node_scale * zf * fr.S * 0.5;
  fr.edge_half = static_cast<float>(look.edge_width * fr.S * 0.5);
  TilePlan& p = fr.plan;
  const double glow_r = look.glow_radius * fr.k;
  // Three blur widths for the bloom, from narrow to wide. A glow radius of 60 output pixels gives
  // 5, 12 and 24.
  p.sigmas = {static_cast<float>(glow_r / 12), static_cast<float>(glow_r / 5), static_cast<float>(glow_r / 2.5)};
  for (std::size_t l = 0; l < 3; ++l) {
    // Wider blurs run on smaller textures. A quarter of sigma, rounded down, held to 1 to 16 and
    // raised to a power of two, turns 5, 12 and 24 into factors 1, 4 and 8; in reduced pixels the
    // sigmas are then 5, 3 and 3, so the passes cost about the same.
    double nf = std::floor(p.sigmas[l] * 0.25);
    std::uint32_t n = nf > 0 ? static_cast<std::uint32_t>(std::min(nf, 16.0)) : 0;
    if (n == 0) n = 1;
    p.factors[l] = std::bit_ceil(n);
  }
  fr.node_glow_on = look.node_glow > 0 || look.twinkle > 0;
  double glow_reach = 0;
  if (fr.node_glow_on && !scene.nodes.empty()) {
    glow_reach = std::min(3 * fr.radius_factor * scene.node_sizes[scene.nodes.back()] / fr.ss, 256.0);
  }
  // Three times the widest sigma, beyond which a Gaussian adds next to nothing.
  const double bloom_reach = look.bloom > 0 ? 3 * glow_r / 2.5 : 0;
  const double margin = std::ceil(std::max(glow_reach, 0.0) + std::max(bloom_reach, 0.0));
  p.margin = static_cast<std::uint32_t>(std::min(margin, 1e6));
  // Each tile is drawn with this much extra on every side, so that light from just outside its
  // visible part still reaches into it. A margin of 72 becomes 74 and then a pad of 80.
  p.pad = round_up16(std::uint64_t{p.margin} + 2);
  // Signed, because two pads can exceed the tile limit. With a limit of 4096, supersample 2 and a
  // pad of 80, the visible part may be 2048 - 160 = 1888 pixels.
  const std::int64_t core_raw = std::int64_t{s.tile_limit / fr.ss} - 2 * std::int64_t{p.pad};
  std::uint32_t core = core_raw > 0 ? static_cast<std::uint32_t>(core_raw) / 16 * 16 : 0;
  // The visible part never falls below 128 pixels, however large the pad. The padded tile can then
  // pass the limit asked for, and tile_fits compares it with what the device allows.
  if (core < 144) core = 128;
  // A small frame gets a tile no larger than itself rounded up to 16. For 1920 by 1080 and a core
  // of 1888, tiles are 1888 by 1088, two across and one down.
  p.tile_w = std::min(core, round_up16(fr.W));
  p.tile_h = std::min(core, round_up16(fr.H));
  p.across = fr.W == 0 ? 0 : (fr.W + p.tile_w - 1) / p.tile_w;
  p.down = fr.H == 0 ? 0 : (fr.H + p.tile_h - 1) / p.tile_h;
  fr.out_w = p.tile_w + 2 * p.pad;
  fr.out_h = p.tile_h + 2 * p.pad;
  fr.ss_w = fr.out_w * fr.ss;
  fr.ss_h = fr.out_h * fr.ss;
  // The division rounds up so the expected number of edges stays within the budget: 4,000,000
  // edges for a budget of 1,500,000 give a stride of 3. A budget of 0 counts as 1.
  if (s.edge_budget && scene.edges.size() > std::max<std::uint64_t>(*s.edge_budget, 1)) {
    const std::uint64_t b = std::max<std::uint64_t>(*s.edge_budget, 1);
    fr.stride = (scene.edges.size() + b - 1) / b;
  }
  fr.draw_edges = look.edge_opacity > 0 && look.edges;
  fr.draw_nodes = look.nodes;
  fr.pulses_on = look.pulses > 0;
  // Compared with the upper 32 bits of an edge's hash, so a share of 0.5 picks about half of the
  // edges and 0 picks none.
  fr.pulse_threshold = static_cast<std::uint64_t>(std::clamp(double{look.pulse_share}, 0.0, 1.0) * 4294967295.0);
  fr.seed_hash = mix64(f.seed);
  fr.pulse_speed = look.pulse_speed * fr.S;
  fr.pulse_spacing = std::max(look.pulse_spacing * fr.S, 1.0);
  fr.pulse_width = std::max(4 * fr.S, 1.0);
  fr.loop_min = 7 * fr.S;
  // At least 1, as piece numbers are divided by it, and at most what the instance's 8-bit fields
  // can hold.
  fr.segments = std::clamp<std::uint32_t>(s.curve_segments, 1, kMaxCurveSegments);
  return fr;
}

// The top-left corner of the padded tile, in supersampled pixels of the whole frame. It is
// negative for the first row and column: a pad of 80 at supersample 2 gives -160.
struct TileView {
  double left = 0, top = 0;
};

// Layout y runs up and screen y down, hence the opposite signs. The work is done in double and
// relative to the tile, so little precision is lost when the callers narrow the result to float.
std::array<double, 2> to_tile(const Frame& fr, const FrameState& f, const TileView& t, std::array<float, 2> w) {
  return {(w[0] - f.center[0]) * fr.zoom_scale + fr.W * fr.ss / 2.0 - t.left,
          fr.H * fr.ss / 2.0 - (w[1] - f.center[1]) * fr.zoom_scale - t.top};
}

// Returns false when the edge adds nothing to this tile, and then leaves `out` as it was. Apart
// from the tile's offset and the range of pieces, an edge comes out the same in every tile it
// crosses, so its parts meet at the seams.
bool make_edge(const Frame& fr, const FrameState& f, const TileView& tv, const PreparedScene& sc, std::uint32_t e,
               EdgeInst& out) {
  // One hash serves twice: the upper half decides whether the edge has pulses, the lower half
  // becomes the instance's seed.
  const std::uint64_t h = mix64(fr.seed_hash ^ e);
  const bool pulses = fr.pulses_on && (h >> 32) < fr.pulse_threshold;
  // The sample hashes only the edge, not the frame's seed, so the same edges are kept in every
  // tile and under every seed.
  if (fr.stride > 1 && mix64(e) % fr.stride != 0) return false;
  const auto& ds = *sc.dataset;
  auto [s, t] = store::dataset::edge_ends(ds, e);
  // An undirected edge is drawn from its end of the smaller ID whichever end its file wrote
  // first and however it numbered the nodes, so its bow, lane and pulses do not depend on it.
  const auto& rank = sc.id_ranks;
  if (!ds.directed() && rank[t] < rank[s]) std::swap(s, t);
  const auto& pos = *sc.positions;
  const auto p0 = to_tile(fr, f, tv, pos[s]);
  auto p1 = to_tile(fr, f, tv, pos[t]);
  std::array<double, 2> c1, c2;
  std::uint32_t segments = fr.segments;
  if (s == t) {
    const double r = sc.node_sizes[s] * fr.radius_factor;
    // A self-loop rises from its node with control points half a radian to either side of straight
    // up. Its size follows the node's radius but keeps a minimum: a radius of 10 at S = 1 gives
    // 1.4 × 24 = 33.6.
    const double D = 1.4 * std::max(2.4 * r, fr.loop_min);
    const double a = -std::numbers::pi / 2 - 0.5, b = -std::numbers::pi / 2 + 0.5;
    c1 = {p0[0] + D * std::cos(a), p0[1] + D * std::sin(a)};
    c2 = {p0[0] + D * std::cos(b), p0[1] + D * std::sin(b)};
    p1 = p0;
  } else {
    const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
    // Ends less than a quarter of a supersampled pixel apart are skipped: 0.0625 is 0.25 squared.
    if (dx * dx + dy * dy < 0.0625) return false;
    double c = f.look.curvature;
    // An edge with a lane takes its place in the fan instead of the look's plain curvature. After
    // the swap above an undirected edge starts at the smaller ID, so the last argument can be true
    // only for directed ones.
    if (auto it = sc.lanes.find(e); it != sc.lanes.end()) c = prepare::lane_bend(it->second, c, rank[s] > rank[t]);
    // As few straight pieces as keep the curve within a quarter pixel: a bow of c x L / 2
    // over n pieces strays about c x L / (2 n^2); a power of two, at most the settings'.
    const double need = std::ceil(std::sqrt(2.0 * std::abs(c) * std::sqrt(dx * dx + dy * dy)));
    // A bend of 0.2 over 1000 pixels needs sqrt(400) = 20 pieces, raised to 32. The count is
    // therefore a power of two or the frame's own limit, which the grouping in draw_edges relies
    // on.
    segments = std::min<std::uint32_t>(fr.segments, std::bit_ceil(static_cast<std::uint32_t>(std::clamp(need, 1.0, 255.0))));
    // The control point lies c × length from the middle, to the right of the direction of travel
    // on screen, so the curve's apex is half that far away. lane_bounds uses the same geometry.
    const std::array<double, 2> q{(p0[0] + p1[0]) / 2 + c * -dy, (p0[1] + p1[1]) / 2 + c * dx};
    // The standard rise from a quadratic to a cubic curve: the shape is unchanged, and one
    // instance format serves both bows and self-loops.
    c1 = {p0[0] + 2.0 / 3.0 * (q[0] - p0[0]), p0[1] + 2.0 / 3.0 * (q[1] - p0[1])};
    c2 = {p1[0] + 2.0 / 3.0 * (q[0] - p1[0]), p1[1] + 2.0 / 3.0 * (q[1] - p1[1])};
  }
  const double reach = fr.edge_half + 2.0 + (pulses ? 2 * fr.pulse_width : 0.0);
  const double max_x = std::max({p0[0], c1[0], c2[0], p1[0]}), max_y = std::max({p0[1], c1[1], c2[1], p1[1]});
  const double min_x = std::min({p0[0], c1[0], c2[0], p1[0]}), min_y = std::min({p0[1], c1[1], c2[1], p1[1]});
  // A Bézier curve stays inside the hull of its control points, so testing their bounding box can
  // keep an edge that misses the tile but never loses one that touches it.
  if (max_x < -reach || max_y < -reach || min_x > fr.ss_w + reach || min_y > fr.ss_h + reach) return false;
  // A curve that leaves the tile draws only its pieces from the first to the last that can
  // reach it: the driver shades every vertex it is given, on one thread, and a long edge
  // crosses several tiles. The pieces drawn keep their own parameters, so their pixels do
  // not change.
  std::uint32_t first = 0, drawn = segments;
  // Half the drawn width, with the same floor that tile_globals passes as min_half, plus a little
  // slack and the room a pulse takes.
  const double side = std::max<double>(fr.edge_half, 0.5 * fr.ss) + 1.0 + (pulses ? 2 * fr.pulse_width : 0.0) + 1.0;
  // A curve well inside the tile skips the search and draws all of its pieces.
  if (segments > 1 && (min_x < side || min_y < side || max_x > fr.ss_w - side || max_y > fr.ss_h - side)) {
    std::int64_t lo = -1, hi = -1;
    std::array<double, 2> a = p0;
    for (std::uint32_t k = 1; k <= segments; ++k) {
      const double t = static_cast<double>(k) / segments, u = 1.0 - t;
      const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
      const std::array<double, 2> b{b0 * p0[0] + b1 * c1[0] + b2 * c2[0] + b3 * p1[0],
                                    b0 * p0[1] + b1 * c1[1] + b2 * c2[1] + b3 * p1[1]};
      const bool touches = std::max(a[0], b[0]) >= -side && std::max(a[1], b[1]) >= -side &&
                           std::min(a[0], b[0]) <= fr.ss_w + side && std::min(a[1], b[1]) <= fr.ss_h + side;
      // `lo` is the index of the first piece that touches and `hi` is one past the last; pieces
      // between them are drawn even if they miss the tile.
      if (touches) {
        if (lo < 0) lo = k - 1;
        hi = k;
      }
      a = b;
    }
    if (lo < 0) return false;
    // Rounding up to a power of two limits how many kinds of ribbon there are. If pieces 27 to 31
    // of 32 touch, five become eight.
    drawn = std::min(segments, std::bit_ceil(static_cast<std::uint32_t>(hi - lo)));
    // Moves the start back when the rounded run would pass the curve's end: eight pieces of 32
    // start at 24 at the latest, not at 27.
    first = std::min(static_cast<std::uint32_t>(lo), segments - drawn);
  }
  out.p0[0] = static_cast<float>(p0[0]);
  out.p0[1] = static_cast<float>(p0[1]);
  out.c1[0] = static_cast<float>(c1[0]);
  out.c1[1] = static_cast<float>(c1[1]);
  out.c2[0] = static_cast<float>(c2[0]);
  out.c2[1] = static_cast<float>(c2[1]);
  out.p1[0] = static_cast<float>(p1[0]);
  out.p1[1] = static_cast<float>(p1[1]);
  // A fixed edge colour wins; otherwise the two ends take their nodes' colours.
  if (sc.edge_color) {
    out.col0 = out.col1 = *sc.edge_color;
  } else {
    out.col0 = sc.node_colors[s];
    out.col1 = sc.node_colors[t];
  }
  const auto* marks = sc.marks.get();
  const auto marked = [&](std::uint32_t v) { return marks && v < marks->size() && (*marks)[v] != 0; };
  const double stride = static_cast<double>(fr.stride);
  // An edge with a marked end keeps its full weight and the others are dimmed. The stride makes up
  // for the edges that sampling left out.
  out.weight = static_cast<float>(marked(s) || marked(t) ? stride : stride * sc.unmarked_edge_alpha);
  out.half_w = fr.edge_half;
  out.seed = static_cast<std::uint32_t>(h);
  // Bit 0 says whether it pulses, then come the curve's pieces, the first one drawn and the number
  // drawn, 8 bits each from bit 8. 32 pieces with 8 drawn from 24 and no pulses give 0x08182000.
  // draw_edges reads the top byte back to group the instances.
  out.flags = (pulses ? 1u : 0u) | (segments << 8) | (first << 16) | (drawn << 24);
  return true;
}

// Returns false when neither the disc nor its glow can reach the tile. Glow extends the reach from
// one radius to three.
bool make_node(const Frame& fr, const FrameState& f, const TileView& tv, const PreparedScene& sc, std::uint32_t n,
               NodeInst& out) {
  const auto p = to_tile(fr, f, tv, (*sc.positions)[n]);
  const double r = sc.node_sizes[n] * fr.radius_factor;
  const double reach = fr.node_glow_on ? 3 * r + 1 : r + 1;
  // Written as a negation so that a NaN in x or in the size, for which any comparison is false,
  // drops the node.
  if (!(p[0] + reach >= 0) || p[1] + reach < 0 || p[0] - reach > fr.ss_w || p[1] - reach > fr.ss_h) return false;
  out.p[0] = static_cast<float>(p[0]);
  out.p[1] = static_cast<float>(p[1]);
  out.r = static_cast<float>(r);
  out.color = sc.node_colors[n];
  // Mixed from the node and the frame's seed alone, so a node crossing several tiles has the same
  // value in each.
  out.seed = static_cast<std::uint32_t>(mix64(n ^ fr.seed_hash ^ 0x5EEDull));
  out.pad = 0;
  return true;
}

ComposeError gpu_error(std::string_view what, const P::Error& e) {
  return ComposeError::gpu(fmt::format("{}: {}", what, e.message));
}

// The plan's smallest visible part plus wide pads can exceed the device's limit, so this check
// comes before any texture is made and gives an error the user can act on.
ComposeResult<void> tile_fits(const OfflineRenderer::Impl& r, const Frame& fr) {
  const std::uint32_t limit = r.gpu.device.limits().max_texture_dimension_2d;
  if (fr.ss_w > limit || fr.ss_h > limit) {
    return fail(ComposeError::gpu(fmt::format("a tile of {}×{} px exceeds the GPU's {} px: lower the quality or the glow radius",
                                              fr.ss_w, fr.ss_h, limit)));
  }
  return {};
}

// Where a host fill's half floats go: the supersampled tile in a mapped upload, rows
// `pitch` bytes apart.
raster::Target upload_target(const Frame& fr, std::uint32_t pitch, std::span<std::byte> bytes) {
  // The target counts its rows in half floats of two bytes, while `pitch` is in bytes.
  return {fr.ss_w, fr.ss_h, pitch / 2, {reinterpret_cast<std::uint16_t*>(bytes.data()), bytes.size() / 2}, std::nullopt};
}

// Keeps the targets of the last frame when sizes, bloom factors and precision are the same. The
// caller must hold the renderer's lock, as they are shared.
ComposeResult<void> ensure_targets(OfflineRenderer::Impl& r, const Frame& fr) {
  const TargetKey key{fr.ss_w, fr.ss_h, fr.out_w, fr.out_h, fr.plan.factors, fr.acc.full};
  if (r.targets && r.targets->key == key) return {};
  // The old targets are let go first so that both sets need not exist at once. If a later step
  // fails, `targets` stays empty and the next call starts afresh.
  r.targets.reset();
  const P::Device& dev = r.gpu.device;
  using namespace P::texture_usage;
  auto tex = [&](std::string_view label, std::uint32_t w, std::uint32_t h, P::TextureFormat f,
                 std::uint32_t usage) -> ComposeResult<P::Texture> {
    auto t = dev.create_texture({std::string(label), std::max(w, 1u), std::max(h, 1u), f, usage});
    if (!t) return fail(gpu_error(label, t.error()));
    return *t;
  };
  const auto f16 = P::TextureFormat::Rgba16Float;
  const std::uint32_t rt = RenderAttachment | TextureBinding;
  RenderTargets t;
  t.key = key;
  for (auto [dst, label, w, h] : {std::tuple{&t.base, "base", fr.out_w, fr.out_h}, std::tuple{&t.glow, "glow", fr.out_w, fr.out_h}}) {
    auto x = tex(label, w, h, f16, rt);
    if (!x) return fail(x.error());
    *dst = *x;
  }
  // Filled on the host, the accumulation, the discs and the nodes' light arrive by copy.
  for (auto [dst, label, host] : {std::tuple{&t.acc, "acc", r.host_edges}, std::tuple{&t.nodes, "nodes", r.host_discs},
                                  std::tuple{&t.emit, "emit", r.host_glow}}) {
    const auto f = dst == &t.acc && fr.acc.full ? P::TextureFormat::Rgba32Float : f16;
    auto x = tex(label, fr.ss_w, fr.ss_h, f, rt | (host ? CopyDst : 0u));
    if (!x) return fail(x.error());
    *dst = *x;
  }
  t.acc_pitch = static_cast<std::uint32_t>(raster::upload_pitch(std::max(fr.ss_w, 1u), fr.acc.full));
  t.half_pitch = static_cast<std::uint32_t>(raster::upload_pitch(std::max(fr.ss_w, 1u)));
  for (auto [on, dst, label, pitch] : {std::tuple{r.host_edges, &t.acc_upload, "offline-acc-upload", t.acc_pitch},
                                       std::tuple{r.host_discs, &t.nodes_upload, "offline-nodes-upload", t.half_pitch},
                                       std::tuple{r.host_glow, &t.emit_upload, "offline-emit-upload", t.half_pitch}}) {
    if (!on) continue;
    auto up = dev.create_buffer(label, std::uint64_t{pitch} * std::max(fr.ss_h, 1u), P::usage::MapWrite | P::usage::CopySrc);
    if (!up) return fail(gpu_error(label, up.error()));
    *dst = *up;
  }
  // The only target that is read back, hence CopySrc, and 8 bits a channel as the sink receives
  // them.
  auto fin = tex("final", fr.out_w, fr.out_h, P::TextureFormat::Rgba8Unorm, RenderAttachment | CopySrc);
  if (!fin) return fail(fin.error());
  t.final_tex = *fin;
  for (std::size_t l = 0; l < 3; ++l) {
    const std::uint32_t f = fr.plan.factors[l];
    // Rounded up so the last column and row are covered: 2050 pixels at factor 8 need 257.
    const std::uint32_t w = std::max(1u, (fr.out_w + f - 1) / f), h = std::max(1u, (fr.out_h + f - 1) / f);
    t.bloom_size[l] = {w, h};
    auto b = tex("bloom", w, h, f16, rt);
    auto s = tex("bloom-scratch", w, h, f16, rt);
    if (!b) return fail(b.error());
    if (!s) return fail(s.error());
    t.bloom[l] = *b;
    t.scratch[l] = *s;
  }
  auto group = [&](std::string_view label, const P::BindGroupLayout& layout,
                   std::vector<P::BindingResource> entries) -> ComposeResult<P::BindGroup> {
    auto g = dev.create_bind_group(label, layout, std::span<const P::BindingResource>(entries));
    if (!g) return fail(gpu_error(label, g.error()));
    return *g;
  };
  // The groups refer to these very textures, so they must be remade together with them, and the
  // entries must follow the order of the layout.
  auto fg = group("offline-finish", r.finish_layout, {t.acc.create_view(), t.nodes.create_view(), t.emit.create_view()});
  if (!fg) return fail(fg.error());
  t.finish = *fg;
  auto fl = group("offline-final", r.final_layout,
                  {t.base.create_view(), t.glow.create_view(), t.bloom[0].create_view(), t.bloom[1].create_view(),
                   t.bloom[2].create_view()});
  if (!fl) return fail(fl.error());
  t.final_group = *fl;
  for (std::size_t l = 0; l < 3; ++l) {
    // Source of each bloom pass: the reduction reads the glow, the first blur reads `bloom` and
    // the second reads `scratch`. finish_tile writes to bloom, scratch and bloom in turn, so no
    // pass reads the texture it is writing.
    const P::Texture* srcs[3] = {&t.glow, &t.bloom[l], &t.scratch[l]};
    for (std::size_t k = 0; k < 3; ++k) {
      auto g = group("offline-blur-src", r.blur_src_layout, {srcs[k]->create_view()});
      if (!g) return fail(g.error());
      t.blur_src[l][k] = *g;
    }
  }
  // Stored only once every piece exists, so a set found by a later call is complete.
  r.targets = std::move(t);
  return {};
}

template <class T>
std::span<const std::byte> bytes_of(const T& v) {
  return std::as_bytes(std::span(&v, 1));
}

ComposeResult<void> submit(OfflineRenderer::Impl& r, P::CommandEncoder& enc, std::string_view what) {
  auto cb = enc.finish();
  if (!cb) return fail(gpu_error(what, cb.error()));
  if (auto s = r.gpu.queue.submit(std::move(*cb)); !s) return fail(gpu_error(what, s.error()));
  return {};
}

ComposeResult<void> wait(OfflineRenderer::Impl& r, std::string_view what) {
  if (auto w = r.gpu.queue.wait(); !w) return fail(gpu_error(what, w.error()));
  return {};
}

// One batch drawn into its target (unless filled on the host) and, when it emits light, into
// the emit target; both keep their contents. Each range draws `count` instances from `first` with one index list.
struct DrawRange {
  const OfflineRenderer::Impl::Items* items;
  std::uint32_t first, count;
};

// The index list of edge ribbons of `pieces` pieces for the frame's vertex stride, made on
// first use.
ComposeResult<const OfflineRenderer::Impl::Items*> ribbons(OfflineRenderer::Impl& r, std::uint32_t pieces,
                                                           std::uint32_t stride) {
  auto [it, fresh] = r.ribbons.try_emplace({pieces, stride});
  // The returned pointer stays valid while other ribbons are added, because inserting into a
  // std::map does not move its entries; draw_edges keeps several of them for one batch.
  if (fresh) {
    it->second.list = gpu::indices::ribbons(pieces, stride);
    auto b = items_buffer(r.gpu, "offline-ribbons", it->second.list);
    if (!b) {
      // Without this the next call would find the entry, take it for finished and draw from a
      // buffer that was never made.
      r.ribbons.erase(it);
      return fail(b.error());
    }
    it->second.buffer = *b;
  }
  return &it->second;
}

// `meanwhile` runs on the host while the driver draws.
template <class Inst, class Meanwhile>
ComposeResult<void> draw_batch(OfflineRenderer::Impl& r, const std::vector<Inst>& inst, const P::Buffer& buf,
                               const P::RenderPipeline* pipe, const P::Texture& target,
                               const P::RenderPipeline* emit_pipe, const P::Texture& emit,
                               const std::vector<DrawRange>& ranges, Meanwhile&& meanwhile) {
  // Every batch reuses the same instance buffer, which is why the function ends by waiting for the
  // queue.
  if (auto w = r.gpu.queue.write_buffer(buf, 0, std::as_bytes(std::span(inst))); !w) {
    return fail(gpu_error("offline instances", w.error()));
  }
  P::CommandEncoder enc = r.gpu.device.create_command_encoder("offline");
  for (auto [p, t] : {std::pair{pipe, &target}, std::pair{emit_pipe, &emit}}) {
    // A null pipeline means this target gets nothing from the driver in this batch.
    if (!p) continue;
    // Loading keeps what earlier batches drew; clear_targets has emptied the target once for the
    // tile.
    P::RenderPass pass = enc.begin_render_pass({"offline", {{t->create_view(), P::LoadOp::Load, P::StoreOp::Store, {}}}});
    pass.set_pipeline(*p);
    pass.set_bind_group(0, r.g0);
    for (const DrawRange& d : ranges) {
      pass.set_index_buffer(d.items->buffer, P::IndexFormat::Uint16);
      if (!gpu::indices::draw_items(pass, d.items->list, 0, d.first, d.count))
        return fail(ComposeError::gpu("offline batch: too many vertices for one draw"));
    }
    pass.end();
  }
  if (auto s = submit(r, enc, "offline batch"); !s) return s;
  // Run after the submit and before the wait, so host and driver work overlap. If the submit fails
  // it is not run.
  meanwhile();
  return wait(r, "offline batch");
}

}  // namespace

ComposeResult<void> check_size(const RenderSettings& s) {
  // Widened before multiplying, as 70000 × 70000 would overflow 32 bits and could pass as a small
  // frame.
  const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
  if (pixels == 0) return fail(ComposeError::format("a frame needs a width and a height of at least 1 pixel"));
  if (pixels >= kMaxFramePixels) {
    return fail(ComposeError::format(fmt::format("a frame of {}×{} pixels is too large: a frame must have fewer than {} pixels",
                                                 s.width, s.height, kMaxFramePixels)));
  }
  return {};
}

TilePlan plan_tiles(const PreparedScene& scene, const FrameState& frame, const RenderSettings& settings) {
  return frame_constants(scene, frame, settings).plan;
}

namespace {

// Which of a tile's geometry targets the host fills instead of the driver.
struct HostPasses {
  bool edges, glow, discs;
  unsigned node_layers() const { return (glow ? kNodeGlow : 0u) | (discs ? kNodeDiscs : 0u); }
};

HostPasses host_passes(const OfflineRenderer::Impl& r, const Frame& fr) {
  // Lit edges draw their light into `emit` on the driver before the nodes do, and a
  // texel sums its fragments in drawing order: the host takes the nodes' glow only when
  // it is the frame's only light into `emit`.
  const bool glow = r.host_glow && fr.draw_nodes && fr.node_glow_on && !fr.pulses_on;
  // `nodes` has no other writer: the discs go to the host whatever the light does.
  return {r.host_edges, glow, r.host_discs && fr.draw_nodes};
}

// What the tiles' batches hold at most: each batch's instances (built, then kept) with
// their keep bytes, which edges and nodes some tile drew, the host fills' working memory,
// and, for what the driver draws, its set-up of every triangle (a curve piece is two; a
// strip of a batch is drawn with every piece it may have).
std::uint64_t batch_memory(const OfflineRenderer::Impl& r, const PreparedScene& sc, const Frame& fr) {
  // No batch is larger than the renderer's capacity, so a larger scene adds only its one bit per
  // item for the drawn-once record.
  const std::uint64_t edges = std::min<std::uint64_t>(sc.edges.size(), r.capacity);
  const std::uint64_t nodes = std::min<std::uint64_t>(sc.nodes.size(), r.capacity);
  std::uint64_t bytes = edges * (2 * sizeof(EdgeInst) + 1) + nodes * (2 * sizeof(NodeInst) + 1) +
                        (sc.edges.size() + sc.nodes.size()) / 8 + 64;
  const std::uint64_t pieces = fr.draw_edges ? edges * fr.segments : 0;
  if (r.host_edges && fr.draw_edges) bytes += r.edge_fill.add_bytes(edges, pieces, fr.ss_w, fr.ss_h);
  // Even with edges summed on the host, the driver still draws the pulses' light into `emit`.
  const bool driver_edges = fr.draw_edges && (!r.host_edges || fr.pulses_on);
  std::uint64_t triangles = driver_edges ? 2 * pieces : 0;
  if (fr.draw_nodes) {
    // The largest node's glow or disc square, within the tile.
    const double largest = sc.nodes.empty() ? 0.0 : 2.0 * fr.radius_factor * sc.node_sizes[sc.nodes.back()];
    const double side = std::min<double>(fr.node_glow_on ? 3 * largest : largest, std::max(fr.ss_w, fr.ss_h)) + 2;
    if (r.host_glow || r.host_discs) bytes += NodeFill::add_bytes(nodes, side, fr.ss_w, fr.ss_h);
    const HostPasses host = host_passes(r, fr);
    // Two triangles a node as soon as the driver keeps at least one of the two layers.
    if (!host.discs || (fr.node_glow_on && !host.glow)) triangles += 2 * nodes;
  }
  return bytes + triangles * raster::kDriverPrimitiveBytes;
}

}  // namespace

// An estimate made without allocating anything. It has to change together with ensure_targets and
// finish_tile, or the figure would drift from what a render uses.
ComposeResult<std::uint64_t> frame_memory(const OfflineRenderer& renderer, const PreparedScene& scene,
                                          const FrameState& frame, const RenderSettings& settings) {
  // The same sizes ensure_targets and the fills allocate.
  const OfflineRenderer::Impl& r = renderer.impl();
  const Frame fr = frame_constants(scene, frame, settings, accumulation(r, settings));
  if (auto fits = tile_fits(r, fr); !fits) return fail(fits.error());
  auto px = [](std::uint64_t w, std::uint64_t h) { return std::max<std::uint64_t>(w, 1) * std::max<std::uint64_t>(h, 1); };
  const std::uint64_t ss = px(fr.ss_w, fr.ss_h), out = px(fr.out_w, fr.out_h);
  // Bytes per pixel: 16 or 8 for `acc`, 8 each for `nodes` and `emit`, all supersampled; then at
  // output size 8 each for `base` and `glow`, 4 for the final image and 4 for reading it back.
  std::uint64_t bytes = (fr.acc.full ? 16 : 8) * ss + 2 * ss * 8 + 2 * out * 8 + out * 4 + out * 4;
  // Each level has a bloom and a scratch texture of 8 bytes a pixel, with sizes rounded up as in
  // ensure_targets.
  for (const std::uint32_t f : fr.plan.factors) bytes += 2 * px((fr.out_w + f - 1) / f, (fr.out_h + f - 1) / f) * 8;
  const std::uint64_t upload = raster::upload_pitch(std::max(fr.ss_w, 1u)) * std::max(fr.ss_h, 1u);
  const std::uint64_t acc_upload = raster::upload_pitch(std::max(fr.ss_w, 1u), fr.acc.full) * std::max(fr.ss_h, 1u);
  if (r.host_edges) bytes += acc_upload + ss * 16;
  if (r.host_discs) bytes += upload + ss * 32;
  if (r.host_glow) bytes += upload;
  return bytes + batch_memory(r, scene, fr);
}

namespace {

// What the tiles of a frame share while they are drawn: the renderer and its targets, the
// scene and the frame, the counts for the report and the progress, and the batches'
// working vectors.
struct TileRun {
  // ensure_targets must have succeeded before, since this takes a reference to its result. All the
  // other members passed in are references too and must outlive the run.
  TileRun(OfflineRenderer::Impl& renderer, const PreparedScene& scene, const FrameState& frame, const Frame& constants,
          const RenderHooks& h)
      : r(renderer), tg(*renderer.targets), sc(scene), f(frame), fr(constants), hooks(h) {}
  OfflineRenderer::Impl& r;
  RenderTargets& tg;
  const PreparedScene& sc;
  const FrameState& f;
  const Frame& fr;
  const RenderHooks& hooks;
  RenderStats stats;
  double total_work = 1;
  std::uint64_t work = 0;
  std::vector<EdgeInst> edge_slots, edge_batch;
  std::vector<NodeInst> node_slots, node_batch;
  std::vector<std::uint8_t> keep;
  std::vector<DrawRange> ranges;
  std::vector<std::uint8_t> pixels;
  // Which of the scene's edges and nodes some tile drew: one crossing several tiles is
  // drawn in each, and counted once.
  std::vector<bool> edges_seen, nodes_seen;

  // Counts the kept items of the batch from `first` that no tile drew before.
  static std::uint64_t newly_drawn(std::vector<bool>& seen, std::size_t items, std::size_t first,
                                   const std::vector<std::uint8_t>& kept) {
    // Sized on the first call and then kept from tile to tile. Item 5 of a batch that starts at
    // 1000 is looked up at 1005, so an edge crossing three tiles adds 1 to the statistics, not 3.
    if (seen.size() != items) seen.assign(items, false);
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i] || seen[first + i]) continue;
      seen[first + i] = true;
      ++n;
    }
    return n;
  }

  bool cancelled() const { return hooks.cancel && hooks.cancel(); }
  void done(std::uint64_t items) {
    // Counts the items gone through, visible or not, so progress moves evenly even over tiles
    // where little is drawn.
    work += items;
    if (hooks.progress) hooks.progress(static_cast<float>(work / total_work));
  }
};

// The instances of `items` (a batch of the scene's edges or nodes) built on every core into
// `slots`, in the batch's order; `keep[i]` says whether item i gives one.
template <class Inst, class Make>
void build_instances(TileRun& t, std::span<const std::uint32_t> items, std::vector<Inst>& slots, Make&& make) {
  // The slots may still hold values from an earlier batch; only those whose `keep` is set may be
  // read.
  slots.resize(items.size());
  t.keep.assign(items.size(), 0);
  // Each index writes its own slot and its own byte of `keep`, so the threads share nothing they
  // write. Blocks of about 4096 items keep the scheduling cost small.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 4096), [&](const auto& rg) {
    for (std::size_t i = rg.begin(); i < rg.end(); ++i) t.keep[i] = make(items[i], slots[i]);
  });
}

// The tile's uniform record; (ox, oy) is the padded tile's top-left pixel in the output image.
Globals tile_globals(const TileRun& t, double ox, double oy) {
  // Within one frame only the origin differs between tiles; the other values come from the look
  // and the frame's constants.
  const Frame& fr = t.fr;
  const Look& look = t.f.look;
  Globals g{};
  g.size[0] = static_cast<float>(fr.ss_w);
  g.size[1] = static_cast<float>(fr.ss_h);
  g.segments = static_cast<float>(fr.segments);
  g.time = static_cast<float>(t.f.time);
  g.edge_opacity = look.edge_opacity;
  g.gradient = look.gradient;
  g.acc_scale = fr.acc.scale;
  // Half an output pixel, in supersampled pixels.
  g.min_half = 0.5f * static_cast<float>(fr.ss);
  g.node_shading = look.node_shading;
  g.node_glow = look.node_glow;
  g.twinkle = look.twinkle;
  g.twinkle_rate = look.twinkle_rate;
  g.pulses = look.pulses;
  g.pulse_speed = static_cast<float>(fr.pulse_speed);
  g.pulse_spacing = static_cast<float>(fr.pulse_spacing);
  g.pulse_width = static_cast<float>(fr.pulse_width);
  g.seed = static_cast<std::uint32_t>(fr.seed_hash);
  g.edge_glow = look.edge_glow;
  g.ss = static_cast<float>(fr.ss);
  // Exposure is in stops: 1 doubles the light and -1 halves it.
  g.exposure = std::exp2(look.exposure);
  // The background is given in sRGB and decoded to linear light here.
  for (int i = 0; i < 3; ++i) g.bg[i] = zorva::render::style::srgb_decode(std::clamp(look.background[static_cast<std::size_t>(i)], 0.0f, 1.0f));
  g.bg[3] = 1.0f;
  g.bloom = std::max(look.bloom, 0.0f);
  g.origin[0] = static_cast<float>(ox);
  g.origin[1] = static_cast<float>(oy);
  return g;
}

// Clears the geometry targets the driver draws into; the host fills' uploads replace the others.
ComposeResult<void> clear_targets(TileRun& t, const HostPasses& host) {
  RenderTargets& tg = t.tg;
  P::CommandEncoder enc = t.r.gpu.device.create_command_encoder("offline");
  for (const P::Texture* tex : {&tg.acc, &tg.nodes, &tg.emit}) {
    // Targets filled by the host are skipped, as finish_tile replaces or clears their whole
    // content.
    if ((host.edges && tex == &tg.acc) || (host.discs && tex == &tg.nodes) || (host.glow && tex == &tg.emit)) continue;
    enc.begin_render_pass({"offline", {{tex->create_view(), P::LoadOp::Clear, P::StoreOp::Store, {}}}}).end();
  }
  return submit(t.r, enc, "offline clear");
}

// The scene's edges in batches: their instances built on every core, drawn by the driver or
// summed on the host.
ComposeResult<void> draw_edges(TileRun& t, const TileView& tv, const Globals& g, const HostPasses& host) {
  OfflineRenderer::Impl& r = t.r;
  const Frame& fr = t.fr;
  const PreparedScene& sc = t.sc;
  const EdgeFillParams fill_params{g.min_half, g.acc_scale, g.gradient, g.pulses, g.pulse_width};
  // Comes before the early return because finish_tile uploads the host's sums even when the frame
  // has no edges; without it the last tile's edges would show.
  if (host.edges) r.edge_fill.clear(fr.ss_w, fr.ss_h);
  if (!fr.draw_edges) return {};
  const std::uint32_t segs = fr.segments;
  for (std::size_t b = 0; b < sc.edges.size(); b += r.capacity) {
    if (t.cancelled()) return fail(ComposeError::cancelled());
    const std::size_t len = std::min<std::size_t>(r.capacity, sc.edges.size() - b);
    build_instances(t, std::span(sc.edges).subspan(b, len), t.edge_slots,
                    [&](std::uint32_t e, EdgeInst& out) { return make_edge(fr, t.f, tv, sc, e, out); });
    // For the driver, grouped by the number of pieces drawn, in batch order within a group:
    // one draw each. A host fill with nothing left for the driver takes them in batch order.
    // Room for the whole batch at once: grown kept by kept, it could hold twice what the
    // frame's memory counts for it.
    t.edge_batch.clear();
    t.edge_batch.reserve(len);
    t.ranges.clear();
    // With host edges and no pulses the driver has nothing to draw, and neither the grouping nor
    // the index lists are needed.
    const bool driver_draws = !host.edges || fr.pulses_on;
    for (std::size_t i = 0; i < len && !driver_draws; ++i) {
      if (t.keep[i]) t.edge_batch.push_back(t.edge_slots[i]);
    }
    // Goes through 1, 2, 4 and so on and ends on the frame's limit, e.g. 1, 2, 4, 8, 16, 20 for 20
    // pieces. These are all the counts make_edge can give, so every kept instance lands in exactly
    // one group.
    for (std::uint32_t n = 1; driver_draws; n = std::min(n * 2, segs)) {
      const std::size_t first = t.edge_batch.size();
      for (std::size_t i = 0; i < len; ++i) {
        if (t.keep[i] && (t.edge_slots[i].flags >> 24) == n) t.edge_batch.push_back(t.edge_slots[i]);
      }
      if (t.edge_batch.size() > first) {
        // Two vertices at each of segs + 1 points. The stride is the same for every group,
        // whatever the number of pieces it draws.
        auto items = ribbons(r, n, 2 * segs + 2);
        if (!items) return fail(items.error());
        t.ranges.push_back({*items, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(t.edge_batch.size() - first)});
      }
      if (n == segs) break;
    }
    if (!t.edge_batch.empty()) {
      if (host.edges) r.edge_fill.add(t.edge_batch, fill_params);
      if (driver_draws) {
        // The first pipeline is null when the host already summed the batch; the second draws only
        // when there are pulses.
        if (auto d = draw_batch(r, t.edge_batch, r.edges, host.edges ? nullptr : fr.acc.full ? &r.edge_full : &r.edge, t.tg.acc,
                                fr.pulses_on ? &r.edge_emit : nullptr, t.tg.emit, t.ranges, [] {}); !d) return fail(d.error());
      }
      t.stats.edges_drawn += TileRun::newly_drawn(t.edges_seen, sc.edges.size(), b, t.keep);
      ++t.stats.batches;
    }
    // Divided by the stride to agree with the total that render_tile works out.
    t.done(len / fr.stride);
  }
  return {};
}

// The scene's nodes in batches: their instances built on every core; the host's layers fill
// while the driver draws the others.
ComposeResult<void> draw_nodes(TileRun& t, const TileView& tv, const Globals& g, const HostPasses& host) {
  OfflineRenderer::Impl& r = t.r;
  const Frame& fr = t.fr;
  const PreparedScene& sc = t.sc;
  const NodeFillParams node_params{g.min_half, g.node_glow, g.twinkle, g.twinkle_rate, g.time, g.node_shading};
  const unsigned host_layers = host.node_layers();
  const P::RenderPipeline* disc_pipe = host.discs ? nullptr : &r.node;
  const P::RenderPipeline* glow_pipe = fr.node_glow_on && !host.glow ? &r.node_emit : nullptr;
  // Cleared before the early return, so no layer of the previous tile is left for finish_tile to
  // upload.
  if (host_layers != 0) r.node_fill.clear(fr.ss_w, fr.ss_h);
  if (!fr.draw_nodes) return {};
  for (std::size_t b = 0; b < sc.nodes.size(); b += r.capacity) {
    if (t.cancelled()) return fail(ComposeError::cancelled());
    const std::size_t len = std::min<std::size_t>(r.capacity, sc.nodes.size() - b);
    build_instances(t, std::span(sc.nodes).subspan(b, len), t.node_slots,
                    [&](std::uint32_t n, NodeInst& out) { return make_node(fr, t.f, tv, sc, n, out); });
    t.node_batch.clear();
    t.node_batch.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
      if (t.keep[i]) t.node_batch.push_back(t.node_slots[i]);
    }
    if (!t.node_batch.empty()) {
      const std::vector<DrawRange> all{{&r.quads, 0, static_cast<std::uint32_t>(t.node_batch.size())}};
      // The host's layers need no edges and none of the driver's: they fill while the
      // driver draws the others.
      const auto fill = [&] { r.node_fill.add(t.node_batch, node_params, host_layers); };
      // With both layers on the host there is no reason to write instances or submit anything;
      // otherwise draw_batch runs the fill alongside the driver.
      if (!disc_pipe && !glow_pipe) {
        fill();
      } else if (auto d = draw_batch(r, t.node_batch, r.nodes, disc_pipe, t.tg.nodes, glow_pipe, t.tg.emit, all, fill); !d) {
        return fail(d.error());
      }
      t.stats.nodes_drawn += TileRun::newly_drawn(t.nodes_seen, sc.nodes.size(), b, t.keep);
      ++t.stats.batches;
    }
    t.done(len);
  }
  return {};
}

// Finishing, bloom, the final pass and the copy of the tile's visible part (w × h pixels):
// the host fills' sums go up first, and the tile's pixels end in `t.pixels`.
ComposeResult<void> finish_tile(TileRun& t, const HostPasses& host, std::uint32_t w, std::uint32_t h) {
  OfflineRenderer::Impl& r = t.r;
  RenderTargets& tg = t.tg;
  const Frame& fr = t.fr;
  const Look& look = t.f.look;
  const TilePlan& plan = fr.plan;
  // Copies from a texture need rows that start at multiples of 256 bytes: 1000 pixels take 4000
  // bytes and get 4096. The surplus is dropped when the rows are copied out below.
  const std::uint32_t pitch = (w * 4 + 255) / 256 * 256;
  auto read = r.gpu.device.create_buffer("offline-read", std::uint64_t{pitch} * h, P::usage::MapRead | P::usage::CopyDst);
  if (!read) return fail(gpu_error("offline-read", read.error()));
  for (std::size_t l = 0; l < 3 && look.bloom > 0; ++l) {
    // Sigma in the level's reduced pixels, held at 0.5 or more: 24 at factor 8 becomes 3.
    const float sigma = std::max(plan.sigmas[l] / static_cast<float>(plan.factors[l]), 0.5f);
    // Reduction, horizontal blur and vertical blur. Each of the nine passes has its own buffer,
    // because these writes all take effect before the single submit, and a shared one would hold
    // only the last values for every pass.
    const BlurU us[3] = {{{0, 0}, sigma, plan.factors[l]}, {{1, 0}, sigma, 1}, {{0, 1}, sigma, 1}};
    for (std::size_t k = 0; k < 3; ++k) {
      if (auto wr = r.gpu.queue.write_buffer(r.blur_uniforms[3 * l + k], 0, bytes_of(us[k])); !wr) {
        return fail(gpu_error("offline-blur", wr.error()));
      }
    }
  }
  P::CommandEncoder enc = r.gpu.device.create_command_encoder("offline");
  if (host.edges) {
    auto bytes = tg.acc_upload.map_write();
    if (!bytes) return fail(gpu_error("offline-acc-upload", bytes.error()));
    // The mapped bytes are filled now, and the copy is recorded ahead of the passes that read
    // `acc`. The pitch is passed in floats here and in bytes to upload_target.
    if (fr.acc.full) {
      r.edge_fill.to_floats({reinterpret_cast<float*>(bytes->data()), bytes->size() / 4}, tg.acc_pitch / 4);
    } else {
      r.edge_fill.to_halves(upload_target(fr, tg.acc_pitch, *bytes));
    }
    enc.copy_buffer_to_texture({tg.acc_upload, 0, tg.acc_pitch, fr.ss_h}, tg.acc, 0, 0, fr.ss_w, fr.ss_h);
  }
  for (auto [on, layer, tex, up, label] : {std::tuple{host.discs, kNodeDiscs, &tg.nodes, &tg.nodes_upload, "offline-nodes-upload"},
                                           std::tuple{host.glow, kNodeGlow, &tg.emit, &tg.emit_upload, "offline-emit-upload"}}) {
    if (!on) continue;
    // A layer that received no nodes in this tile is cleared on the device, which saves converting
    // and uploading a tile of zeros.
    if (r.node_fill.empty(layer)) {
      enc.begin_render_pass({"offline", {{tex->create_view(), P::LoadOp::Clear, P::StoreOp::Store, {}}}}).end();
      continue;
    }
    auto bytes = up->map_write();
    if (!bytes) return fail(gpu_error(label, bytes.error()));
    r.node_fill.to_halves(upload_target(fr, tg.half_pitch, *bytes), layer);
    enc.copy_buffer_to_texture({*up, 0, tg.half_pitch, fr.ss_h}, *tex, 0, 0, fr.ss_w, fr.ss_h);
  }
  // Both passes read the same three supersampled targets and write at output size. Each draws
  // three vertices, one triangle for the whole target.
  for (auto [pipe, target] : {std::pair{&r.finish_base, &tg.base}, std::pair{&r.finish_glow, &tg.glow}}) {
    P::RenderPass pass = enc.begin_render_pass({"offline", {{target->create_view(), P::LoadOp::Clear, P::StoreOp::Store, {}}}});
    pass.set_pipeline(*pipe);
    pass.set_bind_group(0, r.g0);
    pass.set_bind_group(1, tg.finish);
    pass.draw(3);
    pass.end();
  }
  for (std::size_t l = 0; l < 3 && look.bloom > 0; ++l) {
    const P::Texture* dst[3] = {&tg.bloom[l], &tg.scratch[l], &tg.bloom[l]};
    for (std::size_t k = 0; k < 3; ++k) {
      P::RenderPass pass = enc.begin_render_pass({"offline", {{dst[k]->create_view(), P::LoadOp::Clear, P::StoreOp::Store, {}}}});
      pass.set_pipeline(k == 0 ? r.down : r.blur);
      pass.set_bind_group(0, r.blur_groups[3 * l + k]);
      pass.set_bind_group(1, tg.blur_src[l][k]);
      pass.draw(3);
      pass.end();
    }
  }
  {
    P::RenderPass pass = enc.begin_render_pass({"offline", {{tg.final_tex.create_view(), P::LoadOp::Clear, P::StoreOp::Store, {}}}});
    pass.set_pipeline(r.final_pipe);
    pass.set_bind_group(0, r.g0);
    pass.set_bind_group(2, tg.final_group);
    pass.draw(3);
    pass.end();
  }
  // Starts at the pad, so only the visible part is copied; the border has done its work once the
  // bloom has been blurred.
  enc.copy_texture_to_buffer(tg.final_tex, plan.pad, plan.pad, {*read, 0, pitch, h}, w, h);
  if (auto s = submit(r, enc, "offline finish"); !s) return fail(s.error());
  if (auto s = wait(r, "offline finish"); !s) return fail(s.error());
  auto mapped = read->map_read();
  if (!mapped) return fail(gpu_error("offline-read", mapped.error()));
  t.pixels.resize(std::size_t{w} * h * 4);
  // Row by row, because the buffer's rows are padded and those of `pixels` are tight.
  for (std::uint32_t i = 0; i < h; ++i) {
    std::memcpy(t.pixels.data() + std::size_t{i} * w * 4, mapped->data() + std::size_t{i} * pitch, std::size_t{w} * 4);
  }
  return {};
}

}  // namespace

namespace render {

// Draws the frame tile by tile, left to right and top to bottom, and hands each finished tile to
// `sink`. The renderer's lock is held throughout, the sink's calls included, so a sink that
// renders with the same renderer would block on itself.
ComposeResult<RenderStats> render_tile(OfflineRenderer& renderer, const PreparedScene& sc, const FrameState& f,
                                       const RenderSettings& settings, const RenderHooks& hooks,
                                       const TileSink& sink) {
  const auto start = std::chrono::steady_clock::now();
  if (auto ok = check_size(settings); !ok) return fail(ok.error());
  OfflineRenderer::Impl& r = renderer.impl();
  const Frame fr = frame_constants(sc, f, settings, accumulation(r, settings));
  if (auto fits = tile_fits(r, fr); !fits) return fail(fits.error());
  std::lock_guard guard(r.lock);
  if (auto t = ensure_targets(r, fr); !t) return fail(t.error());
  const TilePlan& plan = fr.plan;

  TileRun run(r, sc, f, fr, hooks);
  // Set only when edges were sampled, and then tells that about one in this many was drawn.
  if (fr.stride > 1) run.stats.sampled = static_cast<std::uint32_t>(std::min<std::uint64_t>(fr.stride, 0xffffffffu));
  const std::uint64_t tiles = std::uint64_t{plan.across} * plan.down;
  // Every tile goes through all the edges and nodes, so the total is this figure times the number
  // of tiles.
  const std::uint64_t per_tile = (fr.draw_edges ? sc.edges.size() / fr.stride : 0) + (fr.draw_nodes ? sc.nodes.size() : 0);
  run.total_work = static_cast<double>(std::max<std::uint64_t>(tiles * per_tile, 1));
  for (std::uint32_t row = 0; row < plan.down; ++row) {
    for (std::uint32_t col = 0; col < plan.across; ++col) {
      if (run.cancelled()) return fail(ComposeError::cancelled());
      const std::uint32_t x = col * plan.tile_w, y = row * plan.tile_h;
      // The last column and row take what is left: at a width of 1920 with tiles of 1888, the
      // second starts at 1888 and is 32 wide.
      const std::uint32_t w = std::min(fr.W - x, plan.tile_w), h = std::min(fr.H - y, plan.tile_h);
      // Taken as double because the unsigned difference would wrap for the first tiles, whose
      // padding starts outside the frame.
      const double ox = static_cast<double>(x) - plan.pad, oy = static_cast<double>(y) - plan.pad;
      const TileView tv{ox * fr.ss, oy * fr.ss};
      const Globals g = tile_globals(run, ox, oy);
      // The one globals buffer can be rewritten for each tile because finish_tile waited for the
      // device to finish the tile before.
      if (auto wr = r.gpu.queue.write_buffer(r.globals, 0, bytes_of(g)); !wr) return fail(gpu_error("offline-globals", wr.error()));
      const HostPasses host = host_passes(r, fr);
      // The order matters: clearing first, as batches add to what is there, then edges and nodes,
      // and the finishing pass last, as it reads what they left.
      if (auto s = clear_targets(run, host); !s) return fail(s.error());
      if (auto s = draw_edges(run, tv, g, host); !s) return fail(s.error());
      if (auto s = draw_nodes(run, tv, g, host); !s) return fail(s.error());
      if (auto s = finish_tile(run, host, w, h); !s) return fail(s.error());
      ++run.stats.tiles;
      // Tiles are numbered row by row. An error from the sink ends the frame at once and is passed
      // on.
      if (auto s = sink(TileImage{run.pixels, x, y, w, h, row * plan.across + col, plan.across}); !s) return fail(s.error());
    }
  }
  run.stats.render_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return run.stats;
}

ComposeResult<std::pair<std::vector<std::uint8_t>, RenderStats>> render_to_rgba(OfflineRenderer& renderer,
                                                                                const PreparedScene& scene,
                                                                                const FrameState& frame,
                                                                                const RenderSettings& settings,
                                                                                const RenderHooks& hooks) {
  const std::size_t W = settings.width;
  std::vector<std::uint8_t> image(W * settings.height * 4, 0);
  auto stats = render_tile(renderer, scene, frame, settings, hooks, [&](const TileImage& t) -> ComposeResult<void> {
    for (std::uint32_t i = 0; i < t.height; ++i) {
      // A tile's row lands at (y + i) × W + x pixels: row 1 of a tile at x = 1888 in a frame 1920
      // wide starts at byte 3808 × 4 = 15232. The visible parts do not overlap, so no pixel is
      // written twice.
      std::memcpy(image.data() + ((t.y + i) * W + t.x) * 4, t.pixels.data() + std::size_t{i} * t.width * 4,
                  std::size_t{t.width} * 4);
    }
    return {};
  });
  if (!stats) return fail(stats.error());
  return std::pair{std::move(image), *stats};
}

}  // namespace render
}  // namespace zorva::compose
