/*
 * Runs an import from a source to a destination and works out the kind of an input file. Each run
 * overload ends in run_claimed, which needs a claim on the destination, clears leftovers of dead
 * processes and then dispatches. A plain file is first given a kind, by the caller or by
 * detection, and goes either to the edge-list reader, to one of the two readers supplied by the
 * caller, or back through dispatch as a more specific source. Detection looks at the content first
 * and falls back to the extension.
 */
#include "zorva/import/import.h"

#include <fmt/core.h>

#include <unistd.h>

#include <system_error>

#include "zorva/base/fs.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"
#include "edgelist/edgelist.h"
#include "zorva/base/json.h"

namespace zorva::import {

namespace pipeline {

namespace {
constexpr std::string_view kScratchPrefix = ".zorva-import-";
}  // namespace

// The lambda holds its own copies of the cancel and progress handles, so it can be called after
// these options are gone. No output is passed, hence the null first argument.
std::function<DatasetResult<void>()> ImportOptions::commit_check() const {
  return [cancel = cancel, record = progress] { return store::dataset::ready_to_commit(nullptr, record.get(), cancel.get()); };
}

// Process 4120 with unique 7 gives ".zorva-import-4120-7". remove_stale_scratch reads the process
// number back out of this form, so the two must change together.
std::string scratch_name(std::uint64_t unique) { return fmt::format("{}{}-{}", kScratchPrefix, ::getpid(), unique); }

// Best effort: a folder that cannot be listed, or an error midway, ends the sweep without failing
// the import.
void remove_stale_scratch(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    std::string_view name = file;
    if (name.substr(0, kScratchPrefix.size()) != kScratchPrefix) continue;
    name.remove_prefix(kScratchPrefix.size());
    // Takes the digits up to the next dash, "4120" from "4120-7". A name without a readable number
    // is left alone.
    const auto pid = fs::parse_pid(name.substr(0, name.find('-')));
    // Entries of this process are spared because another import in it may be using them, and those
    // of a running process because it may still be at work. If a dead process's number has been
    // reused, its entry stays until a later sweep.
    if (pid && *pid != static_cast<std::uint32_t>(::getpid()) && !fs::process_running(*pid)) {
      (void)fs::remove_tree(it->path());
    }
  }
}

DatasetResult<void> check_destination(const std::filesystem::path& destination, bool overwrite) {
  return store::bundle::check_destination(destination,
                                          overwrite ? store::bundle::Replace::Bundle : store::bundle::Replace::Never);
}

namespace {

// Declared ahead because dispatch and run_file call each other. The recursion ends after one
// round: run_file passes on a manifest or node-link source, never another FileSource.
ReportResult dispatch(const ImportSource& source, const std::filesystem::path& destination,
                      const ImportOptions& options, const Readers& readers);

ReportResult run_file(const FileSource& src, const std::filesystem::path& destination, const ImportOptions& options,
                      const Readers& readers) {
  if (src.path.empty()) return fail(DatasetError::validation("no input file given (the input path is empty)"));
  std::error_code ec;
  auto st = std::filesystem::status(src.path, ec);
  // A path whose status cannot be read is reported in the same words as a missing one.
  if (ec || !std::filesystem::exists(st)) return fail(DatasetError::validation(fmt::format("input file {} does not exist", src.path.string())));
  sources::InputKind kind;
  // A kind set by the caller wins, and the file is then not sniffed at all.
  if (src.kind) {
    kind = *src.kind;
  } else {
    auto detected = sources::detect_input_kind(src.path);
    if (!detected) return fail(std::move(detected.error()));
    kind = *detected;
  }
  switch (kind) {
    case sources::InputKind::TableSetManifest:
      return dispatch(TableSetManifestSource{src.path}, destination, options, readers);
    case sources::InputKind::NodeLinkJson: return dispatch(NodeLinkSource{src.path}, destination, options, readers);
    // The header and delimiter choices are used for edge lists alone; the other kinds do not
    // receive them.
    case sources::InputKind::EdgeList:
      return edgelist::read(src.path, destination, options, dialect::DialectChoices{src.header, src.delimiter});
    case sources::InputKind::GraphMl:
    case sources::InputKind::Gexf:
    case sources::InputKind::Gml:
    case sources::InputKind::Pajek:
      // The reader is a callable that the caller may leave empty, which turns the four graph
      // formats into an "unsupported" error instead of a call on nothing.
      if (!readers.graph_file) {
        return fail(DatasetError::unsupported(
            fmt::format("{}: importing {} files is not available", src.path.string(), sources::input_kind_name(kind))));
      }
      return readers.graph_file(src.path, kind, destination, options);
  }
  return fail(DatasetError::other("unknown input kind"));
}

ReportResult dispatch(const ImportSource& source, const std::filesystem::path& destination,
                      const ImportOptions& options, const Readers& readers) {
  if (const auto* file = std::get_if<FileSource>(&source)) return run_file(*file, destination, options, readers);
  // Node-link JSON and table sets share one optional reader. A FileSource has already been
  // handled, so whatever is not node-link here is named a table set.
  if (!readers.records) {
    const char* what = std::holds_alternative<NodeLinkSource>(source) ? "node-link JSON" : "table set";
    return fail(DatasetError::unsupported(fmt::format("importing a {} is not available", what)));
  }
  return readers.records(source, destination, options);
}

}  // namespace

namespace {

// Checked, locked and cleared of old debris before any input is read; held to the end.
ReportResult run_claimed(const ImportSource& source, const std::filesystem::path& destination,
                         DatasetResult<store::bundle::DestinationClaim> claim, const ImportOptions& options,
                         const Readers& readers) {
  // The claim is taken by the callers while they build the arguments. As a by-value parameter it
  // lives until this function returns, so it covers the sweep and the whole read.
  if (!claim) return fail(std::move(claim.error()));
  // Without a scratch folder in the options, the sweep covers the folder the claim refers to.
  remove_stale_scratch(options.scratch_dir.value_or(claim->at().dir.reach("")));
  auto report = dispatch(source, destination, options, readers);
  if (!report) return fail(claim->in_destination_terms(std::move(report.error())));
  return report;
}

// Same mapping as in check_destination; keep both alike, or an early check and the claim could
// disagree about an existing bundle.
store::bundle::Replace replace_of(const ImportOptions& options) {
  return options.overwrite ? store::bundle::Replace::Bundle : store::bundle::Replace::Never;
}

}  // namespace

ReportResult run(const ImportSource& source, const std::filesystem::path& destination, const ImportOptions& options,
                 const Readers& readers) {
  return run_claimed(source, destination,
                     store::bundle::claim_destination(destination, options.program, replace_of(options)), options,
                     readers);
}

ReportResult run(const ImportSource& source, const std::filesystem::path& destination, const fs::Place& at,
                 const ImportOptions& options, const Readers& readers) {
  return run_claimed(source, destination,
                     store::bundle::claim_destination(destination, at, options.program, replace_of(options)),
                     options, readers);
}

ReportResult run(const ImportSource& source, const store::output::Output& out, const ImportOptions& options,
                 const Readers& readers) {
  auto at = out.entry();
  if (!at) return fail(DatasetError::io(out.path(), at.error()));
  auto report = run(source, out.path(), *at, options, readers);
  // Only a successful import keeps the output; after an error it is returned without that call.
  if (report) out.keep();
  return report;
}

}  // namespace pipeline

