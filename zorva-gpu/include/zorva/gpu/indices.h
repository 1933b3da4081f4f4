#pragma once
// Index lists that draw quads and curve ribbons with exactly the triangles, vertex order
// included, of the six-vertex lists they replace, so pictures stay the same to the bit:
// - each shared corner is shaded once where the driver caches shaded vertices (software
//   drivers do);
// - many items go in one draw instead of one instance each: a software driver runs its
//   whole vertex pipeline once per instance, which costs microseconds for a handful of
//   vertices. The vertex shader finds item j of a draw as gl_VertexIndex / stride.
#include <array>
#include <cstdint>
#include <vector>

namespace zorva::gpu::platform {
class RenderPass;
}

namespace zorva::gpu::indices {

// One quad of corners 0..3 in the order (-1,-1), (1,-1), (1,1), (-1,1): triangles (0,1,2)
// and (0,2,3).
inline constexpr std::array<std::uint16_t, 6> kQuad{0, 1, 2, 0, 2, 3};

// As many items as 16-bit indices reach, one after another: item j's indices are those of
// item 0 plus j × stride.
struct ItemList {
  std::vector<std::uint16_t> indices;
  std::uint32_t per_item = 0;  // indices of one item
  std::uint32_t stride = 0;    // vertices one item spans
  std::uint32_t items = 0;     // items in the list
};

// Quads of 4 corners each (stride 4), the first one kQuad.
ItemList quads();
// Ribbons of `pieces` quads along a curve, `stride` vertices apart (at least 2 pieces + 2):
// vertex 2k of a ribbon lies on one side of its k-th cross-section and 2k + 1 on the other,
// and piece k is the triangles (2k, 2k+1, 2k+2) and (2k+2, 2k+1, 2k+3). Empty when one
// ribbon does not fit 16-bit indices.
ItemList ribbons(std::uint32_t pieces, std::uint32_t stride);

// Records the draws of items [first, first + count) with `list` in the bound index buffer
// from entry `first_index`: one non-instanced draw per list's worth, its base vertex at
// the first item's. False, with nothing recorded, when a vertex index would pass 2^31 - 1.
bool draw_items(platform::RenderPass& pass, const ItemList& list, std::uint32_t first_index, std::uint32_t first,
                std::uint32_t count);

}  // namespace zorva::gpu::indices
