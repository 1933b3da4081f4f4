// Shared by the quadtree level kernels: the level record, constants and key helpers.
layout(set = 0, binding = 0) uniform LP {
  uint n;
  uint stride;
  uint level;
  uint base;
  uint nbase;
  uint ncells;
  uint leaf;
  uint gx;
} p;

const uint NONE = 0xFFFFFFFFu;
const uint MAXD = 16u;

// The top 2l bits of a key: which cell of level l holds it.
uint prefix(uint key, uint l) { return l == 0u ? 0u : key >> (32u - 2u * l); }

// The inverse of spreading a 16-bit value over the even bits.
uint compact(uint x) {
  x &= 0x55555555u;
  x = (x | (x >> 1u)) & 0x33333333u;
  x = (x | (x >> 2u)) & 0x0F0F0F0Fu;
  x = (x | (x >> 4u)) & 0x00FF00FFu;
  x = (x | (x >> 8u)) & 0x0000FFFFu;
  return x;
}

bool splits(uint count) { return count > p.leaf && p.level < MAXD; }

uint point_index() { return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride; }
