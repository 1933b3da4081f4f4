/*
 * Reads and writes frames, each a 4-byte big-endian length followed by that many bytes of JSON,
 * and converts the bodies to and from the message records. Reading goes through a callback, so the
 * framing does not depend on sockets. Hellos and requests are parsed with the frame depth limit,
 * replies and responses with the parser's defaults.
 */
#include "zorva/control-api/agent/wire.h"

#include <fmt/core.h>

#include <cerrno>

#include "zorva/base/json.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/request.h"

namespace zorva::agent::wire {

// The frame limits are the request reader's, kept here without its header.
static_assert(kRequestLimit == kMaxRequestBytes);
static_assert(kFrameDepthLimit == kMaxRequestDepth);

namespace {

json::ReadOptions frame_read_options() {
  json::ReadOptions opts;
  opts.max_depth = kFrameDepthLimit;
  return opts;
}

}  // namespace

Result<std::optional<std::string>, IoError> read_frame(const ReadExact& read, std::uint32_t limit) {
  std::byte len[4];
  // The flag is true only for the header: a stream that ends between frames is a normal end and
  // gives an empty optional.
  auto head = read(len, 4, true);
  if (!head) return fail(head.error());
  if (*head == ReadEnd::EndOfStream) return std::optional<std::string>();
  // The highest byte comes first: 00 00 01 2C is 256 + 44 = 300.
  const std::uint32_t n = (std::to_integer<std::uint32_t>(len[0]) << 24) |
                          (std::to_integer<std::uint32_t>(len[1]) << 16) |
                          (std::to_integer<std::uint32_t>(len[2]) << 8) | std::to_integer<std::uint32_t>(len[3]);
  // Checked before the body is allocated, so a huge announced length cannot claim memory.
  if (n > limit) {
    return fail(IoError::other(fmt::format("frame of {} bytes exceeds the {}-byte limit", n, limit), EINVAL));
  }
  std::string body(n, '\0');
  // A zero length is a valid frame with an empty body, distinct from the empty optional at the end
  // of the stream.
  if (n > 0) {
    auto r = read(reinterpret_cast<std::byte*>(body.data()), n, false);
    if (!r) return fail(r.error());
  }
  return std::optional<std::string>(std::move(body));
}

Result<std::string, IoError> frame(std::string_view body) {
  // The length must fit the 4-byte header; a larger size would be cut off by the cast below.
  if (body.size() > 0xFFFFFFFFull) return fail(IoError::other("frame too large", EMSGSIZE));
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += body;
  return out;
}

Result<Hello, json::Error> parse_hello(std::string_view body) {
  return json::from_text<Hello>(body, frame_read_options());
}

Result<WireRequest, json::Error> parse_wire_request(std::string_view body) {
  return json::from_text<WireRequest>(body, frame_read_options());
}

Result<std::optional<Hello>, IoError> read_hello(const ReadExact& read, std::uint32_t limit) {
  auto body = read_frame(read, limit);
  if (!body) return fail(body.error());
  // The end of the stream before any hello is passed on as empty, not as an error; malformed JSON
  // becomes EINVAL.
  if (!*body) return std::optional<Hello>();
  auto hello = parse_hello(**body);
  if (!hello) return fail(IoError::other(hello.error().text(), EINVAL));
  return std::optional<Hello>(std::move(*hello));
}

Result<HelloReply, json::Error> parse_hello_reply(std::string_view body) { return json::from_text<HelloReply>(body); }

Result<IpcResponse, json::Error> parse_response(std::string_view body) { return json::from_text<IpcResponse>(body); }

std::string hello_body(const Hello& hello) { return encode_text(hello); }

std::string request_body(const WireRequest& request) { return encode_text(request); }

std::string hello_reply_body(const HelloReply& reply) { return encode_text(reply); }

std::string response_body(std::uint64_t id, const json::Value& envelope) { return encode_text(IpcResponse{id, envelope}); }

std::string compact_text(const json::Value& value) { return json::to_text(value, write_options()); }

}  // namespace zorva::agent::wire
