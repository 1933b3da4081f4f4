#pragma once
// The answers to every request of an MCP client: the per-request protocol checks, tools,
// resources, prompts, the server's identity, and the refusal of everything else. A request
// either has its answer at once, or names blocking work (a relay to a window) whose answer
// comes later; the two get the same protocol adjustments.
//
//   Handler h(settings);
//   Handled r = h.handle("tools/list", params, peer);
//   if (r.now) send(*r.now); else pool.submit([w = r.later] { send(w()); });
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "server/envelopes.h"
#include "zorva/base/json/value.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/base/result.h"

namespace zorva::mcp::server {

// JSON-RPC error codes of the answers.
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kResourceNotFound = -32002;
inline constexpr int kUnsupportedVersion = -32022;

struct RpcError {
  int code = kInternalError;
  std::string message;
  std::optional<json::Value> data;
  friend bool operator==(const RpcError&, const RpcError&) = default;
};
using Answer = Result<json::Value, RpcError>;

// What the handler knows of the connection.
struct Peer {
  bool initialized = false;
  std::optional<std::string> protocol_version;  // named in the client's initialize
};

struct Handled {
  std::optional<Answer> now;
  std::function<Answer()> later;
};

// The blocking relays to a window a tool call or resource read starts; tests put failing
// ones in their place.
struct Relays {
  using Settings = std::shared_ptr<const bridge::BridgeSettings>;
  std::function<ToolReply(Settings, std::string, json::Value)> tool_call;
  std::function<json::Value(Settings, std::string, json::Value)> resource_read;
};
// tool_call_task and resource_read_task.
Relays task_relays();

class Handler {
 public:
  explicit Handler(std::shared_ptr<const bridge::BridgeSettings> settings, Relays relays = task_relays())
      : settings_(std::move(settings)), relays_(std::move(relays)) {}

  // `params` is the request's params member (null when absent). An initialize updates `peer`.
  Handled handle(std::string_view method, const json::Value& params, Peer& peer) const;
  // A tool call whose arguments cannot be read (a broken string, nesting or size past the
  // limits): the unknown-tool refusal for a name outside the tool table, else the tool result
  // of `refusal`, shaped for the protocol the client named in its initialize.
  Answer refused_call(std::string_view tool, agent::ControlError refusal, const Peer& peer) const;

 private:
  std::shared_ptr<const bridge::BridgeSettings> settings_;
  Relays relays_;
};

}  // namespace zorva::mcp::server
