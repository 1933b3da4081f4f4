#pragma once
// Property types and cells as the import produces them. Types are the store's column
// types; cells own their text because parsed batches outlive the input buffer (the
// store's cells borrow theirs for one call).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/base/result.h"
#include "zorva/store/schema.h"

namespace zorva::import {

// Property types are the store's; an import type defaults to text.
using PropType = store::schema::PropType;
inline PropType text_type() { return PropType::of(PropType::Kind::Utf8); }

// "bool", "int64", ... as used in import messages, summaries and JSON records.
std::string_view type_name(PropType::Kind kind);
inline std::string_view type_name(const PropType& t) { return type_name(t.kind()); }

struct Null {
  bool operator==(const Null&) const = default;
};

// One property cell: Null, Bool, I64, U64, F64 or Str.
using PropValue = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string>;

namespace convert {
// An integer count of `unit`, or an ISO-8601 instant converted to `unit` (s, ms, us, ns).
Result<std::int64_t, std::string> parse_timestamp(std::string_view text, std::string_view unit);
}  // namespace convert

}  // namespace zorva::import
