#version 450
// bbox_final: folds the block boxes into the tree's square: (min x, min y, size, 0).
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform NP { uint n; uint stride; uint gx; uint nparts; } p;
layout(set = 0, binding = 1, std430) readonly buffer Parts { vec4 parts[]; };
layout(set = 0, binding = 2, std430) buffer BB { vec4 bb[]; };

shared vec2 lo[256];
shared vec2 hi[256];

void main() {
  uint t = gl_LocalInvocationID.x;
  vec2 a = vec2(3.0e38), b = vec2(-3.0e38);
  for (uint j = t; j < p.nparts; j += 256u) {
    a = min(a, parts[j].xy);
    b = max(b, parts[j].zw);
  }
  lo[t] = a;
  hi[t] = b;
  barrier();
  for (uint s = 128u; s > 0u; s >>= 1u) {
    if (t < s) {
      lo[t] = min(lo[t], lo[t + s]);
      hi[t] = max(hi[t], hi[t + s]);
    }
    barrier();
  }
  if (t == 0u) {
    vec2 ext = hi[0] - lo[0];
    precise float size = max(max(ext.x, ext.y), 0.000001) * 1.0001;
    bb[0] = vec4(lo[0], size, 0.0);
  }
}
