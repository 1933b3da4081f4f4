// The exports: the graph as one GEXF or GraphML file, the scope as a re-importable table
// set, and the stored layout's positions as CSV with its record. Each writes temporary
// siblings of its targets and renames them into place once every file is complete.
#include "zorva/core/progress.h"
#include "jobs/exports.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <system_error>

#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/base/json.h"
#include "zorva/core/budget.h"
#include "zorva/import/csv_rows.h"
#include "zorva/import/export.h"
#include "zorva/import/export_results.h"
#include "zorva/import/table_chunks.h"
#include "zorva/layout/slots/slot.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"
#include "zorva/store/output.h"
#include "files/json_forms.h"
#include "zorva/workbench/jobs/bodies.h"
#include "kernels/table_text.h"

namespace zorva::workbench::jobs {

namespace {

namespace fsys = std::filesystem;
using import::xml_writer::FileSink;

using import::csv_rows::kNull;

// The files of one export, each written under a temporary name beside its target in the
// folder the output check held; put in place together by commit, or dropped (temporaries
// removed) when the export ends early.
class StagedFiles {
 public:
  // Creates the temporary for one target and keeps it in the list. The returned pointer stays
  // valid when later files are opened, because growing the vector moves the unique_ptr and not the
  // sink. It is void once commit has cleared the list.
  DatasetResult<FileSink*> open(const fs::Place& place) {
    const fsys::path target = place.path();
    auto sink = FileSink::create(place);
    if (!sink) {
      // The sink's text is "{target}: {reason}"; the error names the target itself.
      std::string reason = std::move(sink.error());
      const std::string prefix = target.string() + ": ";
      // Without this the path would appear twice, since DatasetError::io is given the target as
      // well.
      if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
      return fail(DatasetError::io(target, IoError::other(std::move(reason))));
    }
    files_.push_back({target, std::move(*sink)});
    return files_.back().sink.get();
  }
  // The error of a failed write into `sink`, naming its target.
  DatasetError write_error(const FileSink* sink, DatasetError fallback) const {
    // The sink's own recorded failure wins over the caller's error, because it holds the cause of
    // the failed write. The fallback is returned when the sink recorded none, for example when the
    // job was cancelled.
    for (const auto& f : files_)
      if (f.sink.get() == sink && f.sink->failure()) return DatasetError::io(f.target, *f.sink->failure());
    return fallback;
  }
  DatasetResult<void> write(FileSink* sink, std::string_view bytes) {
    if (auto ok = sink->write(bytes); !ok) return fail(write_error(sink, DatasetError::other(ok.error())));
    return {};
  }
  // Renames every file into place, in the order opened.
  DatasetResult<void> commit() {
    // All files are flushed before the first rename. A write that fails late, such as on a full
    // disk, then ends the export while every target is still as it was.
    for (auto& f : files_) {
      if (auto ok = f.sink->flush(); !ok) return fail(write_error(f.sink.get(), DatasetError::other(ok.error())));
    }
    for (auto& f : files_) {
      if (auto placed = f.sink->commit(); !placed) return fail(DatasetError::io(f.target, placed.error()));
    }
    // The files are in place, so nothing is left for this object to drop.
    files_.clear();
    return {};
  }

 private:
  struct File {
    fsys::path target;
    std::unique_ptr<FileSink> sink;
  };
  // Kept in the order opened, which is also the order of the renames in commit.
  std::vector<File> files_;
};

std::string pretty(const json::Value& v) { return files::to_pretty_text(v); }

// A fixed header ("id", "source", "target") that is not the name of a property, nor of
// one of `taken`: the word itself, else with underscores before it until it is free.
std::string free_header(std::string word, const std::vector<store::schema::FieldDef>& fields,
                        const std::vector<std::string>& taken) {
  // A name is used if a property has it or an earlier fixed header took it. With properties "id"
  // and "_id", the word "id" becomes "__id". The loop ends because the word grows each round and
  // the names are finite.
  const auto used = [&](const std::string& name) {
    return std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.name == name; }) ||
           std::find(taken.begin(), taken.end(), name) != taken.end();
  };
  while (used(word)) word.insert(word.begin(), '_');
  return word;
}

