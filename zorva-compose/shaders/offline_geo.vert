#version 450
// Edge strips and node squares in supersampled tile pixels (EDGE_VS; NODE_VS, and
// NODE_DISC_VS for the pass that draws only the discs).
#include "offline.glsl"
#include "offline_instances.glsl"

vec4 px_to_clip(vec2 p) { return vec4(p.x / g.size.x * 2.0 - 1.0, 1.0 - p.y / g.size.y * 2.0, 0.0, 1.0); }

#ifdef EDGE_VS
layout(location = 0) out float o_across;
// Constant along an edge: flat, so the driver sets up no plane for them.
layout(location = 1) flat out float o_half;
layout(location = 2) flat out float o_weight;
layout(location = 3) out vec3 o_color;
layout(location = 4) out float o_arc;
layout(location = 5) flat out uint o_seed;
layout(location = 6) flat out uint o_flags;

vec2 bez(Edge e, float t) {
  float u = 1.0 - t;
  return u * u * u * e.p0 + 3.0 * u * u * t * e.c1 + 3.0 * u * t * t * e.c2 + t * t * t * e.p1;
}
vec2 dbez(Edge e, float t) {
  float u = 1.0 - t;
  return 3.0 * u * u * (e.c1 - e.p0) + 6.0 * u * t * (e.c2 - e.c1) + 3.0 * t * t * (e.p1 - e.c2);
}
// Arc length from 0 to t, 5-point Gauss-Legendre: pulses travel at a constant pixel speed.
float arclen(Edge e, float t) {
  const float x[5] = float[5](0.0, -0.5384693, 0.5384693, -0.9061798, 0.9061798);
  const float w[5] = float[5](0.5688889, 0.4786287, 0.4786287, 0.2369269, 0.2369269);
  float s = 0.0;
  for (int i = 0; i < 5; ++i) s += w[i] * length(dbez(e, 0.5 * t * (x[i] + 1.0)));
  return 0.5 * t * s;
}

vec3 unpack_lin(uint c) { return srgb_to_linear(unpackUnorm4x8(c).rgb); }

void main() {
  // Many edges a draw, each an indexed ribbon 2 × segments + 2 vertices wide: vertex 2k on
  // the left and 2k + 1 on the right of the cross-section at t_k; each of the edge's own
  // segments is two triangles between t_k and t_k+1, from the first piece it draws.
  uint stride = 2u * uint(g.segments) + 2u;
  Edge e = edges[uint(gl_VertexIndex) / stride];
  uint vi = uint(gl_VertexIndex) % stride;
  uint own = (e.flags >> 8u) & 0xffu;
  uint first = (e.flags >> 16u) & 0xffu;
  float t = float(first + vi / 2u) / (own != 0u ? float(own) : g.segments);
  float side = (vi & 1u) != 0u ? 1.0 : -1.0;
  vec2 d = dbez(e, t);
  if (dot(d, d) < 1e-8) d = e.p1 - e.p0;
  if (dot(d, d) < 1e-8) d = vec2(1.0, 0.0);
  vec2 n = normalize(vec2(-d.y, d.x));
  float hw = max(e.half_w, g.min_half);
  bool lit = g.pulses > 0.0 && (e.flags & 1u) != 0u;
  // Ink reaches hw + 0.5 from the centre line; a wider strip only adds fragments that the
  // fragment stage throws away.
  float ext = hw + 0.5;
  if (lit) ext = max(ext, hw + 2.0 * g.pulse_width);
  gl_Position = px_to_clip(bez(e, t) + n * side * ext);
  o_across = side * ext;
  o_half = hw;
  o_weight = e.weight * e.half_w / hw;
  vec3 a = unpack_lin(e.col0), b = unpack_lin(e.col1);
  o_color = mix(a, mix(a, b, t), g.gradient);
  o_arc = lit ? arclen(e, t) : 0.0;
  o_seed = e.seed;
  o_flags = e.flags;
}
#endif

#if defined(NODE_VS) || defined(NODE_DISC_VS)
layout(location = 0) out vec2 o_uv;
layout(location = 1) out vec4 o_color;
layout(location = 2) out float o_r;
layout(location = 3) out float o_glow;

float twinkle(uint seed) {
  if (g.twinkle <= 0.0) return 0.0;
  float rate = g.twinkle_rate * (0.6 + 0.8 * hashf(seed ^ 0x9e3779b9u));
  float x = fract(g.time * rate + hashf(seed));
  float d = (x - 0.5) / 0.035;
  return g.twinkle * exp(-d * d);
}

void main() {
  // Many nodes a draw, each an indexed square of four corners: triangles (0, 1, 2), (0, 2, 3).
  const vec2 corners[4] = vec2[4](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, 1));
  Node n = nodes[uint(gl_VertexIndex) >> 2u];
  float glow = g.node_glow + 2.0 * twinkle(n.seed);
  // A node narrower than a pixel is drawn a pixel wide with its area's share of the ink.
  float r = max(n.r, g.min_half * 1.4);
#ifdef NODE_DISC_VS
  // The disc pass: nothing beyond r + 0.5 has ink, so the halo's wider square would only
  // feed the fragment stage fragments it throws away.
  float ext = r + 1.0;
#else
  float ext = glow > 0.0 ? 3.0 * r + 1.0 : r + 1.0;
#endif
  vec2 c = corners[uint(gl_VertexIndex) & 3u];
  gl_Position = px_to_clip(n.p + c * ext);
  o_uv = c * ext;
  vec4 col = unpackUnorm4x8(n.color);
  float share = n.r / r;
  o_color = vec4(srgb_to_linear(col.rgb), col.a * share * share);
  o_r = r;
  o_glow = glow;
}
#endif
