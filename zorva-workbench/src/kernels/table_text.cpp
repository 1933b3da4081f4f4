/*
 * Turns a cell's text into a CSV field and a property type into its JSON description, keeping no
 * state between calls.
 */
#include "kernels/table_text.h"

#include "zorva/base/format.h"

namespace zorva::workbench::kernels {

std::string csv_field(std::string_view text) {
  // Handled ahead of the general field writer, so this exact text comes out in quotes and differs
  // from a bare \N.
  if (text == "\\N") return "\"\\N\"";
  std::string out;
  format::append_csv_field(out, text);
  return out;
}

std::pair<std::string, json::Value> property_type_json(std::string_view name, const store::schema::PropType& type) {
  using K = store::schema::PropType::Kind;
  std::string_view word;
  switch (type.kind()) {
    case K::Bool: word = "bool"; break;
    case K::I64: word = "int64"; break;
    case K::U64: word = "uint64"; break;
    case K::F32: word = "float32"; break;
    case K::F64: word = "float64"; break;
    case K::Utf8: word = "utf8"; break;
    case K::Categorical: word = "categorical"; break;
    case K::Timestamp: word = "timestamp"; break;
  }
  json::Value::Object members;
  members.emplace_back("type", json::Value(word));
  // Only a timestamp carries more than its type word. Its "tz" member is written even without a
  // zone, as JSON null.
  if (const auto* ts = type.timestamp()) {
    members.emplace_back("unit", json::Value(ts->unit));
    members.emplace_back("tz", ts->tz ? json::Value(*ts->tz) : json::Value());
  }
  return {std::string(name), json::Value::object(std::move(members))};
}

}  // namespace zorva::workbench::kernels