// One member per property, in table order, pairing its name with its type for the manifest's
// "properties" object.
json::Value properties_json(const std::vector<store::schema::FieldDef>& fields) {
  json::Value::Object members;
  for (const auto& f : fields) members.push_back(kernels::property_type_json(f.name, f.type));
  return json::Value::object(std::move(members));
}

// Builds the manifest entry and is also what the_null_tokens compares with, so writer and check
// cannot drift apart.
json::Value null_tokens() { return json::Value::array({json::Value(kNull)}); }

// Written to provenance.json and compared word for word by subgraph_written. Changing this text,
// or the suffix below, means folders exported before the change are no longer recognised.
constexpr std::string_view kEdgeRule = "focus/neighbourhood: the scope's own edges; filter/search: node-induced";
constexpr std::string_view kSubgraphName = " \u2014 subgraph";

// The JSON object in the file at `p` (never through a link); none for anything else.
std::optional<json::Value> object_in(const fs::Place& p) {
  auto text = fs::read_entry(p);
  if (!text) return std::nullopt;
  auto doc = json::parse(*text);
  // Text that does not parse and JSON that is not an object give the same answer as a file that
  // cannot be read: none.
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// Whether `v` is an object with exactly these keys, each of the kind its test takes.
using Member = std::pair<std::string_view, bool (*)(const json::Value&)>;
// Equal size plus every listed key present means no extra key can hide, provided the list names no
// key twice. A null pointer counts as a mismatch.
bool shaped(const json::Value* v, std::initializer_list<Member> members) {
  if (!v || !v->is_object() || v->as_object().size() != members.size()) return false;
  return std::all_of(members.begin(), members.end(), [&](const Member& m) {
    const json::Value* at = v->find(m.first);
    return at && m.second(*at);
  });
}
// These tests are plain functions because Member holds a function pointer; the lambdas used
// further down fit as well, as long as they capture nothing.
bool any_text(const json::Value& v) { return v.is_string(); }
bool a_count(const json::Value& v) { return v.is_u64(); }
bool a_flag(const json::Value& v) { return v.is_bool(); }
bool an_object(const json::Value& v) { return v.is_object(); }
bool text_or_null(const json::Value& v) { return v.is_string() || v.is_null(); }
bool the_null_tokens(const json::Value& v) { return v == null_tokens(); }
bool utf8_text(const json::Value& v) { return v == json::Value("utf8"); }
bool csv_text(const json::Value& v) { return v == json::Value("csv"); }
bool reject(const json::Value& v) { return v == json::Value("reject"); }
// The shape that id_json in export_subgraph writes for an id column.
bool utf8_id(const json::Value& v) { return shaped(&v, {{"field", any_text}, {"type", utf8_text}}); }

}  // namespace

// Tells whether a folder holds the two JSON files as export_subgraph writes them. Keys are matched
// exactly, so a key added to or removed from either object there must change here too. Property
// names and types are not compared, and neither CSV file is opened.
bool subgraph_written(const fs::Dir& folder) {
  const auto manifest = object_in(fs::Place(folder, "manifest.json"));
  const auto provenance = object_in(fs::Place(folder, "provenance.json"));
  if (!manifest || !provenance) return false;
  // This test must come before the name is put together: it proves that "source_name" exists and
  // is a string, which the unchecked find and as_string below rely on.
  if (!shaped(&*provenance, {{"edge_rule", [](const json::Value& v) { return v == json::Value(kEdgeRule); }},
                             {"edges", a_count},
                             {"nodes", a_count},
                             {"null_token", [](const json::Value& v) { return v == json::Value(kNull); }},
                             {"scope", any_text},
                             {"source_dataset", any_text},
                             {"source_name", any_text},
                             {"truncated", a_flag}}))
    return false;
  const json::Value* name = manifest->find("name");
  const std::string subgraph = provenance->find("source_name")->as_string() + std::string(kSubgraphName);
  return name && *name == json::Value(subgraph) &&
         shaped(&*manifest,
                {{"directed", a_flag},
                 {"duplicate_id_policy", reject},
                 {"edges", [](const json::Value& v) {
                    return shaped(&v, {{"endpoint_id_type", utf8_text},
                                       {"format", csv_text},
                                       {"id", utf8_id},
                                       {"null_tokens", the_null_tokens},
                                       {"path", [](const json::Value& p) { return p == json::Value("edges.csv"); }},
                                       {"properties", an_object},
                                       {"source", any_text},
                                       {"target", any_text}});
                  }},
                 {"format", [](const json::Value& v) { return v == json::Value("property-graph-table-set"); }},
                 {"format_version", [](const json::Value& v) { return v == json::Value(1); }},
                 {"id_normalization", [](const json::Value& v) { return v == json::Value("none"); }},
                 {"invalid_record_policy", reject},
                 {"missing_endpoint_policy", reject},
                 {"name", any_text},
                 {"nodes", [](const json::Value& v) {
                    // The label may be null, as the export writes it for a dataset without a label
                    // field.
                    return shaped(&v, {{"format", csv_text},
                                       {"id", utf8_id},
                                       {"label", text_or_null},
                                       {"null_tokens", the_null_tokens},
                                       {"path", [](const json::Value& p) { return p == json::Value("nodes.csv"); }},
                                       {"properties", an_object}});
                  }}});
}

