// Shared by the offline geometry and finishing programs: the frame's uniform block, the
// integer hash and the sRGB curves.
layout(set = 0, binding = 0, std140) uniform G {
  vec2 size;          // supersampled tile, pixels
  float segments;     // straight pieces per edge curve
  float time;         // seconds
  float edge_opacity;
  float gradient;
  float acc_scale;    // accumulated weight multiplier (16-bit accumulation)
  float min_half;     // thinnest drawn half width, supersampled pixels
  float node_shading;
  float node_glow;
  float twinkle;
  float twinkle_rate;
  float pulses;
  float pulse_speed;  // supersampled pixels per second
  float pulse_spacing;
  float pulse_width;
  uint seed;
  float edge_glow;
  float ss;           // supersamples per output pixel side
  float exposure;     // linear multiplier
  vec4 bg;            // linear light
  float bloom;
  float pad;
  vec2 origin;        // the output tile's top-left pixel in the image
} g;

uint hash(uint x) {
  uint h = x * 747796405u + 2891336453u;
  h = ((h >> ((h >> 28u) + 4u)) ^ h) * 277803737u;
  return (h >> 22u) ^ h;
}

float hashf(uint x) { return float(hash(x) >> 8u) / 16777216.0; }

vec3 srgb_to_linear(vec3 c) {
  return mix(pow((c + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

vec3 linear_to_srgb(vec3 c) {
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, c * 12.92, lessThanEqual(c, vec3(0.0031308)));
}
