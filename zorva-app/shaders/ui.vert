#version 450
// The interface's triangles: positions in pixels, texture coordinates into the draw
// command's picture and a packed 8-bit colour.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
layout(location = 2) in uint color;

layout(set = 0, binding = 0) uniform Screen {
  vec2 scale;
  vec2 translate;
} screen;

layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_uv;

void main() {
  v_color = unpackUnorm4x8(color);
  v_uv = uv;
  gl_Position = vec4(pos * screen.scale + screen.translate, 0.0, 1.0);
}
