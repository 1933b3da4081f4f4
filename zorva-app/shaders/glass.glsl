// What every glass pass reads: the previous target and its parameters.
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform Params {
  vec2 dir;          // blur direction in texels
  float sigma;       // the Gaussian's deviation in texels
  float saturation;  // 1 keeps the colour, 0 is grey
} p;

layout(location = 0) out vec4 frag;

vec3 texel(ivec2 at) { return texelFetch(src, clamp(at, ivec2(0), textureSize(src, 0) - 1), 0).rgb; }
