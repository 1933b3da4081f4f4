#version 450
#extension GL_GOOGLE_include_directive : require
// lvl_children: a splitting cell records its first child and child count; any other
// cell of the level becomes a leaf.
layout(local_size_x = 256) in;
#include "quadtree.glsl"
layout(set = 0, binding = 1, std430) buffer CellB { uvec4 cell_b[]; };
layout(set = 0, binding = 2, std430) readonly buffer CellOfNext { uint cell_of_next[]; };

void main() {
  uint i = point_index();
  if (i >= p.ncells) return;
  uint c = p.base + i;
  uvec4 cb = cell_b[c];
  if (splits(cb.y)) {
    uint first = cell_of_next[cb.x];
    uint last = cell_of_next[cb.x + cb.y - 1u];
    cell_b[c].zw = uvec2(first, last - first + 1u);
  } else {
    cell_b[c].zw = uvec2(0u, 0u);
  }
}
