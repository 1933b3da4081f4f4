#version 450
// The canvas program's eight vertex entry points, one per build (NODE_VS, NODE_POINT_VS,
// HALO_VS, EDGE_VS, AGG_VS, COMPOSITE_VS, ARROW_VS, GROUP_VS). Geometry comes from the vertex and
// instance indices; only groups and aggregates read instance records. Nodes, halos, edges
// and arrows are drawn many to a draw, not one instance each (a software driver runs its
// vertex pipeline once per instance): record j of a list is the one of vertices 6j..6j+5
// (quads) or 3j..3j+2 (arrow triangles).
#include "canvas.glsl"

#if defined(NODE_VS) || defined(HALO_VS)
layout(location = 0) out vec2 o_uv;
layout(location = 1) out vec4 o_color;
layout(location = 2) out float o_radius;

void main() {
  uint v = node_ids[uint(gl_VertexIndex) / 6u];
  vec2 c = corner(uint(gl_VertexIndex));
#ifdef NODE_VS
  float r = 0.5 * node_diam(v) + 1.0;
  o_color = node_color(v);
  o_radius = r - 1.0;
#else
  float r = 0.5 * node_diam(v) + 5.0;
  o_color = g.halo;
  o_radius = r;
#endif
  o_uv = c * r;
  gl_Position = px_to_clip(to_px(pos[v]) + c * r);
}
#endif

#ifdef NODE_POINT_VS
// One vertex per node, a point as wide as node_vs's quad: a software driver sets up one
// point for the two triangles and six vertices of a quad.
// The fragment stage measures from the centre in framebuffer pixels (the viewport's y
// runs down): gl_PointCoord came out up to two steps off the quad's picture at rims.
layout(location = 0) flat out vec2 o_centre;
layout(location = 1) flat out vec4 o_color;
layout(location = 2) flat out float o_radius;

void main() {
  uint v = node_ids[uint(gl_VertexIndex)];
  float r = 0.5 * node_diam(v) + 1.0;
  vec2 q = to_px(pos[v]);
  o_color = node_color(v);
  o_radius = r - 1.0;
  o_centre = g.vp_origin + 0.5 * g.viewport + vec2(q.x, -q.y);
  gl_PointSize = 2.0 * r;
  gl_Position = px_to_clip(q);
}
#endif

#if defined(EDGE_VS) || defined(AGG_VS)
layout(location = 0) out float o_across;
layout(location = 1) out float o_half_w;
layout(location = 2) out vec4 o_color;
layout(location = 3) out vec2 o_loop_uv;
layout(location = 4) flat out float o_kind;
layout(location = 5) out float o_weight;
#endif

#ifdef EDGE_VS
void main() {
  uvec2 ends = edge_ends[uint(gl_VertexIndex) / 6u];
  uint src = ends.x, dst = ends.y;
  vec2 pa = to_px(pos[src]);
  vec2 pb = to_px(pos[dst]);
  vec2 c = corner(uint(gl_VertexIndex));
  float t = (c.x + 1.0) * 0.5;

  if (solid_edges()) {
    o_color = vec4(g.edge_solid.rgb, 1.0);
  } else {
    vec4 ca = node_color(src);
    vec4 cb = src == dst ? ca : node_color(dst);
    o_color = vec4(mix(mix(ca.rgb, cb.rgb, t), g.edge_color.rgb, 0.3), 1.0);
  }
  float half_w = 0.5 * g.edge_px;
  float weight = g.edge_weight * edge_mark_weight(src, dst);
  o_loop_uv = vec2(0.0);
  o_kind = 0.0;

  if (src == dst) {
    float r = 0.5 * node_diam(src);
    float lr = max(3.0, 0.7 * r);
    vec2 centre = pa + vec2(0.0, r + 0.6 * lr);
    float ext = lr + half_w + 1.0;
    o_loop_uv = c * ext;
    o_across = lr;
    o_kind = 1.0;
    o_half_w = half_w;
    o_weight = weight;
    gl_Position = px_to_clip(centre + c * ext);
    return;
  }
  // A wedge from three widths at the source to a point at the target, with the ink of
  // a plain edge.
  if (mode(1u)) {
    half_w *= mix(3.0, 0.0, t);
    weight *= 2.0 / 3.0;
  }
  vec2 d = pb - pa;
  float len = length(d);
  o_half_w = half_w;
  if (len < 0.5) {
    o_across = 0.0;
    o_weight = 0.0;
    gl_Position = OFFSCREEN;
    return;
  }
  weight *= edge_norm(src, dst, len);
  vec2 dir = d / len;
  // With arrows the stroke stops at the target's rim, where the head begins.
  vec2 end = g.arrows > 0.5 ? pb - dir * (0.5 * node_diam(dst)) : pb;
  vec2 n = vec2(-dir.y, dir.x);
  float w = half_w + 1.0;
  o_across = c.y * w;
  o_weight = weight;
  gl_Position = px_to_clip(mix(pa, end, t) + n * (c.y * w));
}
#endif

