#version 450
// Bloom passes: a box down-sample (DOWN_FS) and one direction of a separable Gaussian
// (BLUR_FS).
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 0, std140) uniform B {
  vec2 dir;     // texels; (0, 0) for the down-sample
  float sigma;  // texels
  uint factor;  // box size of the down-sample
} b;
layout(set = 1, binding = 0) uniform texture2D src_tex;
layout(location = 0) out vec4 o_color;

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 hi = textureSize(src_tex, 0) - 1;
#ifdef DOWN_FS
  int f = int(b.factor);
  vec3 sum = vec3(0.0);
  for (int j = 0; j < f; ++j)
    for (int i = 0; i < f; ++i) sum += texelFetch(src_tex, min(p * f + ivec2(i, j), hi), 0).rgb;
  o_color = vec4(sum / float(f * f), 1.0);
#else
  int r = int(ceil(3.0 * b.sigma));
  vec3 sum = vec3(0.0);
  float wsum = 0.0;
  for (int k = -r; k <= r; ++k) {
    float w = exp(-0.5 * float(k * k) / (b.sigma * b.sigma));
    sum += w * texelFetch(src_tex, clamp(p + ivec2(b.dir) * k, ivec2(0), hi), 0).rgb;
    wsum += w;
  }
  o_color = vec4(sum / wsum, 1.0);
#endif
}
