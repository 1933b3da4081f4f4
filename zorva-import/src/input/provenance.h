#pragma once
// Where a graph-file dataset came from and how it was read: the provenance record of
// the bundle's manifest, filled just before the graph sink finishes.
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "zorva/store/manifest.h"

namespace zorva::import::provenance {

// The current time, the tool, one source entry per input (read now, after the input
// was read) and the caller's policies; no repairs, no generator.
store::manifest::Provenance build(std::span<const std::filesystem::path> inputs,
                                  std::map<std::string, std::string> policies);

}  // namespace zorva::import::provenance
