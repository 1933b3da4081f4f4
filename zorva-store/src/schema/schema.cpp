/*
 * Converts property kinds to types and names, and answers lookups on an entity schema. The schema
 * is only read here.
 */
#include "zorva/store/schema.h"

namespace zorva::store::schema {

std::string_view id_type_text(IdType t) { return json::text_of(t); }

PropType PropType::of(Kind k) {
  switch (k) {
    case Kind::Bool: return prop_types::Bool{};
    case Kind::I64: return prop_types::I64{};
    case Kind::U64: return prop_types::U64{};
    case Kind::F32: return prop_types::F32{};
    case Kind::F64: return prop_types::F64{};
    case Kind::Utf8: return prop_types::Utf8{};
    case Kind::Categorical: return prop_types::Categorical{};
    case Kind::Timestamp: return prop_types::Timestamp{};
  }
  return prop_types::Bool{};
}

std::string_view kind_text(PropType::Kind k) {
  switch (k) {
    case PropType::Kind::Bool: return "bool";
    case PropType::Kind::I64: return "i64";
    case PropType::Kind::U64: return "u64";
    case PropType::Kind::F32: return "f32";
    case PropType::Kind::F64: return "f64";
    case PropType::Kind::Utf8: return "utf8";
    case PropType::Kind::Categorical: return "categorical";
    case PropType::Kind::Timestamp: return "timestamp";
  }
  return "bool";
}

// Names are compared exactly and the first match wins. The match points into the schema's own
// field list, so it must not outlive that list or a change to it.
std::optional<FieldMatch> field_index(const EntitySchema& schema, std::string_view name) {
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    if (schema.fields[i].name == name) return FieldMatch{i, &schema.fields[i]};
  }
  return std::nullopt;
}

// Relies on shards being listed in row order: with (0, 100) and (100, 40) the last one gives 100 +
// 40 = 140.
std::uint64_t property_rows(const EntitySchema& schema) {
  if (schema.shards.empty()) return 0;
  const ShardEntry& last = schema.shards.back();
  return last.row_start + last.rows;
}

}  // namespace zorva::store::schema
