#pragma once
// The small enumerations of table-set declarations that the readers share.
#include <cstdint>
#include <string_view>

#include "zorva/store/schema.h"
#include "zorva/store/semantics.h"

namespace zorva::import::spec {

// How node IDs are typed: written "utf8", "int64", "uint64".
enum class IdTypeName : std::uint8_t { Utf8, I64, U64 };
std::string_view id_type_json(IdTypeName t);
// `Utf8`, `I64`, `U64` as conversion messages print it.
std::string_view id_type_debug(IdTypeName t);

// The store's ID type of a declared one.
store::schema::IdType to_store(IdTypeName t);

// What an edge weight means.
using WeightKind = store::semantics::WeightKind;
std::string_view weight_kind_name(WeightKind k);

}  // namespace zorva::import::spec
