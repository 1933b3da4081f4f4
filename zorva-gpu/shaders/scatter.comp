#version 450
// rs_scatter: stable scatter of one 128-element block by its 4-bit digit. The rank comes
// from one scan over 16 packed 8-bit counters (a block never counts past 128).
layout(local_size_x = 128) in;

layout(set = 0, binding = 0) uniform RP { uint n; uint gx; uint shift; uint nblocks; } p;
layout(set = 0, binding = 1, std430) readonly buffer KeysIn { uint keys_in[]; };
layout(set = 0, binding = 2, std430) readonly buffer ValsIn { uint vals_in[]; };
layout(set = 0, binding = 3, std430) readonly buffer Hist { uint hist[]; };
layout(set = 0, binding = 4, std430) buffer KeysOut { uint keys_out[]; };
layout(set = 0, binding = 5, std430) buffer ValsOut { uint vals_out[]; };

shared uvec4 packed[128];

void main() {
  uint blk = gl_WorkGroupID.x + gl_WorkGroupID.y * p.gx;
  uint t = gl_LocalInvocationID.x;
  uint i = blk * 128u + t;
  bool valid = blk < p.nblocks && i < p.n;
  uint key = valid ? keys_in[i] : 0u;
  uint val = valid ? vals_in[i] : 0u;
  uint digit = valid ? (key >> p.shift) & 15u : 16u;
  uvec4 one = uvec4(0u);
  if (digit < 16u) one[digit >> 2u] = 1u << ((digit & 3u) * 8u);
  packed[t] = one;
  barrier();
  for (uint off = 1u; off < 128u; off <<= 1u) {
    uvec4 add = t >= off ? packed[t - off] : uvec4(0u);
    barrier();
    packed[t] += add;
    barrier();
  }
  if (valid) {
    uint rank = (packed[t][digit >> 2u] >> ((digit & 3u) * 8u)) & 255u;
    uint dst = hist[digit * p.nblocks + blk] + rank - 1u;
    keys_out[dst] = key;
    vals_out[dst] = val;
  }
}
