#version 450
#extension GL_GOOGLE_include_directive : require
// step_update: total energy, then the adaptive step rule; the only writer of State.
layout(local_size_x = 256) in;
#include "state.glsl"

layout(set = 0, binding = 0) uniform IP { uint n; uint stride; uint gx; uint nparts; } p;
layout(set = 0, binding = 1, std430) readonly buffer EParts { float eparts[]; };
layout(set = 0, binding = 2, std430) buffer St { State state[]; };

shared float energy[256];

void main() {
  uint l = gl_LocalInvocationID.x;
  float s = 0.0;
  for (uint j = l; j < p.nparts; j += 256u) s += eparts[j];
  energy[l] = s;
  barrier();
  for (uint h = 128u; h > 0u; h >>= 1u) {
    if (l < h) energy[l] += energy[l + h];
    barrier();
  }
  if (l != 0u) return;
  State st = state[0];
  if (st.converged == 0u) {
    float total = energy[0];
    if (total < st.energy0) {
      st.progress += 1u;
      if (st.progress == 5u) {
        st.progress = 0u;
        st.step = st.step / st.cooling;
      }
    } else {
      st.progress = 0u;
      st.step = st.step * st.cooling;
    }
    st.energy0 = total;
    st.energy = total;
    st.iter += 1u;
    if (st.step < st.tol_step) st.converged = 1u;
  }
  state[0] = st;
}
