#pragma once
// The disk a generated graph takes, checked before any row is made: a graph of billions
// of rows would otherwise fill the volume part way through.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "zorva/core/error.h"
#include "zorva/gen/files.h"
#include "zorva/gen/params.h"

namespace zorva::gen {

// The most bytes the output can take: the files of `format`, or a bundle when there is
// none (its staged copy beside an earlier one included). Rows are counted at their
// longest texts, so a real run takes less.
std::uint64_t disk_need(const GeneratorParams& p, std::optional<GenFileFormat> format);

// Refuses an output that does not fit in the free space at `where` (or at its nearest
// existing folder): the limit error "insufficient disk for this graph at {}: need ≈{}, {}
// free (...)", sizes by format::byte_sizes. Nothing is checked when the free space cannot
// be asked.
DatasetResult<void> check_disk(const GeneratorParams& p, std::optional<GenFileFormat> format,
                               const std::filesystem::path& where);

}  // namespace zorva::gen
