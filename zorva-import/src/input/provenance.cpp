/*
 * Fills a provenance record from the clock, the tool version, the input files and the caller's
 * policies.
 */
#include "input/provenance.h"

#include <chrono>

#include "zorva/base/version.h"
#include "zorva/import/sources.h"

namespace zorva::import::provenance {

store::manifest::Provenance build(std::span<const std::filesystem::path> inputs,
                                  std::map<std::string, std::string> policies) {
  store::manifest::Provenance p;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0; casting -5 directly would wrap to a huge unsigned number.
  p.created_unix = secs.count() > 0 ? static_cast<std::uint64_t>(secs.count()) : 0;
  p.tool = "zorva-import " + std::string(version::number());
  p.sources = sources::source_entries(inputs);
  p.policies = std::move(policies);
  return p;
}

}  // namespace zorva::import::provenance