// An upper bound for induced_edges: one flag byte per dataset node and four bytes per out-edge of
// the listed nodes, whether or not its other end is listed. With 1000 nodes in the dataset and 300
// such edges that is 1000 + 1200 = 2200 bytes.
std::uint64_t induced_edges_bytes(const store::dataset::Dataset& dataset, std::span<const std::uint32_t> nodes) {
  std::uint64_t out_edges = 0;
  for (const std::uint32_t u : nodes) out_edges += dataset.out_index.row(u).edges.size();
  return dataset.node_count() + out_edges * sizeof(std::uint32_t);
}

// Keeps an edge when both ends are listed and the filter, if it selects edges, has it. It walks
// the out-lists of the listed nodes, so the cost follows their degrees and not the whole edge
// table. A node listed twice would add its edges twice.
std::vector<std::uint32_t> induced_edges(const store::dataset::Dataset& dataset, std::span<const std::uint32_t> nodes,
                                         const render::filter::WindowSelection* filter, std::size_t room) {
  std::vector<std::uint8_t> listed(dataset.node_count(), 0);
  // Node numbers index the flags directly, so they must be below the dataset's node count.
  for (const std::uint32_t v : nodes) listed[v] = 1;
  const analysis::view::BitSet* selected = filter && filter->edges ? filter->edges.get() : nullptr;
  std::vector<std::uint32_t> out;
  // With room at least the number of out-edges, the list never grows while it is filled and stays
  // within the bytes admitted for it.
  out.reserve(room);
  for (const std::uint32_t u : nodes) {
    const auto row = dataset.out_index.row(u);
    const auto& targets = row.nodes;
    const auto& edges = row.edges;
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (!listed[targets[k]]) continue;
      if (selected && !selected->test(edges[k])) continue;
      out.push_back(edges[k]);
    }
  }
  // An undirected edge lies on the out-list of whichever end its file wrote first: in the
  // file's row order instead, the list does not tell.
  if (!dataset.directed()) std::sort(out.begin(), out.end());
  // For a directed dataset the order is that of the given nodes and, within one node, of its
  // out-list.
  return out;
}

