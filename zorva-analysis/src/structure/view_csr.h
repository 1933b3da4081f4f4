#pragma once
// Compact neighbour lists of one direction of a view, indexed by the dataset's node
// indices: what peeling, triads and the breadth-first searches walk.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::analysis {

// Offsets (node count + 1) and concatenated neighbour lists; nodes outside the view have
// empty lists and no list names a node outside the view.
struct ViewCsr {
  std::vector<std::uint64_t> offsets{0};  // n + 1 entries
  std::vector<std::uint32_t> neighbours;

  std::uint64_t node_count() const { return offsets.size() - 1; }
  std::uint64_t degree(std::uint32_t v) const { return offsets[v + 1] - offsets[v]; }
  // The number of neighbour entries: the searches' "links".
  std::uint64_t links() const { return neighbours.size(); }
  // v's list (named as the symmetric adjacency's rows, the field taking `neighbours`).
  std::span<const std::uint32_t> row(std::uint32_t v) const {
    return std::span<const std::uint32_t>(neighbours).subspan(offsets[v], degree(v));
  }
};

// What the lists of n nodes and up to `links` entries hold once built.
constexpr std::uint64_t view_csr_bytes(std::uint64_t n, std::uint64_t links) { return 8 * (n + 1) + 4 * links; }
// What building them holds at its peak (cores::view_csr): the counts, starts, lengths and
// the scratch copy beside the lists.
constexpr std::uint64_t view_csr_build_bytes(std::uint64_t n, std::uint64_t links) {
  return 3 * 8 * (n + 1) + 4 * links + view_csr_bytes(n, links);
}

}  // namespace zorva::analysis
