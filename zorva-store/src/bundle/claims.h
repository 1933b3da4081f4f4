#pragma once
// The table of destinations claimed in this process, which StagedDir::commit consults.
#include <filesystem>
#include <optional>

#include "zorva/store/bundle.h"

namespace zorva::store::bundle {

// What a held claim on `target` allows to be replaced; none when it is not claimed.
std::optional<Replace> claimed_replace(const std::filesystem::path& target);

// Removes what processes that no longer run left beside `target`: the staging folders
// of `target` (inside a bundle's "derived" folder, of any name there), and the replaced
// copies of `target` while it is there (beside a bundle, only ones that hold nothing
// but a bundle's own folders).
void remove_debris(const std::filesystem::path& target);

}  // namespace zorva::store::bundle
