/*
 * Renders a JSON value as debug text in which the kind is spelled out around the content.
 * Containers call value_debug again for their elements with the same pretty flag, so the call
 * depth follows the nesting of the value.
 */
#include "zorva/base/json/debug.h"

namespace zorva::json::detail {

std::string value_debug(const Value& v, bool pretty) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "Null";
    case Value::Kind::Bool:
      return v.as_bool() ? "Bool(true)" : "Bool(false)";
    case Value::Kind::U64:
    case Value::Kind::I64:
    case Value::Kind::F64: {
      std::string n;
      // Integers are formatted as integers, without a detour through a double that would round
      // those beyond 2^53.
      if (v.is_u64()) {
        format::append_int(n, v.as_u64());
      } else if (v.is_i64()) {
        format::append_int(n, v.as_i64());
      } else {
        format::append_float(n, v.as_f64(), format::FloatStyle::json());
      }
      return format::DebugTuple("Number", pretty).field(n).finish();
    }
    case Value::Kind::String:
      return format::DebugTuple("String", pretty).field(format::debug_str(v.as_string())).finish();
    case Value::Kind::Array: {
      format::DebugList l(pretty);
      for (const auto& e : v.as_array()) l.entry(value_debug(e, pretty));
      return "Array " + l.finish();
    }
    case Value::Kind::Object: {
      format::DebugMap m(pretty);
      for (const auto& [k, e] : v.as_object()) m.entry(format::debug_str(k), value_debug(e, pretty));
      return "Object " + m.finish();
    }
  }
  // Reached only when the kind is none of the enumerators above.
  return {};
}

}  // namespace zorva::json::detail
