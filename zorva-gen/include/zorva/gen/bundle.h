#pragma once
// The direct bundle build: a generated graph fed straight into the store's dataset
// builder, without files. Rows are computed a batch at a time in parallel and pushed in
// index order, so the bundle is the same on any number of threads.
#include <filesystem>

#include "zorva/control-api/error.h"
#include "zorva/gen/files.h"
#include "zorva/gen/params.h"

namespace zorva::gen {

// The program label the bundle's writer lock carries while the generator writes it.
inline constexpr std::string_view kLockProgram = "zorva-graph generate";

// Checks the sizes and admits the endpoint arrays before anything is written, takes the
// bundle's writer lock, builds and commits the bundle; gives its path. On failure nothing
// replaces what was at the path. (`options.replace` is not consulted: the caller checks
// the destination.)
DatasetResult<std::filesystem::path> build_bundle(const GeneratorParams& p, const std::filesystem::path& bundle,
                                                  const GenOptions& options = {});

}  // namespace zorva::gen
