#pragma once
// The resolution passes of the record engine once every record has been read: in
// external mode the node pass (duplicate IDs over the merged node runs) and the
// merge-join of endpoint and node runs; in memory the lookup of deferred endpoints.
// Each pass deletes its run files once read and adds their sizes to the spilled bytes.
#include <filesystem>
#include <vector>

#include "records/record_engine.h"
#include "zorva/core/error.h"

namespace zorva::import::pipeline {

// Finishes the node sorter, drops later duplicates into the node restart list (or fails
// with "duplicate node ID {}" under `reject`), and gives the runs of "nodes-sorted":
// one record (key, node index, ordinal) per surviving node, in key order.
DatasetResult<std::vector<std::filesystem::path>> external_node_pass(RecordImport& state);

// Joins the endpoint runs with the sorted node runs and fills the endpoint slots;
// missing IDs go by the missing-endpoint policy. Reads the cancel flag every 2^20
// endpoint records.
DatasetResult<void> external_join(RecordImport& state, const std::vector<std::filesystem::path>& node_runs);

// In memory: looks the deferred endpoints up in the node index, run after run in
// arrival order.
DatasetResult<void> deferred_lookup(RecordImport& state);

// Sum of the sizes of the files (a size that cannot be read counts 0).
std::uint64_t files_bytes(const std::vector<std::filesystem::path>& files);
// Deletes the files, ignoring failures.
void remove_files(const std::vector<std::filesystem::path>& files);

}  // namespace zorva::import::pipeline
