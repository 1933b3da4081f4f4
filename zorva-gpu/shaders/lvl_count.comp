#version 450
#extension GL_GOOGLE_include_directive : require
// lvl_count: the last point of each child cell writes the child's point count.
layout(local_size_x = 256) in;
#include "quadtree.glsl"
layout(set = 0, binding = 1, std430) readonly buffer CellOfNext { uint cell_of_next[]; };
layout(set = 0, binding = 2, std430) buffer CellB { uvec4 cell_b[]; };

void main() {
  uint k = point_index();
  if (k >= p.n) return;
  uint c = cell_of_next[k];
  if (c == NONE) return;
  if (k + 1u == p.n || cell_of_next[k + 1u] != c) cell_b[c].y = k + 1u - cell_b[c].x;
}
