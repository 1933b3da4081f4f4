/*
 * Adapts the shared wire format to a window's socket. The reading side hands the wire reader a
 * callback that fills buffers from the connection, and the writing side frames a body and sends
 * it. The typed readers build on read_frame and keep three outcomes apart: an error, an empty
 * optional for a stream that ended, and a parsed value.
 */
#include "bridge/frames.h"

#include <utility>

namespace zorva::mcp::bridge {

Result<std::optional<std::string>, IoError> read_frame(const socket::Connection& c, std::uint32_t limit) {
  const agent::wire::ReadExact read = [&c](std::byte* out, std::size_t n,
                                           bool allow_eof) -> Result<agent::wire::ReadEnd, IoError> {
    if (auto r = socket::read_exact(c, out, n); !r) {
      // A stream that ends anywhere within the length is no frame; within the body, an error.
      if (allow_eof && r.error().code().value() == socket::kUnexpectedEof) return agent::wire::ReadEnd::EndOfStream;
      // Time-outs and system errors end here whatever allow_eof says.
      return fail(r.error());
    }
    return agent::wire::ReadEnd::Complete;
  };
  return agent::wire::read_frame(read, limit);
}

namespace {

Result<void, IoError> write_body(const socket::Connection& c, std::string body) {
  auto f = agent::wire::frame(body);
  // A body that cannot be framed fails before a byte reaches the socket.
  if (!f) return fail(f.error());
  return socket::write_all(c, *f);
}

}  // namespace

Result<void, IoError> write_hello_frame(const socket::Connection& c, const agent::wire::Hello& hello) {
  return write_body(c, agent::wire::hello_body(hello));
}

Result<void, IoError> write_request_frame(const socket::Connection& c, const agent::wire::WireRequest& request) {
  return write_body(c, agent::wire::request_body(request));
}

Result<void, IoError> write_request_body(const socket::Connection& c, std::string body) {
  return write_body(c, std::move(body));
}

Result<std::optional<agent::wire::HelloReply>, IoError> read_hello_reply(const socket::Connection& c) {
  auto body = read_frame(c, agent::wire::kHelloLimit);
  if (!body) return fail(body.error());
  if (!*body) return std::optional<agent::wire::HelloReply>();
  auto reply = agent::wire::parse_hello_reply(**body);
  // The parser's message becomes an IoError with EINVAL, so callers handle one error type for
  // socket and content.
  if (!reply) return fail(IoError::other(reply.error().text(), EINVAL));
  return std::optional<agent::wire::HelloReply>(std::move(*reply));
}

Result<std::optional<json::Value>, IoError> read_response(const socket::Connection& c) {
  auto body = read_frame(c, agent::wire::kResponseLimit);
  if (!body) return fail(body.error());
  if (!*body) return std::optional<json::Value>();
  auto response = agent::wire::parse_response(**body);
  if (!response) return fail(IoError::other(response.error().text(), EINVAL));
  // Only the envelope is handed on; the caller gets nothing else of the parsed response.
  return std::optional<json::Value>(std::move(response->envelope));
}

}  // namespace zorva::mcp::bridge
