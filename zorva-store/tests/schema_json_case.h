#pragma once
// Reads one record from text and renders the outcome as one line, so that tables of
// cases can hold the exact expected text: "OK <compact JSON>" or "ERR <error text>".
#include <string>
#include <string_view>

#include "zorva/base/json.h"

namespace zorva::store::testing {

template <class T>
std::string read_case(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r) return "ERR " + r.error().text();
  return "OK " + json::to_compact(*r);
}

template <class T>
std::string read_value_case(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return "PARSE " + v.error().text();
  auto r = json::from_value<T>(*v);
  if (!r) return "ERR " + r.error().text();
  return "OK " + json::to_compact(*r);
}

}  // namespace zorva::store::testing
