/*
 * Wraps the shared socket calls so that an early end and an expired time-out reach the bridge as
 * worded errors with their own codes, while other errors pass unchanged. The time-outs must be set
 * on the connection first, since nothing here measures time.
 */
#include "bridge/socket.h"

#include <cerrno>

#include <fmt/format.h>

#include "zorva/base/os_error.h"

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
  // Only TimedOut gets here. The number comes from the constant, 75000 / 1000 = 75, so the
  // sentence holds for connections set to kReceiveTimeout.
  return fail(IoError::other(
      fmt::format("no reply within the receive time-out of {} seconds", kReceiveTimeout.count() / 1000), ETIMEDOUT));
}

Result<void, IoError> write_all(const Connection& c, std::string_view bytes) {
  auto r = agent::socket::write_all(c.get(), bytes);
  // A blocking socket reports an expired send time-out as EAGAIN; it leaves here as ETIMEDOUT.
  if (!r && (r.error().code().value() == EAGAIN || r.error().code().value() == EWOULDBLOCK)) {
    return fail(IoError::other(
        fmt::format("the window took nothing in within the send time-out of {} seconds", kSendTimeout.count() / 1000),
        ETIMEDOUT));
  }
  return r;
}

std::string error_text(const IoError& e) { return text_with_code(e); }

}  // namespace zorva::mcp::socket
