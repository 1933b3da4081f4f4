#pragma once
// Finding nodes by label: a case-insensitive "contains" search that stops after a number
// of matches, and the exact search (ASCII letters folded) over the whole label column, so
// that a node whose label is the text asked for is found even when many labels merely
// contain it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/store/props.h"

namespace zorva::control::query {

// The first `limit` rows, ascending, whose label contains the needle ignoring case.
DatasetResult<std::vector<std::uint64_t>> label_contains(const store::props::PropTable& table, std::size_t field,
                                                         std::string_view needle, std::size_t limit,
                                                         const store::arrow::ipc::CopyBudget& memory = {});
// The first `limit` rows whose label equals the needle ignoring the case of A-Z.
DatasetResult<std::vector<std::uint64_t>> label_exact(const store::props::PropTable& table, std::size_t field,
                                                      std::string_view needle, std::size_t limit,
                                                      const store::arrow::ipc::CopyBudget& memory = {});
// Same length and equal bytes once A-Z are folded onto a-z; false for a cell that is no
// text.
bool label_equals_ignore_case(const agent::Cell& label, std::string_view needle);

}  // namespace zorva::control::query
