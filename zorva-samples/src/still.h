#pragma once
// A card's still: a render of the bundle written again with the channels its card expects.
#include <filesystem>
#include <string>

#include "zorva/base/result.h"

namespace zorva::samples {

// Reads the PNG `in` and writes its pixels to `out` as RGB (alpha dropped over black) or RGBA.
Result<void, std::string> rewrite_still(const std::filesystem::path& in, const std::filesystem::path& out, bool rgba);

}  // namespace zorva::samples
