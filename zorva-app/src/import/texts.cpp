/*
 * Turns the dialog's state into the words it shows, and answers what depends on the columns: which
 * are properties, and whether they are too many to import. The captions read the answers that poll
 * stored, so they describe the last finished inspection or probe and read no file themselves. What
 * is said of a single file follows the alternative its inspection holds. The property rules use
 * one test for role columns, and import_enabled relies on the refusal built from it. Only the time
 * column step changes the state it is given.
 */
#include "import/texts.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "kit/text.h"
#include "ui/format.h"
#include "zorva/import/dialect.h"
#include "zorva/import/diagnostics.h"
#include "zorva/import/table_probe.h"
#include "zorva/workbench/jobs/results.h"

namespace zorva::app::import_dialog {

namespace sources = import::sources;

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out.append(with);
    out.append(p);
  }
  return out;
}

// The parts `part(0)…part(count - 1)` joined by " · ", made only as far as a caption shows
// them (text::shown cuts the rest): a file may have any number of columns.
template <class F>
std::string shown_parts(std::size_t count, F part) {
  constexpr std::string_view kWith = " \u00b7 ";
  std::string out;
  // The size is tested before a part is added, and with <=, so a list that stops early is longer
  // than kShownBytes and text::shown still has something to cut.
  for (std::size_t i = 0; i < count && out.size() <= text::kShownBytes; ++i) {
    if (i > 0) out.append(kWith);
    out.append(part(i));
  }
  return out;
}

// substr stops at the end of the text, so a text shorter than the start compares unequal.
bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

}  // namespace

// Empty when the direction is not the dialog's to set: no single file, no inspection yet, or one
// of another kind. A held false is an answer too and means undirected. poll fills s.directed from
// the file until the user chooses, so an untouched box repeats the file's own direction.
std::optional<bool> direction_override(const State& s) {
  if (!s.source_file || !s.inspection) return std::nullopt;
  const bool boxed = std::holds_alternative<sources::EdgeListPreview>(*s.inspection) ||
                     std::holds_alternative<sources::GraphSummary>(*s.inspection);
  return boxed ? std::optional<bool>(s.directed) : std::nullopt;
}

// Only the last extension is replaced: "graph" and "graph.csv" both give "graph.zorva", while
// "graph.tar.gz" gives "graph.tar.zorva".
std::filesystem::path bundle_path_of(const std::filesystem::path& picked) {
  std::filesystem::path out = picked;
  if (out.extension() != ".zorva") out.replace_extension(".zorva");
  return out;
}

std::string edge_list_caption(const sources::EdgeListPreview& p) {
  return fmt::format("Edge list{}: ~{} edges, {} IDs, read from the first {} rows", p.gzip ? " (gzip)" : "",
                     display::count(p.estimated_edges),
                     p.dialect.id_type == import::decl::IdType::Utf8 ? "text" : "integer", p.dialect.sampled_rows);
}

std::string_view delimiter_word(import::dialect::Delimiter d) {
  // The dialog says "spaces" where the reader's own name is "whitespace".
  return d == import::dialect::Delimiter::Whitespace ? "spaces" : import::dialect::delimiter_name(d);
}

std::string delimiter_closed_text(const sources::EdgeListPreview& p, std::optional<import::dialect::Delimiter> choice) {
  if (!choice) return fmt::format("as detected ({})", delimiter_word(p.dialect.delimiter));
  return std::string(delimiter_word(*choice));
}

std::string columns_text(const import::dialect::Dialect& d) {
  // Positions 0 and 1 are the endpoints and the extra columns follow, so with two extras the count
  // is 4 and position 3 reads extra[1]. Both endpoint cases must return before the subtraction,
  // which would wrap below 2.
  return shown_parts(d.extra.size() + 2, [&](std::size_t i) -> std::string {
    if (i < 2 && !d.header) return i == 0 ? "1st \u2192 source" : "2nd \u2192 target";
    if (i < 2) return i == 0 ? d.source_name + " \u2192 source" : d.target_name + " \u2192 target";
    const auto& c = d.extra[i - 2];
    const bool weight = d.weight && d.weight->first == c.name;
    return fmt::format("{}: {}{}", c.name, import::type_name(c.ty), weight ? " (weight)" : "");
  });
}

std::string graph_file_caption(const sources::GraphSummary& g) {
  return fmt::format("{}{}: {} nodes, {} edges", sources::input_kind_name(g.format), g.gzip ? " (gzip)" : "",
                     display::count(g.nodes), display::count(g.edges));
}

std::string attributes_text(const std::vector<sources::AttributeSummary>& attributes) {
  if (attributes.empty()) return "none";
  return shown_parts(attributes.size(), [&](std::size_t i) { return attributes[i].name + ": " + attributes[i].type; });
}

std::vector<std::string> listed_notes(const sources::GraphSummary& g) {
  std::vector<std::string> out;
  const std::string_view kind = sources::input_kind_name(g.format);
  // Notes are left out by their opening words alone, so a note the reader words differently would
  // be listed.
  for (const std::string& n : g.notes)
    if (!starts_with(n, kind) && !starts_with(n, "node attributes") && !starts_with(n, "edge attributes") &&
        !starts_with(n, "edge weight"))
      out.push_back(n);
  return out;
}

