#include "bridge/frames.h"

#include <cerrno>
#include <limits>

#include <fmt/format.h>

namespace zorva::mcp::bridge {

Result<std::optional<std::string>, IoError> read_frame(const socket::Connection& c, std::uint32_t limit) {
  std::byte prefix[4];
  if (auto r = socket::read_exact(c, prefix, 4); !r) {
    if (r.error().code().value() == socket::kUnexpectedEof) return std::optional<std::string>();
    return fail(r.error());
  }
  const std::uint32_t n = (std::to_integer<std::uint32_t>(prefix[0]) << 24) |
                          (std::to_integer<std::uint32_t>(prefix[1]) << 16) |
                          (std::to_integer<std::uint32_t>(prefix[2]) << 8) | std::to_integer<std::uint32_t>(prefix[3]);
  if (n > limit) return fail(IoError::other(fmt::format("frame of {} bytes exceeds the {}-byte limit", n, limit), EINVAL));
  std::string body(n, '\0');
  if (auto r = socket::read_exact(c, reinterpret_cast<std::byte*>(body.data()), n); !r) return fail(r.error());
  return std::optional<std::string>(std::move(body));
}

Result<std::string, IoError> frame(std::string body) {
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return fail(IoError::other("frame too large", EINVAL));
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(body.size() + 4);
  out += static_cast<char>(n >> 24);
  out += static_cast<char>((n >> 16) & 0xff);
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
  out += body;
  return out;
}

namespace {

Result<void, IoError> write_body(const socket::Connection& c, std::string body) {
  auto f = frame(std::move(body));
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

Result<std::optional<agent::wire::HelloReply>, IoError> read_hello_reply(const socket::Connection& c) {
  auto body = read_frame(c, agent::wire::kHelloReplyLimit);
  if (!body) return fail(body.error());
  if (!*body) return std::optional<agent::wire::HelloReply>();
  auto reply = agent::wire::parse_hello_reply(**body);
  if (!reply) return fail(IoError::other(reply.error().text(), EINVAL));
  return std::optional<agent::wire::HelloReply>(std::move(*reply));
}

Result<std::optional<json::Value>, IoError> read_response(const socket::Connection& c) {
  auto body = read_frame(c, agent::wire::kResponseLimit);
  if (!body) return fail(body.error());
  if (!*body) return std::optional<json::Value>();
  auto response = agent::wire::parse_response(**body);
  if (!response) return fail(IoError::other(response.error().text(), EINVAL));
  return std::optional<json::Value>(std::move(response->envelope));
}

}  // namespace zorva::mcp::bridge
