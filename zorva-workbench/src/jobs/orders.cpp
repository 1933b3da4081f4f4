/*
 * Puts nodes, files and text columns in their list order, and compares floating-point numbers so
 * that a NaN has a fixed place. sort_by_total_degree builds a TotalDegree, stores the degrees
 * beside the nodes, sorts those pairs and writes the nodes back. The file and column comparisons
 * merely split a list in two, so they need a stable sort to keep the order within both halves.
 */
#include "jobs/orders.h"

#include <tbb/parallel_sort.h>

#include <algorithm>

#include "zorva/base/determinism.h"
#include "zorva/base/utf8.h"
#include "zorva/import/sources.h"
#include "zorva/store/csr.h"

namespace zorva::workbench::jobs::orders {

bool total_less(double a, double b) { return determinism::total_less(a, b); }
// Widening keeps every float's place in the total order, NaNs and signed zeros included.
bool total_less(float a, float b) { return determinism::total_less(double{a}, double{b}); }

TotalDegree::TotalDegree(const store::dataset::Dataset& dataset)
    : out_(dataset.out_index.offsets.values()), in_(dataset.in_index.offsets.values()) {
  // Equal lengths mean the in-direction is stored: counted_ stays null and the call operator
  // subtracts neighbouring offsets. In-offsets 0, 2, 5 give node 1 an in-degree of 3.
  if (in_.size() == out_.size()) return;
  auto counts = std::make_shared<std::vector<std::uint64_t>>(dataset.node_count(), 0);
  const std::uint64_t n = dataset.node_count();
  for (const std::uint32_t t : dataset.dst.values()) ++(*counts)[store::csr::index_below(t, n)];
  counted_ = std::move(counts);
}

void sort_by_total_degree(std::vector<std::uint32_t>& nodes, const store::dataset::Dataset& dataset, bool parallel) {
  const TotalDegree degree(dataset);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) keyed[i] = {degree(nodes[i]), nodes[i]};
  const auto before = [&](const std::pair<std::uint64_t, std::uint32_t>& a, const std::pair<std::uint64_t, std::uint32_t>& b) {
    return a.first != b.first ? a.first > b.first : store::dataset::id_before(dataset, a.second, b.second);
  };
  if (parallel)
    tbb::parallel_sort(keyed.begin(), keyed.end(), before);
  else
    std::stable_sort(keyed.begin(), keyed.end(), before);
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = keyed[i].second;
}

bool is_node_file(const std::filesystem::path& path) {
  // Lower-casing beyond ASCII cannot make the letters of "node", so ASCII folding is exact.
  return utf8::ascii_lower(import::sources::strip_gz(path)).find("node") != std::string::npos;
}

// Two node files compare false both ways, as a strict weak order requires.
bool node_files_first(const std::filesystem::path& a, const std::filesystem::path& b) {
  return is_node_file(a) && !is_node_file(b);
}

std::vector<std::pair<std::size_t, std::string>> label_column_first(
    std::vector<std::pair<std::size_t, std::string>> columns, const std::optional<std::string>& label_field) {
  // Without a label field the columns keep their stored order.
  if (!label_field) return columns;
  std::stable_sort(columns.begin(), columns.end(), [&](const auto& a, const auto& b) {
    return a.second == *label_field && b.second != *label_field;
  });
  return columns;
}

}  // namespace zorva::workbench::jobs::orders
