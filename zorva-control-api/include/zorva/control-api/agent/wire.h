#pragma once
// The agent socket protocol, spoken by a window's server and by zorva-mcp's bridge: on one
// connection travel one Hello, one HelloReply, then WireRequests, each answered by one
// IpcResponse. Every frame is a 4-byte big-endian body length and a compact JSON body.
//
// Each record is described once. Readers take members in any order and each record also as
// an array of its members by position; the hello is read strictly (unknown members refused),
// the other records skip unknown members and take absent optional members as none.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/json/describe.h"
#include "zorva/base/json/error.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::agent::wire {

inline constexpr std::uint32_t kIpcVersion = 1;
inline constexpr std::uint32_t kApiMajor = 1;
inline constexpr std::string_view kApiVersion = "1.0";
// Body limits; a length equal to the limit is read, one byte more is refused. The hello
// and its reply share one limit.
inline constexpr std::uint32_t kHelloLimit = 65536;
inline constexpr std::uint32_t kRequestLimit = 4194304;  // the request reader's own bound (checked)
inline constexpr std::uint32_t kResponseLimit = 16777216;
// Arrays and objects nest at most this deep in a hello or request frame (tool arguments
// are refused deeper than 32 levels later; this bound keeps a hostile frame from
// exhausting the stack while it is read).
inline constexpr int kFrameDepthLimit = 64;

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
                         json::field("client", &R::client, "the client program's name"))
      .deny_unknown_fields();
}

struct HelloReply {
  bool ok = false;
  std::string instance_id;
  std::uint64_t process_start_unix = 0;
  std::string build_version;
  std::string api_version = std::string(kApiVersion);
  std::uint32_t ipc_version = kIpcVersion;
  std::optional<ControlError> error;  // written as null when none
  friend bool operator==(const HelloReply&, const HelloReply&) = default;
};
constexpr auto describe(json::Tag<HelloReply>) {
  using R = HelloReply;
  return json::record<R>("HelloReply", json::field("ok", &R::ok, "whether the hello is accepted"),
                         json::field("instance_id", &R::instance_id, "the window's instance ID"),
                         json::field("process_start_unix", &R::process_start_unix, "when the window's service was created"),
                         json::field("build_version", &R::build_version, "the program's build version"),
                         json::field("api_version", &R::api_version, "the control API version"),
                         json::field("ipc_version", &R::ipc_version, "the socket protocol version"),
                         json::field("error", &R::error, "why the hello was refused").with_default());
}

struct WireRequest {
  std::uint64_t id = 0;
  std::string tool;
  json::Value args;  // null when absent
};
constexpr auto describe(json::Tag<WireRequest>) {
  using R = WireRequest;
  return json::record<R>("WireRequest", json::field("id", &R::id, "the client's request identifier"),
                         json::field("tool", &R::tool, "the tool's wire name"),
                         json::field("args", &R::args, "the tool's arguments").with_default());
}

struct IpcResponse {
  std::uint64_t id = 0;  // the request's; 0 when its frame was not a request
  json::Value envelope;
  friend bool operator==(const IpcResponse&, const IpcResponse&) = default;
};
constexpr auto describe(json::Tag<IpcResponse>) {
  using R = IpcResponse;
  return json::record<R>("IpcResponse", json::field("id", &R::id, "the id of the request it answers"),
                         json::field("envelope", &R::envelope, "the answer envelope"));
}

// Reads exactly n bytes into the buffer. The peer closing part-way gives EndOfStream when
// the flag is set (a frame's length), an error otherwise (its body).
enum class ReadEnd { Complete, EndOfStream };
using ReadExact = std::function<Result<ReadEnd, IoError>(std::byte* out, std::size_t n, bool allow_eof)>;

// One frame body; none at the end of the stream (the peer closed while the length was
// read). A length over `limit` is refused ("frame of {} bytes exceeds the {}-byte limit")
// before any body byte is read or allocated.
Result<std::optional<std::string>, IoError> read_frame(const ReadExact& read, std::uint32_t limit);
// The 4-byte length and the body; "frame too large" for a body of 2^32 bytes or more.
Result<std::string, IoError> frame(std::string_view body);

// The server's readers: nesting bounded by kFrameDepthLimit while reading.
Result<Hello, json::Error> parse_hello(std::string_view body);
Result<WireRequest, json::Error> parse_wire_request(std::string_view body);
// read_frame and parse_hello; a body that is not a hello is an "invalid data" error
// carrying the reader's message.
Result<std::optional<Hello>, IoError> read_hello(const ReadExact& read, std::uint32_t limit);

// The client's readers, with the positions of their faults ("missing field `ok` at line 1
// column 40"); arrays and objects nest at most 127 levels, the record's own included.
Result<HelloReply, json::Error> parse_hello_reply(std::string_view body);
Result<IpcResponse, json::Error> parse_response(std::string_view body);

// Compact bodies, members in declared order (a JSON value's members in key order).
std::string hello_body(const Hello& hello);
std::string request_body(const WireRequest& request);
std::string hello_reply_body(const HelloReply& reply);
std::string response_body(std::uint64_t id, const json::Value& envelope);
// The compact text of a JSON value as frames carry it (floats keep their ".0").
std::string compact_text(const json::Value& value);

}  // namespace zorva::agent::wire
