#version 450
// scan_local: exclusive scan of each 256-element block, block totals to `sums`.
// scan_add (built with SCAN_ADD): adds each block's scanned total back.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform P { uint n; uint gx; uint a; uint b; } p;
layout(set = 0, binding = 1, std430) buffer Data { uint data[]; };
layout(set = 0, binding = 2, std430) buffer Sums { uint sums[]; };

#ifndef SCAN_ADD
shared uint tmp[256];
#endif

void main() {
  uint blk = gl_WorkGroupID.x + gl_WorkGroupID.y * p.gx;
  uint t = gl_LocalInvocationID.x;
  uint i = blk * 256u + t;
#ifdef SCAN_ADD
  if (i < p.n) data[i] += sums[blk];
#else
  uint v = i < p.n ? data[i] : 0u;
  tmp[t] = v;
  barrier();
  for (uint off = 1u; off < 256u; off <<= 1u) {
    uint add = t >= off ? tmp[t - off] : 0u;
    barrier();
    tmp[t] += add;
    barrier();
  }
  if (i < p.n) data[i] = tmp[t] - v;
  if (t == 255u && blk * 256u < p.n) sums[blk] = tmp[255];
#endif
}
