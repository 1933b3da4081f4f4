#pragma once
// Node groupings for the community views: a grouping source resolved to per-node codes
// with their names, the display names of codes, and the largest groups of a count map.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/store/arrow/ipc.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::workbench::profile {

inline constexpr std::uint32_t kNoGroup = 0xFFFFFFFFu;

struct Grouping {
  std::string source;  // the source text as given
  std::vector<std::uint32_t> codes;  // per node; kNoGroup: no value
  std::vector<std::string> names;    // by code; may be shorter than the largest code

  // "(none)" for kNoGroup; "#{code}" for a code of an analysis result ("analysis:..."
  // sources) or one without a name; else its name.
  std::string name_of(std::uint32_t code) const;
};

// The source text resolved over every node. A source that gives no categories (a number
// column, or none) is the validation error "`{source}` is not a partition or categorical
// node column"; other resolution errors pass through.
// What reading a property's shards copies is admitted in `memory`.
DatasetResult<Grouping> resolve_grouping(const store::dataset::Dataset& dataset, std::string_view source,
                                         const store::arrow::ipc::CopyBudget& memory = {});

// At most 8 {name, count}: count descending, then the smaller code.
std::vector<jobs::NamedCount> top_groups(const std::unordered_map<std::uint32_t, std::uint64_t>& counts,
                                         const Grouping& grouping);

}  // namespace zorva::workbench::profile
