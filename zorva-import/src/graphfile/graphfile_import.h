#pragma once
// A graph file (GraphML, GEXF, GML, Pajek) into a bundle: the scan, the decisions it
// makes possible (direction, node-ID type, positions, columns, edge IDs, label and
// weight columns), the load into the graph sink, imported positions as the layout slot
// "imported", and the summary of what was imported and why. inspect() describes a file
// for the import dialog without importing it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphfile/scan.h"
#include "sink/graph_sink.h"
#include "zorva/base/json.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"
#include "zorva/import/import.h"
#include "zorva/import/preview.h"
#include "zorva/import/report.h"
#include "zorva/import/sources.h"

namespace zorva::import::graphfile {

// The one direction every edge of the dataset is stored with, and why.
struct Direction {
  bool directed = true;
  std::string reason;
  bool operator==(const Direction&) const = default;
};

// Takes the decisions after a scan and writes them into the record (position
// attributes, positions imported, edge IDs kept, node-ID type, label and weight columns,
// resolved columns and the notes, scan notes first). `requested` none: as the file says.
Direction decide(GraphFileScan& scan, std::optional<bool> requested);

// Stores positions (one per node, in node order) as the active layout slot "imported"
// of the bundle. The error side is the note that says why they were not stored.
inline constexpr std::string_view kImportedSlot = "imported";
Result<std::string, std::string> store_positions(const std::filesystem::path& bundle,
                                                 std::span<const geometry::Position> positions,
                                                 std::string_view source);

}  // namespace zorva::import::graphfile
