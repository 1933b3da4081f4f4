#pragma once
// Handles and names given to agents. Handles are computed from the bundle whenever they
// are handed out or checked and stored nowhere, so one issued before a layout or result
// was recomputed is refused as stale instead of naming the new content:
//   dataset fingerprint  "fp_" + 16 digits of the dataset's identity and file list
//   layout id            "lay_" + the positions file's payload checksum + "_" + slot
//   result id            "res_" + 16 digits of the result folder's digest + "_" + name
// Digests are XXH3-64 (seed 0) written as 16 lower-case hexadecimal digits.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::control::handles {

using store::dataset::Dataset;

std::string fingerprint_id(const Dataset& ds);
// None when the slot's positions file cannot be read as a typed array header.
std::optional<std::string> layout_id(const Dataset& ds, std::string_view slot);
// The 16 digits of a stored result's digest; none when the result is not stored.
std::optional<std::string> result_hash(const Dataset& ds, std::string_view name);
std::optional<std::string> result_id(const Dataset& ds, std::string_view name);
// The slot or result name a handle names, or the error that names `field_path`.
Result<std::string, agent::ControlError> resolve_layout(const Dataset& ds, std::string_view handle,
                                                        std::string_view field_path);
Result<std::string, agent::ControlError> resolve_result(const Dataset& ds, std::string_view handle,
                                                        std::string_view field_path);
// 16 digits of a whole file's digest; none when it cannot be read.
std::optional<std::string> file_fingerprint(const std::filesystem::path& file);
// "{prefix}_{12 random lower-case hexadecimal digits}" ("scp" for scopes, "job" for jobs);
// fails only when the system's random generator does.
Result<std::string, IoError> new_id(std::string_view prefix);
// RFC 3339 in UTC with whole seconds and "+00:00" (1970-01-01T00:00:00+00:00); the plain
// decimal seconds outside the years 0 to 9999 (time::TextStyle::agent()).
std::string unix_time_text(std::int64_t seconds);

// The fingerprint of a label and a JSON value: 16 digits of the XXH3-64 of the canonical
// compact text of [label, value] (object keys in byte order, integers as digits, other
// numbers shortest with ".0" kept, non-finite ones null). Receipts' args_hash and table
// cursors use it, so both agree.
std::string canonical_text(std::string_view label, const json::Value& value);

}  // namespace zorva::control::handles

namespace zorva::control::names {

// 1 to 64 ASCII letters, digits, "-" or "_", not starting with "-".
Result<void, agent::ControlError> check_result_name(std::string_view name, std::string_view field_path);

}  // namespace zorva::control::names
