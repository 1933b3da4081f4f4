#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Half the size of its source: each pixel is the mean of the 2 x 2 texels it covers.
#include "glass.glsl"

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy) * 2;
  vec3 c = texel(at) + texel(at + ivec2(1, 0)) + texel(at + ivec2(0, 1)) + texel(at + ivec2(1, 1));
  frag = vec4(c * 0.25, 1.0);
}
