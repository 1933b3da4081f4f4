#pragma once
// The import dialog's decisions and texts that need no toolkit: when Import is enabled,
// which direction the job is told, where a picked output goes, the preview captions and
// the rows of the table section. Pure functions of the dialog's state.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/inputs.h"

namespace zorva::import {
struct ImportDiagnostic;
}
namespace zorva::workbench::jobs {
struct ImportSummary;
}

namespace zorva::app::import_dialog {

// A delimiter override's word in the dialog.
std::string_view delimiter_word(import::dialect::Delimiter d);

// The direction the import job is told: the single file's box where the dialog showed it
// (an edge list or a graph file), else none, so the file or the table set decides.
std::optional<bool> direction_override(const State& s);
// A picked output path with its last extension replaced by "zorva" (appended when there
// is none).
std::filesystem::path bundle_path_of(const std::filesystem::path& picked);

// Preview captions.
std::string edge_list_caption(const import::sources::EdgeListPreview& p);
// The delimiter drop-down's closed text: the override's word, or none with the detected one.
std::string delimiter_closed_text(const import::sources::EdgeListPreview& p,
                                  std::optional<import::dialect::Delimiter> choice);
std::string columns_text(const import::dialect::Dialect& d);
std::string graph_file_caption(const import::sources::GraphSummary& g);
std::string attributes_text(const std::vector<import::sources::AttributeSummary>& attributes);
// The summary's notes minus those the grid already says.
std::vector<std::string> listed_notes(const import::sources::GraphSummary& g);
std::string large_file_caption(const import::sources::GraphUnscanned& g);
std::string provisional_line(const Probe& nodes, const Probe& edges);
// "last import ({format}): {} nodes, {} edges, {direction}, {:.1}s", counts without grouping.
std::string last_import_line(const workbench::jobs::ImportSummary& r);
// The lines under it: each note; "{kind}: {count}" in name order; the first 10 samples as
// "{kind} {entity} @{location}: {message}".
std::vector<std::string> last_import_details(std::span<const std::string> notes,
                                             const std::map<std::string, std::uint64_t>& counts,
                                             std::span<const import::ImportDiagnostic> samples);

// The table section's rows: the positions of the columns listed under "node properties"
// or "edge properties" (the ID column of nodes, the endpoints and edge ID of edges left out).
std::vector<std::size_t> property_rows(const TableChoices& t, bool edges);
// The import's refusal of the properties, as it would give it before reading a row: more
// listed and included on one side of the tables than an import takes, or more columns or
// attributes of one kind in the single file previewed. None within the limit.
std::optional<std::string> property_refusal(const State& s);
// The start and end columns are read as timestamps and kept as properties.
void mark_time_columns(TableChoices& t);
// "nulls {} · distinct {}" and the first three samples joined by " | ".
std::string column_stats(const import::dialect::ColumnPreview& c);
std::string column_samples(const import::dialect::ColumnPreview& c);

}  // namespace zorva::app::import_dialog
