#pragma once
// Property types and cells as the import produces them. These mirror the store's column
// types; cells own their text because parsed batches outlive the input buffer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/store/schema.h"

namespace zorva::import {

struct PropType {
  enum class Kind : std::uint8_t { Bool, I64, U64, F32, F64, Utf8, Categorical, Timestamp };
  Kind kind = Kind::Utf8;
  std::string unit;               // timestamp only
  std::optional<std::string> tz;  // timestamp only

  static PropType of(Kind k) { return PropType{k, {}, std::nullopt}; }
  static PropType timestamp(std::string unit, std::optional<std::string> tz = std::nullopt) {
    return PropType{Kind::Timestamp, std::move(unit), std::move(tz)};
  }
  bool operator==(const PropType&) const = default;
};

// "bool", "int64", ... as used in import messages, summaries and JSON records.
std::string_view type_name(PropType::Kind kind);
inline std::string_view type_name(const PropType& t) { return type_name(t.kind); }
// `Bool`, `I64`, ..., `Timestamp { unit: "ms", tz: None }` as conversion messages print it.
std::string type_debug_name(const PropType& t);

// The store's column type of an import type, and back.
store::schema::PropType to_store(const PropType& t);
PropType from_store(const store::schema::PropType& t);

struct Null {
  bool operator==(const Null&) const = default;
};

// One property cell: Null, Bool, I64, U64, F64 or Str.
using PropValue = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string>;

}  // namespace zorva::import
