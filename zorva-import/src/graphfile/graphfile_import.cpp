/*
 * Turns a graph file into a stored dataset in two passes over the same file. The first pass scans
 * it and gathers counts and attribute tallies in a GraphFileScan; decide then settles direction,
 * ID type, columns, positions, label and weight in that record. The second pass runs the reader
 * again, into a graph sink set up from those decisions, and the finished bundle gets its positions
 * stored as a layout when there are any. Inspection shares the scan and the decisions but stops
 * there and returns a summary. The order matters throughout, because the sink setup and the load
 * read what decide has written into the scan.
 */
#include "graphfile/graphfile_import.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <unordered_set>

#include "input/byte_progress.h"
#include "zorva/base/fs.h"
#include "input/provenance.h"
#include "graphfile/load_sink.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/store/dataset.h"

namespace zorva::import::graphfile {
namespace {

using sources::InputKind;
using K = PropType::Kind;

// Returns an index into attributes(), not a pointer, because decide later hands the same number to
// resolve as an exclusion. If several attributes share the name, the first one wins.
std::optional<std::size_t> first_named(const AttrSet& set, std::string_view name) {
  const auto& attrs = set.attributes();
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (attrs[i].name == name) return i;
  }
  return std::nullopt;
}

// The pointer refers to the caller's columns and lasts only as long as they stay in place; null
// means no column has that name.
const Column* first_column(std::span<const Column> columns, std::string_view name) {
  for (const Column& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Positions come from one of two sources: those the reader reported with the nodes, or a pair of
// node attributes named x and y. This runs before the attributes are resolved, because the chosen
// pair must be known by then.
void decide_positions(GraphFileScan& scan) {
  if (scan.positioned_nodes > 0) {
    // It is all or nothing: with 9 of 10 nodes positioned, a note is added and nothing is
    // imported. The return below also keeps the x and y attributes from being tried as a
    // substitute once any node has a position of its own.
    if (scan.positioned_nodes == scan.nodes) {
      scan.positions_imported = true;
    } else {
      scan.notes.push_back(fmt::format("{} of {} nodes have a position, so positions are not imported",
                                       scan.positioned_nodes, scan.nodes));
    }
    return;
  }
  auto x = first_named(scan.node_attrs, "x");
  auto y = first_named(scan.node_attrs, "y");
  if (!x || !y || scan.nodes == 0) return;
  const auto& gx = scan.node_attrs.attributes()[*x].guess;
  const auto& gy = scan.node_attrs.attributes()[*y].guess;
  // Both attributes need as many values as there are nodes, and both must pass as floats. With 10
  // nodes and 9 x values the pair is not taken as positions, and no note is added.
  if (gx.count() != scan.nodes || gy.count() != scan.nodes || !gx.float_flag() || !gy.float_flag()) return;
  scan.position_attrs.emplace(*x, *y);
  scan.positions_imported = true;
}

std::string_view weight_kind_word(store::roles::WeightKind k) {
  switch (k) {
    case store::roles::WeightKind::Count: return "count";
    case store::roles::WeightKind::Similarity: return "similarity";
    case store::roles::WeightKind::Strength: return "strength";
    case store::roles::WeightKind::Distance: return "distance";
    case store::roles::WeightKind::Cost: return "cost";
  }
  // Reached only by a value outside the enumerators; the switch has no default case.
  return "count";
}

std::vector<graphsink::SinkField> sink_fields(std::span<const Column> columns) {
  std::vector<graphsink::SinkField> out;
  out.reserve(columns.size());
  for (const Column& c : columns) out.push_back({c.name, c.type, c.nullable, c.name});
  return out;
}

std::vector<ColumnSummary> column_summaries(std::span<const Column> columns) {
  std::vector<ColumnSummary> out;
  for (const Column& c : columns) out.push_back({c.name, std::string(type_name(c.type))});
  return out;
}

// Runs the kind's reader once more, into the graph sink.
DatasetResult<void> load(const std::filesystem::path& path, InputKind kind, const GraphFileScan& scan,
                         graphsink::GraphSink& sink, const pipeline::ImportOptions& options) {
  auto reporter = pipeline::spawn_progress(options.progress,
                                           fmt::format("read {}", sources::input_kind_name(kind)), path);
  if (!reporter) return fail(std::move(reporter.error()));
  LoadSink load_sink(sink, scan, options.cancel.get());
  // The load sink gets the scan as decide left it, so both passes must read the same file for the
  // decisions to fit. The reader's result is kept in r and not tested yet, since finish has to run
  // even after a failure.
  auto r = reader_for(kind)(path, (*reporter)->counter(), load_sink);
  // Edges held back by the load sink come before whatever ended the reader.
  auto held = load_sink.finish();
  (*reporter)->stop();
  // When both failed, the error from the held-back edges is the one reported, as it concerns data
  // that came earlier in the file.
  if (!held) return fail(read_error(path, kind, std::move(held.error())));
  if (!r) return fail(read_error(path, kind, std::move(r.error())));
  return {};
}

// Runs scan, decide, sink setup, load, finish and position storage in that order, and returns at
// the first error. Only a failure to store positions is not fatal.
DatasetResult<pipeline::ImportReport> build(const std::filesystem::path& path, InputKind kind,
                                            const std::filesystem::path& destination,
                                            const pipeline::ImportOptions& options) {
  const auto start = pipeline::Clock::now();
  const std::atomic<bool>* cancel = options.cancel.get();
  // Everything the import holds from here on is admitted, its scan included.
  auto memory = std::make_shared<WorkingMemory>(options.budget, path.string());

  // The lambda limits the progress reporter to the scan, so it is gone before load starts one of
  // its own for the second pass.
  DatasetResult<GraphFileScan> scanned = [&]() -> DatasetResult<GraphFileScan> {
    auto reporter = pipeline::spawn_progress(options.progress,
                                             fmt::format("scan {}", sources::input_kind_name(kind)), path);
    if (!reporter) return fail(std::move(reporter.error()));
    if (auto ok = memory->reading(path.string(), (*reporter)->counter(), fs::size_if_known(path).value_or(0), true);
        !ok)
      return fail(std::move(ok.error()));
    auto s = scan(path, kind, cancel, (*reporter)->counter(), options.budget, memory.get());
    (*reporter)->stop();
    return s;
  }();
  if (!scanned) return fail(std::move(scanned.error()));
  GraphFileScan& s = *scanned;
  // Both counts must be zero to be refused. A file that lists only edges goes on, and its
  // endpoints are added as placeholder nodes.
  if (s.nodes == 0 && s.edges == 0) {
    return fail(DatasetError::validation(
        fmt::format("{} (read as {}) has no nodes and no edges", path.string(), sources::input_kind_name(kind))));
  }

  // Everything the setup below takes from the scan, such as columns, label, ID type and the
  // positions flag, is settled by this call.
  const Direction direction = decide(s, options.directed);
  // The load needs only the decisions; the edge-ID hashes can be large.
  std::unordered_set<std::uint64_t>().swap(s.edge_id_hashes);

  store::roles::EdgeRoles roles;
  // Requested roles replace the detected weight altogether: if they name no weight, a column
  // called weight stays a plain property. Without requested roles, a detected weight column is
  // declared as a strength.
  if (options.roles) {
    roles = *options.roles;
  } else if (s.weight_column) {
    roles.weight = store::roles::WeightDecl{*s.weight_column, store::roles::WeightKind::Strength};
  }

  graphsink::SinkSetup setup;
  setup.source = path.string();
  setup.name = options.name.value_or(sources::file_stem(path));
  setup.node_props = sink_fields(s.node_attrs.columns());
  setup.edge_props = sink_fields(s.edge_attrs.columns());
  setup.node_label = s.label_column;
  setup.roles = roles;
  setup.expected_nodes = s.nodes;
  setup.expected_edges = s.edges;
  setup.directed = direction.directed;
  setup.commit_check = options.commit_check();
  setup.edge_ids = s.edge_ids_kept;
  setup.placeholders_at_once = false;
  setup.keep_positions = s.positions_imported;
  setup.id_type = s.node_id_type;
  setup.budget = options.budget;
  // The sink shares ownership of the same memory account that the scan was charged to, so both
  // passes count against one total.
  setup.memory = memory;
  // The sink's admission of the counts the scan found takes over from the scan's own
  // admission of the counts the file declares: the nodes are held once.
  s.admitted.clear();
  auto sink = graphsink::GraphSink::create(destination, std::move(setup));
  if (!sink) return fail(std::move(sink.error()));
  if (auto ok = sink->expect(s.nodes, s.edges); !ok) return fail(std::move(ok.error()));

  if (auto r = load(path, kind, s, *sink, options); !r) return fail(std::move(r.error()));

  if (options.progress) options.progress->set_stage("build topology and indexes", std::nullopt, "");

  std::map<std::string, std::string> policies;
  policies["format"] = std::string(sources::input_kind_name(kind));
  // Records the outcome together with its reason, for example "true (as requested)".
  policies["directed"] = fmt::format("{} ({})", direction.directed ? "true" : "false", direction.reason);
  policies["edge_roles"] = json::to_compact(roles);
  const std::filesystem::path inputs[] = {path};
  // Finishing consumes the sink, so it must not be used after this line; what is needed later is
  // read from the result.
  auto finished = std::move(*sink).finish(provenance::build(inputs, std::move(policies)));
  if (!finished) return fail(std::move(finished.error()));

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{}{}: {} graph ({})", sources::input_kind_name(kind),
                              sources::is_gzip(path) ? ", gzip" : "", direction.directed ? "directed" : "undirected",
                              direction.reason));
  if (!s.node_attrs.columns().empty()) {
    lines.push_back(fmt::format("node attributes: {}", describe_columns(s.node_attrs.columns())));
  }
  if (!s.edge_attrs.columns().empty()) {
    lines.push_back(fmt::format("edge attributes: {}", describe_columns(s.edge_attrs.columns())));
  }
  if (roles.weight) {
    lines.push_back(fmt::format("edge weight: `{}` ({})", roles.weight->field, weight_kind_word(roles.weight->kind)));
  }
  lines.insert(lines.end(), s.notes.begin(), s.notes.end());
  lines.insert(lines.end(), finished->notes.begin(), finished->notes.end());
  if (finished->placeholders != 0) {
    lines.push_back(fmt::format("{} nodes appear only as edge endpoints; they were added without attributes",
                                finished->placeholders));
  }
  std::optional<std::string> layout;
  // Two things must hold: the scan decided to import positions, and the sink handed them back.
  if (s.positions_imported && finished->positions) {
    auto stored = store_positions(finished->bundle, *finished->positions, sources::strip_gz(path.filename()));
    if (stored) {
      lines.push_back(fmt::format("node positions stored as the layout `{}`", *stored));
      layout = std::move(*stored);
    } else {
      // The dataset is already complete here, so the reason becomes a line of the report instead
      // of failing the import.
      lines.push_back(std::move(stored.error()));
    }
  }
  // The bundle is moved away here, so storing the positions, which opens it by path, has to come
  // first.
  return pipeline::finish(destination, std::move(finished->bundle), std::string(sources::input_kind_name(kind)),
                          direction.directed, std::move(lines), std::move(layout), pipeline::JoinMode::Hash, start);
}

}  // namespace

