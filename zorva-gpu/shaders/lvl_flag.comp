#version 450
#extension GL_GOOGLE_include_directive : require
// lvl_flag: 1 on the first point of every child cell of a splitting cell.
layout(local_size_x = 256) in;
#include "quadtree.glsl"
layout(set = 0, binding = 1, std430) readonly buffer Codes { uint codes[]; };
layout(set = 0, binding = 2, std430) readonly buffer CellOf { uint cell_of[]; };
layout(set = 0, binding = 3, std430) readonly buffer CellB { uvec4 cell_b[]; };
layout(set = 0, binding = 4, std430) buffer Flags { uint flags[]; };

void main() {
  uint k = point_index();
  if (k >= p.n) return;
  uint c = cell_of[k];
  uint f = 0u;
  if (c != NONE) {
    uvec4 cb = cell_b[c];
    if (splits(cb.y)) {
      bool start = k == cb.x || prefix(codes[k], p.level + 1u) != prefix(codes[k - 1u], p.level + 1u);
      f = start ? 1u : 0u;
    }
  }
  flags[k] = f;
}