// Writes a header line, then the rows in chunks, each in two passes: the first measures lines to
// choose the chunk and reserve its text, the second writes them. The leading callback must append
// exactly one field per leading name, in the same order, or the columns shift against the header.
// It runs twice for a row and must give the same text both times.
DatasetResult<void> write_table_csv(const TableOut& out, const store::props::PropTable& table,
                                    std::span<const std::uint32_t> rows, std::span<const std::string> leading_names,
                                    const LeadingFields& leading, std::size_t chunk_rows) {
  namespace chunks = import::table_chunks;
  const auto put = [&](std::string_view bytes) -> DatasetResult<void> {
    if (auto ok = out.sink.write(bytes); !ok) return fail(DatasetError::other(ok.error()));
    return {};
  };
  std::vector<std::optional<std::string_view>> cells;
  for (const auto& name : leading_names) cells.emplace_back(name);
  for (const auto& f : table.fields) cells.emplace_back(f.name);
  std::string text;
  import::csv_rows::append_row(text, cells);
  if (auto ok = put(text); !ok) return ok;

  const std::size_t width = table.fields.size();
  std::vector<int> all(width);
  std::vector<const std::vector<std::string>*> dicts(width, nullptr);
  // A column without a dictionary keeps a null pointer, also when the dictionary list is shorter
  // than the field list.
  for (std::size_t p = 0; p < width; ++p) {
    all[p] = static_cast<int>(p);
    if (p < table.dictionaries.size() && table.dictionaries[p]) dicts[p] = table.dictionaries[p].get();
  }
  chunks::ShardRows shards(table, std::move(all), {out.budget, "the export"});
  // Wide tables take fewer rows at a time, so that a chunk holds a bounded number of cells. The
  // inner maximums avoid dividing by a width of 0 and keep the upper limit of clamp at 1 or more,
  // so a chunk always has room for a row.
  chunk_rows = std::clamp<std::size_t>(kTableChunkCells / std::max<std::size_t>(width, 1), 1,
                                      std::max<std::size_t>(chunk_rows, 1));
  // Admitting nothing never fails; it ties the reservation to the budget.
  budget::Reservation held;
  if (auto r = budget::MemoryBudget::admit(out.budget, 0, "the export")) held = std::move(*r);

  using Place = std::optional<std::pair<const store::arrow::RecordBatch*, std::int64_t>>;
  // Where a row's cells are; none for a row without values (or a table without columns).
  const auto locate = [&](std::uint32_t row) -> DatasetResult<Place> {
    if (width == 0) return Place{};
    return shards.at(row);
  };
  std::vector<std::string> fields;
  // One string per column, because the cells are views: a shared buffer would be overwritten by
  // the next number before append_row had read the first.
  std::vector<std::string> scratch(width);  // numbers' texts of the row being written
  // The length of a row's line: its fields, each with the comma or line feed after it; a
  // null cell (or an empty text, counted as one) as the null token.
  const auto line_bytes = [&](std::uint32_t row, const Place& at) {
    fields.clear();
    leading(row, fields);
    // One separator per field. A line with the id "7" and one property "ab" has two fields, so it
    // counts 2 + 1 + 2 = 5 bytes, the length of "7,ab" and its line feed.
    std::uint64_t bytes = fields.size() + width;
    for (const auto& f : fields) bytes += import::csv_rows::field_size(f);
    for (std::size_t p = 0; p < width; ++p) {
      const std::uint64_t cell =
          at && p < at->first->columns.size()
              ? chunks::cell_size(at->first->columns[p], at->second, dicts[p], import::csv_rows::field_size).escaped
              : 0;
      bytes += cell == 0 ? import::csv_rows::kNull.size() : cell;
    }
    return bytes;
  };
  for (std::size_t start = 0; start < rows.size();) {
    // Cancelling is looked at between chunks, so a chunk already begun is written to its end.
    if (out.cancel != nullptr && out.cancel->load()) return fail(DatasetError::cancelled());
    // The chunk: as many rows as keep their lines within the chunk bytes.
    shards.begin_chunk();
    std::size_t count = 0;
    std::uint64_t total = 0, longest = 0;
    for (; count < chunk_rows && start + count < rows.size(); ++count) {
      auto at = locate(rows[start + count]);
      if (!at) return fail(std::move(at.error()));
      const std::uint64_t bytes = line_bytes(rows[start + count], *at);
      // The first row is taken whatever its length, so count is at least 1 and the outer loop
      // always advances. If the limit were 100 bytes, lines of 60, 30 and 20 would put two rows in
      // this chunk and leave the third for the next.
      if (count > 0 && total + bytes > chunks::kChunkBytes) break;
      total += bytes;
      longest = std::max(longest, bytes);
    }
    shards.end_plan();
    // The text is written out as soon as it reaches kTableWriteBytes. Before a row is added it is
    // therefore shorter than that, and afterwards longer by one line at most, so a big chunk needs
    // no room for all its lines at once.
    const std::uint64_t room = std::min<std::uint64_t>(total, kTableWriteBytes + longest);
    if (auto r = held.grow_to(room, fmt::format("the export of {}s {} to {} of {}", out.entity, start + 1,
                                                start + count, rows.size()));
        !r)
      return fail(DatasetError::admission(r.error().message() +
                                          "; the longest line of each chunk of rows is held until it is written: "
                                          "run it where more memory is free"));
    chunks::make_room(text, static_cast<std::size_t>(room));
    for (const std::uint32_t row : rows.subspan(start, count)) {
      fields.clear();
      leading(row, fields);
      // These are views into fields, which must stay unchanged until append_row below has copied
      // them.
      cells.assign(fields.begin(), fields.end());
      auto at = locate(row);
      if (!at) return fail(std::move(at.error()));
      for (std::size_t p = 0; p < width; ++p) {
        // A row without values, or a batch with fewer columns than the table now has, gives null
        // cells; line_bytes makes the same test, so the measure and the text agree.
        const bool has = *at && p < (*at)->first->columns.size();
        cells.push_back(has ? chunks::cell_view((*at)->first->columns[p], (*at)->second, dicts[p], scratch[p])
                            : std::nullopt);
      }
      import::csv_rows::append_row(text, cells);
      if (text.size() >= kTableWriteBytes) {
        if (auto ok = put(text); !ok) return ok;
        text.clear();
      }
    }
    // Writes what is left below the threshold before the next chunk is measured.
    if (auto ok = put(text); !ok) return ok;
    text.clear();
    start += count;
  }
  return {};
}

