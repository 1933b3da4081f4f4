/*
 * Adapts the agent sockets' fill calls to what the frame reader expects, turning a complete,
 * closed or timed-out fill into a ReadEnd or an error with an errno value.
 */
#include "server/socket.h"

#include <cerrno>

namespace zorva::control::server::socket {

Result<agent::wire::ReadEnd, IoError> read_exact(int fd, std::byte* out, std::size_t size, bool allow_eof,
                                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto filled = deadline ? agent::socket::fill_until(fd, out, size, *deadline) : agent::socket::fill(fd, out, size);
  if (!filled) return fail(filled.error());
  switch (filled->end) {
    case agent::socket::Filled::End::Complete:
      return agent::wire::ReadEnd::Complete;
    case agent::socket::Filled::End::Closed:
      // How many bytes came before the close is not looked at here.
      if (allow_eof) return agent::wire::ReadEnd::EndOfStream;
      return fail(IoError::other("failed to fill whole buffer", EPIPE));
    case agent::socket::Filled::End::TimedOut:
      break;
  }
  return fail(IoError::other("timed out waiting for data", ETIMEDOUT));
}

}  // namespace zorva::control::server::socket
