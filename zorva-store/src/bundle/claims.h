#pragma once
// The table of destinations claimed in this process, which StagedDir consults.
#include <filesystem>
#include <optional>

#include "zorva/base/fs.h"
#include "zorva/store/bundle.h"

namespace zorva::store::bundle {

// A held claim on a destination: what it allows to be replaced, and the destination's
// entry in the folder the claim holds.
struct Claimed {
  Replace replace = Replace::Never;
  fs::Place at;
};

// The claim held on `target` (the destination as its writer names it); none when it is
// not claimed.
std::optional<Claimed> claimed(const std::filesystem::path& target);
// Records a staging folder begun for the claimed `target`, reached through its own
// descriptor at `reach`, so that an error naming a file in it names it under the
// destination.
void note_staging(const std::filesystem::path& target, const std::filesystem::path& reach);

// check_destination for the entry `at`, named `dest` in messages.
DatasetResult<void> check_destination(const fs::Place& at, const std::filesystem::path& dest, Replace replace);

// Removes what processes that no longer run left beside `target`: the staging folders
// of `target` (inside a bundle's "derived" folder, of any name there), and the replaced
// copies of `target` while it is there (beside a bundle, only ones that hold nothing
// but a bundle's own folders).
void remove_debris(const fs::Place& target);

}  // namespace zorva::store::bundle
