#pragma once
// The generator's file driver: a generated graph as CSV tables, JSON-lines tables (each
// pair with a `graph.json` table set the import reads unchanged) or one node-link JSON
// document. Rows are computed as they are written, in index order on the calling thread;
// only the endpoint arrays are held. Every file goes through a temporary name and all are
// renamed into place at the end, so a failed run leaves the folder's files as they were.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/core/budget.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/gen/params.h"
#include "zorva/store/output.h"

namespace zorva::gen {

enum class GenFileFormat : std::uint8_t { Csv, Jsonl, NodeLink };

struct GenOptions {
  // Replace output files (or, for a bundle, the bundle) that already exist.
  bool replace = false;
  // Stage and counters of the run ("nodes", "edges"), for a heartbeat; may be null.
  progress::SharedProgress progress;
  // Admits what the run holds (the endpoint arrays; for a bundle also the node arrays and
  // the property cells): by default the memory available now, as an import's; the
  // 24 GiB budget when null.
  budget::SharedBudget budget = budget::MemoryBudget::make_available();
};

// The file names of a format, in writing order.
std::vector<std::filesystem::path> output_names(GenFileFormat format);

// Creates the folder, checks the sizes, the existing files and the free disk, generates
// the endpoints and writes the files; gives their paths in writing order. Nothing is
// written (beyond the folder) when the sizes are refused or, without `replace`, when a
// file of the same name exists; nothing at all, not even the folders made for it, when
// the files would not fit in the free space ("insufficient disk for this graph at ...").
DatasetResult<std::vector<std::filesystem::path>> generate(const GeneratorParams& p,
                                                           const std::filesystem::path& folder,
                                                           GenFileFormat format, const GenOptions& options = {});
// The same into a checked folder output: made, and its files written, through the folder
// its check held.
DatasetResult<std::vector<std::filesystem::path>> generate(const GeneratorParams& p, const store::output::Output& folder,
                                                           GenFileFormat format, const GenOptions& options = {});
// The same into a folder the caller made and holds, named by its path in what it gives and
// says.
DatasetResult<std::vector<std::filesystem::path>> generate(const GeneratorParams& p, const fs::Dir& folder,
                                                           GenFileFormat format, const GenOptions& options = {});

// The node record of k: {"id", "kind", "label", "planted_block", "region", "score", "weight",
// "x2", "x3"}, absent attributes as null.
json::Value node_record(const GeneratorParams& p, std::uint64_t k);
// The edge record of k: {"id", "kind", "region", "score", "source", "target", "time",
// "weight", "x2", "x3"}.
json::Value edge_record(const GeneratorParams& p, std::span<const std::uint32_t> sources,
                        std::span<const std::uint32_t> targets, std::uint64_t k);

}  // namespace zorva::gen
