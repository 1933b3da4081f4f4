#version 450
// gather: positions and masses in Morton order.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform NP { uint n; uint stride; uint gx; uint nparts; } p;
layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) readonly buffer Mass { float mass[]; };
layout(set = 0, binding = 3, std430) readonly buffer Order { uint order[]; };
layout(set = 0, binding = 4, std430) buffer SPos { vec2 spos[]; };
layout(set = 0, binding = 5, std430) buffer SMass { float smass[]; };

void main() {
  uint k = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (k >= p.n) return;
  uint i = order[k];
  spos[k] = pos[i];
  smass[k] = mass[i];
}
