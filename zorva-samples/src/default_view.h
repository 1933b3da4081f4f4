#pragma once
// A bundle's default view (views/default.json, which the workbench loads when it opens the
// bundle), made from script lines applied to the plain view, as a saved view of the
// workbench records it: the bundle's identity, the active layout and fingerprints of the
// stored inputs the style draws on. Labels come from the bundle's label column unless the
// script names another (`label-field`); a line a saved view cannot keep is refused.
#include <filesystem>
#include <string>
#include <string_view>

#include "zorva/base/result.h"

namespace zorva::samples {

Result<void, std::string> write_default_view(const std::filesystem::path& bundle, std::string_view script);

}  // namespace zorva::samples
