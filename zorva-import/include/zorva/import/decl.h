#pragma once
// Column and role declarations of an import: which column holds a record's ID and how
// IDs are typed, which columns become typed properties, the edge roles, and the small
// policy enumerations of a table set. Each is described once for the JSON layer, so it
// reads from manifest text and from parsed values (a node-link document's
// `property_types`) with the same forms and messages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/json.h"
#include "zorva/core/error.h"
#include "zorva/store/roles.h"
#include "zorva/store/schema.h"
#include "zorva/store/semantics.h"

namespace zorva::import::decl {

// How node IDs are typed is the store's IdType; declarations write it "utf8", "int64",
// "uint64" (the store's own records write "i64", "u64"), so declared fields read and
// write it through IdTypeWords.
using IdType = store::schema::IdType;
inline constexpr auto kIdTypeWords = json::enumeration<IdType>(
    "IdTypeName", json::variant(IdType::Utf8, "utf8", "Utf8", "UTF-8 text"),
    json::variant(IdType::I64, "int64", "I64", "signed 64-bit integers"),
    json::variant(IdType::U64, "uint64", "U64", "unsigned 64-bit integers"));
struct IdTypeWords {
  template <class De>
  static bool read(De& de, IdType& out) {
    return kIdTypeWords.read(de, out);
  }
  static void write(json::Writer& w, IdType t) { kIdTypeWords.write(w, t); }
};
// The same for an optional ID type, none when absent or null.
struct OptionalIdTypeWords {
  template <class De>
  static bool read(De& de, std::optional<IdType>& out) {
    bool present = false;
    if (!de.read_option(present)) return false;
    if (!present) {
      out.reset();
      return true;
    }
    IdType t{};
    if (!IdTypeWords::read(de, t)) return false;
    out = t;
    return true;
  }
  static void write(json::Writer& w, const std::optional<IdType>& t) {
    if (t) {
      IdTypeWords::write(w, *t);
    } else {
      w.null();
    }
  }
};
// "utf8", "int64", "uint64".
inline std::string_view id_type_json(IdType t) { return kIdTypeWords.text(t); }
// `Utf8`, `I64`, `U64` as conversion messages print it.
inline std::string_view id_type_debug(IdType t) { return kIdTypeWords.debug_name(t); }

// What an edge weight means.
using WeightKind = store::semantics::WeightKind;

// The format of a table file.
enum class SourceFormat : std::uint8_t { Csv, Jsonl };
constexpr auto describe(json::Tag<SourceFormat>) {
  return json::enumeration<SourceFormat>("SourceFormat",
                                         json::variant(SourceFormat::Csv, "csv", "Csv", "delimited text"),
                                         json::variant(SourceFormat::Jsonl, "jsonl", "Jsonl", "JSON lines"));
}

// Input columns or members that no declaration names.
enum class UndeclaredPolicy : std::uint8_t { Ignore, Review };
constexpr auto describe(json::Tag<UndeclaredPolicy>) {
  return json::enumeration<UndeclaredPolicy>(
      "UndeclaredPolicy", json::variant(UndeclaredPolicy::Ignore, "ignore", "Ignore", "skip them"),
      json::variant(UndeclaredPolicy::Review, "review", "Review", "stop the import at the first one"));
}

// A record that does not convert.
enum class RecordPolicy : std::uint8_t { Reject, Drop, NullValue };
constexpr auto describe(json::Tag<RecordPolicy>) {
  return json::enumeration<RecordPolicy>(
      "RecordPolicy", json::variant(RecordPolicy::Reject, "reject", "Reject", "stop the import"),
      json::variant(RecordPolicy::Drop, "drop", "Drop", "leave the record out"),
      json::variant(RecordPolicy::NullValue, "null-value", "NullValue", "store null in place of the bad value"));
}

// An edge whose endpoint names no node.
enum class EndpointPolicy : std::uint8_t { Reject, DropEdge, Placeholder };
constexpr auto describe(json::Tag<EndpointPolicy>) {
  return json::enumeration<EndpointPolicy>(
      "EndpointPolicy", json::variant(EndpointPolicy::Reject, "reject", "Reject", "stop the import"),
      json::variant(EndpointPolicy::DropEdge, "drop-edge", "DropEdge", "leave the edge out"),
      json::variant(EndpointPolicy::Placeholder, "placeholder", "Placeholder",
                    "create a placeholder node for the missing ID"));
}

// A node ID given twice.
enum class DuplicatePolicy : std::uint8_t { Reject, KeepFirst };
constexpr auto describe(json::Tag<DuplicatePolicy>) {
  return json::enumeration<DuplicatePolicy>(
      "DuplicatePolicy", json::variant(DuplicatePolicy::Reject, "reject", "Reject", "stop the import"),
      json::variant(DuplicatePolicy::KeepFirst, "keep-first", "KeepFirst", "keep the first record"));
}

// The edge roles are the store's records; the import reads and writes them unchanged.
using EdgeRoles = store::roles::EdgeRoles;
using WeightDecl = store::roles::WeightDecl;
using TimeDecl = store::roles::TimeDecl;

// The roles as one compact JSON text, absent roles left out ({} for none).
std::string serialize(const EdgeRoles& roles);

// The ID column of a table.
struct IdDecl {
  std::string field;
  IdType type = IdType::Utf8;
  friend bool operator==(const IdDecl&, const IdDecl&) = default;
};
constexpr auto describe(json::Tag<IdDecl>) {
  using R = IdDecl;
  return json::record<R>("IdSpec", json::field("field", &R::field, "column or member holding the record's ID"),
                         json::field<IdTypeWords>("type", &R::type, "how the ID values are typed"))
      .array_length_counts_elements();
}

// One property of a table; the key of its entry in the property map is its name.
struct PropDecl {
  std::optional<std::string> field;
  std::string type;
  bool nullable = true;
  std::optional<std::string> unit;
  std::optional<std::string> tz;
  friend bool operator==(const PropDecl&, const PropDecl&) = default;

  // The store type the type name stands for, or Unsupported "property type `{}`".
  DatasetResult<store::schema::PropType> prop_type() const;
};
constexpr auto describe(json::Tag<PropDecl>) {
  using R = PropDecl;
  return json::record<R>(
             "PropSpec", json::field("field", &R::field, "source column or member; the property's name when absent"),
             json::field("type", &R::type, "the property type name"),
             json::field("nullable", &R::nullable, "whether the property may hold nulls").with_default(),
             json::field("unit", &R::unit, "time unit of a timestamp property"),
             json::field("tz", &R::tz, "time zone of a timestamp property"))
      .array_length_counts_elements();
}

// Property name to declaration, ordered by name; a repeated name keeps its last entry.
using PropMap = std::map<std::string, PropDecl>;

// A store field definition and the column or member that feeds it.
using SourcedField = std::pair<store::schema::FieldDef, std::string>;

// The field definitions of a property map in name order, with the property named
// `first` (when one has that name) moved to the front. The first type name that names
// no type ends the list with its error.
DatasetResult<std::vector<SourcedField>> field_defs(const PropMap& props,
                                                    std::optional<std::string_view> first = std::nullopt);

}  // namespace zorva::import::decl
