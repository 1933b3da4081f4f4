#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The picture of the draw command: the font atlas or one the window made. Drawn at or
// above its own resolution, a texel load serves as the sampler (the atlas's glyphs stay
// crisp); shrunk, a pixel takes the mean of the texels under it, at most 4 x 4. Smooth
// pictures (the glass backdrop, an eighth of the frame) are read bilinearly instead.
layout(set = 1, binding = 0) uniform texture2D picture;

layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_uv;
layout(location = 0) out vec4 frag;

void main() {
  ivec2 size = textureSize(picture, 0);
  vec4 c;
#ifdef SMOOTH
  vec2 t = v_uv * vec2(size) - 0.5;
  ivec2 i = ivec2(floor(t));
  vec2 f = t - floor(t);
  ivec2 hi = size - 1;
  vec4 top = mix(texelFetch(picture, clamp(i, ivec2(0), hi), 0), texelFetch(picture, clamp(i + ivec2(1, 0), ivec2(0), hi), 0), f.x);
  vec4 bottom = mix(texelFetch(picture, clamp(i + ivec2(0, 1), ivec2(0), hi), 0), texelFetch(picture, clamp(i + ivec2(1, 1), ivec2(0), hi), 0), f.x);
  c = mix(top, bottom, f.y);
#else
  vec2 texel = v_uv * vec2(size);
  vec2 foot = fwidth(texel);
  if (max(foot.x, foot.y) <= 1.5) {
    c = texelFetch(picture, clamp(ivec2(texel), ivec2(0), size - 1), 0);
  } else {
    ivec2 n = ivec2(clamp(ceil(foot), vec2(1.0), vec2(4.0)));
    vec2 step = foot / vec2(n);
    vec2 origin = texel - 0.5 * foot + 0.5 * step;
    c = vec4(0.0);
    for (int j = 0; j < n.y; ++j)
      for (int i = 0; i < n.x; ++i)
        c += texelFetch(picture, clamp(ivec2(origin + step * vec2(i, j)), ivec2(0), size - 1), 0);
    c /= float(n.x * n.y);
  }
#endif
  frag = v_color * c;
}
