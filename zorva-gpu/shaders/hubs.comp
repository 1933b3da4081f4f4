#version 450
// hub_reduce: adds the segment sums of each hub row to its force.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform HP { uint nhub; uint stride; float ka; uint pad; } p;
layout(set = 0, binding = 1, std430) readonly buffer Hubs { uvec4 hubs[]; };
layout(set = 0, binding = 2, std430) readonly buffer Partial { vec2 partial[]; };
layout(set = 0, binding = 3, std430) buffer Force { vec2 force[]; };

void main() {
  uint h = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (h >= p.nhub) return;
  uvec4 hub = hubs[h];
  vec2 a = vec2(0.0);
  for (uint s = hub.y; s < hub.y + hub.z; ++s) a += partial[s];
  force[hub.x] += p.ka * a;
}
