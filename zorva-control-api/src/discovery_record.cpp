#include "zorva/base/json.h"
#include "zorva/control-api/paths.h"

namespace zorva::paths {

std::optional<DiscoveryRecord> parse_discovery_record(std::string_view text) {
  auto r = json::from_text<DiscoveryRecord>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace zorva::paths