namespace sources {

namespace {

DatasetError not_a_json_graph(const std::filesystem::path& path) {
  return DatasetError::validation(fmt::format(
      "{}: not a JSON object with `nodes` and `links`/`edges` arrays, nor a table-set manifest (a JSONL table is "
      "imported through a manifest that points to it). Supported: {}",
      path.string(), kSupportedFormats));
}

}  // namespace

// Three outcomes: an error, a kind, or an empty optional for JSON lines that the sniffer took for
// node-link JSON. The empty case lets a caller treat such a file in its own way.
DatasetResult<std::optional<InputKind>> detect_source(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    return fail(DatasetError::validation(
        fmt::format("{} is a folder; import takes a file ({})", path.string(), kSupportedFormats)));
  }
  auto head = read_head(path, 65'536);
  if (!head) return fail(std::move(head.error()));
  // Content beats the name: GraphML text in a file called "a.json" is read as GraphML. The
  // extension counts only when the first 65,536 bytes settle nothing.
  if (auto k = sniff_format(*head)) {
    if (*k == InputKind::NodeLinkJson && holds_json_lines(*head)) return std::optional<InputKind>();
    return k;
  }
  auto ext = extension_lower(path);
  if (!ext) return InputKind::EdgeList;
  if (*ext == "graphml") return InputKind::GraphMl;
  if (*ext == "gexf") return InputKind::Gexf;
  if (*ext == "gml") return InputKind::Gml;
  if (*ext == "net" || *ext == "paj" || *ext == "pajek") return InputKind::Pajek;
  // A JSON extension with unrecognised content is refused, as the fallback below would otherwise
  // read it as an edge list. "a.csv" and a name without extension do take that fallback.
  if (*ext == "json" || *ext == "jsonl" || *ext == "ndjson") return fail(not_a_json_graph(path));
  return InputKind::EdgeList;
}

// For callers that need a definite kind: the empty result of detect_source becomes the same error
// as unrecognised JSON.
DatasetResult<InputKind> detect_input_kind(const std::filesystem::path& path) {
  auto kind = detect_source(path);
  if (!kind) return fail(std::move(kind.error()));
  if (!*kind) return fail(not_a_json_graph(path));
  return **kind;
}

}  // namespace sources
}  // namespace zorva::import
