#pragma once
// What the Arrangement window computes without drawing: the weight scale of its strokes,
// the hive plot's axes and places along them, and the BioFabric rows, columns and spans.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zorva::workbench::jobs {
struct ArrangementResult;
}

namespace zorva::workbench::arrange {

// ln(1 + w) / ln(1 + largest weight), the largest taken as at least 1e-6 after the log.
float weight_fraction(std::uint64_t weight, std::uint64_t largest);
std::uint64_t largest_weight(const jobs::ArrangementResult& subgraph);

// Hive: axis 0 only sends, 2 only receives, 1 both or neither (within the subgraph); the
// place along the axis runs from 0.1 (lowest weighted degree) to 1.0, equal degrees by
// list order. An undirected subgraph has every node on axis 1.
struct Hive {
  std::vector<std::uint8_t> axis;
  std::vector<float> place;
};
Hive hive(const jobs::ArrangementResult& subgraph);
// The screen point of a place on an axis (axis 0 up, 1 lower left, 2 lower right).
std::array<float, 2> hive_point(std::array<float, 2> centre, float radius, std::uint8_t axis, float place);
// The control point of an edge's curve: towards the centre between axes; 0.35 radians
// counter-clockwise of a shared axis, at the mean place.
std::array<float, 2> hive_control(std::array<float, 2> centre, float radius, const Hive& hive, std::size_t source,
                                  std::size_t target);

// BioFabric: rows by descending degree (edge ends), columns by (top row, bottom row, list
// position); each node's span of columns, none without edges.
struct Fabric {
  std::vector<std::uint32_t> row;     // per node
  std::vector<std::uint32_t> column;  // per edge
  std::vector<std::optional<std::pair<std::uint32_t, std::uint32_t>>> span;
};
Fabric fabric(const jobs::ArrangementResult& subgraph);
// The row under a pointer at y in a plot of side `side` starting at `top` (8-point margin).
std::optional<std::size_t> fabric_row_at(float y, float top, float side, std::size_t rows);

}  // namespace zorva::workbench::arrange
