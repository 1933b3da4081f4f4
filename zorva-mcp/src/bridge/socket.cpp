#include "bridge/socket.h"

#include <cerrno>

#include <fmt/core.h>

namespace zorva::mcp::socket {

Result<void, IoError> set_timeouts(const Connection& c, std::chrono::milliseconds receive,
                                   std::chrono::milliseconds send) {
  if (auto r = agent::socket::set_receive_timeout(c, receive); !r) return r;
  return agent::socket::set_send_timeout(c, send);
}

Result<void, IoError> read_exact(const Connection& c, std::byte* out, std::size_t n) {
  auto filled = agent::socket::fill(c.get(), out, n);
  if (!filled) return fail(filled.error());
  switch (filled->end) {
    case agent::socket::Filled::End::Complete:
      return {};
    case agent::socket::Filled::End::Closed:
      return fail(IoError::other("failed to fill whole buffer", kUnexpectedEof));
    case agent::socket::Filled::End::TimedOut:
      break;
  }
  return fail(IoError::from_errno(EAGAIN));
}

Result<void, IoError> write_all(const Connection& c, std::string_view bytes) {
  return agent::socket::write_all(c.get(), bytes);
}

std::string error_text(const IoError& e) {
  std::string own = e.text();
  if (own != e.code().message()) return own;
  return fmt::format("{} (os error {})", own, e.code().value());
}

}  // namespace zorva::mcp::socket
