#pragma once
// IEEE-754 total order of doubles (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace zorva::layout {

// A signed key whose integer order is the total order of the doubles.
inline std::int64_t total_order_key(double v) {
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// The element of the given rank in ascending total order (a selection; reorders v).
inline double select_total_order(std::vector<double>& v, std::size_t rank) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(rank), v.end(), total_less);
  return v[rank];
}

}  // namespace zorva::layout
