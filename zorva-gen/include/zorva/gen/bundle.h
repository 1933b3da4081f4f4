#pragma once
// The direct bundle build: a generated graph fed straight into the store's dataset
// builder, without files. Rows are computed a batch at a time in parallel and pushed in
// index order, so the bundle is the same on any number of threads.
#include <filesystem>

#include "zorva/core/error.h"
#include "zorva/gen/files.h"
#include "zorva/gen/params.h"

namespace zorva::gen {

// The program label the bundle's writer lock carries while the generator writes it.
inline constexpr std::string_view kLockProgram = "zorva-graph generate";

// The size checks of the generator, then the counts a bundle holds: one node and one edge
// fewer than 2^32 - 1, the all-ones index meaning "none" there ("nodes = {} exceeds what a
// bundle holds (at most {})"). Made by build_bundle, and by whoever imports generated
// files into a bundle, before any work.
DatasetResult<void> check_bundle_sizes(const GeneratorParams& p);

// Checks the sizes (check_bundle_sizes) and the free disk ("insufficient disk for this graph
// at ...") and admits all the build holds (the node and endpoint arrays and the property
// cells: "a bundle of {} nodes and {} edges needs {} GiB; ...") before anything is
// written, claims the destination
// (store::bundle::claim_destination: an existing bundle is replaced only with
// `options.replace`; the writer lock is held and the staging debris of killed runs
// removed), builds and commits the bundle; gives its path. On failure nothing replaces
// what was at the path.
DatasetResult<std::filesystem::path> build_bundle(const GeneratorParams& p, const std::filesystem::path& bundle,
                                                  const GenOptions& options = {});
// The same into a checked bundle output: claimed, staged and put in place in the folder
// its check held (the folders it found missing made through it, and kept once the bundle
// is there), whatever the output's path leads to meanwhile.
DatasetResult<std::filesystem::path> build_bundle(const GeneratorParams& p, const store::output::Output& out,
                                                  const GenOptions& options = {});

}  // namespace zorva::gen
