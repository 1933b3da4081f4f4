/*
 * Gives each property kind one fixed name, which PropDecl::prop_type also accepts as a declared
 * type.
 */
#include "zorva/import/types.h"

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
  // A value that matches no case is named as text.
  return "utf8";
}

}  // namespace zorva::import
