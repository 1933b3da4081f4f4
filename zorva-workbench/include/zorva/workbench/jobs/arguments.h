#pragma once
// The small arguments the window's job starters take from the interface, apart from the
// job inputs, so that code which only asks for a job does not read every input's types.
#include <cstdint>
#include <string>

namespace zorva::workbench::jobs {

// A community profile's target given as a node: the node's group is meant.
struct ProfileNode {
  std::uint32_t node = 0;
};

// A chart's column, and whether its axis is logarithmic.
struct ChartColumn {
  std::string column;
  bool log_axis = false;
};
enum class ChartKind : std::uint8_t { Histogram, Scatterplot };

}  // namespace zorva::workbench::jobs
