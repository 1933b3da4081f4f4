#version 450
#extension GL_GOOGLE_include_directive : require
// integrate: moves every node one step along its force into the other position buffer
// and sums the energy of each workgroup.
layout(local_size_x = 256) in;
#include "state.glsl"

layout(set = 0, binding = 0) uniform IP { uint n; uint stride; uint gx; uint use_pins; } p;
layout(set = 0, binding = 1, std430) readonly buffer Pos { vec2 pos[]; };
layout(set = 0, binding = 2, std430) readonly buffer Force { vec2 force[]; };
layout(set = 0, binding = 3, std430) readonly buffer Pinned { uint pinned[]; };
layout(set = 0, binding = 4, std430) readonly buffer St { State state[]; };
layout(set = 0, binding = 5, std430) buffer PosOut { vec2 pos_out[]; };
layout(set = 0, binding = 6, std430) buffer EParts { float eparts[]; };

shared float energy[256];

void main() {
  uint b = gl_WorkGroupID.x + gl_WorkGroupID.y * p.gx;
  uint l = gl_LocalInvocationID.x;
  uint v = 256u * b + l;
  float en = 0.0;
  if (v < p.n) {
    vec2 f = force[v];
    float norm = length(f);
    bool frozen = state[0].converged != 0u || (p.use_pins != 0u && pinned[v] != 0u);
    vec2 x = pos[v];
    if (!frozen && norm > 0.0 && norm < 3.0e38) x += (state[0].step / norm) * f;
    pos_out[v] = x;
    // A NaN norm fails the comparison and adds nothing.
    en = norm < 3.0e38 ? norm * norm : 0.0;
  }
  energy[l] = en;
  barrier();
  for (uint s = 128u; s > 0u; s >>= 1u) {
    if (l < s) energy[l] += energy[l + s];
    barrier();
  }
  if (l == 0u && 256u * b < p.n) eparts[b] = energy[0];
}
