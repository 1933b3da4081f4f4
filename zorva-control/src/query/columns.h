#pragma once
// agent::Query columns: a agent::ColumnRef resolved into a column readable for any node (a node
// property, a column of a stored analysis result, or a degree) with the note that says
// what it measures, and its values as numbers (for ordering and ranking) and as cells
// (for display). Missing values are NaN and null cells, never zeros.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/store/props.h"

namespace zorva::analysis::result {
struct LoadedResult;
}
namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::control::query {

using store::dataset::Dataset;

inline constexpr std::size_t kMaxCellChars = 512;
// The bytes that many characters take at most: what a cell reads of a stored text, so that
// a page of long texts holds no more than its cells show.
inline constexpr std::size_t kMaxCellBytes = kMaxCellChars * 4;

struct PropertySource {
  std::string name;
  std::size_t field = 0;
  std::optional<std::vector<double>> values;  // numbers, or category codes (NaN for none)
  store::props::Dictionary dictionary;        // category names in code order
  bool numeric = false;
  bool integer = false;  // i64 or u64: cells are read exactly, not through `values`
  store::arrow::ipc::CopyBudget memory;  // where reading its shards admits what it copies
};
struct ResultSource {
  std::string display;  // "{result}/{column}"
  std::shared_ptr<const analysis::result::LoadedResult> result;
  std::size_t column = 0;  // among the loaded columns
};
struct DegreeSource {
  agent::DegreeDirection direction = agent::DegreeDirection::Total;
};
using NodeColumn = std::variant<PropertySource, ResultSource, DegreeSource>;

struct ResolvedColumn {
  NodeColumn column;
  std::string note;
};

// The results an agent session's queries loaded, kept between its queries: an agent ranks and
// pages one column again and again, and loading checks the whole column each time. A result
// stored anew is a new folder, so its meta.json is another file and the key changes. The
// session owns it and its query workers share it; the results go with the session.
class ResultCache {
 public:
  DatasetResult<std::shared_ptr<const analysis::result::LoadedResult>> load(const Dataset& ds, const std::string& name);

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::shared_ptr<const analysis::result::LoadedResult>>> entries_;
};

// Resolves a column reference given under `field_path` ("query.columns[2]", "label", ...);
// a result column is loaded through `results`; a property's reads, now and for its cells,
// admit what they copy in `memory`.
Result<ResolvedColumn, agent::ControlError> resolve_column(const Dataset& ds, const agent::ColumnRef& ref,
                                                           const std::vector<std::string>& hidden_fields,
                                                           std::string_view field_path, ResultCache& results,
                                                           const store::arrow::ipc::CopyBudget& memory = {});

// Only these may order or rank rows.
bool is_numeric(const NodeColumn& column);
std::string column_name(const NodeColumn& column);
// The node's value as a number; NaN for none.
double column_value(const NodeColumn& column, const Dataset& ds, std::uint32_t node);
// column_value for every node given, or for every node of the dataset when `nodes` is
// none; one pass that decides the column's kind once.
std::vector<double> column_values(const NodeColumn& column, const Dataset& ds,
                                  std::optional<std::span<const std::uint32_t>> nodes);
// One cell per node, in the order given; a property's shards that cannot be read (or whose
// copies its budget refuses) fail the whole answer rather than show as nulls.
using Cells = Result<std::vector<agent::Cell>, agent::ControlError>;
Cells column_cells(const NodeColumn& column, const Dataset& ds, std::span<const std::uint32_t> nodes);
// The cells of `values` (the column's values of `nodes`, as column_values gives them); an
// integer property's read exactly, as column_cells does.
Cells value_cells(const NodeColumn& column, const Dataset& ds, std::span<const std::uint32_t> nodes,
                  std::span<const double> values);
// All null without a column.
Cells optional_column_cells(const std::optional<NodeColumn>& column, const Dataset& ds,
                            std::span<const std::uint32_t> nodes);

inline agent::Cell null_cell() { return agent::Cell(std::monostate{}); }
// Null for NaN and the infinities; text holding the exact decimal integer for a whole
// value beyond 2^53 - 1 in magnitude, so that readers with double numbers lose nothing;
// a number otherwise.
agent::Cell number_cell(double v);
// The same rule for an integer given by its decimal digits (as stored): a number up to
// 2^53 - 1 in magnitude, else the digits as text, exactly.
agent::Cell integer_cell(std::string_view digits);
// A text of at most 512 characters stays whole; a longer one keeps its first 512 and "…".
std::string truncate_chars(std::string_view text);
// The exact decimal digits of a whole double (a minus sign when negative).
std::string exact_integer_text(double v);
agent::ControlError internal_error(const DatasetError& error);

}  // namespace zorva::control::query