// Writes its decisions into the scan and returns only the direction. Node IDs become 64-bit
// integers only if there is at least one ID and the canonical flag holds for them; otherwise they
// are text.
Direction decide(GraphFileScan& scan, std::optional<bool> requested) {
  Direction d;
  // A request beats the file's own statement, which beats the format's default. That default is
  // directed for every kind but GML.
  if (requested) {
    d = {*requested, "as requested"};
  } else if (auto stated = stated_direction(scan)) {
    d = {stated->first, fmt::format("the file says so: {}", stated->second)};
  } else {
    d = {scan.kind != InputKind::Gml, "the file does not say; the format's default"};
  }

  // The scan's notes stay first; the decisions' notes follow in order.
  scan.node_id_type = scan.node_ids.count() > 0 && scan.node_ids.canonical_flag() ? decl::IdType::I64
                                                                                   : decl::IdType::Utf8;
  decide_positions(scan);

  std::vector<std::size_t> excluded;
  // The x and y attributes taken as positions are passed to resolve as excluded. The label and
  // weight lookups further down read columns(), so they must stay after both resolve calls.
  if (scan.position_attrs) excluded = {scan.position_attrs->first, scan.position_attrs->second};
  scan.node_attrs.resolve(excluded, scan.notes, "node");
  scan.edge_attrs.resolve({}, scan.notes, "edge");

  // File IDs are kept only if every edge has one and none repeats. With 5 edges, 5 distinct IDs
  // are kept, 4 lead to generated IDs and a note, and 0 lead to generated IDs without a note.
  scan.edge_ids_kept = scan.edges > 0 && scan.edges_with_id == scan.edges && !scan.edge_ids_repeat;
  if (scan.edges_with_id > 0 && !scan.edge_ids_kept) {
    scan.notes.push_back(scan.edge_ids_repeat ? "edge IDs repeat (multigraph keys), so edges get generated IDs"
                                              : "only some edges have IDs, so edges get generated IDs");
  }
  // Mixed marks only add a note; the direction chosen above applies to all edges.
  if (scan.directed_edges > 0 && scan.undirected_edges > 0) {
    scan.notes.push_back(fmt::format("the file mixes {} directed and {} undirected edges; all are stored as {}",
                                     scan.directed_edges, scan.undirected_edges,
                                     d.directed ? "directed" : "undirected"));
  }

  // The names are tried in order, and a column of another type does not end the search: with an
  // integer label and a text name, name is chosen. The reset leaves the label empty if nothing
  // fits.
  scan.label_column.reset();
  for (std::string_view name : {"label", "name", "title"}) {
    const Column* c = first_column(scan.node_attrs.columns(), name);
    if (c && (c->type.kind() == K::Utf8 || c->type.kind() == K::Categorical)) {
      scan.label_column = c->name;
      break;
    }
  }
  scan.weight_column.reset();
  if (const Column* c = first_column(scan.edge_attrs.columns(), "weight")) {
    // A weight column of any other type is not taken as the weight, but it remains among the edge
    // columns.
    if (c->type.kind() == K::I64 || c->type.kind() == K::U64 || c->type.kind() == K::F64) scan.weight_column = c->name;
  }
  return d;
}

