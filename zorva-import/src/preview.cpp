/*
 * Describes a source path without importing it. inspect first asks detect_source what the path
 * holds, and when there is no answer it probes the path as a table. An edge list is judged from
 * its head alone and a table-set manifest is reported by its path, while the remaining graph kinds
 * are opened for a summary only if the file is within the caller's size limit. Node-link JSON is
 * summarized from the plan that scan_node_link builds, with its memory charged to the shared
 * budget.
 */
#include "zorva/import/preview.h"

#include "edgelist/edgelist.h"
#include "values/convert.h"
#include "records/nodelink_plan.h"
#include "sink/working_memory.h"
#include "zorva/import/import.h"

namespace zorva::import {
namespace {

// An empty line counts as blank too, because the search then finds nothing.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

std::string_view type_text(const store::schema::PropType& t) { return type_name(t); }

DatasetResult<sources::Preview> edge_list_preview(const std::filesystem::path& path, bool gzip, std::uint64_t size,
                                                  const dialect::DialectChoices& choices) {
  auto detected = edgelist::detect_head(path, choices);
  if (!detected) return fail(std::move(detected.error()));
  const std::string& head = detected->head;
  dialect::Dialect& d = detected->dialect;
  sources::EdgeListPreview p;
  p.path = path.string();
  p.gzip = gzip;
  // The user is told where the direction came from: a hint found in the head wins, and without one
  // the edges are taken as directed.
  if (d.directed_hint) {
    p.directed = d.directed_hint->first;
    p.directed_from = "from " + d.directed_hint->second;
  } else {
    p.directed = true;
    p.directed_from = "the default for edge lists";
  }
  // The sample's fields are cut as views into head, so detected has to stay alive until the rows
  // are filled.
  std::string_view rest = head;
  std::uint64_t skip = d.skip_lines;
  std::vector<std::string_view> fields;
  while (!rest.empty() && p.sample.size() < sources::kSampleRows) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank and comment lines are dropped before skip is counted down, so skip_lines counts
    // content lines only. With skip_lines at 1, a comment, "a b" and "1 2" give a sample that
    // starts at "1 2".
    if (is_blank(line) || convert::is_comment_line(line, d.comments)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    fields.clear();
    dialect::split_fields(line, d.delimiter, fields);
    auto& row = p.sample.emplace_back();
    for (const std::string_view f : fields) row.push_back(dialect::unquoted(line, f));
  }
  const std::uint64_t lfs = static_cast<std::uint64_t>(std::count(head.begin(), head.end(), '\n'));
  // Scales the newlines seen in the head up to the whole file, counting a gzip file as four times
  // its size on disk. A plain file of 1,000,000 bytes whose 65,536-byte head has 4,096 newlines
  // gives 62,500 edges. The product is taken in 128 bits because two 64-bit factors can exceed 64,
  // and both max calls keep an empty head from giving a zero factor or a division by zero.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(gzip ? size * 4 : size) * std::max<std::uint64_t>(lfs, 1);
  p.estimated_edges = static_cast<std::uint64_t>(scaled / std::max<std::size_t>(head.size(), 1));
  // Moved last, since d is a reference used by the steps above.
  p.dialect = std::move(d);
  return sources::Preview(std::move(p));
}

}  // namespace

namespace sources {

DatasetResult<Preview> inspect(const std::filesystem::path& path, const dialect::DialectChoices& choices,
                               std::uint64_t scan_limit, const budget::SharedBudget& budget) {
  auto detected = detect_source(path);
  if (!detected) return fail(std::move(detected.error()));
  if (!*detected) {
    auto table = dialect::probe_table(path, decl::SourceFormat::Jsonl, dialect::kProbeRecords);
    if (!table) return fail(std::move(table.error()));
    return Preview(std::move(*table));
  }
  const std::optional<InputKind> kind = *detected;
  const bool gzip = is_gzip(path);
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(DatasetError::io(path, IoError::from_errno(ec.value())));
  // These two kinds return before the size check, so scan_limit does not hold them back.
  switch (*kind) {
    case InputKind::TableSetManifest: return Preview(TableSetPreview{path.string()});
    case InputKind::EdgeList: return edge_list_preview(path, gzip, size, choices);
    default: break;
  }
  // The limit is compared with the size on disk, which for gzip is the compressed size. A file of
  // exactly scan_limit bytes is still scanned.
  if (size > scan_limit) return Preview(GraphUnscanned{*kind, gzip, size});
  if (*kind == InputKind::NodeLinkJson) {
    auto s = pipeline::summarize_node_link(path, budget);
    if (!s) return fail(std::move(s.error()));
    return Preview(std::move(*s));
  }
  auto s = graphfile::inspect(path, *kind, nullptr, budget);
  if (!s) return fail(std::move(s.error()));
  return Preview(std::move(*s));
}

// Goes by the extension alone and never opens the file. The result names the format, not the
// delimiter, so "tsv" and "csv" give the same answer.
std::optional<decl::SourceFormat> table_format_of(const std::filesystem::path& path) {
  const auto ext = extension_lower(path);
  if (!ext) return std::nullopt;
  if (*ext == "csv" || *ext == "tsv" || *ext == "txt" || *ext == "tab") return decl::SourceFormat::Csv;
  if (*ext == "jsonl" || *ext == "ndjson") return decl::SourceFormat::Jsonl;
  return std::nullopt;
}

}  // namespace sources

namespace pipeline {

DatasetResult<sources::GraphSummary> summarize_node_link(const std::filesystem::path& path,
                                                         const budget::SharedBudget& budget) {
  // What the scan holds grows with the file: it is admitted as an import's scan is.
  WorkingMemory memory(budget, path.string(), WorkingMemory::scan_counting());
  if (auto ok = memory.reading(path.string(), nullptr, 0, false); !ok) return fail(std::move(ok.error()));
  // The scan reports the bytes it is about to need through the callback, so memory has to outlive
  // this call.
  auto plan = scan_node_link(path, ImportOptions{}, [&](std::uint64_t bytes) { return memory.ahead(bytes); });
  if (!plan) return fail(std::move(plan.error()));
  sources::GraphSummary s;
  s.format = sources::InputKind::NodeLinkJson;
  s.gzip = sources::is_gzip(path);
  s.directed = plan->directed;
  // A "directed" entry that is not a boolean counts as not stated, so the explanation then gives
  // the networkx default.
  const bool stated = plan->scan && plan->scan->directed && plan->scan->directed->is_bool();
  s.directed_from = stated ? "the file says so" : "the file does not say; networkx reads that as undirected";
  if (plan->scan) {
    s.nodes = plan->scan->node_count;
    s.edges = plan->scan->link_count;
  }
  for (const auto& c : plan->nodes.columns) s.node_attributes.push_back({c.name, std::string(type_text(c.type))});
  for (const auto& c : plan->edges.columns) s.edge_attributes.push_back({c.name, std::string(type_text(c.type))});
  s.node_id_type = plan->node_id_type == decl::IdType::I64 ? "int64" : "utf8";
  s.label = plan->nodes.label;
  if (plan->roles.weight) s.weight = plan->roles.weight->field;
  s.positions = false;
  s.notes = plan->notes;
  return s;
}

}  // namespace pipeline
}  // namespace zorva::import
