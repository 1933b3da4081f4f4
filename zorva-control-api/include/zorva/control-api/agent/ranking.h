#pragma once
// The ranking order of top-k queries and the selection of the k best candidates.
#include <cstdint>
#include <span>

namespace zorva::agent::query {

// A value (never NaN: such candidates are counted apart) and its node's index.
struct Candidate {
  double value = 0;
  std::uint32_t node = 0;
};

// Whether a ranks before b: the higher value first (the lower when ascending), values
// compared by IEEE 754 totalOrder (-0.0 below +0.0), equal values by the smaller `node`
// (the queries give each candidate its place in ID order there).
bool ranks_before(const Candidate& a, const Candidate& b, bool ascending);

// Moves the k best candidates (k = last + 1) to the front, the k-th best at `last`, in
// linear time; the others follow in no order. Nothing moves when last + 1 >= size.
void select_top_k(std::span<Candidate> candidates, std::size_t last, bool ascending);

}  // namespace zorva::agent::query
