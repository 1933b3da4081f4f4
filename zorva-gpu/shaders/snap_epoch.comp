#version 450
// snap_epoch: SNAP-tFDP / graph-NE updates for a range of one part's permuted entries.
// Positions are f32 bit patterns read and written whole with atomics and no locks:
// concurrent updates of one node may overwrite each other.
layout(local_size_x = 256) in;

layout(set = 0, binding = 0) uniform P {
  uint n;
  uint i0;
  uint i1;
  uint per;
  uint stride;
  uint mul;
  uint add;
  uint mask;
  uint k;
  uint seed;
  uint cnt;
  uint ne;
  float step;
  float alpha;
  float beta;
  float rho;
} p;
layout(set = 0, binding = 1, std430) readonly buffer Ent { uvec2 ent[]; };
layout(set = 0, binding = 2, std430) buffer Pos { uint pos[]; };
layout(set = 0, binding = 3, std430) readonly buffer Inv { float inv_deg[]; };

uint pcg(uint v) {
  uint s = v * 747796405u + 2891336453u;
  uint w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
  return (w >> 22u) ^ w;
}

vec2 load(uint i) {
  return vec2(uintBitsToFloat(atomicOr(pos[2u * i], 0u)), uintBitsToFloat(atomicOr(pos[2u * i + 1u], 0u)));
}

void store(uint i, vec2 v) {
  atomicExchange(pos[2u * i], floatBitsToUint(v.x));
  atomicExchange(pos[2u * i + 1u], floatBitsToUint(v.y));
}

// The graph-NE limit: at most half the distance and at most 4 steps.
float clip(float c, float len) {
  c = min(c, 0.5);
  if (c * len > 4.0 * p.step) c = 4.0 * p.step / len;
  return c;
}

void main() {
  uint t = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * p.stride;
  if (t * p.per >= p.i1 - p.i0) return;
  uint a = p.i0 + t * p.per;
  uint b = min(a + p.per, p.i1);
  uint rs = pcg(p.seed ^ pcg(a));
  for (uint i = a; i < b; ++i) {
    uint j = (p.mul * i + p.add) & p.mask;
    while (j >= p.cnt) j = (p.mul * j + p.add) & p.mask;
    uvec2 e = ent[j];
    uint u = e.y, v = e.x;
    vec2 pu = load(u);
    vec2 pv = load(v);
    vec2 d = pv - pu;
    float d2 = dot(d, d);
    float l;
    if (p.ne == 0u) {
      l = p.step * p.alpha * (1.0 + p.beta / (1.0 + d2));
    } else {
      float q = 1.0 / (1.0 + d2);
      float w = 0.5 * (inv_deg[u] + inv_deg[v]) * p.beta;
      l = clip(p.step * p.alpha * p.rho * w * q, sqrt(d2));
    }
    pu += l * d;
    store(v, pv - l * d);
    for (uint r = 0u; r < p.k; ++r) {
      rs = pcg(rs);
      uint s = rs % (p.n - 1u);
      if (s >= u) s += 1u;
      vec2 ps = load(s);
      vec2 ds = ps - pu;
      float q = 1.0 + dot(ds, ds);
      float rep = p.ne == 0u ? 1.0 : p.beta * inv_deg[u];
      float c = p.step * rep / (q * q);
      if (p.ne != 0u) c = clip(c, length(ds));
      pu -= c * ds;
      store(s, ps + c * ds);
    }
    store(u, pu);
  }
}
