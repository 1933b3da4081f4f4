#pragma once
// The workbench's JSON text forms: records written directly (pretty for files and display,
// compact for keys and embedded text: json::to_pretty, json::to_compact) and records turned
// into a value tree first, whose objects list their keys in ascending byte order and whose
// 32-bit floats are widened to the 64-bit value they hold (0.1f is written
// 0.10000000149011612).
#include <string>

#include "zorva/base/json.h"

namespace zorva::workbench::files {

template <class T>
json::Value to_value_tree(const T& record) {
  json::WriteOptions opts = json::WriteOptions::compact();
  opts.widen_f32 = true;
  auto parsed = json::parse(json::to_text(record, opts));
  return parsed ? std::move(*parsed) : json::Value();
}

inline std::string to_pretty_text(const json::Value& tree) {
  return json::to_text(tree, json::WriteOptions::pretty_print());
}
inline std::string to_compact_text(const json::Value& tree) {
  return json::to_text(tree, json::WriteOptions::compact());
}

}  // namespace zorva::workbench::files
