#pragma once
// A node-link JSON document becomes the plan of the record engine: one streaming scan
// learns its shape, counts, ID type, attribute types, declarations, roles and
// direction; the records are read in a second pass by the engine.
#include <filesystem>
#include <functional>

#include "records/record_engine.h"
#include "zorva/core/error.h"
#include "zorva/import/import.h"

namespace zorva::import::pipeline {

// Reads `name`, `directed`, `roles` and `progress` of the options.
// `ahead` weighs what the scan holds in flight (none: not weighed).
DatasetResult<RecordsPlan> scan_node_link(const std::filesystem::path& path, const ImportOptions& options,
                                          const std::function<DatasetResult<void>(std::uint64_t)>& ahead = {});

// Whether the first element of the document's `links` or `edges` array is an object
// with a non-null `id`. Reads only up to that element; any fault gives false.
bool links_carry_ids(const std::filesystem::path& path);

}  // namespace zorva::import::pipeline
