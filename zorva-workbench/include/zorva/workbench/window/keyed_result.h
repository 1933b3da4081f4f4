#pragma once
#include <memory>
#include <optional>
#include <string>

namespace zorva::workbench::window {

// A view result computed once per request key: the key in flight and the installed one.
template <class T>
struct KeyedResult {
  std::optional<std::string> in_flight;
  std::optional<std::string> key;
  std::shared_ptr<const T> data;
};

}  // namespace zorva::workbench::window
