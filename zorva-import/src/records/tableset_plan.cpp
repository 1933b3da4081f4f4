/*
 * Builds a RecordsPlan from a table set, which arrives either from a manifest or from the import
 * dialog. Both prepare functions check the set first and then hand it to import_table_set, which
 * fills the edges side, then the nodes side, then the settings for the whole import. Table paths
 * go through table_path before a delimiter is settled, so a folder or device is refused before its
 * head is read.
 */
#include "records/tableset_plan.h"

#include <fmt/core.h>

#include "values/convert.h"
#include "values/text.h"
#include "zorva/base/fs.h"
#include "zorva/core/paths.h"
#include "zorva/import/sources.h"

namespace zorva::import::pipeline {
namespace {

constexpr std::size_t kDelimiterSample = 65'536;

// The table's path joined to the base (an absolute path replaces it). With `contained`
// (a manifest's tables) the real path, links resolved, must stay inside the base's
// real folder; a table is always a file, never a folder, device or pipe.
DatasetResult<std::filesystem::path> table_path(const std::filesystem::path& base, const std::string& path,
                                                bool contained) {
  std::filesystem::path joined = base / std::filesystem::path(path);
  std::error_code ec;
  const auto st = std::filesystem::status(joined, ec);
  // A missing file passes this step: it is neither a folder nor an existing special file, and the
  // link check below is skipped because canonical needs a path that exists.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(DatasetError::io(joined, IoError(ec)));
  if (std::filesystem::is_directory(st)) {
    return fail(DatasetError::validation(fmt::format("table path `{}` names a folder, not a table file", path)));
  }
  if (std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
    return fail(DatasetError::validation(
        fmt::format("table path `{}` names a device, pipe or socket, not a table file", path)));
  }
  if (contained && std::filesystem::exists(st)) {
    auto real_base = std::filesystem::canonical(base.empty() ? "." : base, ec);
    if (ec) return fail(DatasetError::io(base, IoError(ec)));
    auto real = std::filesystem::canonical(joined, ec);
    if (ec) return fail(DatasetError::io(joined, IoError(ec)));
    // With a real base `/d/set`, `/d/set/sub/e.csv` gives `sub/e.csv` and is kept, while
    // `/d/other/e.csv` gives `../other/e.csv` and is refused. The whole first component is
    // compared, so a real file named `..e.csv` still counts as inside.
    auto rel = real.lexically_relative(real_base);
    if (rel.empty() || *rel.begin() == "..") {
      return fail(DatasetError::validation(
          fmt::format("table path `{}` must be relative to the manifest directory; it leads to {} through a link",
                      path, utf8::lossy(real.native()))));
    }
  }
  return joined;
}

// Store fields in column order and the input columns they are read from.
struct Columns {
  // fields[i] is filled from sources[i]. The two must stay the same length and order, since
  // conversion pairs columns with cells by position.
  std::vector<store::schema::FieldDef> fields;
  std::vector<std::string> sources;
};
DatasetResult<Columns> columns(const decl::PropMap& props, std::optional<std::string_view> first) {
  auto defs = decl::field_defs(props, first);
  if (!defs) return fail(std::move(defs.error()));
  Columns c;
  for (auto& [def, source] : *defs) {
    c.fields.push_back(std::move(def));
    c.sources.push_back(std::move(source));
  }
  return c;
}

}  // namespace

std::string absolute_text(const std::filesystem::path& path) {
  auto abs = paths::absolute(path);
  if (!abs) return utf8::lossy(path.native());
  return utf8::lossy(abs->native());
}

DatasetResult<char> table_delimiter(const std::optional<std::string>& declared, const std::filesystem::path& table) {
  if (declared) {
    // A real tab byte passes here; the two characters backslash and t are handled next. An empty
    // text or a character of several UTF-8 bytes is refused.
    if (declared->size() == 1) return (*declared)[0];
    if (*declared == "\\t") return '\t';
    return fail(DatasetError::validation(fmt::format("delimiter `{}` must be a single byte", *declared)));
  }
  auto head = sources::read_head(table, kDelimiterSample);
  return convert::guess_delimiter(head ? std::string_view(*head) : std::string_view());
}

DatasetResult<RecordsPlan> import_table_set(decl::TableSet set, const std::filesystem::path& base,
                                            const std::string& origin, const ImportOptions& options) {
  RecordsPlan plan;
  plan.shape = RecordsShape::TableSet;
  const decl::EdgeTable& et = set.edges;

  auto edge_cols = columns(et.properties, std::nullopt);
  if (!edge_cols) return fail(std::move(edge_cols.error()));
  plan.edges.columns = std::move(edge_cols->fields);
  // Cells follow this layout: source, target, the edge ID if declared, then the properties.
  // id_fields has to be taken before the properties are added, so that columns[i] sits at
  // declared_fields[id_fields + i]. With an ID, id_fields is 3 and columns[1] is at index 4.
  // edge_row counts cells by the same layout.
  plan.edges.declared_fields = {et.source, et.target};
  if (et.id) plan.edges.declared_fields.push_back(et.id->field);
  plan.edges.id_fields = plan.edges.declared_fields.size();
  for (auto& s : edge_cols->sources) plan.edges.declared_fields.push_back(std::move(s));
  // Dialog tables may lie anywhere, so the link check is for manifests.
  const bool contained = origin != "wizard";
  auto edges_path = table_path(base, et.path, contained);
  if (!edges_path) return fail(std::move(edges_path.error()));
  plan.edges.path = std::move(*edges_path);
  plan.edges.null_tokens = et.null_tokens;
  plan.edges.undeclared = et.undeclared_fields;
  plan.edges.format = et.format;
  auto edge_delim = table_delimiter(et.delimiter, plan.edges.path);
  if (!edge_delim) return fail(std::move(edge_delim.error()));
  plan.edges.delimiter = *edge_delim;

  plan.notes.push_back(
      fmt::format("table set: {} edges table", et.format == decl::SourceFormat::Csv ? "CSV" : "JSONL"));

  if (!set.nodes) {
    plan.no_nodes_table = true;
    plan.notes.emplace_back("no nodes table: the nodes are the edge endpoints, in order of first appearance");
    // With no nodes table, the declared endpoint type is the one source of the node ID type, and
    // Utf8 is the fallback.
    plan.node_id_type = et.endpoint_id_type.value_or(decl::IdType::Utf8);
  } else {
    const decl::NodeTable& nt = *set.nodes;
    std::optional<std::string_view> first;
    if (nt.label) first = *nt.label;
    auto node_cols = columns(nt.properties, first);
    if (!node_cols) return fail(std::move(node_cols.error()));
    plan.nodes.columns = std::move(node_cols->fields);
    plan.nodes.declared_fields = {nt.id.field};
    plan.nodes.id_fields = 1;
    for (auto& s : node_cols->sources) plan.nodes.declared_fields.push_back(std::move(s));
    if (nt.label && !nt.properties.contains(*nt.label)) {
      return fail(DatasetError::validation(fmt::format("label `{}` is not a declared node property", *nt.label)));
    }
    auto nodes_path = table_path(base, nt.path, contained);
    if (!nodes_path) return fail(std::move(nodes_path.error()));
    plan.nodes.path = std::move(*nodes_path);
    plan.nodes.null_tokens = nt.null_tokens;
    plan.nodes.label = nt.label;
    plan.nodes.undeclared = nt.undeclared_fields;
    plan.nodes.format = nt.format;
    auto node_delim = table_delimiter(nt.delimiter, plan.nodes.path);
    if (!node_delim) return fail(std::move(node_delim.error()));
    plan.nodes.delimiter = *node_delim;
    plan.node_id_type = nt.id.type;
  }

  // Order matters: the manifest, then nodes, then edges. prepare_manifest builds input_names from
  // this list entry by entry.
  if (origin != "wizard") plan.input_files.emplace_back(origin);
  if (set.nodes) plan.input_files.push_back(plan.nodes.path);
  plan.input_files.push_back(plan.edges.path);

  // An option wins over the name in the set, which wins over the file stem of the origin;
  // `dataset` stands in for an empty stem. Roles and direction below also take the option first.
  if (options.name) {
    plan.name = *options.name;
  } else if (set.name) {
    plan.name = *set.name;
  } else {
    plan.name = sources::file_stem(std::filesystem::path(origin));
    if (plan.name.empty()) plan.name = "dataset";
  }
  plan.roles = options.roles ? *options.roles : et.roles;
  plan.directed = options.directed.value_or(set.directed);
  if (et.id) plan.edge_id_type = et.id->type;
  plan.duplicate_id_policy = set.duplicate_id_policy;
  plan.invalid_record_policy = set.invalid_record_policy;
  plan.missing_endpoint_policy = set.missing_endpoint_policy;
  return plan;
}

std::filesystem::path as_named(const std::filesystem::path& read, const TableSetManifestSource& source) {
  if (!source.folder.held()) return read;
  // A file read through the folder, or named in an error as the folder is shown (fs::shown_in).
  const std::string& text = read.native();
  const std::string reached = source.folder.reach("").native();
  for (const std::string& from : {reached, fs::shown_in(reached)}) {
    // The slash after the prefix keeps a longer neighbour from matching. With the prefix `/f/7`,
    // `/f/7/e.csv` yields `e.csv`, which is then placed beside the manifest named by source.path;
    // `/f/70/e.csv` has `0` in that position and does not match.
    if (text.size() > from.size() && text.compare(0, from.size(), from) == 0 && text[from.size()] == '/')
      return decl::manifest_dir(source.path) / text.substr(from.size() + 1);
  }
  return read;
}

DatasetResult<RecordsPlan> prepare_manifest(const TableSetManifestSource& source, const ImportOptions& options) {
  const std::filesystem::path manifest =
      source.folder.held() ? source.folder.reach(source.path.filename().string()) : source.path;
  auto loaded = decl::load_table_set(manifest);
  if (!loaded) return fail(std::move(loaded.error()));
  auto plan = import_table_set(std::move(loaded->set), loaded->base, manifest.string(), options);
  // input_names is left alone when no folder is held; otherwise it runs parallel to input_files.
  if (plan && source.folder.held())
    for (const auto& f : plan->input_files) plan->input_names.push_back(as_named(f, source));
  return plan;
}

DatasetResult<RecordsPlan> prepare_dialog_table_set(decl::TableSet set, const ImportOptions& options) {
  // The path rule is off because the dialog may give absolute paths, which the rule refuses.
  if (auto r = decl::check_table_set(set, false); !r) return fail(std::move(r.error()));
  // Taken before the paths are made absolute. An absolute table path replaces the base when
  // table_path joins the two.
  std::filesystem::path base = std::filesystem::path(set.edges.path).parent_path();
  if (set.nodes) set.nodes->path = absolute_text(set.nodes->path);
  set.edges.path = absolute_text(set.edges.path);
  return import_table_set(std::move(set), base, "wizard", options);
}

}  // namespace zorva::import::pipeline