// The kind is checked first because load calls the reader it looks up without testing for null.
// Exceptions from any stage are turned into an error that carries the path.
DatasetResult<pipeline::ImportReport> build_topology(const std::filesystem::path& path, InputKind kind,
                                                     const std::filesystem::path& destination,
                                                     const pipeline::ImportOptions& options) {
  if (!is_graph_file_kind(kind)) {
    return fail(DatasetError::other(fmt::format("{}: {} is not a graph-file kind", path.string(),
                                                sources::input_kind_name(kind))));
  }
  try {
    return build(path, kind, destination, options);
  } catch (...) {
    return fail(DatasetError::from_exception(path.string()));
  }
}

// Returns the name of the layout slot, or a plain message that the caller can show as it is. One
// node without a usable position is enough to refuse the whole set.
Result<std::string, std::string> store_positions(const std::filesystem::path& bundle,
                                                 std::span<const geometry::Position> positions,
                                                 std::string_view source) {
  std::uint64_t missing = 0;
  for (const auto& p : positions) {
    // A NaN or infinity in either coordinate counts as missing. This has to precede the search for
    // extremes below, because NaN breaks the ordering that minmax_element relies on.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) ++missing;
  }
  if (missing > 0) {
    return fail(fmt::format("{} nodes have no position, so the positions were not stored as a layout", missing));
  }
  // A single node has no extent by nature, so it is exempt from the test for identical positions.
  if (positions.size() > 1) {
    auto [minx, maxx] = std::minmax_element(positions.begin(), positions.end(),
                                            [](const auto& a, const auto& b) { return a[0] < b[0]; });
    auto [miny, maxy] = std::minmax_element(positions.begin(), positions.end(),
                                            [](const auto& a, const auto& b) { return a[1] < b[1]; });
    // Refused only if both axes have no extent. Nodes at (2, 5) and (2, 5) are refused, while (2,
    // 5) and (2, 7) pass because they differ in y.
    if (!((*maxx)[0] - (*minx)[0] > 0.0f) && !((*maxy)[1] - (*miny)[1] > 0.0f)) {
      return fail(std::string("every node has the same position, so it was not stored as a layout"));
    }
  }
  auto not_stored = [](const DatasetError& e) { return fmt::format("positions not stored: {}", e.text()); };
  auto ds = store::dataset::open(bundle);
  if (!ds) return fail(not_stored(ds.error()));
  // The span only views the caller's positions, so they are copied into a vector that can be moved
  // into the layout.
  std::vector<layout::slot::Position> at(positions.begin(), positions.end());
  auto result = layout::slot::from_positions(*ds, std::move(at), kImportedSlot, source);
  if (!result) return fail(not_stored(result.error()));
  // Saved as the active layout.
  if (auto r = layout::slot::save(*ds, *result); !r) return fail(not_stored(r.error()));
  return std::string(kImportedSlot);
}

