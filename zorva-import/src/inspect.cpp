/*
 * Builds a short preview of an input file before any import and renders it as JSON. Control enters
 * at inspect, which settles the file's kind first and then picks the cheapest way to describe it:
 * the path alone for a table set, a bounded head for an edge list, and for the other graph formats
 * a scan that is skipped above a size limit. Whatever comes out is one alternative of the Preview
 * variant, and preview_json turns that into a single object whose "kind" key tells a reader which
 * fields to expect.
 */
#include "zorva/import/inspect.h"

#include <fmt/format.h>

#include "zorva/base/json.h"
#include "zorva/import/convert.h"
#include "zorva/import/driver.h"
#include "zorva/import/nodelinkimport.h"

namespace zorva::import {
namespace {

// An empty line counts as blank too, since the search then finds nothing.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

std::string_view type_text(const store::schema::PropType& t) { return type_name(from_store(t)); }

// Works from the first kEdgeListHead bytes of decompressed content, so its cost does not grow with
// the file. The dialect found there drives both the direction and the splitting of the sample
// rows.
DatasetResult<sources::Preview> edge_list_preview(const std::filesystem::path& path, bool gzip, std::uint64_t size,
                                                  const dialect::DialectChoices& choices) {
  auto head = sources::read_head(path, sources::kEdgeListHead);
  if (!head) return fail(std::move(head.error()));
  auto d = dialect::detect(*head, sources::strip_gz(path), choices);
  if (!d) {
    return fail(DatasetError::validation(
        fmt::format("{}: not a graph file Zorva recognises. Read as an edge list: {}. Supported: {}", path.string(),
                    d.error(), sources::kSupportedFormats)));
  }
  sources::EdgeListPreview p;
  p.path = path.string();
  p.gzip = gzip;
  if (d->directed_hint) {
    p.directed = d->directed_hint->first;
    p.directed_from = "from " + d->directed_hint->second;
  } else {
    p.directed = true;
    p.directed_from = "the default for edge lists";
  }
  std::string_view rest = *head;
  // Counts down only on lines that are neither blank nor comments, so the test for those has to
  // come before the decrement.
  std::uint64_t skip = d->skip_lines;
  std::vector<std::string_view> fields;
  while (!rest.empty() && p.sample.size() < sources::kSampleRows) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Without a further line feed, the line is all that remains, and emptying rest ends the loop.
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // The reader turns a lone carriage return into a line feed but leaves CR LF pairs intact, so
    // the CR would otherwise stick to the last field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_blank(line) || convert::is_comment_line(line, d->comments)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    fields.clear();
    dialect::split_fields(line, d->delimiter, fields);
    p.sample.emplace_back(fields.begin(), fields.end());
  }
  const std::uint64_t lfs = static_cast<std::uint64_t>(std::count(head->begin(), head->end(), '\n'));
  // Scales the line feeds of the head up to the whole file, taking gzip content as four times its
  // compressed size. A plain file of 1,048,576 bytes whose 65,536-byte head has 4,096 line feeds
  // gives 65,536 edges. Header and comment lines are counted as well, so this is only an estimate.
  // The product can exceed 64 bits, hence the wider type; the two lower bounds of 1 cover a head
  // without a line feed and an empty one.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(gzip ? size * 4 : size) * std::max<std::uint64_t>(lfs, 1);
  p.estimated_edges = static_cast<std::uint64_t>(scaled / std::max<std::size_t>(head->size(), 1));
  // Moved only now, because the sampling loop above still reads the delimiter and comment
  // settings.
  p.dialect = std::move(*d);
  return sources::Preview(std::move(p));
}

// Writes bare keys into an object the caller has already opened and will close.
void write_summary(json::Writer& w, const sources::GraphSummary& s) {
  w.key("format");
  w.string(sources::input_kind_json(s.format));
  w.key("gzip");
  w.boolean(s.gzip);
  w.key("directed");
  w.boolean(s.directed);
  w.key("directed_from");
  w.string(s.directed_from);
  w.key("nodes");
  w.number(s.nodes);
  w.key("edges");
  w.number(s.edges);
  for (auto [name, list] : {std::pair{"node_attributes", &s.node_attributes}, {"edge_attributes", &s.edge_attributes}}) {
    w.key(name);
    w.begin_array();
    for (const auto& a : *list) {
      w.begin_object();
      w.key("name");
      w.string(a.name);
      w.key("type");
      w.string(a.type);
      w.end_object();
    }
    w.end_array();
  }
  w.key("node_id_type");
  w.string(s.node_id_type);
  // An absent label or weight is written as null, so both keys are present in every summary.
  for (auto [name, v] : {std::pair{"label", &s.label}, {"weight", &s.weight}}) {
    w.key(name);
    if (*v) w.string(**v);
    else w.null();
  }
  w.key("positions");
  w.boolean(s.positions);
  w.key("notes");
  w.begin_array();
  for (const auto& n : s.notes) w.string(n);
  w.end_array();
}

}  // namespace

