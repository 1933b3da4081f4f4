#pragma once
// The bridge to the user's workbench windows: which windows serve the profile (discovery),
// which window issued a session, and calls to one window over its socket. Every operation
// blocks on files and sockets (bounded by the socket time-outs) and keeps nothing between
// calls; every failure is a ControlError the agent can act on.
//
//   auto windows = bridge::discover_instances(settings);
//   auto window = bridge::resolve_session(settings, "ses_8f2a_3");
//   auto envelope = bridge::call_instance(settings, *window, "zorva_query", args);
//
// Before the credential is sent the window's identity is checked: the process at the other
// end of the socket must run as this user (discovery only believes records of this user).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/socket.h"
#include "zorva/base/json/value.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/discovery.h"

namespace zorva::mcp::bridge {

// Who zorva-mcp says it is to a window: made once, then only read.
struct BridgeSettings {
  std::string profile = "desktop";
  std::string client = "mcp client";
};

using socket::kReceiveTimeout;
using socket::kSendTimeout;

// APP_NOT_RUNNING, retryable, "No Zorva window with agent access is running." with its recovery.
agent::ControlError no_window_error();
// INVALID_ARGUMENT at `field`, not retryable.
agent::ControlError missing_argument_error(std::string field, std::string message);

// The records of the windows serving the settings' profile, by instance ID.
Result<std::vector<paths::DiscoveryRecord>, agent::ControlError> discover_instances(const BridgeSettings& settings);
// The window that issued `session_id` ("ses_{instance}_{counter}").
Result<paths::DiscoveryRecord, agent::ControlError> resolve_session(const BridgeSettings& settings,
                                                                    std::string_view session_id);

// One connection to a window, past the hello: calls on it travel one after another with
// identifiers 1, 2, 3, ... The first failed call ends the link.
class Link {
 public:
  static Result<Link, agent::ControlError> open(const BridgeSettings& settings, const paths::DiscoveryRecord& window);
  // The window's answer envelope as it sent it, whatever its `ok`.
  Result<json::Value, agent::ControlError> call(std::string_view tool, const json::Value& args);

 private:
  Link(socket::Connection c, std::string instance_id) : conn_(std::move(c)), instance_id_(std::move(instance_id)) {}
  socket::Connection conn_;
  std::string instance_id_;
  std::uint64_t next_id_ = 1;
};

// Link::open and one call; the connection is closed before it returns.
Result<json::Value, agent::ControlError> call_instance(const BridgeSettings& settings,
                                                       const paths::DiscoveryRecord& window, std::string_view tool,
                                                       const json::Value& args);

}  // namespace zorva::mcp::bridge
