#pragma once
// The driver of record-shaped imports (table sets and node-link documents): prepares the
// plan, checks the inputs, plans memory and disk, picks the join, makes the scratch
// folder for the sorters' run files, runs the record engine once and again when it asks
// for records to be dropped (at most three restarts), and finishes the report. Nothing
// is left at the destination or in the scratch folder's parent when it fails.
//
// pipeline::run reaches it through Readers::records = pipeline::import_record_source.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "records/record_engine.h"
#include "zorva/core/error.h"
#include "sink/working_memory.h"
#include "zorva/import/import.h"
#include "zorva/import/report.h"

namespace zorva::import::pipeline {

inline constexpr std::uint32_t kMaxRestarts = 3;

// The import of a prepared plan; `start` is when the import began, and `memory` has
// admitted what the import held so far.
ReportResult import_plan(const RecordsPlan& plan, const std::filesystem::path& destination,
                         const ImportOptions& options, Clock::time_point start, WorkingMemory& memory);

// Expected records of a table: line feeds in its first MiB scaled to its size (gzip
// counts four times its size); 0 when the file cannot be read.
std::uint64_t estimate_records(const std::filesystem::path& table);

struct MemoryPlan {
  std::uint64_t nodes = 0;  // N, expected node records
  std::uint64_t edges = 0;  // E, expected edge records
  JoinMode join = JoinMode::Hash;  // hash or external
  std::uint64_t memory = 0;        // bytes reserved as "import"
  std::uint64_t disk = 0;          // bytes needed at the destination, reserve not included
};
// Counts, join, memory and disk of a plan, reading nothing but the tables' heads.
MemoryPlan plan_memory(const RecordsPlan& plan, const ImportOptions& options);

// Fails with "insufficient disk space: ..." when the free space is known and below
// needed + 1 GiB.
DatasetResult<void> check_disk(std::uint64_t needed, std::optional<std::uint64_t> free);

// The passes of one import: `pass` runs the engine with the drop sets gathered so far;
// each restart adds its ordinals, at most three times. The flag is read before each pass.
struct PassesDone {
  RecordsFinished finished;
  std::uint32_t restarts = 0;
};
using PassFn = std::function<DatasetResult<RecordsOutcome>(const std::shared_ptr<const OrdinalSet>& node_drops,
                                                           const std::shared_ptr<const OrdinalSet>& edge_drops)>;
DatasetResult<PassesDone> run_passes(const std::atomic<bool>* cancel, const PassFn& pass);

// One run of the record engine.
DatasetResult<RecordsOutcome> records_pass(const std::shared_ptr<const RecordsPlan>& plan,
                                           const std::filesystem::path& destination, const ImportOptions& options,
                                           JoinMode join, const std::filesystem::path& scratch,
                                           const std::shared_ptr<const OrdinalSet>& node_drops,
                                           const std::shared_ptr<const OrdinalSet>& edge_drops, std::uint64_t nodes,
                                           std::uint64_t edges, WorkingMemory* memory = nullptr);

}  // namespace zorva::import::pipeline
