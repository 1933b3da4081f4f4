#include "zorva/base/json.h"
#include "zorva/control-api/paths.h"

namespace zorva::paths {

std::optional<DiscoveryRecord> parse_discovery_record(std::string_view text) {
  auto r = json::from_text<DiscoveryRecord>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::string discovery_record_text(const DiscoveryRecord& record) { return json::to_pretty(record); }

}  // namespace zorva::paths
