#pragma once
// A view's filter turned into selections: predicates evaluated into a node bit set, the
// edge view's time window and edge types into edge sets, and the pieces other modules
// share (degree values, the numeric test, operand texts, field words of the script's
// filter command, the active-edge time histogram of the timeline).
//
// Predicates work on a byte per node (1 = still selected); each one only clears bytes,
// so a list of predicates combines with AND. Bits are packed once at the end.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/analysis/view.h"
#include "zorva/core/error.h"
#include "zorva/render/style/view.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::render::filter {

using analysis::view::BitSet;
using style::EdgeView;
using style::FilterField;
using style::Op;
using style::Predicate;

// ---- values shared with the column resolver ---------------------------------------------

// offsets[v + 1] - offsets[v] as a float for each node; empty for fewer than two offsets.
std::vector<double> degree_values(std::span<const std::uint64_t> offsets);
// Every node's degree of `kind` (store::dataset::degree: one degree on an undirected dataset).
std::vector<double> degree_values(const store::dataset::Dataset& ds, store::dataset::DegreeKind kind);
// The degree kind a degree field or source reads.
inline store::dataset::DegreeKind degree_kind(bool in) {
  return in ? store::dataset::DegreeKind::In : store::dataset::DegreeKind::Out;
}

// "`{operand}` is not a valid {kind} for this comparison" (validation).
DatasetError invalid_operand(std::string_view operand, std::string_view kind);

// The operand of a numeric comparison: the trimmed text as a decimal literal or one of
// inf, infinity, nan in any case; none otherwise.
std::optional<double> parse_number(std::string_view text);

// The numeric test over the first min(values, mask) rows; NaN is a missing value. Fails
// (mask untouched) when an operator that takes a value gets one that is no number.
DatasetResult<void> compare_numbers(const Predicate& predicate, std::span<const double> values,
                                    std::span<std::uint8_t> mask);

// Eq/Ne by bytes, Lt/Le/Gt/Ge by byte order (a proper prefix first); false otherwise.
bool compare_text(std::string_view row, Op op, std::string_view value);

// "in-degree", "out-degree", "analysis: {ref}" or the property name; for display only.
std::string field_label(const FilterField& field);

// The words of the script's filter command: "indeg"/"in-degree", "outdeg"/"out-degree",
// "analysis:{ref}", anything else a property of exactly that name. Never fails.
FilterField parse_field_name(std::string_view word);
// "=", "!=", "≠", "<", "<=", "≤", ">", ">=", "≥", "contains", "is-null", "is null",
// "not-null", "is not null"; none for any other word (compared whole, case kept).
std::optional<Op> parse_operator(std::string_view word);

// ---- predicates ------------------------------------------------------------------------

// A predicate's value read for the property's declared type.
struct Category {
  bool found = false;
  std::uint32_t code = 0;
};
using Operand = std::variant<std::monostate, std::int64_t, std::uint64_t, double, bool, std::string, Category>;

// Evaluates one property column shard by shard against an operand already checked for
// the column's type; clears the mask bytes of rows that fail. Null rows pass only IsNull.
// What reading a shard copies is admitted in `memory`, the caller's admission, while the
// shard is scanned.
DatasetResult<void> apply_to_property(const store::props::PropTable& table, std::size_t column,
                                      std::span<std::uint8_t> mask, Op op, const Operand& operand,
                                      const store::arrow::ipc::CopyBudget& memory = {});

// The checks compile_predicate makes before it reads a value, without reading one: the
// property exists, the operand reads as its type (a number for degrees and analysis
// columns) and the operator applies to it. Whether an analysis column exists is left to
// the evaluation.
DatasetResult<void> check_predicate(const store::dataset::Dataset& dataset, const Predicate& predicate);
// What compile_predicate refuses, found without reading a value: an analysis column that
// is not stored whole for nodes (its file mapped and checked, not read out), then
// check_predicate's checks.
DatasetResult<void> check_evaluable(const store::dataset::Dataset& dataset, const Predicate& predicate);
// Checks the predicate against its field's type and clears the bytes of failing nodes.
DatasetResult<void> compile_predicate(const store::dataset::Dataset& dataset, const Predicate& predicate,
                                      std::span<std::uint8_t> mask, const store::arrow::ipc::CopyBudget& memory = {});

// The nodes passing every predicate (all nodes for none), or the first error.
// What reading a property's shards copies is admitted in `memory`.
DatasetResult<BitSet> select_nodes(const store::dataset::Dataset& dataset, std::span<const Predicate> predicates,
                                   const store::arrow::ipc::CopyBudget& memory = {});

struct WindowSelection {
  std::shared_ptr<const std::vector<std::uint64_t>> nodes;  // bit i of word w: node 64w + i
  std::uint64_t generation = 0;                              // the caller's, unchanged
  std::uint64_t selected = 0;
  std::shared_ptr<const BitSet> edges;     // null: every edge passes
  std::shared_ptr<const BitSet> baseline;  // null: no baseline
};

// Predicates, time window and edge types of a view. A given baseline cache is returned
// as the baseline unchanged; otherwise the view's baseline window is evaluated. A
// property's copies are admitted in `memory`, the caller's admission (apply_to_property).
DatasetResult<WindowSelection> apply_window(const store::dataset::Dataset& dataset,
                                            std::span<const Predicate> predicates, const EdgeView& view,
                                            std::shared_ptr<const BitSet> baseline_cache, std::uint64_t generation,
                                            const store::arrow::ipc::CopyBudget& memory = {});

// What apply_window refuses, found the same way: each predicate (check_evaluable), then the
// edge view's roles and types (analysis::view::check_roles), evaluating none of them.
DatasetResult<void> check_window(const store::dataset::Dataset& dataset, std::span<const Predicate> predicates,
                                 const EdgeView& view);

// The most apply_window holds over `nodes` nodes and `edges` edges: the mask, a
// predicate's values as doubles and the mask's words, the edge and baseline bits, and the
// largest stored column a predicate copies out, read from the results' metadata.
std::uint64_t window_bytes(const store::dataset::Dataset& dataset, std::span<const Predicate> predicates,
                           std::uint64_t nodes, std::uint64_t edges);

// ---- time histogram ----------------------------------------------------------------------

struct ActiveEdgeHistogram {
  std::vector<std::uint64_t> edge_counts;  // edges active in each bin
  std::int64_t start_us = 0;               // start of bin 0
  std::int64_t width_us = 0;
  std::uint64_t untimed = 0;  // edges without a start time
  friend bool operator==(const ActiveEdgeHistogram&, const ActiveEdgeHistogram&) = default;
};

// Edges active per bin over the dataset's recorded time range; none without a start-time
// array or a complete range. A range whose minimum lies above its maximum, or an end-time
// array shorter than the start-time array, gives empty counts rather than a bad read.
std::optional<ActiveEdgeHistogram> active_edge_histogram(const store::dataset::Dataset& dataset,
                                                         std::uint64_t bins);
// The same over plain arrays (end absent: no end times).
std::optional<ActiveEdgeHistogram> active_edge_histogram(std::span<const std::int64_t> start,
                                                         std::optional<std::span<const std::int64_t>> end,
                                                         std::optional<std::int64_t> min_us,
                                                         std::optional<std::int64_t> max_us, std::uint64_t bins);

}  // namespace zorva::render::filter
