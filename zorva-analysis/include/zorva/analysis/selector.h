#pragma once
// Which edges an analysis, a query or an agent scope uses: edges of some types, edges
// active in a time window, edges at or above a weight. Travels inside every graph view,
// is stored in every result's metadata under "edges" and is evaluated into an edge mask.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {
struct Dataset;
using DatasetHandle = std::shared_ptr<const Dataset>;
}  // namespace zorva::store::dataset

namespace zorva::analysis::view {

struct BitSet;
struct GraphView;

// Each criterion optional; all three absent selects every edge.
struct EdgeSelector {
  std::optional<std::vector<std::string>> types;  // edges whose type is one of these names
  std::optional<std::array<std::int64_t, 2>> window;  // [start, end) in µs since the epoch
  std::optional<float> min_weight;                    // edges whose weight is at least this

  bool selects_all() const { return !types && !window && !min_weight; }
  friend bool operator==(const EdgeSelector&, const EdgeSelector&) = default;
};
constexpr auto describe(json::Tag<EdgeSelector>) {
  using R = EdgeSelector;
  return json::record<R>(
      "EdgeSelector",
      json::field("types", &R::types, "edge type names to keep").with_default().skip_if_none(),
      json::field("window", &R::window, "[start, end) in microseconds since the Unix epoch").with_default().skip_if_none(),
      json::field("min_weight", &R::min_weight, "smallest weight kept").with_default().skip_if_none());
}

// The edge mask of a selector over all edges of the dataset; none when it selects every
// edge. Refused (validation) when the selector names a role the dataset lacks or a type
// name the dataset does not have.
DatasetResult<std::optional<BitSet>> edge_mask(const EdgeSelector& selector, const store::dataset::Dataset& dataset);
// What edge_mask refuses, found without building the mask.
DatasetResult<void> check_roles(const EdgeSelector& selector, const store::dataset::Dataset& dataset);

// Refuses a selector that asks for nothing sensible: a window that ends before it starts,
// or a minimum weight that is not a finite number (NaN would keep no edge).
DatasetResult<void> check_edge_selector(const EdgeSelector& selector);

// A view over the whole dataset with the selector's edge mask and scope "full graph",
// after check_edge_selector.
DatasetResult<GraphView> from_edge_selector(store::dataset::DatasetHandle dataset, const EdgeSelector& selector);

}  // namespace zorva::analysis::view

namespace zorva::analysis::query {

// One line for people: "all edges", or "types a,b; window [5, 10) µs; weight ≥ 0.5".
std::string describe_edge_selector(const view::EdgeSelector& selector);

}  // namespace zorva::analysis::query
