#pragma once
// Runs a graph-file reader on a thread of its own while the calling thread feeds the
// sink, so that parsing overlaps with what the sink does per record. The sink sees the
// same calls in the same order as from a direct run, on the calling thread only.
#include <filesystem>
#include <functional>

#include "graphfile/graphfile.h"
#include "zorva/core/error.h"

namespace zorva::import::graphfile {

// `read` reports into the sink it is given, as a reader does. The result is the first
// failure in file order: a sink error stops the reader and wins over anything the reader
// met afterwards; otherwise the reader's own result. `path` names the input when no
// thread can be had for the reader.
DatasetResult<void> read_piped(const std::filesystem::path& path, const std::function<DatasetResult<void>(GraphFileSink&)>& read,
                               GraphFileSink& sink);

}  // namespace zorva::import::graphfile
