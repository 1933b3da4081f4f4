#include "bridge/socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/core.h>

namespace zorva::mcp::socket {

void Connection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<Connection, IoError> connect_to(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string_view::npos) {
    return fail(IoError::from_errno(EINVAL));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  Connection c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!c.open()) return fail(IoError::last());
  for (;;) {
    if (::connect(c.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return c;
    if (errno != EINTR) return fail(IoError::last());
  }
}

namespace {

Result<void, IoError> set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return fail(IoError::last());
  return {};
}

}  // namespace

Result<void, IoError> set_timeouts(const Connection& c, std::chrono::milliseconds receive,
                                   std::chrono::milliseconds send) {
  if (auto r = set_timeout(c.fd(), SO_RCVTIMEO, receive); !r) return r;
  return set_timeout(c.fd(), SO_SNDTIMEO, send);
}

Result<uid_t, IoError> peer_uid(const Connection& c) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(c.fd(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(IoError::last());
  return cred.uid;
}

Result<void, IoError> read_exact(const Connection& c, std::byte* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(c.fd(), out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<std::size_t>(r);
    } else if (r == 0) {
      return fail(IoError::other("failed to fill whole buffer", kUnexpectedEof));
    } else if (errno != EINTR) {
      return fail(IoError::last());
    }
  }
  return {};
}

Result<void, IoError> write_all(const Connection& c, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t r = ::send(c.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (r > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
    } else if (r == 0) {
      return fail(IoError::other("failed to write whole buffer"));
    } else if (errno != EINTR) {
      return fail(IoError::last());
    }
  }
  return {};
}

std::string error_text(const IoError& e) {
  std::string own = e.text();
  if (own != e.code().message()) return own;
  return fmt::format("{} (os error {})", own, e.code().value());
}

}  // namespace zorva::mcp::socket
