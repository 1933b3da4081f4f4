#pragma once
// The one entry of the import: check the destination, recognise the input and hand it
// to its reader; every reader returns an ImportReport (report.h) or a DatasetError and
// leaves nothing at the destination when it fails.
//
// Record-shaped inputs (table sets, node-link JSON) and the graph-file formats are
// served by their own modules; `Readers` names them, and by default names all of them,
// so run() with defaults takes every format.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/import/dialect.h"
#include "zorva/import/report.h"
#include "zorva/import/sources.h"
#include "zorva/base/fs.h"
#include "zorva/store/output.h"
#include "zorva/store/roles.h"

namespace zorva::import::pipeline {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ImportOptions {
  std::optional<std::filesystem::path> scratch_dir;
  std::optional<std::string> name;             // wins over the source's dataset name
  std::optional<store::roles::EdgeRoles> roles;  // wins over the source's roles
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // The machine's: what it has free now, or what its cgroup's memory limit leaves.
  budget::SharedBudget budget = budget::MemoryBudget::make_available();
  std::uint64_t index_budget = 8'589'934'592ull;  // 8 GiB
  std::uint64_t sort_memory = 268'435'456ull;     // 256 MiB
  progress::SharedProgress progress;
  bool overwrite = false;
  // Who holds the destination's writer lock during the import, as a refused writer is told.
  std::string program = "Zorva import";
  JoinMode join = JoinMode::Auto;
  std::optional<bool> directed;  // none: as the source says

  // The defaults, with a new cancel flag and a new budget.
  static ImportOptions defaults() { return ImportOptions{}; }
  // The check the new bundle's commit makes first (store::builder::commit_after): not
  // cancelled by then, and from then on past Cancel.
  std::function<DatasetResult<void>()> commit_check() const;
};

// A file with its reading hints; none means detect.
struct FileSource {
  FileSource() = default;
  explicit FileSource(std::filesystem::path p) : path(std::move(p)) {}

  std::filesystem::path path;
  dialect::HeaderChoice header = dialect::HeaderChoice::Detect;
  std::optional<dialect::Delimiter> delimiter;
  std::optional<sources::InputKind> kind;
};
struct TableSetManifestSource {
  std::filesystem::path path;
  // The folder holding the manifest, when the caller holds it (fs::Dir::open, sub): the
  // manifest and its tables are read through it, whatever `path` leads to meanwhile, and
  // are named by `path`'s folder in messages and in the bundle's provenance.
  zorva::fs::Dir folder = {};
};
struct NodeLinkSource {
  std::filesystem::path path;
};
// A table set built in memory (the import dialog). Opaque here: its reader owns it.
struct TableSetValueSource {
  std::shared_ptr<const void> table_set;
};
using ImportSource = std::variant<TableSetManifestSource, NodeLinkSource, TableSetValueSource, FileSource>;

using ReportResult = DatasetResult<ImportReport>;

// Table sets (manifest or dialog value) and node-link documents. The dialog's value is
// a `std::shared_ptr<const decl::TableSet>` held in TableSetValueSource::table_set.
ReportResult import_record_source(const ImportSource& source, const std::filesystem::path& destination,
                                  const ImportOptions& options);

}  // namespace zorva::import::pipeline

namespace zorva::import::graphfile {
// Imports the graph file at `path` of the graph-file kind `kind` into a new bundle at
// `destination`. A failure leaves nothing at the destination; positions that cannot be
// stored become a summary line, not an error.
DatasetResult<pipeline::ImportReport> build_topology(const std::filesystem::path& path, sources::InputKind kind,
                                                     const std::filesystem::path& destination,
                                                     const pipeline::ImportOptions& options);
}  // namespace zorva::import::graphfile

namespace zorva::import::pipeline {

// The readers behind the driver, other than the edge-list reader: by default the
// graph-file and record readers above. One set to nothing makes its inputs fail with
// `Unsupported`.
struct Readers {
  // GraphML, GEXF, GML, Pajek: path, kind, destination, options.
  std::function<ReportResult(const std::filesystem::path&, sources::InputKind, const std::filesystem::path&,
                             const ImportOptions&)>
      graph_file = graphfile::build_topology;
  // Table sets (manifest or value) and node-link documents; the destination is
  // already checked.
  std::function<ReportResult(const ImportSource&, const std::filesystem::path&, const ImportOptions&)> records =
      import_record_source;
};

// Imports `source` into a new bundle at `destination`. The destination is checked
// and its writer lock taken before any input is read (store::bundle::claim_destination)
// and held until the bundle is in place; an error naming a file of the staging folder
// names it under `destination`.
ReportResult run(const ImportSource& source, const std::filesystem::path& destination, const ImportOptions& options,
                 const Readers& readers = {});
// The same for the destination's entry `at` in a folder the caller holds, `destination`
// being the path as named (what the readers are given and messages show): claimed there
// (store::bundle::claim_destination with `at`), so that the bundle, its staging folder,
// its writer lock and its scratch folder land in that folder whatever `destination` leads
// to meanwhile.
ReportResult run(const ImportSource& source, const std::filesystem::path& destination, const zorva::fs::Place& at,
                 const ImportOptions& options, const Readers& readers = {});
// The same into a checked bundle output: in the folder its check held, the folders it
// found missing made through it and kept once the bundle is in place.
ReportResult run(const ImportSource& source, const store::output::Output& out, const ImportOptions& options,
                 const Readers& readers = {});

// The name of an import's scratch folder (beside the destination, in the folder its claim
// holds, or in the options' scratch folder): ".zorva-import-{pid}-{unique}".
std::string scratch_name(std::uint64_t unique);
// Removes the scratch folders in `folder` of imports whose process has ended; run does
// this before it reads the input.
void remove_stale_scratch(const std::filesystem::path& folder);

// A destination is taken when it is a folder with entries or anything else that
// exists (a link too). Taken without `overwrite` fails; with `overwrite` only a dataset
// bundle whose entries are all its own (or an empty folder) may be replaced, and
// anything else is refused untouched (store::bundle::check_destination).
DatasetResult<void> check_destination(const std::filesystem::path& destination, bool overwrite);

}  // namespace zorva::import::pipeline

namespace zorva::import::sources {
// The kind of an input named without one: by content first, then by extension
// (anything unrecognised is an edge list). A folder is refused.
DatasetResult<InputKind> detect_input_kind(const std::filesystem::path& path);
// The same, with JSON-lines content told apart: none for such a file, a table rather
// than a graph file, which detect_input_kind refuses and a preview shows as a table.
DatasetResult<std::optional<InputKind>> detect_source(const std::filesystem::path& path);
}  // namespace zorva::import::sources
