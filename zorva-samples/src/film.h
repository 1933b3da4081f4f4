#pragma once
// A saved composition's film written as PNG frames, the one film format this build renders:
// `zorva-graph compose` saves the encoder format it defaults to, and writes frames only when
// it renders the whole film then.
#include <filesystem>
#include <string>
#include <string_view>

#include "zorva/base/result.h"

namespace zorva::samples {

Result<void, std::string> film_as_frames(const std::filesystem::path& bundle, std::string_view composition);

}  // namespace zorva::samples
