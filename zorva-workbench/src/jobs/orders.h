#pragma once
// The fixed orders the workbench sorts its lists by: key, direction, tie-break and the
// place of values that are not numbers. Each order is a strict weak order; callers sort
// with std::stable_sort unless the list is a community's members, which go through the
// pool's parallel sort (ties are broken by the node's ID, so both give the same list, and so
// does any order the file listed the nodes in).
//
//   std::stable_sort(nodes.begin(), nodes.end(), orders::ByTotalDegree(dataset));
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/shortcut_order.h"

namespace zorva::workbench::jobs::orders {

// IEEE-754 total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool total_less(double a, double b);
bool total_less(float a, float b);

// Out-degree plus in-degree of every node, read from the two offset lists (a self-loop
// counts twice). A dataset without its in-direction has its in-degrees counted from the
// edge targets once, when the order is made.
class TotalDegree {
 public:
  explicit TotalDegree(const store::dataset::Dataset& dataset);
  std::uint64_t operator()(std::uint32_t v) const {
    const std::uint64_t in = counted_ ? (*counted_)[v] : in_[v + 1] - in_[v];
    return out_[v + 1] - out_[v] + in;
  }

 private:
  std::span<const std::uint64_t> out_, in_;
  std::shared_ptr<const std::vector<std::uint64_t>> counted_;  // shared by the copies a sort makes
};

// Node indices: total degree descending, then the smaller ID.
class ByTotalDegree {
 public:
  explicit ByTotalDegree(const store::dataset::Dataset& dataset) : dataset_(&dataset), degree_(dataset) {}
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    const std::uint64_t da = degree_(a), db = degree_(b);
    return da != db ? da > db : store::dataset::id_before(*dataset_, a, b);
  }

 private:
  const store::dataset::Dataset* dataset_;
  TotalDegree degree_;
};

// Sorts `nodes` in ByTotalDegree's order with each node's degree read once: the offsets are
// mapped, and a sort whose comparisons read them again could find them rewritten meanwhile,
// an order that changes while it runs, which lets a sort reach past its range. `parallel`
// sorts on the pool (the same list: ties are broken by the node's ID).
void sort_by_total_degree(std::vector<std::uint32_t>& nodes, const store::dataset::Dataset& dataset, bool parallel);

// (code, count): count descending, then the smaller code.
inline bool by_count(const std::pair<std::uint32_t, std::uint64_t>& a, const std::pair<std::uint32_t, std::uint64_t>& b) {
  return a.second != b.second ? a.second > b.second : a.first < b.first;
}
// The pairs of a code-to-count map in by_count order.
template <class Map>
std::vector<std::pair<std::uint32_t, std::uint64_t>> sorted_by_count(const Map& counts) {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pairs(counts.begin(), counts.end());
  std::stable_sort(pairs.begin(), pairs.end(), by_count);
  return pairs;
}

// Over-represented entries {here, overall}: here / overall descending (total order),
// equal ratios kept in their order (stable sort).
template <class Entry>
bool by_share_ratio(const Entry& a, const Entry& b) {
  return total_less(b.here / b.overall, a.here / a.overall);
}

// Positions of the arrangement's nodes by their count of arrangement edges, descending,
// then the smaller position.
struct ByArrangementDegree {
  std::span<const std::uint64_t> edges_at;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    return edges_at[a] != edges_at[b] ? edges_at[a] > edges_at[b] : a < b;
  }
};
// Positions on a hive axis by the weight of their edges, ascending, then the smaller position.
struct ByAxisWeight {
  std::span<const std::uint64_t> weight_at;
  bool operator()(std::uint64_t a, std::uint64_t b) const {
    return weight_at[a] != weight_at[b] ? weight_at[a] < weight_at[b] : a < b;
  }
};

// A dropped file whose name (".gz" or ".GZ" stripped, lower-cased) contains "node".
bool is_node_file(const std::filesystem::path& path);
// Node files before the others; stable.
bool node_files_first(const std::filesystem::path& a, const std::filesystem::path& b);

// The text columns (position in the node table, name) with the label field's column
// first; the stored order otherwise.
std::vector<std::pair<std::size_t, std::string>> label_column_first(
    std::vector<std::pair<std::size_t, std::string>> columns, const std::optional<std::string>& label_field);

// Frame times ascending by total order.
inline bool frame_times_ascending(float a, float b) { return total_less(a, b); }

// Focus members (positions in the focus record) by their badge count, descending; stable.
struct FocusBadges {
  std::span<const std::uint64_t> counts;
  bool operator()(std::uint64_t a, std::uint64_t b) const { return counts[a] > counts[b]; }
};
// Highlighted nodes by their badge count, ascending; stable.
struct NodeBadges {
  std::span<const std::uint32_t> counts;
  bool operator()(std::uint32_t a, std::uint32_t b) const { return counts[a] < counts[b]; }
};
// A group's members by the window's degree value, descending by total order; stable.
struct MembersByDegreeValue {
  std::span<const float> values;
  bool operator()(std::uint32_t a, std::uint32_t b) const { return total_less(values[b], values[a]); }
};

}  // namespace zorva::workbench::jobs::orders
