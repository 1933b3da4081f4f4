#version 450
// rs_count: per 128-element block, how many keys have each 4-bit digit; digit-major.
layout(local_size_x = 128) in;

layout(set = 0, binding = 0) uniform RP { uint n; uint gx; uint shift; uint nblocks; } p;
layout(set = 0, binding = 1, std430) readonly buffer KeysIn { uint keys_in[]; };
layout(set = 0, binding = 2, std430) buffer Hist { uint hist[]; };

shared uint counts[16];

void main() {
  uint blk = gl_WorkGroupID.x + gl_WorkGroupID.y * p.gx;
  uint t = gl_LocalInvocationID.x;
  if (t < 16u) counts[t] = 0u;
  barrier();
  uint i = blk * 128u + t;
  if (blk < p.nblocks && i < p.n) atomicAdd(counts[(keys_in[i] >> p.shift) & 15u], 1u);
  barrier();
  if (t < 16u && blk < p.nblocks) hist[t * p.nblocks + blk] = counts[t];
}
