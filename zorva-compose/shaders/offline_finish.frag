#version 450
// Finishing at output resolution: each supersample composited and averaged into the base
// (FINISH_BASE_FS) and the glow (FINISH_GLOW_FS), then light screened over the base, exposed, tone mapped, encoded and dithered (FINAL_FS).
#extension GL_EXT_samplerless_texture_functions : require
#include "offline.glsl"

#if defined(FINISH_BASE_FS) || defined(FINISH_GLOW_FS)
layout(set = 1, binding = 0) uniform texture2D acc_tex;
layout(set = 1, binding = 1) uniform texture2D node_tex;
layout(set = 1, binding = 2) uniform texture2D emit_tex;
layout(location = 0) out vec4 o_color;

void main() {
  int n = int(g.ss);
  ivec2 p = ivec2(gl_FragCoord.xy);
  float a1 = min(g.edge_opacity, 0.999);
  vec3 base = vec3(0.0), glow = vec3(0.0);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      ivec2 q = p * n + ivec2(i, j);
      vec4 s = texelFetch(acc_tex, q, 0);
      float w = s.a / g.acc_scale;
      vec3 c = g.bg.rgb;
      if (w > 1e-6) {
        vec3 rgb = max(s.rgb / s.a, vec3(0.0));
        // One edge has the look's opacity; each doubling of the weight adds another layer.
        float alpha = 1.0 - pow(1.0 - a1, log2(1.0 + min(w, 1e9)));
        c = mix(c, rgb, alpha);
        glow += rgb * alpha * (1.0 - 0.65 * alpha * alpha) * g.edge_glow;
      }
      vec4 nd = texelFetch(node_tex, q, 0);
      c = c * (1.0 - nd.a) + nd.rgb;
      base += c;
      vec4 em = texelFetch(emit_tex, q, 0);
      if (em.a > 1e-6) glow += em.rgb / em.a * (1.0 - exp(-em.a));
    }
  }
  float k = 1.0 / float(n * n);
#ifdef FINISH_BASE_FS
  o_color = vec4(base * k, 1.0);
#else
  o_color = vec4(glow * k, 1.0);
#endif
}
#endif

#ifdef FINAL_FS
layout(set = 2, binding = 0) uniform texture2D fin_base;
layout(set = 2, binding = 1) uniform texture2D fin_glow;
layout(set = 2, binding = 2) uniform texture2D bloom0;
layout(set = 2, binding = 3) uniform texture2D bloom1;
layout(set = 2, binding = 4) uniform texture2D bloom2;
layout(location = 0) out vec4 o_color;

// Bilinear read at uv (0..1 across the texture), edges clamped.
vec3 bilinear(texture2D t, vec2 uv) {
  ivec2 sz = textureSize(t, 0);
  vec2 f = uv * vec2(sz) - 0.5;
  vec2 b = floor(f);
  vec2 w = f - b;
  ivec2 i0 = clamp(ivec2(b), ivec2(0), sz - 1), i1 = clamp(ivec2(b) + 1, ivec2(0), sz - 1);
  vec3 a = mix(texelFetch(t, i0, 0).rgb, texelFetch(t, ivec2(i1.x, i0.y), 0).rgb, w.x);
  vec3 c = mix(texelFetch(t, ivec2(i0.x, i1.y), 0).rgb, texelFetch(t, i1, 0).rgb, w.x);
  return mix(a, c, w.y);
}

// Colours below 0.8 pass unchanged; above, the largest channel rolls off towards 1 and
// very bright light turns white.
vec3 tonemap(vec3 c) {
  float m = max(c.r, max(c.g, c.b));
  const float k = 0.8;
  if (m <= k) return c;
  float mm = k + (1.0 - k) * (1.0 - exp(-(m - k) / (1.0 - k)));
  vec3 s = c * mm / m;
  float white = clamp((m - 1.0) / 4.0, 0.0, 1.0) * 0.7;
  return mix(s, vec3(mm), white);
}

void main() {
  vec2 p = gl_FragCoord.xy;
  ivec2 ip = ivec2(p);
  vec3 base = texelFetch(fin_base, ip, 0).rgb;
  vec3 light = texelFetch(fin_glow, ip, 0).rgb;
  if (g.bloom > 0.0) {
    vec2 uv = p / vec2(textureSize(fin_base, 0));
    light += (0.5 * bilinear(bloom0, uv) + 0.3 * bilinear(bloom1, uv) + 0.2 * bilinear(bloom2, uv)) * g.bloom;
  }
  vec3 lb = min(base, vec3(1.0));
  vec3 c = base + light * (1.0 - lb);
  c = tonemap(c * g.exposure);
  ivec2 px = ivec2(floor(p + g.origin));
  uint h = hash((uint(px.x) * 73856093u) ^ (uint(px.y) * 19349663u) ^ g.seed);
  float dn = (hashf(h) + hashf(h ^ 0x68bc21ebu) - 1.0) / 255.0;
  o_color = vec4(clamp(linear_to_srgb(max(c, vec3(0.0))) + dn, 0.0, 1.0), 1.0);
}
#endif
