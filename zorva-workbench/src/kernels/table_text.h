#pragma once
// The text of exported tables: CSV fields and the JSON of a property's type.
#include <string>
#include <string_view>
#include <utility>

#include "zorva/base/json/value.h"
#include "zorva/store/schema.h"

namespace zorva::workbench::kernels {

// One CSV field: quoted (inner quotes doubled) when it holds a comma, a quote, CR or LF,
// or is exactly "\N".
std::string csv_field(std::string_view text);
// One entry of an exported table's "properties" object: (name, {"type": ...}).
std::pair<std::string, json::Value> property_type_json(std::string_view name, const store::schema::PropType& type);

}  // namespace zorva::workbench::kernels
