#version 450
#extension GL_GOOGLE_include_directive : require
// aggregate: mass, centre of mass and width of each cell of one level, from its points
// (leaf) or its children (inner cell). Runs from the deepest level up.
layout(local_size_x = 256) in;
#include "quadtree.glsl"
layout(set = 0, binding = 1, std430) readonly buffer CellB { uvec4 cell_b[]; };
layout(set = 0, binding = 2, std430) buffer CellA { vec4 cell_a[]; };
layout(set = 0, binding = 3, std430) readonly buffer SPos { vec2 spos[]; };
layout(set = 0, binding = 4, std430) readonly buffer SMass { float smass[]; };
layout(set = 0, binding = 5, std430) readonly buffer BB { vec4 bb[]; };
layout(set = 0, binding = 6, std430) readonly buffer CellO { vec2 cell_o[]; };

void main() {
  uint i = point_index();
  if (i >= p.ncells) return;
  uint c = p.base + i;
  uvec4 cb = cell_b[c];
  precise float m = 0.0;
  precise vec2 w = vec2(0.0);
  if (cb.w == 0u) {
    for (uint k = cb.x; k < cb.x + cb.y; ++k) {
      float mk = smass[k];
      m += mk;
      w += spos[k] * mk;
    }
  } else {
    for (uint j = cb.z; j < cb.z + cb.w; ++j) {
      vec4 ca = cell_a[j];
      m += ca.z;
      w += ca.xy * ca.z;
    }
  }
  precise float width = float(1u << (16u - p.level)) * bb[0].z / 65535.0;
  precise vec2 centre = m != 0.0 ? w / m : cell_o[c] + vec2(0.5 * width);
  cell_a[c] = vec4(centre, m, width);
}
