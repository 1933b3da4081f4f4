#pragma once
// Room in a vector that is filled by many calls. Reserving exactly size() + n on each call
// reallocates and copies the whole vector every time, so m calls cost m^2; the room here
// at least doubles instead, as push_back's would.
#include <algorithm>
#include <cstddef>

namespace zorva::vectors {

// Makes room for `extra` more elements past size().
template <class Vector>
void reserve_more(Vector& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  if (need <= v.capacity()) return;
  v.reserve(std::max(need, 2 * v.capacity()));
}

}  // namespace zorva::vectors
