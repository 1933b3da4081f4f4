#version 450
// Additive: a pixel covered twice (a seam or an overlap) shows as twice the alpha.
layout(location = 0) in float o_t;
layout(location = 1) in float o_side;
layout(location = 0) out vec4 colour;

void main() { colour = vec4(o_t, 0.5 + 0.5 * o_side, 0.5, 0.25); }
