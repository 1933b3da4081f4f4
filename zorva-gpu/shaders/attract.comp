#version 450
// attract: springs along the short rows of one row tile, plus gravity for every row.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform AP {
  uint n;
  uint stride;
  uint r0;
  uint r1;
  uint ebase;
  uint split;
  float ka;
  float kg;
} p;
layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) readonly buffer Mass { float mass[]; };
layout(set = 0, binding = 3, std430) readonly buffer Off { uint off[]; };
layout(set = 0, binding = 4, std430) readonly buffer Nbr { uint nbr[]; };
layout(set = 0, binding = 5, std430) readonly buffer W { float w[]; };
layout(set = 0, binding = 6, std430) buffer Force { vec2 force[]; };

void main() {
  uint v = p.r0 + gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (v >= p.r1) return;
  vec2 x = pos[v];
  uint e0 = off[v], e1 = off[v + 1u];
  vec2 a = vec2(0.0);
  if (e1 - e0 <= p.split) {
    for (uint e = e0; e < e1; ++e) a += w[e - p.ebase] * (pos[nbr[e - p.ebase]] - x);
  }
  force[v] = force[v] + p.ka * a - (p.kg * mass[v]) * x;
}
