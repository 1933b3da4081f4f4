/*
 * Draws one frame of nodes, edges, groups and marks on the CPU and returns it with a range for
 * each channel and a flag for each uncertain pixel. draw turns the frame into uniform records for
 * a main and an overlay layer, and the stage lambdas turn instances into vertices that quads and
 * triangle rasterise. Main edges, aggregates and groups are first summed into half-float images
 * and then composited; nodes, arrows, overlay edges and halos blend straight onto the 8-bit
 * canvas. Blending over depends on what lies beneath, so the order of passes at the end of draw is
 * part of the picture. Fragments hold references to their Program, which must outlive them.
 */
#pragma once
// A small CPU picture of the canvas, written from the drawing rules alone (not from the
// renderer's code): the uniform record, the per-node helpers, the sixteen stages as
// plain functions, a triangle rasteriser sampling pixel centres, premultiplied and
// additive blending with the targets' own rounding (8-bit canvas, half-float
// accumulation). Golden tests compare the GPU's picture with it pixel by pixel.
//
// Pixels whose centre lies within a hair of a hard primitive border (where the GPU's
// fixed-point snapping decides, not the rules) are marked ambiguous and left out of the
// comparison; everything else must agree to one step per channel.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "zorva/base/half.h"
#include "zorva/render/canvas/renderer.h"
#include "zorva/render/style/style.h"
#include "zorva/render/packet/packet.h"

