#version 450
// One triangle that covers the whole target.
void main() {
  uint vi = uint(gl_VertexIndex);
  vec2 p = vec2(float((vi << 1u) & 2u), float(vi & 2u));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
