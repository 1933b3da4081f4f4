#pragma once
// The bundle a command reads or writes, opened and locked in one way: a path that holds
// no bundle is said to, whichever step found it.
#include <filesystem>
#include <optional>

#include "error.h"
#include "zorva/headless/view.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"

namespace zorva::cli {

// Tests change a bundle's files between its open and the work on it: with ZORVA_TEST_OPENED
// set, a command says "opened" on its error stream once the bundle is open (open_bundle, or
// a command that opens its own), and goes on once its input has ended. When it names a
// file (a path with a slash), the command says it once that file is read past the open
// instead (a stored result, an input: store::dataset::watch_reads), the first time only.
// With ZORVA_TEST_READS set, the command says "read {path}" of every such file.
void wait_for_test();
// Sets up the second and third of these; first thing, before any thread runs.
void watch_reads_for_tests();

CommandResult<store::dataset::Dataset> open_bundle(
    const std::filesystem::path& bundle, store::array::ValueChecks when = store::array::ValueChecks::AtOpen);

// Before a command writes or stores what it computed from `ds`: the bundle is still the one
// opened and every file it maps is as it was (store::dataset::check_unchanged), since a file
// cut or rewritten under a map no lease guards reads zeros or other values. The error names
// the file.
CommandResult<> check_read(const store::dataset::Dataset& ds);
// The error of work on `ds` that failed with `e`: check_read's when a file changed under it,
// since zeros or other values are then what it failed on.
CommandError read_failure(const store::dataset::Dataset& ds, DatasetError e);
CommandError read_failure(const store::dataset::Dataset& ds, CommandError e);

// The bundle a render or a share draws from: `opened` when reading its default view opened
// it, else opened here as open_bundle opens it.
CommandResult<store::dataset::DatasetHandle> bundle_to_draw(const std::filesystem::path& bundle,
                                                            store::dataset::DatasetHandle opened);

// The view a render or a share draws: the `--view` file when given, else the bundle's
// default view, which opens the bundle into `opened`; a failure named as the one it is.
CommandResult<headless::HeadlessView> view_to_draw(const std::optional<std::filesystem::path>& view,
                                                   const std::filesystem::path& bundle,
                                                   store::dataset::DatasetHandle& opened);

// The writer lock under `owner`'s label, held until the result is dropped.
CommandResult<store::dataset::WriterLock> lock_bundle(const std::filesystem::path& bundle, const char* owner);

}  // namespace zorva::cli