namespace {

// The edges an export writes, held for as long as they are admitted.
struct ExportEdges {
  std::vector<std::uint32_t> list;
  // Must outlive the list's use: callers keep the whole struct until the files are written, even
  // where the list itself has been moved out.
  budget::Reservation held;
};

// The scope's own edges, else the edges among the nodes, admitted before the list is made.
DatasetResult<ExportEdges> export_edges(const store::dataset::Dataset& ds, std::span<const std::uint32_t> nodes,
                                        const std::optional<std::vector<std::uint32_t>>& given,
                                        const render::filter::WindowSelection* filter,
                                        const budget::SharedBudget& budget, const JobHandle& job) {
  // A given list costs four bytes per edge for its copy; otherwise the bound also covers the flags
  // that induced_edges needs.
  const std::uint64_t bytes =
      given ? given->size() * sizeof(std::uint32_t) : induced_edges_bytes(ds, nodes);
  auto held = budget::MemoryBudget::admit(budget, bytes, fmt::format("the edges among {} nodes", nodes.size()));
  if (!held)
    return fail(DatasetError::admission(held.error().message() +
                                        "; the edges are listed before they are written: run it where more memory "
                                        "is free"));
  ExportEdges out{{}, std::move(*held)};
  if (given) {
    out.list = *given;
  } else {
    analysis::progress::set_stage(job, "collect induced edges");
    // Taking the flag bytes off again leaves the out-edge count: (2200 - 1000) / 4 = 300. This
    // matches the sum in induced_edges_bytes, so the two have to change together.
    out.list = induced_edges(ds, nodes, filter, (bytes - ds.node_count()) / sizeof(std::uint32_t));
  }
  return out;
}

}  // namespace

// ---- export graph ----------------------------------------------------------------------

