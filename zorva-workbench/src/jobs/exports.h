#pragma once
// What the export jobs share: the edges of a node list, and the CSV table writer of the
// subgraph export. Every export writes its files under temporary names beside their
// targets and renames them into place only once all of them are complete, so a failed or
// cancelled export leaves the earlier files as they were.
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/import/xml_writer.h"

namespace zorva::store::dataset {
struct Dataset;
}
namespace zorva::store::props {
struct PropTable;
}
namespace zorva::render::filter {
struct WindowSelection;
}

namespace zorva::workbench::jobs {

// The edges among the listed nodes, found once each under its source: per listed node in
// list order, its out-edges in stored order whose target is listed (and, with a filter
// that selects edges, whose bit is set). A node listed twice gives its edges twice. Of an
// undirected dataset, whose stored source is no end of meaning, in ascending edge order.
// `room` is the listed nodes' out-edge count that induced_edges_bytes (with the marks of
// the listed nodes) admitted: the list is made that large once, so it never doubles.
std::vector<std::uint32_t> induced_edges(const store::dataset::Dataset& dataset, std::span<const std::uint32_t> nodes,
                                         const render::filter::WindowSelection* filter, std::size_t room = 0);
std::uint64_t induced_edges_bytes(const store::dataset::Dataset& dataset, std::span<const std::uint32_t> nodes);

// The leading fields of one row (the ID, or the ID and both endpoints' IDs).
using LeadingFields = std::function<void(std::uint32_t row, std::vector<std::string>& fields)>;

// Where a table goes: its sink, the cancel flag, and the budget each chunk is admitted
// against (none: nothing accounted), with the name of the table's rows in refusals
// ("node", "edge").
struct TableOut {
  import::xml_writer::ByteSink& sink;
  const std::atomic<bool>* cancel = nullptr;
  budget::SharedBudget budget;
  std::string_view entity;
};

// One table: the header (the leading names, then every property name), then per row its
// leading fields and its property cells, "\N" for a missing one; every other field by
// the CSV field rule. Rows go in chunks sized by what their lines take (within the
// chunk bytes of the XML export, one row at least; at most `chunk_rows` rows and
// kTableChunkCells property cells); each chunk is admitted before it is written for the
// text it holds: its longest line and the 64 KiB written at a time. Cells are read from
// the mapped shards, never copied. The cancel flag is read before each chunk.
inline constexpr std::size_t kTableChunkRows = std::size_t{1} << 20;
inline constexpr std::size_t kTableChunkCells = std::size_t{1} << 22;
inline constexpr std::size_t kTableWriteBytes = std::size_t{64} << 10;
DatasetResult<void> write_table_csv(const TableOut& out, const store::props::PropTable& table,
                                    std::span<const std::uint32_t> rows, std::span<const std::string> leading_names,
                                    const LeadingFields& leading, std::size_t chunk_rows = kTableChunkRows);

}  // namespace zorva::workbench::jobs
