#version 450
#extension GL_GOOGLE_include_directive : require
// lvl_assign: each point of a splitting cell gets its child cell; the first point of a
// child writes the child's first point and origin.
layout(local_size_x = 256) in;
#include "quadtree.glsl"
layout(set = 0, binding = 1, std430) readonly buffer Codes { uint codes[]; };
layout(set = 0, binding = 2, std430) readonly buffer CellOf { uint cell_of[]; };
layout(set = 0, binding = 3, std430) buffer CellB { uvec4 cell_b[]; };
layout(set = 0, binding = 4, std430) readonly buffer Scan { uint scan[]; };
layout(set = 0, binding = 5, std430) buffer CellOfNext { uint cell_of_next[]; };
layout(set = 0, binding = 6, std430) buffer CellO { vec2 cell_o[]; };
layout(set = 0, binding = 7, std430) readonly buffer BB { vec4 bb[]; };

void main() {
  uint k = point_index();
  if (k >= p.n) return;
  uint c = cell_of[k];
  uint next = NONE;
  if (c != NONE) {
    uvec4 cb = cell_b[c];
    if (splits(cb.y)) {
      uint code = codes[k];
      bool start = k == cb.x || prefix(code, p.level + 1u) != prefix(codes[k - 1u], p.level + 1u);
      next = p.nbase + scan[k] + (start ? 1u : 0u) - 1u;
      if (start) {
        cell_b[next] = uvec4(k, 0u, 0u, 0u);
        uint sh = 16u - (p.level + 1u);
        uint keep = ~((1u << sh) - 1u);
        uint col = compact(code) & keep;
        uint row = compact(code >> 1u) & keep;
        vec4 box = bb[0];
        precise float cell = box.z / 65535.0;
        precise vec2 origin = vec2(float(col), float(row)) * cell + box.xy;
        cell_o[next] = origin;
      }
    }
  }
  cell_of_next[k] = next;
}
