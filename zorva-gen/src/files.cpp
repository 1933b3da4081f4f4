/*
 * Writes a generated graph as text files: two tables with a manifest for CSV and JSON lines, or a
 * single node-link document. The public overloads of generate all end in generate_in, which checks
 * sizes, existing names and disk space, fills the endpoint arrays, and then streams rows through
 * Run into buffered temporary files. Attributes are recomputed for each row from seed, salt and
 * index, so among the graph's data only the endpoints are held in memory for the whole run. No
 * file gets its real name until all of them have been written and flushed.
 */
#include "zorva/gen/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/base/time.h"
#include "zorva/core/progress.h"
#include "attributes.h"
#include "declarations.h"
#include "disk.h"
#include "edges.h"

namespace zorva::gen {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kProgressStep = 65536;

// One output file under its temporary name, written through a buffer; errors name the
// file's real path.
class OutFile {
 public:
  // A threshold and not a cap: write appends first and compares afterwards. With 65,500 bytes
  // waiting, a 200-byte row makes one flush of 65,700 bytes.
  static constexpr std::size_t kBufferBytes = 1 << 16;

  static DatasetResult<OutFile> create(const fs::Place& target) {
    auto f = fs::AtomicFile::create(target);
    if (!f) return fail(DatasetError::io(target.path(), f.error()));
    return OutFile(std::move(*f));
  }
  // Success may only mean that the bytes are buffered, so a disk error can surface at a later row
  // or in close.
  DatasetResult<void> write(std::string_view bytes) {
    buffer_.append(bytes);
    return buffer_.size() >= kBufferBytes ? flush() : DatasetResult<void>{};
  }
  // Writes out the tail that never reached the threshold. It has to run before commit, which does
  // not look at the buffer.
  DatasetResult<void> close() { return flush(); }
  // Whether to replace was settled before anything was written.
  DatasetResult<void> commit() { return check(file_.commit(fs::AtomicFile::Replace::Always)); }

