#pragma once
// The records of the agent socket protocol, shared by the window's server and by zorva-mcp's
// bridge: on one connection travel one Hello, one HelloReply, then WireRequests, each
// answered by one IpcResponse. Every frame is a 4-byte big-endian body length and a compact
// JSON body.
//
// Readers are strict about types and lenient about extent: members in any order, unknown
// members skipped, optional members absent or null, and each record also accepted as an
// array of its members by position.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/json/describe.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::agent::wire {

inline constexpr std::uint32_t kIpcVersion = 1;
inline constexpr std::uint32_t kApiMajor = 1;
// Body limits of the frames a client reads; a length equal to the limit is read.
inline constexpr std::uint32_t kHelloReplyLimit = 65536;
inline constexpr std::uint32_t kResponseLimit = 16777216;

struct Hello {
  std::uint32_t ipc_version = kIpcVersion;
  std::uint32_t api_major = kApiMajor;
  std::string profile;
  std::string credential;  // a secret: never logged or shown
  std::string client;
};
constexpr auto describe(json::Tag<Hello>) {
  using R = Hello;
  return json::record<R>("Hello", json::field("ipc_version", &R::ipc_version, "protocol version of the client"),
                         json::field("api_major", &R::api_major, "major version of the control API"),
                         json::field("profile", &R::profile, "the agent profile the client acts for"),
                         json::field("credential", &R::credential, "the profile's credential"),
                         json::field("client", &R::client, "the client program's name"));
}

struct HelloReply {
  bool ok = false;
  std::string instance_id;
  std::uint64_t process_start_unix = 0;
  std::string build_version;
  std::string api_version;
  std::uint32_t ipc_version = kIpcVersion;
  std::optional<ControlError> error;
  friend bool operator==(const HelloReply&, const HelloReply&) = default;
};
constexpr auto describe(json::Tag<HelloReply>) {
  using R = HelloReply;
  return json::record<R>("HelloReply", json::field("ok", &R::ok, "whether the hello is accepted"),
                         json::field("instance_id", &R::instance_id, "the window's instance ID"),
                         json::field("process_start_unix", &R::process_start_unix, "when the window's process started"),
                         json::field("build_version", &R::build_version, "the program's build version"),
                         json::field("api_version", &R::api_version, "the control API version"),
                         json::field("ipc_version", &R::ipc_version, "the socket protocol version"),
                         json::field("error", &R::error, "why the hello was refused").with_default());
}

struct WireRequest {
  std::uint64_t id = 0;
  std::string tool;
  json::Value args;
};
constexpr auto describe(json::Tag<WireRequest>) {
  using R = WireRequest;
  return json::record<R>("WireRequest", json::field("id", &R::id, "the client's request identifier"),
                         json::field("tool", &R::tool, "the tool's wire name"),
                         json::field("args", &R::args, "the tool's arguments"));
}

struct IpcResponse {
  std::uint64_t id = 0;
  json::Value envelope;
  friend bool operator==(const IpcResponse&, const IpcResponse&) = default;
};
constexpr auto describe(json::Tag<IpcResponse>) {
  using R = IpcResponse;
  return json::record<R>("IpcResponse", json::field("id", &R::id, "the id of the request it answers"),
                         json::field("envelope", &R::envelope, "the answer envelope"));
}

// Frame bodies read with the positions of their faults ("missing field `ok` at line 1
// column 40"); arrays and objects nest at most 127 levels, the record's own included.
Result<HelloReply, json::Error> parse_hello_reply(std::string_view body);
Result<IpcResponse, json::Error> parse_response(std::string_view body);

// Compact bodies, members in declared order (the request's arguments in key order).
std::string hello_body(const Hello& hello);
std::string request_body(const WireRequest& request);

}  // namespace zorva::agent::wire
