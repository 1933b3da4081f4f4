#pragma once
// The small enumerations of table-set declarations that the readers share.
#include <cstdint>
#include <string_view>

namespace zorva::import::spec {

// How node IDs are typed: written "utf8", "int64", "uint64".
enum class IdTypeName : std::uint8_t { Utf8, I64, U64 };
std::string_view id_type_json(IdTypeName t);
// `Utf8`, `I64`, `U64` as conversion messages print it.
std::string_view id_type_debug(IdTypeName t);

// What an edge weight means.
enum class WeightKind : std::uint8_t { Count, Similarity, Strength, Distance, Cost };
std::string_view weight_kind_name(WeightKind k);

}  // namespace zorva::import::spec
