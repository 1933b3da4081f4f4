#pragma once
// The bundle a command reads or writes, opened and locked in one way: a path that holds
// no bundle is said to, whichever step found it.
#include <filesystem>

#include "error.h"
#include "zorva/store/dataset.h"
#include "zorva/store/writer_lock.h"

namespace zorva::cli {

CommandResult<store::dataset::Dataset> open_bundle(
    const std::filesystem::path& bundle, store::array::ValueChecks when = store::array::ValueChecks::AtOpen);

// The writer lock under `owner`'s label, held until the result is dropped.
CommandResult<store::dataset::WriterLock> lock_bundle(const std::filesystem::path& bundle, const char* owner);

}  // namespace zorva::cli
