/*
 * Builds 16-bit index lists that repeat one item's pattern at a fixed vertex stride, and draws
 * runs longer than a list by replaying it with a growing base vertex.
 */
#include "zorva/gpu/indices.h"

#include <algorithm>
#include <limits>

#include "zorva/gpu/platform.h"

namespace zorva::gpu::indices {
namespace {

constexpr std::uint32_t kVertices16 = 65536;

// `first` repeated at each stride while the largest index stays within 16 bits.
ItemList repeated(const std::vector<std::uint32_t>& first, std::uint32_t stride) {
  ItemList out;
  out.stride = stride;
  out.per_item = static_cast<std::uint32_t>(first.size());
  const std::uint32_t top = first.empty() ? 0 : *std::max_element(first.begin(), first.end());
  if (first.empty() || stride == 0 || top >= kVertices16) return out;
  // The last copy may reach index 65535. With stride 4 and top 3 this gives 65532 / 4 + 1 = 16384
  // items, the last using indices 65532 to 65535.
  out.items = (kVertices16 - 1 - top) / stride + 1;
  out.indices.reserve(std::size_t{out.items} * out.per_item);
  for (std::uint32_t j = 0; j < out.items; ++j)
    for (std::uint32_t i : first) out.indices.push_back(static_cast<std::uint16_t>(j * stride + i));
  return out;
}

}  // namespace

ItemList quads() { return repeated({kQuad.begin(), kQuad.end()}, 4); }

ItemList ribbons(std::uint32_t pieces, std::uint32_t stride) {
  // Neighbouring pieces share two vertices, so 3 pieces need vertices 0 to 7 and a stride of at
  // least 8. A list without items makes draw_items return false.
  if (pieces == 0 || std::uint64_t{pieces} * 2 + 2 > stride) return ItemList{{}, pieces * 6, stride, 0};
  std::vector<std::uint32_t> one;
  one.reserve(std::size_t{pieces} * 6);
  for (std::uint32_t k = 0; k < pieces; ++k)
    for (std::uint32_t i : {2 * k, 2 * k + 1, 2 * k + 2, 2 * k + 2, 2 * k + 1, 2 * k + 3}) one.push_back(i);
  return repeated(one, stride);
}

bool draw_items(platform::RenderPass& pass, const ItemList& list, std::uint32_t first_index, std::uint32_t first,
                std::uint32_t count) {
  if (count == 0) return true;
  if (list.items == 0) return false;
  const std::uint64_t last_vertex = (std::uint64_t{first} + count) * list.stride;
  // The base vertex is a signed 32-bit value. Checking the end of the whole run first means a
  // refused call has recorded no draws.
  if (last_vertex > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
  for (std::uint32_t done = 0; done < count;) {
    const std::uint32_t m = std::min(list.items, count - done);
    pass.draw_indexed(m * list.per_item, 1, first_index, static_cast<std::int32_t>((std::uint64_t{first} + done) * list.stride));
    done += m;
  }
  return true;
}

}  // namespace zorva::gpu::indices
