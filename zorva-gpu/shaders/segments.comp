#version 450
// segments: the spring sum of one segment of a hub row.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform SP { uint nseg; uint stride; uint ebase; uint seg_base; } p;
layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) readonly buffer Segs { uvec4 segs[]; };
layout(set = 0, binding = 3, std430) readonly buffer Nbr { uint nbr[]; };
layout(set = 0, binding = 4, std430) readonly buffer W { float w[]; };
layout(set = 0, binding = 5, std430) buffer Partial { vec2 partial[]; };

void main() {
  uint s = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (s >= p.nseg) return;
  uvec4 g = segs[p.seg_base + s];
  vec2 x = pos[g.x];
  vec2 a = vec2(0.0);
  for (uint e = g.y; e < g.z; ++e) a += w[e - p.ebase] * (pos[nbr[e - p.ebase]] - x);
  partial[p.seg_base + s] = a;
}