DatasetResult<JobMessage> export_graph(const ExportGraphInput& input, const JobHandle& job) {
  namespace ex = import::export_;
  const store::dataset::Dataset& ds = *input.dataset;
  // Results that no longer load are left out of the attributes.
  std::vector<analysis::result::LoadedResult> loaded;
  for (const auto& name : input.results)
    if (auto r = analysis::result::load(ds, name)) loaded.push_back(std::move(*r));
  const std::vector<ex::AnalysisColumns> columns = ex::result_columns(loaded);
  // The edge list and each chunk are admitted against the memory free once the results are
  // held, the list before it is made.
  const budget::SharedBudget budget = budget::MemoryBudget::given_or_available(input.budget);
  auto edges = export_edges(ds, input.nodes, input.edges, input.filter.get(), budget, job);
  if (!edges) return fail(std::move(edges.error()));

  // The edge count is read here because the next statement moves the list into the request; from
  // then on request.edges has it.
  analysis::progress::set_stage(job, "write", input.nodes.size() + edges->list.size(), "rows");
  ex::GraphExportRequest request{ds, ex::analysis_attrs(columns), input.provenance, input.nodes, std::move(edges->list),
                                 std::nullopt, {}, {}};
  // Positions and scene are both optional. Without them the request keeps its empty defaults for
  // positions, colours and sizes.
  if (input.positions && input.positions->positions)
    request.positions = std::span<const std::array<float, 2>>(*input.positions->positions);
  if (input.scene) {
    const render::scene::Scene& scene = *input.scene;
    const render::style::Style& style = input.style;
    // These functions hold references to the scene and the style in input, which stay alive
    // through write_xml below.
    request.colors = [&scene](std::uint32_t v) { return render::scene::node_color(scene, v); };
    request.sizes = [&scene, &style](std::uint32_t v) {
      return render::scene::node_size(scene, v, style.base_node_px, style.size.min_px, style.size.max_px);
    };
  }
  request.budget = budget;
  StagedFiles files;
  auto sink = files.open(input.out->place());
  if (!sink) return fail(std::move(sink.error()));
  const auto format = input.graphml ? ex::GraphExportFormat::GraphMl : ex::GraphExportFormat::Gexf;
  auto written = ex::write_xml(request, format, **sink, job.flag());
  // write_xml writes to the sink directly, so its error goes through write_error to name the
  // target when the sink itself failed.
  if (!written) return fail(files.write_error(*sink, std::move(written.error())));
  // The last point at which the job can still be refused without touching the target: the text is
  // complete, but nothing has been renamed.
  if (auto ok = ready_to_commit(ds, job); !ok) return fail(std::move(ok.error()));
  if (auto ok = files.commit(); !ok) return fail(std::move(ok.error()));
  std::string text = fmt::format("exported {} nodes and {} edges to {}", request.nodes.size(), request.edges.size(),
                                 input.out->path().string());
  // Remarks from the writer are added to the message, separated by semicolons.
  for (const std::string& note : *written) text += fmt::format("; {}", note);
  return JobMessage{msg::Info{std::move(text)}};
}

// ---- export subgraph -------------------------------------------------------------------