#ifdef AGG_VS
layout(location = 0) in vec2 a;
layout(location = 1) in vec2 b;
layout(location = 2) in float count;
layout(location = 3) in uint color;
layout(location = 4) in uint color_b;

void main() {
  vec2 pa = to_px(a);
  vec2 pb = to_px(b);
  vec2 c = corner(uint(gl_VertexIndex));
  float t = (c.x + 1.0) * 0.5;
  if (solid_edges()) {
    o_color = vec4(g.edge_solid.rgb, 1.0);
  } else {
    vec3 rgb = mix(unpackUnorm4x8(color).rgb, unpackUnorm4x8(color_b).rgb, t);
    o_color = vec4(mix(rgb, g.edge_color.rgb, 0.3), 1.0);
  }
  o_kind = 0.0;
  o_loop_uv = vec2(0.0);
  vec2 d = pb - pa;
  float len = length(d);
  if (len < 0.5) {
    o_across = 0.0;
    o_half_w = 0.0;
    o_weight = 0.0;
    gl_Position = OFFSCREEN;
    return;
  }
  vec2 dir = d / len;
  vec2 n = vec2(-dir.y, dir.x);
  // Width grows with the logarithm of the count, up to four edge widths.
  float width = g.edge_px * clamp(1.0 + 0.35 * log(count), 1.0, 4.0);
  float hw = 0.5 * width * mix(1.0, 0.35, t);
  o_across = c.y * (hw + 1.0);
  o_half_w = hw;
  // The ink of `count` original edges of the base width.
  float weight = count * g.edge_weight * g.edge_px / max(2.0 * hw, 0.001);
  if (g.unmarked_dim > 0.0) weight *= 1.0 - 0.85 * g.unmarked_dim;
  if (mode(2u)) weight *= min(1.0, 24.0 / max(len, 1.0));
  o_weight = weight;
  gl_Position = px_to_clip(mix(pa, pb, t) + n * (c.y * (hw + 1.0)));
}
#endif

#ifdef COMPOSITE_VS
void main() {
  const vec2 c[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(c[gl_VertexIndex], 0.0, 1.0);
}
#endif

#ifdef ARROW_VS
layout(location = 0) flat out vec4 o_color;

void main() {
  uvec2 ends = edge_ends[uint(gl_VertexIndex) / 3u];
  uint corner_index = uint(gl_VertexIndex) % 3u;
  uint src = ends.x, dst = ends.y;
  vec3 rgb = solid_edges() ? g.edge_solid.rgb : mix(node_color(dst).rgb, g.edge_color.rgb, 0.3);
  o_color = vec4(rgb, edge_mark_weight(src, dst));
  vec2 pa = to_px(pos[src]);
  vec2 pb = to_px(pos[dst]);
  vec2 d = pb - pa;
  float len = length(d);
  if (src == dst || len < 18.0 || g.arrows < 0.5) {
    gl_Position = OFFSCREEN;
    return;
  }
  vec2 dir = d / len;
  vec2 n = vec2(-dir.y, dir.x);
  float size = clamp(0.25 * len, 0.0, 4.0 + 3.0 * g.edge_px);
  vec2 tip = pb - dir * (0.5 * node_diam(dst));
  vec2 p = tip;
  if (corner_index == 1u) p = tip - dir * size + n * (size * 0.5);
  if (corner_index == 2u) p = tip - dir * size - n * (size * 0.5);
  gl_Position = px_to_clip(p);
}
#endif

#ifdef GROUP_VS
layout(location = 0) in vec2 p;
layout(location = 1) in float spread;
layout(location = 2) in float count;
layout(location = 3) in uint color;

layout(location = 0) out vec2 o_uv;
layout(location = 1) out vec4 o_color;
layout(location = 2) flat out float o_var2;
layout(location = 3) flat out float o_peak;

// Members around the centroid plus each member's own disc, as one isotropic Gaussian
// whose integral is count x pi x r0^2.
void main() {
  float r0 = g.node_px * 0.5;
  float s = spread * g.zoom;
  float var2 = s * s * 0.5 + r0 * r0 * 0.25;
  float half_size = 3.0 * sqrt(var2) + 1.0;
  vec2 c = corner(uint(gl_VertexIndex));
  o_uv = c * half_size;
  o_color = unpackUnorm4x8(color);
  o_var2 = var2;
  o_peak = count * r0 * r0 / (2.0 * var2);
  gl_Position = px_to_clip(to_px(p) + c * half_size);
}
#endif
