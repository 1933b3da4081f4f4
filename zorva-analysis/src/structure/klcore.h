#pragma once
// The `klcore` analysis: membership of the directed (k,l)-core (at least k distinct
// in-neighbours and l distinct out-neighbours inside it) and the frontier, the largest l
// with a non-empty core for k = 1, 2, ...; with the peeling kernels it is made of.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/analysis/result.h"
#include "structure/cores.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::cores {

// The member flags of the (k,l)-core inside the start set (one flag per node of the pair).
std::vector<std::uint8_t> kl_core(const DirectedViewCsr& pair, std::span<const std::uint8_t> start, std::uint32_t k,
                                  std::uint32_t l);

// A pair cut down to the flagged nodes, renumbered 0, 1, ... in index order.
struct Restricted {
  DirectedViewCsr pair;
  std::vector<std::uint32_t> members;  // new node i is original node members[i]
};
Restricted restrict_to(const DirectedViewCsr& pair, std::span<const std::uint8_t> keep);

// v is in the view and has at least one out- and one in-neighbour in the pair.
bool both_ways(const view::GraphView& view, const DirectedViewCsr& pair, std::uint32_t v);

}  // namespace zorva::analysis::cores

namespace zorva::analysis::klcore {

// The nodes v, ascending, with alive[v] set and in[v] < k or out[v] < l.
std::vector<std::uint32_t> peel_seeds(std::span<const std::uint8_t> alive, std::span<const std::uint32_t> in,
                                      std::span<const std::uint32_t> out, std::uint32_t k, std::uint32_t l);
// The flagged nodes, ascending.
std::vector<std::uint32_t> member_list(std::span<const std::uint8_t> flags);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::klcore