DatasetResult<JobMessage> export_subgraph(const ExportSubgraphInput& input, const JobHandle& job) {
  const store::dataset::Dataset& ds = *input.dataset;
  // Made through the folder the check held; the folders made for it go again, while empty,
  // when the export fails.
  auto folder = input.folder->folder();
  if (!folder) return fail(DatasetError::io(input.folder->path(), folder.error()));
  // Files are named relative to the folder already held and not by a full path looked up again.
  const auto in_folder = [&](const char* name) { return fs::Place(*folder, name); };
  // The edge list and each chunk of both tables are admitted against the memory free now.
  const budget::SharedBudget budget = budget::MemoryBudget::given_or_available(input.budget);
  auto listed = export_edges(ds, input.nodes, input.edges, input.filter.get(), budget, job);
  if (!listed) return fail(std::move(listed.error()));
  // A reference into listed, which keeps both the list and its memory reservation until the job
  // ends.
  const std::vector<std::uint32_t>& edges = listed->list;
  // Fixed columns step aside (an underscore before them) for properties of their names,
  // so that every property keeps its name when the table set is imported again.
  const auto& node_fields = ds.node_props.fields;
  const auto& edge_fields = ds.edge_props.fields;
  const std::string node_id = free_header("id", node_fields, {});
  // The edge headers are chosen in turn, each avoiding the ones before it. If edges have
  // properties "id" and "source", the fixed columns become "_id", "_source" and "target". The
  // manifest below records the chosen names, so a reader need not guess them.
  const std::string edge_id = free_header("id", edge_fields, {});
  const std::string source = free_header("source", edge_fields, {edge_id});
  const std::string target = free_header("target", edge_fields, {edge_id, source});

  StagedFiles files;
  const auto nodes_file = files.open(in_folder("nodes.csv"));
  if (!nodes_file) return fail(std::move(nodes_file.error()));
  analysis::progress::set_stage(job, "write nodes", input.nodes.size(), "rows");
  const std::string node_leading[] = {node_id};
  // The node rows follow the order of input.nodes. The one leading field is the node's ID text,
  // matching the single name in node_leading.
  auto written = write_table_csv({**nodes_file, job.flag(), budget, "node"}, ds.node_props, input.nodes, node_leading,
                                 [&](std::uint32_t v, std::vector<std::string>& out) {
                                   out.push_back(store::ids::node_id_text(ds, v));
                                 });
  if (!written) return fail(files.write_error(*nodes_file, std::move(written.error())));

  const auto edges_file = files.open(in_folder("edges.csv"));
  if (!edges_file) return fail(std::move(edges_file.error()));
  analysis::progress::set_stage(job, "write edges", edges.size(), "rows");
  const std::string edge_leading[] = {edge_id, source, target};
  written = write_table_csv({**edges_file, job.flag(), budget, "edge"}, ds.edge_props, edges, edge_leading,
                            [&](std::uint32_t e, std::vector<std::string>& out) {
                              // Pushed in the order of edge_leading: edge id, source, target.
                              out.push_back(store::ids::edge_id_text(ds, e));
                              // An undirected edge's ends in ID order, as the graph files write them.
                              const auto [s, t] = store::dataset::meant_ends(ds, e);
                              out.push_back(store::ids::node_id_text(ds, s));
                              out.push_back(store::ids::node_id_text(ds, t));
                            });
  if (!written) return fail(files.write_error(*edges_file, std::move(written.error())));

  const auto id_json = [](const std::string& field) {
    return json::Value::object({{"field", json::Value(field)}, {"type", json::Value("utf8")}});
  };
  const auto& label = ds.manifest.nodes.label_field;
  // The keys and fixed values here are what subgraph_written tests for, and it accepts no extra or
  // absent key.
  const json::Value manifest = json::Value::object({
      {"directed", json::Value(ds.directed())},
      {"duplicate_id_policy", json::Value("reject")},
      {"edges", json::Value::object({{"endpoint_id_type", json::Value("utf8")},
                                     {"format", json::Value("csv")},
                                     {"id", id_json(edge_id)},
                                     {"null_tokens", null_tokens()},
                                     {"path", json::Value("edges.csv")},
                                     {"properties", properties_json(edge_fields)},
                                     {"source", json::Value(source)},
                                     {"target", json::Value(target)}})},
      {"format", json::Value("property-graph-table-set")},
      {"format_version", json::Value(1)},
      {"id_normalization", json::Value("none")},
      {"invalid_record_policy", json::Value("reject")},
      {"missing_endpoint_policy", json::Value("reject")},
      {"name", json::Value(input.dataset_name + std::string(kSubgraphName))},
      {"nodes", json::Value::object({{"format", json::Value("csv")},
                                     {"id", id_json(node_id)},
                                     {"label", label ? json::Value(*label) : json::Value()},
                                     {"null_tokens", null_tokens()},
                                     {"path", json::Value("nodes.csv")},
                                     {"properties", properties_json(node_fields)}})},
  });
  // Records where the tables came from. "source_name" must be the same dataset name that the
  // manifest's name is built from, or subgraph_written will not recognise the folder.
  const json::Value provenance = json::Value::object({
      {"edge_rule", json::Value(kEdgeRule)},
      {"edges", json::Value(static_cast<std::uint64_t>(edges.size()))},
      {"nodes", json::Value(static_cast<std::uint64_t>(input.nodes.size()))},
      {"null_token", json::Value(kNull)},
      {"scope", json::Value(input.scope)},
      {"source_dataset", json::Value(ds.manifest.dataset_id)},
      {"source_name", json::Value(input.dataset_name)},
      {"truncated", json::Value(input.truncated)},
  });
  // The list holds pointers, so neither JSON value is copied. Both files are staged after the
  // tables, and commit renames in that order, so the manifest appears once both CSV files are in
  // place.
  for (const auto& [name, value] : {std::pair{"manifest.json", &manifest}, std::pair{"provenance.json", &provenance}}) {
    auto file = files.open(in_folder(name));
    if (!file) return fail(std::move(file.error()));
    if (auto ok = files.write(*file, pretty(*value)); !ok) return fail(std::move(ok.error()));
  }
  if (auto ok = ready_to_commit(ds, job); !ok) return fail(std::move(ok.error()));
  if (auto ok = files.commit(); !ok) return fail(std::move(ok.error()));
  // Comes after the commit: on any earlier return the folders made for this export are still to be
  // removed while empty.
  input.folder->keep();
  return JobMessage{msg::Info{fmt::format("exported {} nodes and {} edges to {}{}", input.nodes.size(), edges.size(),
                                          input.folder->path().string(), input.truncated ? " (truncated)" : "")}};
}

