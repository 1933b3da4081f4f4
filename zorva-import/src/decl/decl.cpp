/*
 * Turns declared property types into store types, and a map of declarations into an ordered field
 * list. field_defs runs prop_type on each entry and stops at the first failure, so a caller gets
 * the whole list or an error.
 */
#include "zorva/import/decl.h"

#include <algorithm>

namespace zorva::import::decl {

std::string serialize(const EdgeRoles& roles) { return json::to_compact(roles); }

DatasetResult<store::schema::PropType> PropDecl::prop_type() const {
  using store::schema::PropType;
  using K = PropType::Kind;
  struct Name {
    std::string_view text;
    K kind;
  };
  static constexpr Name kNames[] = {
      {"bool", K::Bool},       {"boolean", K::Bool},      {"i64", K::I64},          {"int64", K::I64},
      {"u64", K::U64},         {"uint64", K::U64},        {"f32", K::F32},          {"float32", K::F32},
      {"f64", K::F64},         {"float64", K::F64},       {"double", K::F64},       {"utf8", K::Utf8},
      {"text", K::Utf8},       {"string", K::Utf8},       {"category", K::Categorical},
      {"categorical", K::Categorical},
  };
  // Handled apart from the table because it carries a unit and zone; without a unit it is
  // milliseconds.
  if (type == "timestamp") return PropType::timestamp(unit.value_or("ms"), tz);
  // The match is exact, so "int64" is found but "Int64" ends as unsupported.
  for (const auto& n : kNames) {
    if (n.text == type) return PropType::of(n.kind);
  }
  return zorva::fail(DatasetError::unsupported("property type `" + type + "`"));
}

DatasetResult<std::vector<SourcedField>> field_defs(const PropMap& props, std::optional<std::string_view> first) {
  std::vector<const PropMap::value_type*> order;
  order.reserve(props.size());
  for (const auto& entry : props) order.push_back(&entry);
  if (first) {
    auto it = std::find_if(order.begin(), order.end(), [&](const auto* e) { return e->first == *first; });
    // Moves one entry to the front and keeps the rest in order: a, b, c with first = c becomes c,
    // a, b. An unknown name changes nothing.
    if (it != order.end()) std::rotate(order.begin(), it, it + 1);
  }
  std::vector<SourcedField> out;
  out.reserve(order.size());
  for (const auto* e : order) {
    auto type = e->second.prop_type();
    if (!type) return zorva::fail(std::move(type.error()));
    store::schema::FieldDef def{e->first, std::move(*type), e->second.nullable};
    // Without an explicit source field, the property's own name is used.
    out.emplace_back(std::move(def), e->second.field.value_or(e->first));
  }
  return out;
}

}  // namespace zorva::import::decl