namespace sources {

// These words are part of the JSON output, so changing one changes what its readers see. The
// return after the switch serves only a value outside the enumerators.
std::string_view input_kind_json(InputKind kind) {
  switch (kind) {
    case InputKind::TableSetManifest: return "table-set";
    case InputKind::NodeLinkJson: return "node-link";
    case InputKind::EdgeList: return "edge-list";
    case InputKind::GraphMl: return "graph-ml";
    case InputKind::Gexf: return "gexf";
    case InputKind::Gml: return "gml";
    case InputKind::Pajek: return "pajek";
  }
  return "edge-list";
}

// The size compared with scan_limit is the size on disk, so a gzip file is judged by its
// compressed bytes.
DatasetResult<Preview> inspect(const std::filesystem::path& path, const dialect::DialectChoices& choices,
                               std::uint64_t scan_limit) {
  auto kind = detect_input_kind(path);
  if (!kind) return fail(std::move(kind.error()));
  const bool gzip = is_gzip(path);
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return fail(DatasetError::io(path, IoError::from_errno(ec.value())));
  // Table sets and edge lists leave here, before the limit, because neither needs a full scan.
  switch (*kind) {
    case InputKind::TableSetManifest: return Preview(TableSetPreview{path.string()});
    case InputKind::EdgeList: return edge_list_preview(path, gzip, size, choices);
    default: break;
  }
  // A file of exactly scan_limit bytes is still scanned.
  if (size > scan_limit) return Preview(GraphUnscanned{*kind, gzip, size});
  if (*kind == InputKind::NodeLinkJson) {
    auto s = pipeline::summarize_node_link(path);
    if (!s) return fail(std::move(s.error()));
    return Preview(std::move(*s));
  }
  auto s = graphfile::inspect(path, *kind, nullptr);
  if (!s) return fail(std::move(s.error()));
  return Preview(std::move(*s));
}

std::string preview_json(const Preview& preview) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // The last branch takes whatever the first three do not, which is the table set; a new
  // alternative of Preview needs its own branch before it.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, EdgeListPreview>) {
          w.key("kind");
          w.string("edge-list");
          w.key("path");
          w.string(p.path);
          w.key("gzip");
          w.boolean(p.gzip);
          w.key("dialect");
          // The dialect is already JSON text; written as a string it would come out quoted and
          // escaped.
          w.raw(p.dialect.to_json());
          w.key("directed");
          w.boolean(p.directed);
          w.key("directed_from");
          w.string(p.directed_from);
          w.key("estimated_edges");
          w.number(p.estimated_edges);
          w.key("sample");
          w.begin_array();
          for (const auto& row : p.sample) {
            w.begin_array();
            for (const auto& t : row) w.string(t);
            w.end_array();
          }
          w.end_array();
        } else if constexpr (std::is_same_v<P, GraphSummary>) {
          w.key("kind");
          w.string("graph");
          write_summary(w, p);
        } else if constexpr (std::is_same_v<P, GraphUnscanned>) {
          w.key("kind");
          w.string("graph-unscanned");
          w.key("format");
          w.string(input_kind_json(p.format));
          w.key("gzip");
          w.boolean(p.gzip);
          w.key("file_bytes");
          w.number(p.file_bytes);
        } else {
          w.key("kind");
          w.string("table-set");
          w.key("path");
          w.string(p.path);
        }
      },
      preview);
  w.end_object();
  return out;
}

}  // namespace sources

namespace pipeline {

// Plans the import with default options and reports what the plan found, without writing tables.
DatasetResult<sources::GraphSummary> summarize_node_link(const std::filesystem::path& path) {
  auto plan = scan_node_link(path, ImportOptions{});
  if (!plan) return fail(std::move(plan.error()));
  sources::GraphSummary s;
  s.format = sources::InputKind::NodeLinkJson;
  s.gzip = sources::is_gzip(path);
  s.directed = plan->directed;
  // Only a true or false in the file counts as stated. With the key absent, or holding something
  // like 1, the text names the networkx default instead.
  const bool stated = plan->scan && plan->scan->directed && plan->scan->directed->is_bool();
  s.directed_from = stated ? "the file says so" : "the file does not say; networkx reads that as undirected";
  // A plan without a scan leaves both counts as GraphSummary initialises them.
  if (plan->scan) {
    s.nodes = plan->scan->node_count;
    s.edges = plan->scan->link_count;
  }
  for (const auto& c : plan->nodes.columns) s.node_attributes.push_back({c.name, std::string(type_text(c.type))});
  for (const auto& c : plan->edges.columns) s.edge_attributes.push_back({c.name, std::string(type_text(c.type))});
  s.node_id_type = plan->node_id_type == spec::IdTypeName::I64 ? "int64" : "utf8";
  s.label = plan->nodes.label;
  if (plan->roles.weight) s.weight = plan->roles.weight->field;
  s.positions = false;
  s.notes = plan->notes;
  return s;
}

}  // namespace pipeline
}  // namespace zorva::import
