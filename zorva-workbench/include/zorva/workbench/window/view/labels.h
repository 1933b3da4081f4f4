#pragma once
// The node labels the open view has read, and those it has asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace zorva::workbench::window {

struct ViewLabels {
  std::unordered_map<std::uint32_t, std::optional<std::string>> label_cache;
  std::unordered_set<std::uint32_t> labels_pending;
};

}  // namespace zorva::workbench::window
