#pragma once
// Frames on a window's socket: a 4-byte big-endian body length, then the body. The reader
// tells a stream that ended before a whole length arrived (no frame) from every error.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/socket.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::mcp::bridge {

// One frame body; none when the stream ended within the length. A length above `limit` is the
// error "frame of {} bytes exceeds the {}-byte limit", refused before any body byte is read.
Result<std::optional<std::string>, IoError> read_frame(const socket::Connection& c, std::uint32_t limit);
Result<void, IoError> write_hello_frame(const socket::Connection& c, const agent::wire::Hello& hello);
Result<void, IoError> write_request_frame(const socket::Connection& c, const agent::wire::WireRequest& request);
// A request body as write_request_frame sends it.
Result<void, IoError> write_request_body(const socket::Connection& c, std::string body);

// read_frame, then the record's reader; a body that does not read is an error carrying the
// reader's message and position.
Result<std::optional<agent::wire::HelloReply>, IoError> read_hello_reply(const socket::Connection& c);
Result<std::optional<json::Value>, IoError> read_response(const socket::Connection& c);

}  // namespace zorva::mcp::bridge
