// The canvas program's shared part: the uniform record, the resident per-node columns,
// the packet's lists and the helpers every entry point uses. The CPU side fills `G`
// byte for byte and binds these groups and bindings; see canvas/program.h.

layout(set = 0, binding = 0, std140) uniform G {
  layout(offset = 0) vec2 center;
  layout(offset = 8) float zoom;
  layout(offset = 12) float dim;
  layout(offset = 16) vec2 viewport;
  layout(offset = 24) float node_px;
  layout(offset = 28) float size_min;
  layout(offset = 32) float size_max;
  layout(offset = 36) float edge_px;
  layout(offset = 40) float edge_alpha;
  layout(offset = 44) float arrows;
  layout(offset = 48) vec4 halo;
  layout(offset = 64) vec4 edge_color;
  layout(offset = 80) vec2 vp_origin;
  layout(offset = 88) float edge_weight;
  layout(offset = 92) float glow;
  layout(offset = 96) float cover_ref;
  layout(offset = 100) float edge_mode;
  layout(offset = 104) vec2 center_lo;
  layout(offset = 112) float cross_dim;
  layout(offset = 116) float edge_dim;
  layout(offset = 120) float unmarked_dim;
  layout(offset = 124) float pad0;
  layout(offset = 128) vec4 edge_solid;
} g;

layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) readonly buffer ColorT { float color_t[]; };
layout(set = 0, binding = 3, std430) readonly buffer SizeT { float size_t[]; };
layout(set = 0, binding = 4, std430) readonly buffer PaletteBuf { vec4 palette[]; };
layout(set = 0, binding = 5, std430) readonly buffer InvOut { float inv_out[]; };
layout(set = 0, binding = 6, std430) readonly buffer MarkOf { uint mark_of[]; };
layout(set = 1, binding = 0, std430) readonly buffer NodeIds { uint node_ids[]; };
layout(set = 1, binding = 1, std430) readonly buffer EdgeEnds { uvec2 edge_ends[]; };

const uint MARK_COLORS = 256u;
const uint MARK_PARAMS = 320u;
const float ACC_SCALE = 1024.0;
const float GROUP_SCALE = 64.0;
const vec4 NULL_COLOR = vec4(0.55, 0.55, 0.58, 0.8);

// The corner of vertex i of a quad's six: triangles (-1,-1), (1,-1), (1,1) and (-1,-1), (1,1), (-1,1).
vec2 corner(uint i) {
  const vec2 c[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, -1.0), vec2(1.0, 1.0),
                            vec2(-1.0, 1.0));
  return c[i % 6u];
}

// The high part of the centre cancels exactly for positions near the view; the low part
// keeps camera moves below one unit in the last place.
vec2 to_px(vec2 p) { return (p - g.center - g.center_lo) * g.zoom; }

vec4 px_to_clip(vec2 q) { return vec4(q * 2.0 / g.viewport, 0.0, 1.0); }

uint mark(uint v) { return (mark_of[v >> 2u] >> (8u * (v & 3u))) & 0xFFu; }

// Palette entry of a colour position: the product rounded half away from zero, as the
// CPU's table_index does, so both pick the same entry for every position.
vec4 mapped_color(uint v) {
  float t = color_t[v];
  if (isnan(t)) return NULL_COLOR;
  float x = clamp(t, 0.0, 1.0) * 255.0;
  float f = floor(x);
  float i = (x - f >= 0.5) ? f + 1.0 : f;
  return palette[min(uint(i), 255u)];
}

vec4 dim_color(vec4 c, float k) {
  float grey = 0.55 * (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
  return vec4(mix(c.rgb, vec3(grey), k), c.a * (1.0 - 0.7 * k));
}

vec4 node_color(uint v) {
  uint m = mark(v);
  if (m > 0u) {
    vec4 mc = palette[MARK_COLORS + m - 1u];
    return mc.a > 0.0 ? mc : mapped_color(v);
  }
  if (g.unmarked_dim > 0.0) return dim_color(mapped_color(v), g.unmarked_dim);
  return mapped_color(v);
}

// The disc's area, not its diameter, is linear in the size value.
float node_diam(uint v) {
  float d = g.node_px;
  float s = size_t[v];
  if (!isnan(s)) {
    float a = g.size_min * g.size_min;
    float b = g.size_max * g.size_max;
    d = sqrt(a + (b - a) * clamp(s, 0.0, 1.0));
  }
  uint m = mark(v);
  if (m > 0u) d *= palette[MARK_PARAMS + m - 1u].x;
  return d;
}

float edge_mark_weight(uint a, uint b) {
  if (g.unmarked_dim <= 0.0 || mark(a) > 0u || mark(b) > 0u) return 1.0;
  return 1.0 - 0.85 * g.unmarked_dim;
}

bool solid_edges() { return g.edge_solid.a > 0.0; }

bool mode(uint bit) { return (uint(g.edge_mode) & bit) != 0u; }

// Bit 8: the edge is undirected, and its degree weight is the mean of its two ends', the
// same whichever end was stored first.
float edge_norm(uint src, uint dst, float len_px) {
  float w = 1.0;
  if (mode(2u)) w *= min(1.0, 24.0 / max(len_px, 1.0));
  if (mode(4u)) w *= mode(8u) ? 0.5 * (inv_out[src] + inv_out[dst]) : inv_out[src];
  return w;
}

const vec4 OFFSCREEN = vec4(-4.0, -4.0, 0.0, 1.0);
