#pragma once
// Kernels of HITS run within the groups of a partition: a node's neighbour sums over the
// edges whose other end has its group.
#include <cstdint>
#include <optional>
#include <span>

#include "zorva/analysis/view.h"

namespace zorva::analysis::hits {

// Σ s[u] × w[e] over the in-edges (u, e) of v in the view with group[u] = group[v] (not none),
// in CSR order from -0.0; -0.0 for a node outside the view or without a group. Without
// weights every edge weighs 1.
double group_in_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                    std::span<const double> s, std::optional<std::span<const double>> w);
// The same over the out-edges (v, x, e), with x's group.
double group_out_sum(std::uint32_t v, const view::GraphView& view, std::span<const std::uint32_t> group,
                     std::span<const double> s, std::optional<std::span<const double>> w);

}  // namespace zorva::analysis::hits
