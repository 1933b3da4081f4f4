#version 450
#extension GL_EXT_samplerless_texture_functions : require
// One direction of a Gaussian reaching 3 sigma (a shorter kernel leaves hard-edged
// footprints around bright clusters), then the saturation lift.
#include "glass.glsl"

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
  float sigma = max(p.sigma, 1e-3);
  int r = int(ceil(3.0 * sigma));
  ivec2 step = ivec2(p.dir);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int x = -r; x <= r; ++x) {
    float w = exp(-float(x * x) / (2.0 * sigma * sigma));
    sum += w * texel(at + step * x);
    total += w;
  }
  vec3 c = sum / total;
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
  frag = vec4(clamp(mix(vec3(l), c, p.saturation), 0.0, 1.0), 1.0);
}
