#version 450
// morton: 32-bit Morton key of each point on a 65536 x 65536 grid over the square.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform NP { uint n; uint stride; uint gx; uint nparts; } p;
layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) readonly buffer BB { vec4 bb[]; };
layout(set = 0, binding = 3, std430) buffer Keys { uint keys[]; };
layout(set = 0, binding = 4, std430) buffer Vals { uint vals[]; };

uint spread(uint x) {
  x &= 0x0000FFFFu;
  x = (x | (x << 8u)) & 0x00FF00FFu;
  x = (x | (x << 4u)) & 0x0F0F0F0Fu;
  x = (x | (x << 2u)) & 0x33333333u;
  x = (x | (x << 1u)) & 0x55555555u;
  return x;
}

uint grid(float v, float lo, float s) {
  precise float g = (v - lo) * s;
  // Clamp in float first: converting an out-of-range float to uint is undefined.
  return uint(min(max(g, 0.0), 65535.0));
}

void main() {
  uint i = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (i >= p.n) return;
  vec4 box = bb[0];
  precise float s = 65535.0 / box.z;
  uint col = grid(pos[i].x, box.x, s);
  uint row = grid(pos[i].y, box.y, s);
  keys[i] = spread(col) | (spread(row) << 1u);
  vals[i] = i;
}
