#pragma once
// Compact neighbour lists of one direction of a view (sorted, each neighbour once, loops
// left out), and the `cores` analysis: core numbers and onion layers of the symmetric
// projection by round-based peeling.
#include <cstdint>
#include <span>
#include <vector>

#include "structure/view_csr.h"
#include "zorva/analysis/adjacency.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
}

namespace zorva::analysis::cores {

// "No value": a node outside the view, or one already removed.
inline constexpr std::uint32_t kNone = 0xffffffffu;

struct DirectedViewCsr {
  ViewCsr out;  // successors
  ViewCsr in;   // predecessors

  // The union of v's out- and in-list, ascending, each neighbour once.
  std::vector<std::uint32_t> both_neighbours(std::uint32_t v) const;
  // Per node, the number of its in-neighbours (out-neighbours) whose flag is set.
  std::vector<std::uint32_t> count_flagged_in(std::span<const std::uint8_t> flags) const;
  std::vector<std::uint32_t> count_flagged_out(std::span<const std::uint8_t> flags) const;
};

// Successor lists (out) or predecessor lists (!out) of the view, following the stored
// source-to-target orientation whether or not the dataset is directed.
ViewCsr view_csr(const view::GraphView& view, bool out);
// Both directions of the view: out, then in.
DirectedViewCsr directed_view_csr(const view::GraphView& view);

// The lists joined in their order, allocated once.
std::vector<std::uint32_t> concat_lists(const std::vector<std::vector<std::uint32_t>>& lists);

// Sorts a list ascending and drops repeats; returns the number of entries kept (the
// first ones of the list).
std::size_t sort_unique(std::span<std::uint32_t> list);

// Keeps, in order, the entries v of a bucket with degree[v] == k (a removed node's
// degree reads kNone, so it never stays).
void prune_bucket(std::vector<std::uint32_t>& bucket, std::uint64_t k, std::span<const std::uint32_t> degree);

// u32 core numbers or layers as i64, the "no value" mark 4294967295 as -1.
std::vector<std::int64_t> to_signed(std::vector<std::uint32_t> values);

struct Onion {
  std::vector<std::uint32_t> core;   // kNone outside the view
  std::vector<std::uint32_t> onion;  // kNone outside the view
};

// Round-based peeling of the symmetric adjacency; alive flags the nodes of the set the
// adjacency was built on (its rows hold no node outside it).
Onion onion_peel(const view::SymmetricAdjacency& adj, std::span<const std::uint8_t> alive);

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::cores