// Scans and decides as an import does but writes no dataset, so the summary shows the columns,
// label, weight and notes an import would start from.
DatasetResult<GraphSummary> inspect(const std::filesystem::path& path, InputKind kind,
                                    const std::atomic<bool>* cancel, const budget::SharedBudget& budget) {
  if (!is_graph_file_kind(kind)) {
    return fail(DatasetError::other(fmt::format("{}: {} is not a graph-file kind", path.string(),
                                                sources::input_kind_name(kind))));
  }
  try {
    // What the scan holds (its edge IDs, its attribute tallies) grows with the file: it is
    // admitted as an import's scan is.
    WorkingMemory memory(budget, path.string(), WorkingMemory::scan_counting());
    const sources::ByteCounter read = sources::make_counter();
    if (auto ok = memory.reading(path.string(), read, fs::size_if_known(path).value_or(0), false); !ok)
      return fail(std::move(ok.error()));
    auto scanned = scan(path, kind, cancel, read, budget, &memory);
    if (!scanned) return fail(std::move(scanned.error()));
    GraphFileScan& s = *scanned;
    // No direction is requested here, so the result comes from the file's statement or the
    // format's default. An import given an explicit direction can therefore differ.
    Direction d = decide(s, std::nullopt);
    GraphSummary out;
    out.format = kind;
    out.gzip = sources::is_gzip(path);
    out.directed = d.directed;
    out.directed_from = std::move(d.reason);
    out.nodes = s.nodes;
    out.edges = s.edges;
    out.node_attributes = column_summaries(s.node_attrs.columns());
    out.edge_attributes = column_summaries(s.edge_attrs.columns());
    out.node_id_type = s.node_id_type == decl::IdType::I64 ? "int64" : "utf8";
    out.label = s.label_column;
    out.weight = s.weight_column;
    out.positions = s.positions_imported;
    // Moved only after decide has added its own notes, so the summary carries both the scan's and
    // the decisions' notes.
    out.notes = std::move(s.notes);
    return out;
  } catch (...) {
    return fail(DatasetError::from_exception(path.string()));
  }
}

}  // namespace zorva::import::graphfile