 private:
  explicit OutFile(fs::AtomicFile f) : file_(std::move(f)) {}
  DatasetResult<void> flush() {
    auto r = fs::write_all(file_.fd(), std::as_bytes(std::span(buffer_.data(), buffer_.size())));
    // The buffer is emptied even when the write failed, so those bytes cannot be retried and a
    // caller must stop at the first error.
    buffer_.clear();
    return check(r);
  }
  DatasetResult<void> check(Result<void, IoError> r) const {
    if (!r) return fail(DatasetError::io(file_.target(), r.error()));
    return {};
  }
  fs::AtomicFile file_;
  std::string buffer_;
};

json::Value optional_number(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value optional_text(const std::optional<std::string_view>& v) { return v ? json::Value(*v) : json::Value(); }

// An absent number adds nothing; the caller has already written the comma, so the row keeps its
// column count.
void csv_number(std::string& out, const std::optional<double>& v) {
  if (v) format::append_float(out, *v, format::FloatStyle::data());
}

// weight, score, x2, x3, kind, region: the attribute cells nodes and edges share.
void csv_attributes(std::string& out, const AttrRecord& a) {
  // Each cell brings its own leading comma, so the caller must have written a cell before this and
  // must not end it with a comma. The order has to match the header lines in csv_nodes and
  // csv_edges.
  for (const auto* v : {&a.weight, &a.score, &a.x2, &a.x3}) {
    out.push_back(',');
    csv_number(out, *v);
  }
  out.push_back(',');
  if (auto k = a.kind_text()) format::append_csv_field(out, *k);
  out.push_back(',');
  if (auto r = a.region_text()) format::append_csv_field(out, *r);
}

// Absent values are inserted as null instead of being left out, so the records of one table share
// the same keys.
void insert_attributes(json::Value& v, const AttrRecord& a) {
  v.insert("weight", optional_number(a.weight));
  v.insert("score", optional_number(a.score));
  v.insert("x2", optional_number(a.x2));
  v.insert("x3", optional_number(a.x3));
  v.insert("kind", optional_text(a.kind_text()));
  v.insert("region", optional_text(a.region_text()));
}

// Counts rows into the progress record a step at a time.
struct Counter {
  // Held by reference: the caller's record must outlive the counter and its copy in Run.
  const progress::SharedProgress& record;
  void stage(std::string name, std::uint64_t total) const {
    progress::set_stage(record.get(), std::move(name), total, "rows");
  }
  void row(std::uint64_t k) const {
    // k counts from 0, so the first update comes at k = 65535 and reports 65536 rows. The rest
    // after the last full step is reported by done.
    if (record && (k + 1) % kProgressStep == 0) record->set_done(k + 1);
  }
  void done(std::uint64_t total) const {
    if (record) record->set_done(total);
  }
};

// Refers to the parameters and the endpoint arrays without owning them, so both must stay in place
// while it is used.
struct Run {
  const GeneratorParams& p;
  const EdgeArrays& arrays;
  Counter counter;
  // Scratch text of the current row, shared by all row callbacks and reused to spare an allocation
  // per row.
  std::string line;

  // Drives one table: clears line, lets the callback fill it for row k, and hands it to the file.
  // It stops at the first failed write, leaving the progress at the last full step.
  template <class Row>
  DatasetResult<void> rows(OutFile& out, std::string stage, std::uint64_t count, Row&& row) {
    counter.stage(std::move(stage), count);
    for (std::uint64_t k = 0; k < count; ++k) {
      line.clear();
      row(k);
      if (auto ok = out.write(line); !ok) return ok;
      counter.row(k);
    }
    counter.done(count);
    return {};
  }

  DatasetResult<void> csv_nodes(OutFile& out) {
    if (auto ok = out.write("id,label,weight,score,x2,x3,kind,region,planted_block\n"); !ok) return ok;
    return rows(out, "nodes", p.nodes, [&](std::uint64_t k) {
      const AttrRecord a = node_properties(p.seed, kNodeSalt, k, true);
      line.append(node_id(k).view());
      line.push_back(',');
      format::append_csv_field(line, a.label());
      csv_attributes(line, a);
      line.push_back(',');
      // Written for every node, also when the topology gives it no block and the number is -1.
      format::append_int(line, p.planted_block(k));
      line.push_back('\n');
    });
  }

  DatasetResult<void> csv_edges(OutFile& out) {
    if (auto ok = out.write("id,source,target,weight,score,x2,x3,kind,region,time\n"); !ok) return ok;
    return rows(out, "edges", p.edges, [&](std::uint64_t k) {
      const AttrRecord a = node_properties(p.seed, kEdgeSalt, k, false);
      line.append(edge_id(k).view());
      line.push_back(',');
      line.append(node_id(arrays.sources[k]).view());
      line.push_back(',');
      line.append(node_id(arrays.targets[k]).view());
      csv_attributes(line, a);
      line.push_back(',');
      // The CSV cell holds RFC 3339 text, while edge_record stores the same instant as a number of
      // seconds.
      const auto when = static_cast<std::int64_t>(edge_time(p.seed, p.topology, k));
      time::append_seconds_text(line, when, time::TextStyle::rfc3339());
      line.push_back('\n');
    });
  }

  DatasetResult<void> jsonl(OutFile& out, bool nodes) {
    return rows(out, nodes ? "nodes" : "edges", nodes ? p.nodes : p.edges, [&](std::uint64_t k) {
      const json::Value v = nodes ? node_record(p, k) : edge_record(p, arrays.sources, arrays.targets, k);
      line = json::to_text(v);
      line.push_back('\n');
    });
  }

  // The document is put together from fragments: head, edges, property types, nodes, closing
  // brackets. It is valid JSON only once the last fragment is written, so each step returns on
  // failure before the file can be committed.
  DatasetResult<void> node_link(OutFile& out) {
    // Doubled braces are fmt's escape for a literal one; a directed graph starts with
    // {"schema_version":1,"directed":true,"edges":[ and the array stays open for the rows.
    if (auto ok = out.write(fmt::format(R"({{"schema_version":1,"directed":{},"edges":[)", p.directed)); !ok)
      return ok;
    // Keeps the named keys at the top of the element and moves all others under "properties". For
    // an edge, id, source and target stay on top while weight, kind, time and the rest go below; a
    // node keeps only its id there, so label and planted_block go below too.
    const auto split = [](json::Value record, std::initializer_list<std::string_view> keys) {
      json::Value element = json::Value::object();
      json::Value::Object rest;
      for (auto& [key, value] : record.as_object()) {
        bool taken = false;
        for (std::string_view k : keys) taken = taken || key == k;
        if (taken)
          element.insert(key, std::move(value));
        else
          rest.emplace_back(key, std::move(value));
      }
      element.insert("properties", json::Value::object(std::move(rest)));
      return element;
    };
    auto ok = rows(out, "edges", p.edges, [&](std::uint64_t k) {
      // The comma goes before each element but the first, so there is none after the last and an
      // empty table gives [].
      if (k) line.push_back(',');
      line.append(json::to_text(split(edge_record(p, arrays.sources, arrays.targets, k), {"id", "source", "target"})));
    });
    if (!ok) return ok;
    if (ok = out.write(fmt::format(R"(],"property_types":{},"nodes":[)", json::to_text(property_types()))); !ok)
      return ok;
    ok = rows(out, "nodes", p.nodes, [&](std::uint64_t k) {
      if (k) line.push_back(',');
      line.append(json::to_text(split(node_record(p, k), {"id"})));
    });
    if (!ok) return ok;
    return out.write("]}");
  }
};

DatasetResult<void> refuse_existing(const fs::Dir& folder, GenFileFormat format) {
  for (const stdfs::path& name : output_names(format)) {
    // A name whose status cannot be read is refused just like one that exists.
    auto st = fs::status_of(fs::Place(folder, name.string()));
    if (!st || *st) {
      return fail(DatasetError::validation(fmt::format(
          "{} already exists. Choose another folder, or allow replacing the generated files (--force)",
          (folder.path() / name).string())));
    }
  }
  return {};
}

}  // namespace

// refuse_existing relies on this list, and commits replace whatever they find. A file added to
// generate_in must be added here as well, or it would overwrite an existing one without the check.
std::vector<stdfs::path> output_names(GenFileFormat format) {
  switch (format) {
    case GenFileFormat::Csv: return {"nodes.csv", "edges.csv", "graph.json"};
    case GenFileFormat::Jsonl: return {"nodes.jsonl", "edges.jsonl", "graph.json"};
    case GenFileFormat::NodeLink: return {"graph.nodelink.json"};
  }
  return {};
}

json::Value node_record(const GeneratorParams& p, std::uint64_t k) {
  const AttrRecord a = node_properties(p.seed, kNodeSalt, k, true);
  json::Value v = json::Value::object();
  v.insert("id", node_id(k).view());
  v.insert("label", a.label());
  insert_attributes(v, a);
  v.insert("planted_block", p.planted_block(k));
  return v;
}

// k indexes both spans unchecked, so it must be below the size of each.
json::Value edge_record(const GeneratorParams& p, std::span<const std::uint32_t> sources,
                        std::span<const std::uint32_t> targets, std::uint64_t k) {
  const AttrRecord a = node_properties(p.seed, kEdgeSalt, k, false);
  json::Value v = json::Value::object();
  v.insert("id", edge_id(k).view());
  v.insert("source", node_id(sources[k]).view());
  v.insert("target", node_id(targets[k]).view());
  insert_attributes(v, a);
  v.insert("time", edge_time(p.seed, p.topology, k));
  return v;
}

DatasetResult<std::vector<stdfs::path>> generate(const GeneratorParams& p, const stdfs::path& folder,
                                                 GenFileFormat format, const GenOptions& options) {
  // The path is judged before any generating starts: an unusable one is reported as an I/O error,
  // any other refusal as a validation error.
  auto out = store::output::check({folder, store::output::Writes::Folder});
  if (!out) {
    const store::output::Refusal& r = out.error();
    if (r.why == store::output::Refusal::Why::Unusable) return fail(DatasetError::io(folder, r.io));
    return fail(DatasetError::validation(r.text("graph")));
  }
  return generate(p, *out, format, options);
}

namespace {

// The files written into `dir` (messages name it by its path). `keep` is called when the
// run leaves the folder it was given: refused for its sizes or its files, or once past
// the check of the free space; refused for space, the run leaves nothing.
DatasetResult<std::vector<stdfs::path>> generate_in(const GeneratorParams& p, const fs::Dir& dir,
                                                    GenFileFormat format, const GenOptions& options,
                                                    const std::function<void()>& keep) {
  const stdfs::path& folder = dir.path();
  if (auto ok = check_sizes(p); !ok) {
    keep();
    return fail(ok.error());
  }
  if (!options.replace) {
    if (auto ok = refuse_existing(dir, format); !ok) {
      keep();
      return fail(ok.error());
    }
  }
  if (auto ok = check_disk(p, format, folder); !ok) return fail(ok.error());
  keep();
  const Counter counter{options.progress};
  counter.stage("endpoints", p.edges);
  // The arrays are admitted and filled before the first file is created, so a refusal by the
  // budget leaves no partial output. At 8 bytes per edge, 300,000 edges take 2.4 MB.
  auto arrays = edge_arrays(p, options.budget);
  if (!arrays) return fail(arrays.error());
  counter.done(p.edges);

  Run run{p, *arrays, counter, {}};
  std::vector<stdfs::path> written;
  // Finished files wait here uncommitted, so an error while a later one is being written leaves
  // the real names untouched.
  std::vector<OutFile> files;
  const auto write_file = [&](const stdfs::path& name, auto&& body) -> DatasetResult<void> {
    auto file = OutFile::create(fs::Place(dir, name.string()));
    if (!file) return fail(file.error());
    if (auto ok = body(*file); !ok) return ok;
    if (auto ok = file->close(); !ok) return ok;
    files.push_back(std::move(*file));
    written.push_back(folder / name);
    return {};
  };
  const auto manifest = [&](std::string_view fmt_name, std::string_view nodes, std::string_view edges) {
    // The three views are copied because they are parameters of the outer lambda, which has
    // returned by the time this one runs. p is captured by reference and lives through the whole
    // call.
    return [&, fmt_name, nodes, edges](OutFile& out) {
      return out.write(json::to_text(write_manifest(p.directed, fmt_name, nodes, edges), json::WriteOptions::pretty_print()));
    };
  };

  DatasetResult<void> ok;
  switch (format) {
    case GenFileFormat::Csv:
      ok = write_file("nodes.csv", [&](OutFile& o) { return run.csv_nodes(o); });
      if (ok) ok = write_file("edges.csv", [&](OutFile& o) { return run.csv_edges(o); });
      if (ok) ok = write_file("graph.json", manifest("csv", "nodes.csv", "edges.csv"));
      break;
    case GenFileFormat::Jsonl:
      ok = write_file("nodes.jsonl", [&](OutFile& o) { return run.jsonl(o, true); });
      if (ok) ok = write_file("edges.jsonl", [&](OutFile& o) { return run.jsonl(o, false); });
      if (ok) ok = write_file("graph.json", manifest("jsonl", "nodes.jsonl", "edges.jsonl"));
      break;
    case GenFileFormat::NodeLink:
      ok = write_file("graph.nodelink.json", [&](OutFile& o) { return run.node_link(o); });
      break;
  }
  if (!ok) return fail(ok.error());
  // Commits follow the order of writing, so graph.json, which names the two tables, appears after
  // them. They are separate steps: if the second fails, the first file already has its real name.
  for (OutFile& f : files) {
    if (auto c = f.commit(); !c) return fail(c.error());
  }
  // One sync after the last commit covers the names of all files. If it fails, the error is
  // returned although the files are in place.
  if (auto synced = dir.sync(); !synced) return fail(DatasetError::io(folder, synced.error()));
  return written;
}

}  // namespace

DatasetResult<std::vector<stdfs::path>> generate(const GeneratorParams& p, const store::output::Output& out,
                                                 GenFileFormat format, const GenOptions& options) {
  auto made = out.folder();
  if (!made) return fail(DatasetError::io(out.path(), made.error()));
  return generate_in(p, made->named(out.path()), format, options, [&] { out.keep(); });
}

DatasetResult<std::vector<stdfs::path>> generate(const GeneratorParams& p, const fs::Dir& folder, GenFileFormat format,
                                                 const GenOptions& options) {
  // The folder belongs to the caller, so there is nothing to keep or give up and the callback is
  // empty.
  return generate_in(p, folder, format, options, [] {});
}

}  // namespace zorva::gen
