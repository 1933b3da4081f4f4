#pragma once
// Entity schemas of a bundle's manifest: how an entity's IDs are typed, its property
// columns with their types, the property shard files and the label field. PropType is
// the one descriptor of a property column's type everywhere in the system.
//
// Every record here is described once for the JSON layer, so json::from_text /
// json::to_pretty read and write it with the bundle's record rules.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/base/json.h"

namespace zorva::store::schema {

// The declared type of an entity's identifiers.
enum class IdType : std::uint8_t { Utf8, I64, U64 };

// "utf8", "i64" or "u64".
std::string_view id_type_text(IdType t);

constexpr auto describe(json::Tag<IdType>) {
  return json::enumeration<IdType>("IdType", json::variant(IdType::Utf8, "utf8", "Utf8", "text identifiers"),
                                   json::variant(IdType::I64, "i64", "I64", "signed 64-bit integer identifiers"),
                                   json::variant(IdType::U64, "u64", "U64", "unsigned 64-bit integer identifiers"));
}

// The alternatives of PropType. Only Timestamp carries members.
namespace prop_types {
struct Bool {
  friend bool operator==(const Bool&, const Bool&) = default;
};
struct I64 {
  friend bool operator==(const I64&, const I64&) = default;
};
struct U64 {
  friend bool operator==(const U64&, const U64&) = default;
};
struct F32 {
  friend bool operator==(const F32&, const F32&) = default;
};
struct F64 {
  friend bool operator==(const F64&, const F64&) = default;
};
struct Utf8 {
  friend bool operator==(const Utf8&, const Utf8&) = default;
};
struct Categorical {
  friend bool operator==(const Categorical&, const Categorical&) = default;
};
// Signed 64-bit counts of `unit` since the Unix epoch. Any unit text reads; the shard
// layer decides which ones it can store ("s", "ms", "us", "ns").
struct Timestamp {
  std::string unit;
  std::optional<std::string> tz;
  friend bool operator==(const Timestamp&, const Timestamp&) = default;
};
constexpr auto describe(json::Tag<Timestamp>) {
  using R = Timestamp;
  return json::record<R>("Timestamp", json::field("unit", &R::unit, "time unit: s, ms, us or ns"),
                         json::field("tz", &R::tz, "time-zone name carried into the column type"));
}
}  // namespace prop_types

// A property column's type; the variant index is the type's number (0 to 7).
struct PropType : std::variant<prop_types::Bool, prop_types::I64, prop_types::U64, prop_types::F32,
                               prop_types::F64, prop_types::Utf8, prop_types::Categorical, prop_types::Timestamp> {
  using variant::variant;

  enum class Kind : std::uint8_t { Bool, I64, U64, F32, F64, Utf8, Categorical, Timestamp };

  Kind kind() const { return static_cast<Kind>(index()); }
  // The members of a Timestamp type; null for the other kinds.
  const prop_types::Timestamp* timestamp() const { return std::get_if<prop_types::Timestamp>(this); }

  static PropType of(Kind k);
  static PropType timestamp(std::string unit, std::optional<std::string> tz = std::nullopt) {
    return prop_types::Timestamp{std::move(unit), std::move(tz)};
  }
};

// The JSON "kind" text of a kind: "bool", "i64", ..., "timestamp".
std::string_view kind_text(PropType::Kind k);

constexpr auto describe(json::Tag<PropType>) {
  return json::tagged<PropType>(
      "PropType", "kind", json::unit_case("bool", "Bool", "true or false"),
      json::unit_case("i64", "I64", "signed 64-bit integers"), json::unit_case("u64", "U64", "unsigned 64-bit integers"),
      json::unit_case("f32", "F32", "32-bit floats"), json::unit_case("f64", "F64", "64-bit floats"),
      json::unit_case("utf8", "Utf8", "free text"),
      json::unit_case("categorical", "Categorical", "texts from a per-column dictionary"),
      json::struct_case("timestamp", "Timestamp", "counts of a time unit since the Unix epoch"));
}

// One declared property column.
struct FieldDef {
  std::string name;
  PropType type;
  bool nullable = true;
  friend bool operator==(const FieldDef&, const FieldDef&) = default;
};
constexpr auto describe(json::Tag<FieldDef>) {
  using R = FieldDef;
  return json::record<R>("FieldDef", json::field("name", &R::name, "the property's name"),
                         json::field("type", &R::type, "the column's type"),
                         json::field("nullable", &R::nullable, "whether the column may hold nulls"));
}

// One property shard file: rows [row_start, row_start + rows) of every column.
struct ShardEntry {
  std::string path;  // relative to the bundle, "/" between components
  std::uint64_t row_start = 0;
  std::uint64_t rows = 0;
  friend bool operator==(const ShardEntry&, const ShardEntry&) = default;
};
constexpr auto describe(json::Tag<ShardEntry>) {
  using R = ShardEntry;
  return json::record<R>("ShardEntry", json::field("path", &R::path, "the file's path inside the bundle"),
                         json::field("row_start", &R::row_start, "index of the file's first row"),
                         json::field("rows", &R::rows, "number of rows in the file"));
}

// One entity kind (nodes or edges).
struct EntitySchema {
  IdType id_type = IdType::Utf8;
  std::vector<FieldDef> fields;      // in the shards' column order
  std::vector<ShardEntry> shards;    // in row order
  std::optional<std::string> label_field;
  friend bool operator==(const EntitySchema&, const EntitySchema&) = default;
};
constexpr auto describe(json::Tag<EntitySchema>) {
  using R = EntitySchema;
  return json::record<R>("EntitySchema", json::field("id_type", &R::id_type, "the type of the identifiers"),
                         json::field("fields", &R::fields, "the property columns"),
                         json::field("shards", &R::shards, "the property shard files, in row order"),
                         json::field("label_field", &R::label_field, "the field whose values label the entities"));
}

// The first field named `name` (byte for byte) and its position; none when no field has
// that name.
struct FieldMatch {
  std::size_t index = 0;
  const FieldDef* def = nullptr;
};
std::optional<FieldMatch> field_index(const EntitySchema& schema, std::string_view name);

// Rows the shards hold: the last shard's row_start plus rows, 0 without shards.
std::uint64_t property_rows(const EntitySchema& schema);

}  // namespace zorva::store::schema
