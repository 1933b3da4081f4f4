#pragma once
// The edge model: the endpoints of every edge slot under the parameters' topology, filled
// in parallel chunks of 2^18 slots. Each chunk owns a stream keyed by the seed and the
// chunk number, so the arrays are the same bit for bit on any number of threads. Slot k
// is edge k of the output; duplicates, reversals and self-loops a rule makes are kept.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/base/rng.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/gen/params.h"
#include "random.h"

namespace zorva::gen {

inline constexpr std::uint64_t kChunkSlots = std::uint64_t{1} << 18;
// Node indices and edge slots are 32 bits: up to 2^32 - 1 of each (a bundle holds one
// fewer, see check_bundle_sizes).
inline constexpr std::uint64_t kMaxCount = 4294967295ull;

struct EdgeArrays {
  std::vector<std::uint32_t> sources;
  std::vector<std::uint32_t> targets;
  budget::Reservation reservation;  // the arrays' bytes, held while they live
};

// The size checks every writer makes before it touches anything, in this order: no nodes
// but some edges ("cannot generate edges without nodes"), then nodes, then edges above
// kMaxCount ("{} = {} exceeds u32 range").
DatasetResult<void> check_sizes(const GeneratorParams& p);

// Bytes of the two arrays: 8 per edge.
DatasetResult<std::uint64_t> edge_array_bytes(const GeneratorParams& p);
// Checks the sizes, admits the two arrays (edge_array_bytes) against `budget` (the
// default 24 GiB budget when null), then fills them chunk by chunk on the pool.
DatasetResult<EdgeArrays> edge_arrays(const GeneratorParams& p, const budget::SharedBudget& budget = nullptr);
// The same with their bytes admitted already, in `held`, which the arrays keep.
DatasetResult<EdgeArrays> edge_arrays(const GeneratorParams& p, budget::Reservation held);

// Fills chunk c: slot c * 2^18 + i goes to position i of both pieces.
void generate_edges(const GeneratorParams& p, std::uint64_t chunk, std::span<std::uint32_t> sources,
                    std::span<std::uint32_t> targets);

// A target under the community model: N nodes in max(N / max(cs, 1), 1) interleaved blocks.
std::uint64_t community_target(std::uint64_t cs, double mixing, rng::Xoshiro256& stream, std::uint64_t source,
                               std::uint64_t n);

// Seconds since the Unix epoch of edge k, within 2025 (within week w of 2025 for
// "temporal", w being the slot's week).
std::uint64_t edge_time(std::uint64_t seed, Topology topology, std::uint64_t k);
// The week 0 .. 7 of slot k of the "temporal" rule.
std::uint64_t temporal_week(std::uint64_t seed, std::uint64_t k);

// The seven consecutive index ranges of "bow-tie": core, in, out, in-tendrils,
// out-tendrils, tubes, disconnected. Region r runs from start[r] to start[r + 1] - 1.
struct BowTie {
  std::uint64_t start[8] = {};
  explicit BowTie(std::uint64_t n);
  std::uint64_t size(int r) const { return start[r + 1] - start[r]; }
  int region_of(std::uint64_t x) const;
};

// The communities of "temporal": S consecutive nodes each, J community numbers.
struct TemporalCommunities {
  std::uint64_t size = 1;   // S
  std::uint64_t count = 4;  // J
  TemporalCommunities(std::uint64_t n, std::uint64_t cs);
};

}  // namespace zorva::gen