namespace zorva::render::canvas_testing {

using Vec2 = std::array<float, 2>;
using Vec4 = std::array<float, 4>;
using Pair = std::array<std::uint32_t, 2>;

// What the GPU has been given.
struct Inputs {
  // Node ids index pos, color_t and size_t without a bounds check, so these arrays must cover each
  // id that is drawn.
  std::vector<Vec2> pos;
  // NaN in color_t gives a fixed grey and NaN in size_t keeps the layer's node_px. inv_out is read
  // only when edges are weighted by out-degree.
  std::vector<float> color_t, size_t, inv_out;
  std::vector<std::uint8_t> marks;  // per node: 0, or mark slot + 1
  std::vector<Vec4> palette;        // 256
  std::vector<Vec4> mark_color;     // per slot; alpha 0 keeps the mapped colour
  std::vector<float> mark_size;     // per slot
  float glow = 1.0f;
  std::vector<std::uint32_t> nodes;
  std::vector<Pair> edges;
  std::vector<scene::GroupIn> groups;
  std::vector<scene::AggIn> aggs;
  // marked is drawn again over nodes with the main layer's record; ov_nodes and selected use the
  // overlay's. A selected id adds a halo ring and not the node itself.
  std::vector<std::uint32_t> marked, ov_nodes, selected;
  std::vector<Pair> ov_edges;
};

struct Frame {
  std::uint32_t target_w = 0, target_h = 0;
  renderer::Viewport viewport;
  std::optional<std::array<double, 4>> clear;
  renderer::Camera camera;
  renderer::DrawParams main, overlay;
  std::optional<renderer::Viewport> clip;  // the GPU's draw only
};

// The nominal picture, and per channel the lowest and highest value the 8-bit blends can
// give when a source value or alpha lies within a hair of a rounding boundary.
struct Picture {
  std::uint32_t w = 0, h = 0;
  // Four bytes per pixel in each, row by row from the top. For each channel lo <= rgba <= hi, and
  // the three are equal where no blended value came near a rounding boundary.
  std::vector<std::uint8_t> rgba, lo, hi;
  std::vector<std::uint8_t> ambiguous;  // per pixel
};

namespace detail {

// NaN passes through both comparisons, which is why mapped and diam test for it before clamping.
inline float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
inline float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
inline float smooth(float e0, float e1, float x) {
  const float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
// The lowest byte is the first channel and the highest is alpha: 0xFF0000FF unpacks to {1, 0, 0,
// 1}.
inline Vec4 unpack(std::uint32_t c) {
  return {static_cast<float>(c & 0xFF) / 255.0f, static_cast<float>((c >> 8) & 0xFF) / 255.0f,
          static_cast<float>((c >> 16) & 0xFF) / 255.0f, static_cast<float>(c >> 24) / 255.0f};
}
inline float half_round(float x) { return zorva::half::f16_value(zorva::half::f16_bits(x)); }

// The frame's uniform record of one layer, from the drawing parameters.
struct U {
  // The camera centre is split in two floats, the rounded value and what the rounding lost, so
  // that deep zooms far from the origin keep their precision.
  Vec2 center{}, center_lo{};
  float zoom = 0, dim = 0, vw = 0, vh = 0, vx = 0, vy = 0;
  float node_px = 0, size_min = 0, size_max = 0, edge_px = 0, edge_alpha = 0;
  bool arrows = false;
  // An alpha of 0 in solid means that no solid edge colour is set; stroke and the edge composite
  // test it as a flag.
  Vec4 halo{}, edge_color{}, solid{};
  float edge_weight = 1, glow = 1, cover_ref = 1;
  unsigned mode = 0;
  float cross_dim = 0, edge_dim = 0, unmarked_dim = 0;
};

inline U uniforms(const renderer::DrawParams& p, const Frame& f, float glow, float cover_ref, float weight) {
  U u;
  const float cx = static_cast<float>(f.camera.x), cy = static_cast<float>(f.camera.y);
  u.center = {cx, cy};
  // Must follow the rounding above, whose error it keeps: a centre of 16777217 becomes 16777216 in
  // center and 1 here.
  u.center_lo = {static_cast<float>(f.camera.x - cx), static_cast<float>(f.camera.y - cy)};
  u.zoom = static_cast<float>(f.camera.zoom);
  // A viewport of zero size counts as one pixel, because to_fb divides by these values. draw sizes
  // its accumulation images by the same rule.
  u.vw = static_cast<float>(std::max(1u, f.viewport.width));
  u.vh = static_cast<float>(std::max(1u, f.viewport.height));
  u.vx = static_cast<float>(f.viewport.x);
  u.vy = static_cast<float>(f.viewport.y);
  u.dim = p.dim;
  u.node_px = p.node_px;
  u.size_min = p.size_min;
  u.size_max = p.size_max;
  u.edge_px = p.edge_px;
  u.edge_alpha = p.edge_alpha;
  u.arrows = p.arrows;
  u.halo = p.light ? Vec4{0.1f, 0.1f, 0.12f, 1} : Vec4{0.93f, 0.93f, 0.93f, 1};
  u.edge_color = p.light ? Vec4{0.3f, 0.3f, 0.32f, 1} : Vec4{0.8f, 0.8f, 0.8f, 1};
  u.solid = p.edge_solid ? Vec4{(*p.edge_solid)[0], (*p.edge_solid)[1], (*p.edge_solid)[2], 1} : Vec4{0, 0, 0, 0};
  u.edge_weight = weight;
  u.glow = glow;
  u.cover_ref = cover_ref;
  // Bit 1 tapers, bit 2 weighs by length, bit 4 by out-degree. Bit 8 joins bit 4 for undirected
  // graphs, giving 12, and makes edge_vs average both ends instead of reading the source alone.
  u.mode = (p.taper ? 1u : 0u) | (p.edge_norm == style::EdgeNorm::Length ? 2u : 0u) |
           (p.edge_norm == style::EdgeNorm::OutDegree ? (p.directed ? 4u : 12u) : 0u);
  u.cross_dim = p.cross_dim;
  u.edge_dim = p.edge_dim;
  u.unmarked_dim = p.unmarked_dim;
  return u;
}

// The per-node rules and the stages, for one layer's record.
struct Program {
  // Held by reference, so the Inputs must live as long as the Program.
  const Inputs& in;
  U g;

  // The large part of the centre is subtracted first and the small part second. For p = 16777218
  // and a centre of 16777216 + 1 this gives 2 - 1 = 1; adding the two parts first would round the
  // 1 away.
  Vec2 to_px(Vec2 p) const {
    return {((p[0] - g.center[0]) - g.center_lo[0]) * g.zoom, ((p[1] - g.center[1]) - g.center_lo[1]) * g.zoom};
  }
  // Pixel offset from the viewport's centre (y up) to framebuffer coordinates (y down).
  Vec2 to_fb(Vec2 q) const {
    // Passes through clip units of -1 to 1. In a 200 by 100 viewport at the origin, the offset
    // (50, 25) becomes (0.5, 0.5) and lands at (150, 25): right of the centre and above it.
    const float cx = q[0] * 2.0f / g.vw, cy = q[1] * 2.0f / g.vh;
    return {cx * (g.vw * 0.5f) + (g.vx + g.vw * 0.5f), (g.vy + g.vh * 0.5f) - cy * (g.vh * 0.5f)};
  }
  // Ids past the end of marks count as unmarked, so an empty array is valid input.
  unsigned mark(std::uint32_t v) const { return v < in.marks.size() ? in.marks[v] : 0u; }
  Vec4 mapped(std::uint32_t v) const {
    const float t = in.color_t[v];
    if (std::isnan(t)) return {0.55f, 0.55f, 0.58f, 0.8f};
    // Half away from zero, the scene's own rule.
    const long i = std::lround(clampf(t, 0.0f, 1.0f) * 255.0f);
    return in.palette[static_cast<std::size_t>(std::min(i, 255L))];
  }
  // Moves the colour towards 55% of its luminance and lowers alpha by up to 70%: at k = 1 the
  // colour is plain grey and alpha 1 becomes 0.3.
  static Vec4 faded(Vec4 c, float k) {
    const float grey = 0.55f * (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]);
    return {mixf(c[0], grey, k), mixf(c[1], grey, k), mixf(c[2], grey, k), c[3] * (1.0f - 0.7f * k)};
  }
  Vec4 node_color(std::uint32_t v) const {
    const unsigned m = mark(v);
    // A marked node escapes the fading below even when its slot has alpha 0 and it falls back to
    // the mapped colour. Each mark value needs an entry in mark_color at m - 1.
    if (m > 0) return in.mark_color[m - 1][3] > 0.0f ? in.mark_color[m - 1] : mapped(v);
    if (g.unmarked_dim > 0.0f) return faded(mapped(v), g.unmarked_dim);
    return mapped(v);
  }
  float diam(std::uint32_t v) const {
    float d = g.node_px;
    const float s = in.size_t[v];
    if (!std::isnan(s)) {
      // Interpolates the squares, so the area grows linearly with s. Sizes 2 and 10 at s = 0.5
      // give sqrt(4 + 96 * 0.5) = 7.21, not 6.
      const float a = g.size_min * g.size_min, b = g.size_max * g.size_max;
      d = std::sqrt(a + (b - a) * clampf(s, 0.0f, 1.0f));
    }
    // Applied last, so a mark also scales nodes that have no size value.
    if (mark(v) > 0) d *= in.mark_size[mark(v) - 1];
    return d;
  }
  // One marked end is enough to keep an edge at full weight. With both ends unmarked and
  // unmarked_dim = 1, the weight drops to 0.15.
  float mark_weight(std::uint32_t a, std::uint32_t b) const {
    if (g.unmarked_dim <= 0.0f || mark(a) > 0 || mark(b) > 0) return 1.0f;
    return 1.0f - 0.85f * g.unmarked_dim;
  }
  // A stroke from colour a to colour b at t with 30% of the base edge colour, or the solid
  // edge colour.
  Vec4 stroke(Vec4 a, Vec4 b, float t) const {
    // The solid colour replaces the blend completely. The alpha of a and b is ignored in both
    // cases; opacity comes from the fragment stages.
    if (g.solid[3] > 0) return {g.solid[0], g.solid[1], g.solid[2], 1};
    Vec4 c;
    for (int k = 0; k < 3; ++k) c[k] = mixf(mixf(a[k], b[k], t), g.edge_color[k], 0.3f);
    c[3] = 1;
    return c;
  }
};

// One vertex after its stage: framebuffer position and varyings.
struct Vert {
  Vec2 fb{};
  std::array<float, 12> var{};
  // One vertex with this flag makes triangle drop the whole triangle. The edge stages set it for
  // edges too short to have a direction.
  bool off = false;
};
using Fragment = std::function<std::optional<Vec4>(const std::array<float, 12>&, int px, int py)>;
using Blend = std::function<void(int px, int py, const Vec4& src)>;

struct Target {
  int x0, y0, x1, y1;  // scissor, half-open
  std::vector<std::uint8_t>* ambiguous = nullptr;
  int stride = 0;
};

// Twice the signed area of a, b and the point, computed in double. The sign depends on the
// winding, which triangle cancels by dividing by the area.
inline double edge_fn(const Vec2& a, const Vec2& b, double px, double py) {
  return (static_cast<double>(b[0]) - a[0]) * (py - a[1]) - (static_cast<double>(b[1]) - a[1]) * (px - a[0]);
}

// Rasterises one triangle at pixel centres; `outer` names the edges (v0v1, v1v2, v2v0)
// that border the primitive, near which a visible fragment makes the pixel ambiguous.
inline void triangle(const Vert& a, const Vert& b, const Vert& c, std::array<bool, 3> outer, const Target& t,
                     const Fragment& frag, const Blend& blend) {
  if (a.off || b.off || c.off) return;
  const double area = edge_fn(a.fb, b.fb, c.fb[0], c.fb[1]);
  // A triangle without area covers nothing, and the weights below divide by this value.
  if (area == 0.0) return;
  const Vec2* v[3] = {&a.fb, &b.fb, &c.fb};
  // The box is one pixel wider than the triangle on each side, so that centres just outside a
  // border are still tested for ambiguity, and it is cut to the target's scissor.
  const int bx0 = std::max(t.x0, static_cast<int>(std::floor(std::min({a.fb[0], b.fb[0], c.fb[0]}))) - 1);
  const int by0 = std::max(t.y0, static_cast<int>(std::floor(std::min({a.fb[1], b.fb[1], c.fb[1]}))) - 1);
  const int bx1 = std::min(t.x1, static_cast<int>(std::ceil(std::max({a.fb[0], b.fb[0], c.fb[0]}))) + 1);
  const int by1 = std::min(t.y1, static_cast<int>(std::ceil(std::max({a.fb[1], b.fb[1], c.fb[1]}))) + 1);
  const Vert* vs[3] = {&a, &b, &c};
  for (int py = by0; py < by1; ++py)
    for (int px = bx0; px < bx1; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      double e[3];
      bool inside = true, near = false;
      for (int i = 0; i < 3; ++i) {
        // The weight of vertex i comes from the edge opposite it. Dividing by the signed area
        // makes the weights positive inside for either winding, and they sum to 1.
        e[i] = edge_fn(*v[(i + 1) % 3], *v[(i + 2) % 3], cx, cy) / area;
        if (e[i] < 0.0) inside = false;
      }
      for (int i = 0; i < 3; ++i) {
        // Edge v_i v_{i+1} is opposite vertex i+2: its distance in pixels.
        const Vec2& p = *v[i];
        const Vec2& q = *v[(i + 1) % 3];
        const double len = std::hypot(static_cast<double>(q[0]) - p[0], static_cast<double>(q[1]) - p[1]);
        const double dist = std::abs(edge_fn(p, q, cx, cy)) / std::max(len, 1e-12);
        if (outer[i] && dist < 0.02) near = true;
      }
      if (!inside && !near) continue;
      std::array<float, 12> var{};
      for (std::size_t k = 0; k < var.size(); ++k)
        var[k] = static_cast<float>(e[0] * vs[0]->var[k] + e[1] * vs[1]->var[k] + e[2] * vs[2]->var[k]);
      const std::optional<Vec4> out = frag(var, px, py);
      // Near a border the fragment runs even for an outside pixel, since the GPU might draw it. A
      // visible result flags the pixel, but only inside pixels go on to the blend, so the nominal
      // picture follows the rules alone.
      if (near) {
        if (out && (*out)[3] > 1.0f / 1024.0f && t.ambiguous) (*t.ambiguous)[py * t.stride + px] = 1;
        if (!inside) continue;
      }
      if (out) blend(px, py, *out);
    }
}

inline const std::array<Vec2, 6>& corners() {
  // Two triangles, corners 0 to 2 and 3 to 5. For edges, x = -1 is the source end and x = 1 the
  // target end, while y selects the side of the line.
  static const std::array<Vec2, 6> c{{{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}}};
  return c;
}

// A quad stage: 6 vertices per instance, two triangles sharing the diagonal.
inline void quads(std::size_t instances, const std::function<Vert(std::size_t, int)>& vs, const Target& t,
                  const Fragment& frag, const Blend& blend) {
  for (std::size_t i = 0; i < instances; ++i) {
    Vert q[6];
    for (int k = 0; k < 6; ++k) q[k] = vs(i, k);
    // The false flags name the shared diagonal, v2v0 here and v0v1 in the second triangle. It lies
    // inside the quad, so pixels along it are not marked ambiguous.
    triangle(q[0], q[1], q[2], {true, true, false}, t, frag, blend);
    triangle(q[3], q[4], q[5], {false, true, true}, t, frag, blend);
  }
}

struct HalfImage {
  int w = 0, h = 0;
  std::vector<Vec4> px;
  Vec4 at(int x, int y) const { return px[static_cast<std::size_t>(y * w + x)]; }
};

// Rounds the source to half precision and then the sum, once per fragment. Half floats step by 2
// above 2048, so 2048 + 1 cannot be held exactly and the order of additions can matter. The
// returned function keeps a reference to img.
inline Blend add_into(HalfImage& img) {
  return [&img](int x, int y, const Vec4& s) {
    Vec4& d = img.px[static_cast<std::size_t>(y * img.w + x)];
    for (int k = 0; k < 4; ++k) d[k] = half_round(half_round(s[k]) + d[k]);
  };
}

}  // namespace detail

inline float reference_cover_ref(const Inputs& in, float node_px, double zoom) {
  if (in.groups.empty()) return 1.0f;
  // Samples evenly once there are 8192 groups or more: 10000 groups give a step of 2 and 5000
  // samples.
  const std::size_t step = std::max<std::size_t>(1, in.groups.size() / 4096);
  std::vector<float> peaks;
  const float r0 = node_px / 2.0f;
  for (std::size_t i = 0; i < in.groups.size(); i += step) {
    const float s = in.groups[i].spread * static_cast<float>(zoom);
    // The same variance and peak as the group stage in draw; the two must change together. A group
    // with spread 0 has var2 = r0 * r0 / 4, so its peak is twice its count.
    const float var2 = s * s / 2.0f + r0 * r0 / 4.0f;
    peaks.push_back(in.groups[i].count * r0 * r0 / (2.0f * var2));
  }
  std::sort(peaks.begin(), peaks.end());
  const std::size_t n = peaks.size();
  // Takes the 90th percentile, so a few very dense groups do not set the scale: with 20 samples
  // this is index 18. The floor of 1 keeps the logarithm in the composite above zero.
  return std::max(peaks[std::min(9 * n / 10, n - 1)], 1.0f);
}

// The frame drawn on the CPU, without a crossfade. `initial` is the target's content
// before the frame (used when there is no clear colour).
inline Picture draw(const Inputs& in, const Frame& f, const std::vector<std::uint8_t>* initial = nullptr) {
  using namespace detail;
  Picture pic;
  pic.w = f.target_w;
  pic.h = f.target_h;
  pic.ambiguous.assign(std::size_t{pic.w} * pic.h, 0);
  // The canvas in 8-bit steps: nominal, lowest and highest.
  using Px = std::array<long, 4>;
  std::vector<Px> canvas(std::size_t{pic.w} * pic.h, Px{0, 0, 0, 0});
  // A clear colour takes precedence over initial, which must hold four bytes for each pixel. With
  // neither, the canvas stays transparent black.
  for (std::size_t i = 0; i < canvas.size(); ++i) {
    if (f.clear)
      for (int k = 0; k < 4; ++k) canvas[i][k] = std::lround(clampf(static_cast<float>((*f.clear)[k]), 0, 1) * 255.0f);
    else if (initial)
      for (int k = 0; k < 4; ++k) canvas[i][k] = (*initial)[i * 4 + k];
  }
  // The bounds start equal to the nominal canvas and part from it only in over.
  std::vector<Px> canvas_lo = canvas, canvas_hi = canvas;
  const int w = static_cast<int>(std::max(1u, f.viewport.width)), h = static_cast<int>(std::max(1u, f.viewport.height));
  // Taken from the main layer's node size and given to both layers.
  const float cref = reference_cover_ref(in, f.main.node_px, f.camera.zoom);
  const Program M{in, uniforms(f.main, f, in.glow, cref, 1.0f)};
  const Program O{in, uniforms(f.overlay, f, in.glow, cref, 1.0f)};
  // The accumulation targets are drawn with a viewport at their own origin.
  Frame at_origin = f;
  // The composites subtract the viewport's origin when they read these images; keeping it here as
  // well would shift the picture.
  at_origin.viewport.x = at_origin.viewport.y = 0;
  const Program Macc{in, uniforms(f.main, at_origin, in.glow, cref, 1.0f)};
  const Program Oacc{in, uniforms(f.overlay, at_origin, in.glow, cref, 1.0f)};

  // No ambiguity buffer: borders drawn into the accumulation images flag nothing.
  const Target acc_target{0, 0, w, h, nullptr, 0};
  const int vx = static_cast<int>(f.viewport.x), vy = static_cast<int>(f.viewport.y);
  const Target canvas_target{vx, vy, std::min<int>(vx + w, static_cast<int>(pic.w)),
                             std::min<int>(vy + h, static_cast<int>(pic.h)), &pic.ambiguous, static_cast<int>(pic.w)};
  // Premultiplied over, blended at the target's own 8-bit precision: the source and the
  // complement of its alpha quantised, the product rounded, the sum saturated. A source
  // value within 0.05 of a step's rounding boundary may round either way on the GPU.
  const Blend over = [&](int x, int y, const Vec4& s) {
    const std::size_t i = static_cast<std::size_t>(y) * pic.w + x;
    // For v * 255 = 100.47 the nominal step is 100, down is 100 and up is 101. At 100.30 all three
    // are 100.
    auto steps = [](float v, long& nominal, long& down, long& up) {
      const float q = clampf(v, 0.0f, 1.0f) * 255.0f;
      nominal = std::lround(q);
      const bool near = std::abs(q - std::floor(q) - 0.5f) < 0.05f;
      down = near ? static_cast<long>(std::floor(q)) : nominal;
      up = near ? static_cast<long>(std::ceil(q)) : nominal;
    };
    // Adding 127 before the division rounds to the nearest step. Source 128 with alpha 128 over
    // 200 gives 128 + (200 * 127 + 127) / 255 = 228.
    auto mix8 = [](long src, long dst, long alpha) { return std::min(255L, src + (dst * (255 - alpha) + 127) / 255); };
    long a, a_down, a_up;
    steps(s[3], a, a_down, a_up);
    for (int k = 0; k < 4; ++k) {
      long v, v_down, v_up;
      steps(s[k], v, v_down, v_up);
      canvas[i][k] = mix8(v, canvas[i][k], a);
      // The lower bound pairs the smaller source with the larger alpha, because more alpha lets
      // less of the canvas through. The upper bound does the reverse, which keeps lo <= nominal <=
      // hi through many blends.
      canvas_lo[i][k] = mix8(v_down, canvas_lo[i][k], a_up);
      canvas_hi[i][k] = mix8(v_up, canvas_hi[i][k], a_down);
    }
  };

  // ---- stages ----
  auto node_vs = [](const Program& P, std::uint32_t v, int k, bool halo) {
    Vert o;
    const Vec2 c = corners()[static_cast<std::size_t>(k)];
    // The quad is larger than the disc by 1 pixel for the soft border, or by 5 for the halo. The
    // last varying carries the radius to draw: for a diameter of 10, a node has r = 6 and radius
    // 5, a halo r = 10 and radius 10.
    const float r = 0.5f * P.diam(v) + (halo ? 5.0f : 1.0f);
    const Vec2 p = P.to_px(P.in.pos[v]);
    o.fb = P.to_fb({p[0] + c[0] * r, p[1] + c[1] * r});
    const Vec4 col = halo ? P.g.halo : P.node_color(v);
    o.var = {c[0] * r, c[1] * r, col[0], col[1], col[2], col[3], halo ? r : r - 1.0f};
    return o;
  };
  auto node_fs = [](const Program& P) -> Fragment {
    return [&P](const std::array<float, 12>& x, int, int) -> std::optional<Vec4> {
      const float d = std::hypot(x[0], x[1]), radius = x[6];
      // Full coverage up to half a pixel inside the radius and none from half a pixel outside,
      // which fits in the one pixel of padding.
      const float a = clampf(radius - d + 0.5f, 0.0f, 1.0f);
      if (a <= 0.0f) return std::nullopt;
      // The second factor fades the dark rim in between radius 2 and 4, so tiny nodes keep their
      // plain colour. At full strength a channel falls to 0.4 + 0.6 * 0.55 = 0.73 of its value.
      const float rim = smooth(radius - 1.6f, radius - 0.4f, d) * smooth(2.0f, 4.0f, radius);
      const float alpha = a * x[5] * P.g.dim;
      Vec4 o;
      for (int k = 0; k < 3; ++k) o[k] = mixf(x[2 + k], x[2 + k] * 0.55f, 0.6f * rim) * alpha;
      o[3] = alpha;
      return o;
    };
  };
  auto halo_fs = [](const Program& P) -> Fragment {
    return [&P](const std::array<float, 12>& x, int, int) -> std::optional<Vec4> {
      const float d = std::hypot(x[0], x[1]), radius = x[6];
      // Full within 0.6 pixels of the ring's middle line and gone at 1.6, so the outer border ends
      // exactly at radius. The layer's dim does not apply to it.
      const float ring = clampf(1.6f - std::abs(d - (radius - 1.6f)), 0.0f, 1.0f);
      if (ring <= 0.0f) return std::nullopt;
      return Vec4{P.g.halo[0] * ring, P.g.halo[1] * ring, P.g.halo[2] * ring, ring};
    };
  };
  // Edge varyings: 0 across, 1 half width, 2..5 colour, 6..7 loop offset, 8 kind, 9 weight.
  auto edge_vs = [](const Program& P, Pair e, int k) {
    Vert o;
    const std::uint32_t s = e[0], t = e[1];
    const Vec2 pa = P.to_px(P.in.pos[s]), pb = P.to_px(P.in.pos[t]);
    const Vec2 c = corners()[static_cast<std::size_t>(k)];
    const float tt = (c[0] + 1.0f) * 0.5f;
    const Vec4 ca = P.node_color(s);
    const Vec4 col = P.stroke(ca, s == t ? ca : P.node_color(t), tt);
    float hw = 0.5f * P.g.edge_px;
    float weight = P.g.edge_weight * P.mark_weight(s, t);
    // Captures hw and weight by reference, so the taper and the norms applied further down still
    // reach the varyings.
    auto out = [&](Vec2 q, float across, float kind, Vec2 loop) {
      o.fb = P.to_fb(q);
      o.var = {across, hw, col[0], col[1], col[2], col[3], loop[0], loop[1], kind, weight};
      return o;
    };
    if (s == t) {
      // A self-loop is a circle above the node: for r = 10 its radius is 7 and its centre 14.2
      // pixels up. The across varying carries that radius, which coverage reads when kind is 1.
      // Loops return before taper and norms.
      const float r = 0.5f * P.diam(s), lr = std::max(3.0f, 0.7f * r);
      const Vec2 ctr{pa[0], pa[1] + (r + 0.6f * lr)};
      const float ext = lr + hw + 1.0f;
      return out({ctr[0] + c[0] * ext, ctr[1] + c[1] * ext}, lr, 1.0f, {c[0] * ext, c[1] * ext});
    }
    if (P.g.mode & 1u) {
      // The width runs from 3 times to 0, a mean of 1.5; the factor 2/3 brings the total weight
      // along the edge back to that of an even stroke.
      hw *= mixf(3.0f, 0.0f, tt);
      weight *= 2.0f / 3.0f;
    }
    const Vec2 d{pb[0] - pa[0], pb[1] - pa[1]};
    const float len = std::hypot(d[0], d[1]);
    // Dropped before the division by len, so coincident ends cause no division by zero.
    if (len < 0.5f) {
      o.off = true;
      return o;
    }
    // Edges up to 24 pixels keep their weight and longer ones lose it in proportion: 96 pixels
    // gives 0.25.
    if (P.g.mode & 2u) weight *= std::min(1.0f, 24.0f / std::max(len, 1.0f));
    if (P.g.mode & 4u) weight *= (P.g.mode & 8u) ? 0.5f * (P.in.inv_out[s] + P.in.inv_out[t]) : P.in.inv_out[s];
    const Vec2 dir{d[0] / len, d[1] / len};
    // With arrows the line stops at the target's rim, where the arrow tip is placed too.
    const float back = P.g.arrows ? 0.5f * P.diam(t) : 0.0f;
    const Vec2 end{pb[0] - dir[0] * back, pb[1] - dir[1] * back};
    const Vec2 n{-dir[1], dir[0]};
    const float wv = hw + 1.0f;
    return out({mixf(pa[0], end[0], tt) + n[0] * (c[1] * wv), mixf(pa[1], end[1], tt) + n[1] * (c[1] * wv)}, c[1] * wv,
               0.0f, {0, 0});
  };
  auto agg_vs = [](const Program& P, const scene::AggIn& a, int k) {
    Vert o;
    const Vec2 pa = P.to_px({a.x0, a.y0}), pb = P.to_px({a.x1, a.y1});
    const Vec2 c = corners()[static_cast<std::size_t>(k)];
    const float tt = (c[0] + 1.0f) * 0.5f;
    const Vec4 col = P.stroke(unpack(a.color), unpack(a.color_b), tt);
    const Vec2 d{pb[0] - pa[0], pb[1] - pa[1]};
    const float len = std::hypot(d[0], d[1]);
    if (len < 0.5f) {
      o.off = true;
      return o;
    }
    const Vec2 dir{d[0] / len, d[1] / len}, n{-dir[1], dir[0]};
    // Grows with the logarithm of the count, from 1 up to 4 times edge_px: a count of 20 gives 1 +
    // 0.35 * 3.0 = 2.05. The stroke then narrows to 35% at the second end.
    const float width = P.g.edge_px * clampf(1.0f + 0.35f * std::log(a.count), 1.0f, 4.0f);
    const float hw = 0.5f * width * mixf(1.0f, 0.35f, tt);
    // Dividing by the drawn width keeps the accumulated amount tied to count and edge_px, however
    // wide the stroke is. The lower limit guards against a width of zero.
    float weight = a.count * P.g.edge_weight * P.g.edge_px / std::max(2.0f * hw, 0.001f);
    if (P.g.unmarked_dim > 0) weight *= 1.0f - 0.85f * P.g.unmarked_dim;
    if (P.g.mode & 2u) weight *= std::min(1.0f, 24.0f / std::max(len, 1.0f));
    const float across = c[1] * (hw + 1.0f);
    o.fb = P.to_fb({mixf(pa[0], pb[0], tt) + n[0] * across, mixf(pa[1], pb[1], tt) + n[1] * across});
    o.var = {across, hw, col[0], col[1], col[2], col[3], 0, 0, 0, weight};
    return o;
  };
  // Distance to the centre line, or to the circle for a loop, against the half width. With half
  // width 1, a distance of 1 gives 0.5 and 1.5 gives 0; a half width of 0.25 peaks at 0.75.
  auto coverage = [](const std::array<float, 12>& x) {
    if (x[8] > 0.5f) return clampf(x[1] - std::abs(std::hypot(x[6], x[7]) - x[0]) + 0.5f, 0.0f, 1.0f);
    return clampf(x[1] - std::abs(x[0]) + 0.5f, 0.0f, 1.0f);
  };
  const Fragment edge_acc_fs = [&](const std::array<float, 12>& x, int, int) -> std::optional<Vec4> {
    // The scale keeps sums of many edges within half-float range, and the edge composite
    // multiplies it back. Colours carry the weight too, so dividing by the summed alpha yields
    // their weighted mean.
    const float wv = coverage(x) * x[9] / 1024.0f;
    if (wv <= 0.0f) return std::nullopt;
    return Vec4{x[2] * wv, x[3] * wv, x[4] * wv, wv};
  };
  const Fragment mask_fs = [&](const std::array<float, 12>& x, int, int) -> std::optional<Vec4> {
    const float cv = coverage(x);
    if (cv <= 0.0f) return std::nullopt;
    return Vec4{0, 0, 0, cv};
  };
  auto edge_fs = [&](const Program& P) -> Fragment {
    return [&P, &coverage](const std::array<float, 12>& x, int, int) -> std::optional<Vec4> {
      // Overlay edges blend directly, so taper changes their width, but the weight varying and
      // with it the norms and mark weight have no effect here.
      const float a = coverage(x) * P.g.edge_alpha * P.g.dim;
      if (a <= 0.002f) return std::nullopt;
      return Vec4{x[2] * a, x[3] * a, x[4] * a, a};
    };
  };
  auto arrows = [&](const Program& P, const std::vector<Pair>& edges) {
    for (const Pair& e : edges) {
      const std::uint32_t s = e[0], t = e[1];
      const Vec2 pa = P.to_px(P.in.pos[s]), pb = P.to_px(P.in.pos[t]);
      const Vec2 d{pb[0] - pa[0], pb[1] - pa[1]};
      const float len = std::hypot(d[0], d[1]);
      // Loops and edges under 18 pixels get no head, which also keeps the division by len below
      // from zero.
      if (s == t || len < 18.0f || !P.g.arrows) continue;
      const Vec4 col = P.stroke(P.node_color(t), P.node_color(t), 0.0f);
      const float alpha = std::min(1.0f, 2.5f * P.g.edge_alpha) * P.g.dim * P.mark_weight(s, t);
      const Vec2 dir{d[0] / len, d[1] / len}, n{-dir[1], dir[0]};
      // A quarter of the edge, limited by the line width: at 40 pixels and edge_px = 1 the size is
      // min(10, 7) = 7.
      const float size = clampf(0.25f * len, 0.0f, 4.0f + 3.0f * P.g.edge_px);
      const float back = 0.5f * P.diam(t);
      const Vec2 tip{pb[0] - dir[0] * back, pb[1] - dir[1] * back};
      Vert v[3];
      v[0].fb = P.to_fb(tip);
      v[1].fb = P.to_fb({tip[0] - dir[0] * size + n[0] * size * 0.5f, tip[1] - dir[1] * size + n[1] * size * 0.5f});
      v[2].fb = P.to_fb({tip[0] - dir[0] * size - n[0] * size * 0.5f, tip[1] - dir[1] * size - n[1] * size * 0.5f});
      const Vec4 out{col[0] * alpha, col[1] * alpha, col[2] * alpha, alpha};
      triangle(v[0], v[1], v[2], {true, true, true}, canvas_target,
               [out](const std::array<float, 12>&, int, int) { return std::optional<Vec4>(out); }, over);
    }
  };

  // ---- the frame ----
  const bool has_edges = !in.edges.empty() || !in.aggs.empty();
  HalfImage edge_acc{w, h, std::vector<Vec4>(static_cast<std::size_t>(w * h), Vec4{0, 0, 0, 0})};
  HalfImage mask = edge_acc, group_acc = edge_acc;
  if (has_edges) {
    quads(in.aggs.size(), [&](std::size_t i, int k) { return agg_vs(Macc, in.aggs[i], k); }, acc_target, edge_acc_fs,
          add_into(edge_acc));
    quads(in.edges.size(), [&](std::size_t i, int k) { return edge_vs(Macc, in.edges[i], k); }, acc_target,
          edge_acc_fs, add_into(edge_acc));
    // The mask records where overlay edges run, so that the composite can dim main edges beneath
    // them. Without main edges or aggregates there is nothing to dim and it is skipped.
    if (f.main.cross_dim > 0 && !in.ov_edges.empty())
      quads(in.ov_edges.size(), [&](std::size_t i, int k) { return edge_vs(Oacc, in.ov_edges[i], k); }, acc_target,
            mask_fs, add_into(mask));
  }
  if (!in.groups.empty()) {
    quads(
        in.groups.size(),
        [&](std::size_t i, int k) {
          const scene::GroupIn& gr = in.groups[i];
          const float r0 = Macc.g.node_px * 0.5f, s = gr.spread * Macc.g.zoom;
          const float var2 = s * s * 0.5f + r0 * r0 * 0.25f;
          // Three standard deviations and a pixel: var2 = 4 gives a half side of 7. Beyond that
          // the Gaussian is below about 1% of its peak.
          const float hs = 3.0f * std::sqrt(var2) + 1.0f;
          const Vec2 c = corners()[static_cast<std::size_t>(k)];
          const Vec2 p = Macc.to_px({gr.cx, gr.cy});
          const Vec4 col = unpack(gr.color);
          Vert o;
          o.fb = Macc.to_fb({p[0] + c[0] * hs, p[1] + c[1] * hs});
          o.var = {c[0] * hs, c[1] * hs, col[0], col[1], col[2], col[3], var2, gr.count * r0 * r0 / (2.0f * var2)};
          return o;
        },
        acc_target,
        [](const std::array<float, 12>& x, int, int) -> std::optional<Vec4> {
          // Peak times Gaussian fall-off times the group's alpha. The division by 64 below is
          // undone in the group composite.
          const float cover = x[7] * std::exp(-(x[0] * x[0] + x[1] * x[1]) / (2.0f * x[6])) * x[5];
          if (cover <= 0.001f) return std::nullopt;
          return Vec4{x[2] * cover / 64.0f, x[3] * cover / 64.0f, x[4] * cover / 64.0f, cover / 64.0f};
        },
        add_into(group_acc));
  }
  // Composites cover the viewport rectangle once.
  auto composite = [&](const std::function<std::optional<Vec4>(int, int)>& fs) {
    // Positions are passed relative to the viewport, matching images drawn at their own origin.
    // The loop follows the scissor, so parts of the viewport outside the picture are left out.
    for (int y = canvas_target.y0; y < canvas_target.y1; ++y)
      for (int x = canvas_target.x0; x < canvas_target.x1; ++x)
        if (auto o = fs(x - vx, y - vy)) over(x, y, *o);
  };
  if (has_edges)
    composite([&](int x, int y) -> std::optional<Vec4> {
      const Vec4 s = edge_acc.at(x, y);
      const float wv = s[3] * 1024.0f;
      // Leaves before the division by s[3], which is zero where no edge passed.
      if (wv <= 0.001f) return std::nullopt;
      Vec4 rgb;
      // Near the half-float limit the sums may have become infinite and their ratio meaningless,
      // so the solid or base edge colour stands in from 60000 on.
      for (int k = 0; k < 3; ++k)
        rgb[k] = s[3] < 60000.0f ? clampf(s[k] / s[3], 0.0f, 1.0f) : (M.g.solid[3] > 0 ? M.g.solid[k] : M.g.edge_color[k]);
      // One edge of weight 1 gives edge_alpha itself, and each doubling of 1 + wv works as one
      // more layer. With edge_alpha = 0.2, a weight of 3 gives 1 - 0.8 * 0.8 = 0.36. The upper
      // limits keep infinities out of the power.
      float a = (1.0f - std::pow(1.0f - std::min(M.g.edge_alpha, 0.999f), std::log2(1.0f + std::min(wv, 1e9f)))) *
                M.g.edge_dim;
      a *= 1.0f - M.g.cross_dim * clampf(mask.at(x, y)[3], 0.0f, 1.0f);
      return Vec4{rgb[0] * a, rgb[1] * a, rgb[2] * a, a};
    });
  if (M.g.arrows) arrows(M, in.edges);
  if (!in.groups.empty())
    composite([&](int x, int y) -> std::optional<Vec4> {
      const Vec4 s = group_acc.at(x, y);
      const float c = s[3] * 64.0f;
      if (c <= 0.002f) return std::nullopt;
      Vec4 rgb{clampf(s[0] / s[3], 0, 1), clampf(s[1] / s[3], 0, 1), clampf(s[2] / s[3], 0, 1), 1};
      float a = (1.0f - std::exp(-1.6f * c)) * M.g.dim;
      if (M.g.unmarked_dim > 0) {
        // rgb enters with alpha 1, so the alpha that comes back is the fading factor itself and
        // can multiply a.
        rgb = Program::faded(rgb, M.g.unmarked_dim);
        a *= rgb[3];
      }
      // Logarithmic density relative to the reference: k is 1 where c equals cover_ref, and it is
      // capped at 1.5.
      const float k = clampf(std::log(1.0f + c) / std::log(1.0f + std::max(M.g.cover_ref, 1.0f)), 0.0f, 1.5f);
      const float gain = mixf(1.0f, 0.42f + 0.58f * std::min(k, 1.0f), M.g.glow);
      const float b = M.g.glow * smooth(0.7f, 1.5f, k);
      const float mx = std::max({rgb[0], rgb[1], rgb[2], 0.001f});
      Vec4 out;
      for (int q = 0; q < 3; ++q) {
        // From k = 0.7 upwards the glow scales the colour until its largest channel is 1, then
        // mixes in up to 45% white. With glow = 0, gain is 1 and b is 0, leaving the colour as it
        // was.
        float col = mixf(rgb[q] * gain, rgb[q] / mx, b);
        col = mixf(col, 1.0f, 0.45f * b * b);
        out[q] = col * a;
      }
      out[3] = a;
      return out;
    });
  auto nodes = [&](const Program& P, const std::vector<std::uint32_t>& ids) {
    quads(ids.size(), [&](std::size_t i, int k) { return node_vs(P, ids[i], k, false); }, canvas_target, node_fs(P), over);
  };
  // The order from here on is the stacking: nodes, marked nodes, overlay edges and their arrows,
  // overlay nodes, halos on top.
  nodes(M, in.nodes);
  nodes(M, in.marked);
  quads(in.ov_edges.size(), [&](std::size_t i, int k) { return edge_vs(O, in.ov_edges[i], k); }, canvas_target,
        edge_fs(O), over);
  if (O.g.arrows) arrows(O, in.ov_edges);
  nodes(O, in.ov_nodes);
  quads(in.selected.size(), [&](std::size_t i, int k) { return node_vs(O, in.selected[i], k, true); }, canvas_target,
        halo_fs(O), over);

  pic.rgba.resize(canvas.size() * 4);
  pic.lo.resize(canvas.size() * 4);
  pic.hi.resize(canvas.size() * 4);
  for (std::size_t i = 0; i < canvas.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      pic.rgba[i * 4 + k] = static_cast<std::uint8_t>(canvas[i][k]);
      pic.lo[i * 4 + k] = static_cast<std::uint8_t>(canvas_lo[i][k]);
      pic.hi[i * 4 + k] = static_cast<std::uint8_t>(canvas_hi[i][k]);
    }
  return pic;
}

}  // namespace zorva::render::canvas_testing
