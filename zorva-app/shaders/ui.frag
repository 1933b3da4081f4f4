#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The picture of the draw command: the font atlas or one the window made. The atlas is
// drawn at its own resolution and pictures at or above theirs, so a texel load serves as
// the sampler.
layout(set = 1, binding = 0) uniform texture2D picture;

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 frag;

void main() {
  ivec2 size = textureSize(picture, 0);
  ivec2 at = clamp(ivec2(v_uv * vec2(size)), ivec2(0), size - 1);
  frag = v_color * texelFetch(picture, at, 0);
}
