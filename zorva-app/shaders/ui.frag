#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The atlas is drawn at its own resolution, so a texel load serves as the sampler.
layout(set = 0, binding = 1) uniform texture2D atlas;

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 frag;

void main() {
  ivec2 size = textureSize(atlas, 0);
  ivec2 at = clamp(ivec2(v_uv * vec2(size)), ivec2(0), size - 1);
  frag = v_color * texelFetch(atlas, at, 0);
}
