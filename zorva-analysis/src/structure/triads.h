#pragma once
// The `triads` analysis: the census of the 16 directed triad classes, exact (Batagelj and
// Mrvar) or estimated from sampled wedges, with optional z-scores against degree-preserving
// randomised replicas.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "structure/cores.h"
#include "structure/null.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::triads {

inline constexpr std::array<std::string_view, 16> CLASS_NAMES = {
    "003", "012", "102", "021D", "021U", "021C", "111D", "111U", "030T", "030C", "201", "120D", "120U", "120C", "210", "300"};

// 1-based census index of the class of each arc pattern code.
inline constexpr std::array<std::uint8_t, 64> CLASS_OF_CODE = {
    1, 2, 2, 3, 2, 4, 6, 8, 2, 6, 5, 7, 3, 8, 7, 11, 2, 6, 4, 8, 5, 9, 9, 13, 6, 10, 9, 14, 7, 14, 12, 15,
    2, 5, 6, 7, 6, 9, 10, 14, 4, 9, 9, 12, 8, 13, 14, 15, 3, 7, 8, 11, 7, 12, 14, 15, 8, 14, 13, 15, 11, 15, 15, 16};

// Sorted, distinct, loop-free successors and predecessors, and their union per node.
struct TriadAdjacency {
  cores::DirectedViewCsr arcs;
  std::vector<std::uint64_t> union_offsets{0};
  std::vector<std::uint32_t> union_neighbours;

  std::span<const std::uint32_t> both(std::uint32_t v) const {
    return std::span<const std::uint32_t>(union_neighbours)
        .subspan(union_offsets[v], union_offsets[v + 1] - union_offsets[v]);
  }
  bool arc(std::uint32_t a, std::uint32_t b) const;
  // Class index 0..15 of the triple.
  std::uint8_t triad_class(std::uint32_t v, std::uint32_t u, std::uint32_t w) const;
};

struct Census {
  std::array<double, 16> count{};
  std::array<double, 16> std_error{};
};

TriadAdjacency build_adjacency(cores::DirectedViewCsr arcs);

// Per-node lists to a CSR: each list sorted ascending without repeats, joined in node order.
ViewCsr lists_to_csr(std::vector<std::vector<std::uint32_t>> lists);

Census exact_census(const TriadAdjacency& adj, std::span<const std::uint8_t> flags);

// Neighbour entries the exact census may merge per edge of `exact-limit`: on a graph whose
// edges' ends have up to 64 neighbours between them the edge count decides, and a hub counts
// for the work it brings.
inline constexpr std::uint64_t kWorkPerEdge = 64;
// The neighbour entries the exact census merges: for every linked pair of flagged nodes the
// sizes of both their lists, that is the sum over the pairs of their ends' degrees. The count
// stops as soon as it passes `stop`.
std::uint64_t exact_work(const TriadAdjacency& adj, std::span<const std::uint8_t> flags, std::uint64_t stop);

// The census of one randomised replica of the simple edge list.
Census replica_census(const null::SimpleEdges& edges, std::span<const std::uint8_t> flags, std::uint64_t seed,
                      std::uint32_t r);

// Connected classes from `samples` uniformly sampled wedges, one-pair classes exactly.
Census sampled_census(const TriadAdjacency& adj, const view::SymmetricAdjacency& sym,
                      std::span<const std::uint8_t> flags, std::uint64_t samples, std::uint64_t seed);

// The k-th count of every replica's census, in replica order.
std::vector<double> type_samples(std::span<const Census> censuses, std::size_t k);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::triads
