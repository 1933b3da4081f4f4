#pragma once
// The table of destinations claimed in this process, which StagedDir::commit consults.
#include <filesystem>
#include <optional>

#include "zorva/store/bundle.h"

namespace zorva::store::bundle {

// What a held claim on `target` allows to be replaced; none when it is not claimed.
std::optional<Replace> claimed_replace(const std::filesystem::path& target);

}  // namespace zorva::store::bundle