// ---- export positions ------------------------------------------------------------------

namespace {

std::string status_text(std::uint8_t s) {
  if (s == 0) return "fine";
  if (s == 254) return "packed";
  // fmt prints the 8-bit value as a number and not as a character, so status 3 gives
  // "inherited-level-3".
  return fmt::format("inherited-level-{}", s);
}

}  // namespace

DatasetResult<JobMessage> write_csv(const ExportPositionsInput& input, const JobHandle& job) {
  constexpr std::uint64_t kProgressRows = 1'000'000;
  const store::dataset::Dataset& ds = *input.dataset;
  const auto slot = layout::slot::active_name(ds);
  // Without an active layout there is nothing to write, and the job ends before it reserves memory
  // or opens a file.
  if (!slot) return fail(DatasetError::validation("no layout to export"));
  const std::uint64_t n = ds.node_count();
  // The text is written every 64 KiB; the positions' copy is what grows with the graph.
  auto held = admit_job_memory(input.budget, layout::slot::loaded_bytes(n), fmt::format("the positions of {} nodes", n));
  if (!held) return fail(std::move(held.error()));
  auto layout = layout::slot::load_positions(ds, *slot);
  if (!layout) return fail(std::move(layout.error()));
  analysis::progress::set_stage(job, "write CSV", n, "rows");

  StagedFiles files;
  const fs::Place& csv_at = input.out->place();
  auto csv = files.open(csv_at);
  if (!csv) return fail(std::move(csv.error()));
  std::string text = "id,x,y,refinement_status\n";
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint32_t>(i);
    // The ID goes through the CSV field writer because its text may contain commas or quotes; the
    // numbers and status words need no quoting.
    format::append_csv_field(text, store::ids::node_id_text(ds, v));
    text += ',';
    format::append_float(text, layout->positions[i][0], format::FloatStyle::data());
    text += ',';
    format::append_float(text, layout->positions[i][1], format::FloatStyle::data());
    text += ',';
    // A layout whose status list is shorter than the node count, or empty, reads as 0 for the
    // other nodes and so as "fine".
    text += status_text(i < layout->status.size() ? layout->status[i] : 0);
    text += '\n';
    // Progress moves once per million rows, beginning with row 0, which keeps the shared state out
    // of nearly all rounds.
    if (i % kProgressRows == 0) job.state->set_done(i);
    if (text.size() >= 65536) {
      // Cancelling is checked at each 64 KiB write rather than for each row; the staged temporary
      // is then dropped with files.
      if (job.cancelled()) return fail(DatasetError::cancelled());
      if (auto ok = files.write(*csv, text); !ok) return fail(std::move(ok.error()));
      text.clear();
    }
  }
  // Writes the rest below 64 KiB. With no nodes this is the header line alone, so the file is
  // still a valid table.
  if (auto ok = files.write(*csv, text); !ok) return fail(std::move(ok.error()));

  // The record stands beside the CSV under the same name with its extension replaced, and is
  // staged in the same set, so neither file is renamed before both are complete.
  auto record = files.open(csv_at.with_extension(kPositionsRecord));
  if (!record) return fail(std::move(record.error()));
  // Ties the positions to the dataset's ID and to the stored layout's own metadata, which the CSV
  // columns do not carry.
  const json::Value body = json::Value::object(
      {{"dataset_id", json::Value(ds.manifest.dataset_id)}, {"layout", files::to_value_tree(layout->meta)}});
  if (auto ok = files.write(*record, pretty(body)); !ok) return fail(std::move(ok.error()));
  if (auto ok = ready_to_commit(ds, job); !ok) return fail(std::move(ok.error()));
  if (auto ok = files.commit(); !ok) return fail(std::move(ok.error()));
  return JobMessage{msg::Info{fmt::format("exported positions to {}", input.out->path().string())}};
}

}  // namespace zorva::workbench::jobs
