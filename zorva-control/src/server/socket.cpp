#include "server/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorva::control::server::socket {

namespace {

Result<sockaddr_un, IoError> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return fail(IoError::from_errno(ENAMETOOLONG));
  std::memcpy(addr.sun_path, p.data(), p.size());
  return addr;
}

Result<Fd, IoError> new_socket() {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(IoError::last());
  return fd;
}

}  // namespace

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Fd, IoError> listen_at(const std::filesystem::path& path, int backlog) {
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  auto fd = new_socket();
  if (!fd) return fail(fd.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return fail(IoError::last());
  // The folder is private already; the socket file is too, before anyone can connect.
  if (::chmod(path.c_str(), 0600) != 0) return fail(IoError::last());
  if (::listen(fd->get(), backlog) != 0) return fail(IoError::last());
  if (auto r = set_blocking(*fd, false); !r) return fail(r.error());
  return std::move(*fd);
}

Result<std::optional<Fd>, IoError> accept_one(const Fd& listener, int wait_ms) {
  pollfd p{listener.get(), POLLIN, 0};
  const int n = ::poll(&p, 1, wait_ms);
  if (n < 0) {
    if (errno == EINTR) return std::optional<Fd>();
    return fail(IoError::last());
  }
  if (n == 0) return std::optional<Fd>();
  Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return std::optional<Fd>();
    return fail(IoError::last());
  }
  return std::optional<Fd>(std::move(fd));
}

Result<Fd, IoError> connect_to(const std::filesystem::path& path) {
  auto addr = address_of(path);
  if (!addr) return fail(addr.error());
  auto fd = new_socket();
  if (!fd) return fail(fd.error());
  int rc;
  do {
    rc = ::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail(IoError::last());
  return std::move(*fd);
}

Result<Fd, IoError> duplicate(const Fd& fd) {
  Fd d(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!d.valid()) return fail(IoError::last());
  return d;
}

Result<void, IoError> set_blocking(const Fd& fd, bool blocking) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0) return fail(IoError::last());
  const int next = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd.get(), F_SETFL, next) != 0) return fail(IoError::last());
  return {};
}

Result<void, IoError> set_receive_timeout(const Fd& fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) return fail(IoError::last());
  return {};
}

void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }

Result<uid_t, IoError> peer_uid(const Fd& fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(IoError::last());
  return cred.uid;
}

Result<agent::wire::ReadEnd, IoError> read_exact(int fd, std::byte* out, std::size_t size, bool allow_eof) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, out + got, size - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      if (allow_eof) return agent::wire::ReadEnd::EndOfStream;
      return fail(IoError::other("failed to fill whole buffer", EPIPE));
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(IoError::other("timed out waiting for data", ETIMEDOUT));
    return fail(IoError::last());
  }
  return agent::wire::ReadEnd::Complete;
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return fail(IoError::other("failed to write whole buffer", EPIPE));
    if (errno == EINTR) continue;
    return fail(IoError::last());
  }
  return {};
}

}  // namespace zorva::control::server::socket
