#version 450
// Edge ink into the accumulation target (EDGE_FS) and node discs over each other
// (NODE_FS); their emitted light into the emit target (EDGE_EMIT_FS, NODE_EMIT_FS). One
// target per pass: each pair computes both and writes its own.
#include "offline.glsl"

layout(location = 0) out vec4 o_color;

#if defined(EDGE_FS) || defined(EDGE_EMIT_FS)
layout(location = 0) in float i_across;
layout(location = 1) flat in float i_half;
layout(location = 2) flat in float i_weight;
layout(location = 3) in vec3 i_color;
layout(location = 4) in float i_arc;
layout(location = 5) flat in uint i_seed;
layout(location = 6) flat in uint i_flags;

void main() {
  float cov = clamp(i_half - abs(i_across) + 0.5, 0.0, 1.0);
  float w = cov * i_weight;
  vec4 o_main = vec4(i_color * w, w) * g.acc_scale;
  vec4 o_emit = vec4(0.0);
  if (g.pulses > 0.0 && (i_flags & 1u) != 0u) {
    float sp = g.pulse_spacing;
    float x = i_arc - g.pulse_speed * g.time - hashf(i_seed) * sp;
    float m = x - sp * floor(x / sp);
    float head = exp(-0.5 * (m / g.pulse_width) * (m / g.pulse_width));
    float tail = exp(-(sp - m) / (5.0 * g.pulse_width));
    float s = i_across / (0.45 * g.pulse_width + i_half);
    float p = max(head, 0.6 * tail) * exp(-0.5 * s * s);
    vec3 c = mix(i_color, vec3(1.0), 0.35);
    float e = p * g.pulses * 2.0;
    o_emit = vec4(c * e, e);
  }
#ifdef EDGE_FS
  if (cov <= 0.0) discard;
  o_color = o_main;
#else
  if (o_emit.a <= 1e-5) discard;
  o_color = o_emit;
#endif
}
#endif

#if defined(NODE_FS) || defined(NODE_EMIT_FS)
layout(location = 0) in vec2 i_uv;
layout(location = 1) in vec4 i_color;
layout(location = 2) in float i_r;
layout(location = 3) in float i_glow;

void main() {
  float d = length(i_uv);
  float a = clamp(i_r - d + 0.5, 0.0, 1.0) * i_color.a;
  // A sphere lit from the upper left; tiny nodes stay flat.
  vec2 q = i_uv / max(i_r, 1e-3);
  float z = sqrt(max(0.0, 1.0 - dot(q, q)));
  vec3 nq = vec3(q, z);
  vec3 l = normalize(vec3(-0.45, -0.55, 0.7));
  float lambert = max(0.0, dot(nq, l));
  float spec = pow(max(0.0, dot(reflect(-l, nq), vec3(0.0, 0.0, 1.0))), 24.0);
  float k = g.node_shading * smoothstep(2.0, 6.0, i_r);
  float shade = mix(1.0, 0.45 + 0.75 * lambert, k);
  vec3 rgb = i_color.rgb * shade + spec * 0.35 * k;
  vec4 o_main = vec4(rgb * a, a);
  vec4 o_emit = vec4(0.0);
  if (i_glow > 0.0) {
    float dout = max(d - i_r, 0.0);
    float s = 0.8 * max(i_r, 1.5);
    float halo = exp(-0.5 * (dout / s) * (dout / s)) * (1.0 - a);
    // The disc itself emits little, so light does not pile up where nodes crowd.
    float e = i_glow * (0.12 * a + 0.45 * halo);
    o_emit = vec4(i_color.rgb * e, e);
  }
#ifdef NODE_FS
  if (a <= 0.0) discard;
  o_color = o_main;
#else
  if (o_emit.a <= 1e-6) discard;
  o_color = o_emit;
#endif
}
#endif
