#pragma once
// Per-node degrees and per-edge endpoints read straight from a dataset's arrays.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::workbench::kernels {

// 1 / max(out-degree, 1) per node of [begin, end), into out[v - begin].
void inverse_out_degrees(const store::dataset::Dataset& dataset, std::uint64_t begin, std::uint64_t end,
                         std::span<float> out);
// out-degree + in-degree per node of [begin, end). The in-degrees are counted from the
// edge targets when the dataset carries no in-direction.
void total_degrees(const store::dataset::Dataset& dataset, std::uint64_t begin, std::uint64_t end, std::span<float> out);
// Every node's total degree.
std::vector<float> total_degrees(const store::dataset::Dataset& dataset);

// (source, target) per edge, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const store::dataset::Dataset& dataset,
                                                                    std::span<const std::uint32_t> edges);
// The node's out-edges in out-adjacency order then its in-edges, at most `out_limit` and
// `in_limit` of each (the in-edges found through the targets when there is no in-direction);
// of an undirected dataset, its edges each once in ascending index, at most both limits' sum.
std::vector<std::uint32_t> node_edges(const store::dataset::Dataset& dataset, std::uint32_t node, std::uint64_t out_limit,
                                      std::uint64_t in_limit);
}  // namespace zorva::workbench::kernels