std::string large_file_caption(const sources::GraphUnscanned& g) {
  // Megabytes are decimal and rounded to whole ones: 12,600,000 bytes shows as 13 MB.
  return fmt::format("{}{}, {:.0f} MB: counts and attributes are read during the import",
                     sources::input_kind_name(g.format), g.gzip ? " (gzip)" : "",
                     static_cast<double>(g.file_bytes) / 1'000'000.0);
}

std::string provisional_line(const Probe& nodes, const Probe& edges) {
  return fmt::format("Preview (provisional, first {} / {} records): ~{} nodes, ~{} edges", nodes.sampled_records,
                     edges.sampled_records, display::count(nodes.estimated_records),
                     display::count(edges.estimated_records));
}

std::string last_import_line(const workbench::jobs::ImportSummary& r) {
  return fmt::format("last import ({}): {} nodes, {} edges, {}, {:.1f}s", r.format, r.nodes, r.edges,
                     r.directed ? "directed" : "undirected", r.seconds);
}

std::vector<std::string> last_import_details(std::span<const std::string> notes,
                                             const std::map<std::string, std::uint64_t>& counts,
                                             std::span<const import::ImportDiagnostic> samples) {
  // Notes come first, then the counts in the map's key order, then at most ten samples.
  std::vector<std::string> out(notes.begin(), notes.end());
  for (const auto& [kind, count] : counts) out.push_back(fmt::format("{}: {}", kind, count));
  for (std::size_t i = 0; i < samples.size() && i < 10; ++i)
    out.push_back(fmt::format("{} {} @{}: {}", samples[i].kind, samples[i].entity, samples[i].location, samples[i].message));
  return out;
}

namespace {

// Whether the column `n` holds a role of its side rather than a property.
bool holds_role(const TableChoices& t, bool edges, const std::string& n) {
  // An empty edge_id means no ID column was chosen, so it must not match a column without a name.
  // These are the columns build_table_set leaves out of the properties; the two have to agree.
  // Label, type, weight and time columns still count as properties.
  return edges ? (n == t.source || n == t.target || (!t.edge_id.empty() && n == t.edge_id)) : n == t.node_id;
}

}  // namespace

// Gives positions in the side's rows, valid until a new probe replaces them. Columns that are not
// included are listed too.
std::vector<std::size_t> property_rows(const TableChoices& t, bool edges) {
  const auto& rows = edges ? t.edge_columns : t.node_columns;
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!holds_role(t, edges, rows[i].name)) out.push_back(i);
  return out;
}

std::optional<std::string> property_refusal(const State& s) {
  const auto refusal = [](const std::filesystem::path& file, std::string_view entity,
                          std::size_t count) -> std::optional<std::string> {
    if (auto ok = import::dialect::check_property_count(file.string(), entity, count); !ok) return ok.error().text();
    return std::nullopt;
  };
  // The single file goes before the tables, as in build_table_set.
  if (s.source_file) {
    // A single file's columns and attributes, as its import reads them.
    if (!s.inspection) return std::nullopt;
    // The source and target columns are not in extra, so they do not count.
    if (const auto* el = std::get_if<import::sources::EdgeListPreview>(&*s.inspection))
      return refusal(*s.source_file, "edge", el->dialect.extra.size());
    if (const auto* g = std::get_if<import::sources::GraphSummary>(&*s.inspection)) {
      if (auto r = refusal(*s.source_file, "node", g->node_attributes.size())) return r;
      return refusal(*s.source_file, "edge", g->edge_attributes.size());
    }
    // Other inspections carry no attribute lists to count, so nothing is refused here.
    return std::nullopt;
  }
  for (const bool edges : {false, true}) {
    const auto& file = edges ? s.edge_table_file : s.node_table_file;
    // add_table clears the probe but keeps the old column rows, so a side without a probe may
    // still hold another file's columns.
    if (!file || !(edges ? s.edge_probe : s.node_probe)) continue;
    // Five included edge columns, two of them source and target, count as 3; excluding one more
    // makes it 2.
    std::size_t count = 0;
    for (const ColumnRow& r : edges ? s.tables.edge_columns : s.tables.node_columns)
      count += r.included && !holds_role(s.tables, edges, r.name) ? 1 : 0;
    if (auto r = refusal(*file, edges ? "edge" : "node", count)) return r;
  }
  return std::nullopt;
}

// build_table_set names the start and end columns in the time role but takes properties from
// included rows only, so both are included here and typed as timestamps. The test for an empty
// name keeps an unset start or end from matching a nameless column.
void mark_time_columns(TableChoices& t) {
  for (ColumnRow& r : t.edge_columns)
    if (!r.name.empty() && (r.name == t.start || r.name == t.end)) {
      r.type = "timestamp";
      r.included = true;
    }
}

std::string column_stats(const import::dialect::ColumnPreview& c) {
  return fmt::format("nulls {} \u00b7 distinct {}", c.nulls, c.distinct);
}

std::string column_samples(const import::dialect::ColumnPreview& c) {
  // The minimum keeps the end iterator within the samples: five give the first three, and none
  // gives an empty text.
  std::vector<std::string> first(c.samples.begin(), c.samples.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(c.samples.size(), 3)));
  return joined(first, " | ");
}

}  // namespace zorva::app::import_dialog
