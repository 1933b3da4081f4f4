#version 450
// Shapes drawn both ways for the indexed-draw tests, one item a row of the 64×64 target: a
// curved ribbon of seven pieces (RIBBON_*) or a turned square (QUAD_*), either one instance
// per item from the six-vertex list of each piece (*_LIST), or many items to a draw by index,
// item j spanning vertices j × stride on (*_INDEXED: 16 for ribbons, 4 for squares).
// QUAD_MOVED draws one square per instance by index, moved by an offset from vertex
// buffer 0. POINTS puts vertex i at (10 + 20 i, 30 - 10 i) with a side of 4 + 2 i.
layout(location = 0) out float o_t;
layout(location = 1) out float o_side;
#ifdef QUAD_MOVED
layout(location = 0) in vec2 offset;
#endif

vec4 to_clip(vec2 p) { return vec4(p.x / 32.0 - 1.0, 1.0 - p.y / 32.0, 0.0, 1.0); }

void main() {
  uint vi = uint(gl_VertexIndex);
#ifdef POINTS
  o_t = 1.0;
  o_side = 1.0;
  gl_PointSize = 4.0 + 2.0 * float(vi);
  gl_Position = to_clip(vec2(10.0 + 20.0 * float(vi), 30.0 - 10.0 * float(vi)));
  return;
#endif
  float row = float(gl_InstanceIndex);
#if defined(RIBBON_INDEXED)
  row = float(vi / 16u);
  vi %= 16u;
#elif defined(QUAD_INDEXED)
  row = float(vi / 4u);
  vi %= 4u;
#endif
#if defined(RIBBON_LIST) || defined(RIBBON_INDEXED)
#ifdef RIBBON_LIST
  const uint dk[6] = uint[6](0u, 0u, 1u, 1u, 0u, 1u);
  const float sides[6] = float[6](-1.0, 1.0, -1.0, -1.0, 1.0, 1.0);
  float k = float(vi / 6u + dk[vi % 6u]);
  float side = sides[vi % 6u];
#else
  float k = float(vi / 2u);
  float side = (vi & 1u) != 0u ? 1.0 : -1.0;
#endif
  float t = k / 7.0;
  vec2 p = vec2(3.0 + 57.0 * t, 9.3 + 21.0 * row + 4.0 * sin(5.0 * t) + side * (1.7 + 2.6 * t));
#else
#ifdef QUAD_LIST
  const vec2 corners[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));
  vec2 c = corners[vi % 6u];
#else
  const vec2 corners[4] = vec2[4](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, 1));
  vec2 c = corners[vi & 3u];
#endif
  float t = 0.5 + 0.5 * c.x;
  float side = c.y;
  mat2 turn = mat2(0.866, 0.5, -0.5, 0.866);
  vec2 p = vec2(11.7 + 20.3 * row, 31.4) + turn * (c * 7.3);
#ifdef QUAD_MOVED
  p += offset;
#endif
#endif
  o_t = t;
  o_side = side;
  gl_Position = to_clip(p);
}
