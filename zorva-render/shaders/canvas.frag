#version 450
// The canvas program's ten fragment entry points, one per build (NODE_FS, NODE_POINT_FS,
// HALO_FS, EDGE_FS, EDGE_ACC_FS, MASK_FS, COMPOSITE_FS, ARROW_FS, GROUP_ACC_FS,
// GROUP_COMPOSITE_FS). Every output is premultiplied by its alpha.
#extension GL_EXT_samplerless_texture_functions : require
#include "canvas.glsl"

layout(location = 0) out vec4 o_frag;

#if defined(NODE_FS) || defined(HALO_FS)
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 color;
layout(location = 2) in float radius;
#endif

#ifdef NODE_POINT_FS
layout(location = 0) flat in vec2 centre;
layout(location = 1) flat in vec4 color;
layout(location = 2) flat in float radius;
#endif

#if defined(NODE_FS) || defined(NODE_POINT_FS)
// `uv`: the pixel centre's offset from the node's centre, in pixels.
void node(vec2 uv) {
  float d = length(uv);
  float a = clamp(radius - d + 0.5, 0.0, 1.0);
  if (a <= 0.0) discard;
  // A thin darker rim separates overlapping nodes of 2 px radius and more.
  float rim = smoothstep(radius - 1.6, radius - 0.4, d) * smoothstep(2.0, 4.0, radius);
  vec3 rgb = mix(color.rgb, color.rgb * 0.55, 0.6 * rim);
  float alpha = a * color.a * g.dim;
  o_frag = vec4(rgb * alpha, alpha);
}
#endif

#ifdef NODE_FS
void main() { node(uv); }
#endif

#ifdef NODE_POINT_FS
void main() { node(gl_FragCoord.xy - centre); }
#endif

#ifdef HALO_FS
void main() {
  float d = length(uv);
  float ring = clamp(1.6 - abs(d - (radius - 1.6)), 0.0, 1.0);
  if (ring <= 0.0) discard;
  o_frag = vec4(g.halo.rgb * ring, ring);
}
#endif

#if defined(EDGE_FS) || defined(EDGE_ACC_FS) || defined(MASK_FS)
layout(location = 0) in float across;
layout(location = 1) in float half_w;
layout(location = 2) in vec4 color;
layout(location = 3) in vec2 loop_uv;
layout(location = 4) flat in float kind;
layout(location = 5) in float weight;

float edge_coverage() {
  if (kind > 0.5) return clamp(half_w - abs(length(loop_uv) - across) + 0.5, 0.0, 1.0);
  return clamp(half_w - abs(across) + 0.5, 0.0, 1.0);
}
#endif

#ifdef EDGE_FS
void main() {
  float alpha = edge_coverage() * g.edge_alpha * g.dim;
  if (alpha <= 0.002) discard;
  o_frag = vec4(color.rgb * alpha, alpha);
}
#endif

#ifdef EDGE_ACC_FS
void main() {
  float w = edge_coverage() * weight / ACC_SCALE;
  if (w <= 0.0) discard;
  o_frag = vec4(color.rgb * w, w);
}
#endif

#ifdef MASK_FS
void main() {
  float c = edge_coverage();
  if (c <= 0.0) discard;
  o_frag = vec4(0.0, 0.0, 0.0, c);
}
#endif

#if defined(COMPOSITE_FS) || defined(GROUP_COMPOSITE_FS)
layout(set = 2, binding = 0) uniform texture2D acc;
layout(set = 2, binding = 1) uniform texture2D cross_mask;

ivec2 texel() { return ivec2(gl_FragCoord.xy - g.vp_origin); }
#endif

#ifdef COMPOSITE_FS
// One edge gives the user's edge opacity; each doubling of the overlapping weight adds
// one more such layer.
void main() {
  ivec2 at = texel();
  vec4 s = texelFetch(acc, at, 0);
  float w = s.a * ACC_SCALE;
  if (w <= 0.001) discard;
  vec3 rgb;
  if (s.a < 60000.0)
    rgb = clamp(s.rgb / s.a, 0.0, 1.0);
  else
    rgb = solid_edges() ? g.edge_solid.rgb : g.edge_color.rgb;
  float alpha = (1.0 - pow(1.0 - min(g.edge_alpha, 0.999), log2(1.0 + min(w, 1e9)))) * g.edge_dim;
  float m = texelFetch(cross_mask, at, 0).a;
  alpha *= 1.0 - g.cross_dim * clamp(m, 0.0, 1.0);
  o_frag = vec4(rgb * alpha, alpha);
}
#endif

#ifdef ARROW_FS
layout(location = 0) flat in vec4 color;

void main() {
  float alpha = min(1.0, 2.5 * g.edge_alpha) * g.dim * color.a;
  o_frag = vec4(color.rgb * alpha, alpha);
}
#endif

#ifdef GROUP_ACC_FS
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 color;
layout(location = 2) flat in float var2;
layout(location = 3) flat in float peak;

void main() {
  float cover = peak * exp(-dot(uv, uv) / (2.0 * var2)) * color.a;
  if (cover <= 0.001) discard;
  o_frag = vec4(color.rgb * cover / GROUP_SCALE, cover / GROUP_SCALE);
}
#endif

#ifdef GROUP_COMPOSITE_FS
void main() {
  vec4 s = texelFetch(acc, texel(), 0);
  float c = s.a * GROUP_SCALE;
  if (c <= 0.002) discard;
  vec3 rgb = clamp(s.rgb / s.a, 0.0, 1.0);
  float alpha = (1.0 - exp(-1.6 * c)) * g.dim;
  // Overview groups stand for unmarked nodes; marked ones are drawn on top.
  if (g.unmarked_dim > 0.0) {
    vec4 faded = dim_color(vec4(rgb, 1.0), g.unmarked_dim);
    rgb = faded.rgb;
    alpha *= faded.a;
  }
  // Sparse areas are dimmer and the view's dense end reaches the full colour.
  float k = clamp(log(1.0 + c) / log(1.0 + max(g.cover_ref, 1.0)), 0.0, 1.5);
  vec3 col = rgb * mix(1.0, 0.42 + 0.58 * min(k, 1.0), g.glow);
  // Glow: towards the brightest version of the same hue, then a little white.
  float b = g.glow * smoothstep(0.7, 1.5, k);
  col = mix(col, rgb / max(max(rgb.r, rgb.g), max(rgb.b, 0.001)), b);
  col = mix(col, vec3(1.0), 0.45 * b * b);
  o_frag = vec4(col * alpha, alpha);
}
#endif
