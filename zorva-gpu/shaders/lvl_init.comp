#version 450
#extension GL_GOOGLE_include_directive : require
// lvl_init: the root holds every point.
layout(local_size_x = 256) in;
#include "quadtree.glsl"
layout(set = 0, binding = 1, std430) buffer CellOf { uint cell_of[]; };
layout(set = 0, binding = 2, std430) buffer CellB { uvec4 cell_b[]; };
layout(set = 0, binding = 3, std430) buffer CellO { vec2 cell_o[]; };
layout(set = 0, binding = 4, std430) readonly buffer BB { vec4 bb[]; };

void main() {
  uint k = point_index();
  if (k == 0u) {
    cell_b[0] = uvec4(0u, p.n, 0u, 0u);
    cell_o[0] = bb[0].xy;
  }
  if (k < p.n) cell_of[k] = 0u;
}
