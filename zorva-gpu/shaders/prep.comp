#version 450
// bbox_partial: per-axis minima and maxima of one 256-point block.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform NP { uint n; uint stride; uint gx; uint nparts; } p;
layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) buffer Parts { vec4 parts[]; };

shared vec2 lo[256];
shared vec2 hi[256];

void main() {
  uint blk = gl_WorkGroupID.x + gl_WorkGroupID.y * p.gx;
  uint t = gl_LocalInvocationID.x;
  uint i = blk * 256u + t;
  vec2 a = vec2(3.0e38), b = vec2(-3.0e38);
  if (blk < p.nparts && i < p.n) { a = pos[i]; b = pos[i]; }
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
  if (t == 0u && blk < p.nparts) parts[blk] = vec4(lo[0], hi[0]);
}
