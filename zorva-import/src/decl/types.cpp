#include "zorva/import/types.h"

#include "zorva/import/decl.h"

namespace zorva::import {

std::string_view type_name(PropType::Kind kind) {
  switch (kind) {
    case PropType::Kind::Bool: return "bool";
    case PropType::Kind::I64: return "int64";
    case PropType::Kind::U64: return "uint64";
    case PropType::Kind::F32: return "float32";
    case PropType::Kind::F64: return "float64";
    case PropType::Kind::Utf8: return "utf8";
    case PropType::Kind::Categorical: return "categorical";
    case PropType::Kind::Timestamp: return "timestamp";
  }
  return "utf8";
}

std::string type_debug_name(const PropType& t) {
  switch (t.kind()) {
    case PropType::Kind::Bool: return "Bool";
    case PropType::Kind::I64: return "I64";
    case PropType::Kind::U64: return "U64";
    case PropType::Kind::F32: return "F32";
    case PropType::Kind::F64: return "F64";
    case PropType::Kind::Utf8: return "Utf8";
    case PropType::Kind::Categorical: return "Categorical";
    case PropType::Kind::Timestamp: break;
  }
  const auto& ts = *t.timestamp();
  std::string s = "Timestamp { unit: \"" + ts.unit + "\", tz: ";
  s += ts.tz ? "Some(\"" + *ts.tz + "\")" : std::string("None");
  s += " }";
  return s;
}

namespace decl {

std::string_view weight_kind_name(WeightKind k) {
  switch (k) {
    case WeightKind::Count: return "count";
    case WeightKind::Similarity: return "similarity";
    case WeightKind::Strength: return "strength";
    case WeightKind::Distance: return "distance";
    case WeightKind::Cost: return "cost";
  }
  return "strength";
}

}  // namespace decl
}  // namespace zorva::import
