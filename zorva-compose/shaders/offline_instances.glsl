// The instance records of one batch.
struct Edge {
  vec2 p0, c1, c2, p1;  // cubic Bézier, supersampled tile pixels
  uint col0, col1;      // packed sRGB, red in the low byte
  float half_w;
  float weight;
  uint seed;
  uint flags;           // bit 0: carries pulses; bits 8-15: segments of this curve (0: all);
                        // bits 16-23: the first piece drawn; bits 24-31: pieces drawn
};
struct Node {
  vec2 p;
  float r;
  uint color;
  uint seed;
  uint pad;
};
layout(set = 0, binding = 1, std430) readonly buffer Edges { Edge edges[]; };
layout(set = 0, binding = 2, std430) readonly buffer Nodes { Node nodes[]; };
