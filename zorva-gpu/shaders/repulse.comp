#version 450
// repulse: Barnes-Hut repulsion of one chunk of sorted points over the GPU quadtree.
layout(local_size_x = 128) in;

layout(set = 0, binding = 0) uniform FP {
  uint n;
  uint stride;
  uint k0;
  uint kcount;
  float theta2;
  float eps2;
  float kr;
  uint pad;
} p;
layout(set = 0, binding = 1, std430) readonly buffer SPos { vec2 spos[]; };
layout(set = 0, binding = 2, std430) readonly buffer SMass { float smass[]; };
layout(set = 0, binding = 3, std430) readonly buffer Order { uint order[]; };
layout(set = 0, binding = 4, std430) readonly buffer CellA { vec4 cell_a[]; };
layout(set = 0, binding = 5, std430) readonly buffer CellB { uvec4 cell_b[]; };
layout(set = 0, binding = 6, std430) readonly buffer CellO { vec2 cell_o[]; };
layout(set = 0, binding = 7, std430) buffer Force { vec2 force[]; };

void main() {
  uint t = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (t >= p.kcount) return;
  uint k = p.k0 + t;
  if (k >= p.n) return;
  vec2 q = spos[k];
  float qm = smass[k];
  vec2 f = vec2(0.0);
  uint stack[64];
  uint sp = 0u;
  stack[sp++] = 0u;
  while (sp > 0u) {
    uint c = stack[--sp];
    vec4 a = cell_a[c];
    if (a.z == 0.0) continue;
    vec2 d = q - a.xy;
    float d2 = dot(d, d);
    vec2 o = cell_o[c];
    bool outside = q.x < o.x || q.y < o.y || q.x > o.x + a.w || q.y > o.y + a.w;
    if (outside && a.w * a.w < p.theta2 * d2) {
      f += (qm * a.z / (d2 + p.eps2)) * d;
      continue;
    }
    uvec4 b = cell_b[c];
    if (b.w == 0u) {
      for (uint j = b.x; j < b.x + b.y; ++j) {
        if (j == k) continue;
        vec2 dj = q - spos[j];
        f += (qm * smass[j] / (dot(dj, dj) + p.eps2)) * dj;
      }
    } else {
      for (uint ch = 0u; ch < b.w && sp < 64u; ++ch) stack[sp++] = b.z + ch;
    }
  }
  force[order[k]] = p.kr * f;
}
