#pragma once
// Random hexadecimal identifiers for agent handles, from the system's random generator.
#include <cstddef>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::agent::ids {

// 2n lower-case hexadecimal digits of n random bytes, high nibble first ("" for n = 0).
Result<std::string, IoError> random_bytes(std::size_t n);

// A transaction, job or scope identifier: prefix ("txn", "job", "scp"), "_", 12 digits.
Result<std::string, IoError> handle(std::string_view prefix);

// The name an analysis result is stored under when the agent gives none:
// "{analysis}-agent-{16 digits}" (64 random bits, so names made at once do not collide).
Result<std::string, IoError> default_result_name(std::string_view analysis);

}  // namespace zorva::agent::ids
