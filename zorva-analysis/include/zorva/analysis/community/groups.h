#pragma once
// Group resolution: the one reading of a "group by" text (a node property, or a stored
// partition, category or mask column) as one group code per node and a name per group,
// shared by roles, mixing, the community-first layout and every analysis that takes a
// grouping; and the "sizes" table of group sizes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/core/error.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::analysis::groups {

// codes[v] is below names.size() or 4294967295 (no group), for every dataset node.
struct NodeGroups {
  std::vector<std::uint32_t> codes;
  std::vector<std::string> names;
  std::size_t count() const { return names.size(); }
};

// "prop:<name>" is a node property, "analysis:<result>[/<column>]" a stored column;
// any other text is the node property of that exact name if there is one, else a stored
// column reference. Reads the dataset only; views are the caller's business. A stored
// code that would make the group list longer than the node count is refused, so no caller
// sizes its arrays by a stray code. What reading a property's shards copies (a compressed
// or misaligned column) is admitted in `memory` while it is read.
DatasetResult<NodeGroups> resolve(const store::dataset::Dataset& ds, std::string_view text,
                                  const store::arrow::ipc::CopyBudget& memory = {});
// What resolve holds for `text` at most while it runs and after: the codes, the names and,
// for a property, the numbers it is read through. Read from the stored metadata and the
// mapped column, nothing copied; 0 when the text names nothing.
std::uint64_t resolve_bytes(const store::dataset::Dataset& ds, std::string_view text);
// What reading a stored column reference (`result[/column]`) in place as group codes
// holds: its codes, 4 bytes a value. 0 when it names nothing.
std::uint64_t codes_bytes(const store::dataset::Dataset& ds, std::string_view ref);

// The "sizes" table: columns "group" and "size", one row [k, sizes[k]] per group in list
// order, at most `limit` rows.
result::Table size_table(std::span<const std::uint64_t> sizes, std::size_t limit = 1000);

// ---- kernels --------------------------------------------------------------------------

// The values that are not NaN, in order, with the fraction dropped and saturated to i64.
std::vector<std::int64_t> integer_codes(std::span<const double> values);
// The position of v's integer in `sorted` (ascending, distinct, holding it); 4294967295 for NaN.
std::uint32_t value_code(double v, std::span<const std::int64_t> sorted);
// Each code in decimal.
std::vector<std::string> decimal_names(std::span<const std::int64_t> codes);
// "<column> #k" for k in [first, last).
std::vector<std::string> numbered_names(std::uint32_t first, std::uint32_t last, std::string_view column);

}  // namespace zorva::analysis::groups
