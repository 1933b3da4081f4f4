#pragma once
// Tool routing: every relayed tool call and resource read ends here and comes back as
// exactly one envelope, the window's as it came or one made here. zorva_sessions asks every
// window and merges their sessions; zorva_capabilities without a session takes the first
// window that answers, else answers from fixed values; every other tool goes to the window
// of its session_id. Blocking; keeps nothing between calls.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "zorva/base/json/value.h"

namespace zorva::mcp::server {

json::Value route_tool_call(const bridge::BridgeSettings& settings, std::string_view tool, const json::Value& args);

// Calls bound to one session over one connection: the session is resolved and the link
// opened by the first call; later calls reuse the link while it holds. Every answer is an
// envelope (a local error envelope for a missing session_id or a bridge failure).
class SessionCalls {
 public:
  explicit SessionCalls(const bridge::BridgeSettings& settings) : settings_(settings) {}
  json::Value call(std::string_view tool, const json::Value& args);

 private:
  const bridge::BridgeSettings& settings_;
  std::optional<bridge::Link> link_;
  std::string session_;
};

// The answer of zorva_capabilities when no window answers it.
json::Value local_capabilities_envelope();

}  // namespace zorva::mcp::server
