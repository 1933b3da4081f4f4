/*
 * Wraps Unix domain stream sockets so that failures come back as results. A server calls
 * listen_at() once and accept_one() repeatedly, a client calls connect_to(), and both move bytes
 * with the fill functions and write_all(). Descriptors made here are owned by Fd and closed on
 * exec; the byte functions take a plain int and leave ownership with the caller. fill() depends on
 * the socket's own timeout, while fill_until() holds one deadline for the whole buffer.
 */
#include "zorva/control-api/agent/socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zorva::agent::socket {

namespace {

Result<sockaddr_un, IoError> address_of(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for the closing zero byte, which the zeroed struct supplies, so a
  // path as long as sun_path is refused. An embedded zero would cut the name short, and an empty
  // path names no file.
  if (path.empty() || path.size() >= sizeof(addr.sun_path) || path.find('\0') != std::string_view::npos) {
    return fail(IoError::from_errno(EINVAL));
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

Result<Fd, IoError> new_socket() {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fail(IoError::last());
  return fd;
}

Result<void, IoError> set_timeout(const Fd& fd, int option, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 µs. A zero timeout means
  // waiting without limit, not returning at once.
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  if (::setsockopt(fd.get(), SOL_SOCKET, option, &tv, sizeof(tv)) != 0) return fail(IoError::last());
  return {};
}

}  // namespace

// Setting -1 after closing makes a second call harmless; otherwise it could close a number that
// has since been reused.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Fd, IoError> listen_at(const std::filesystem::path& path, int backlog) {
  auto addr = address_of(path.native());
  if (!addr) return fail(addr.error());
  auto fd = new_socket();
  if (!fd) return fail(fd.error());
  // bind() creates the socket file and fails if the path already exists, so a leftover file has to
  // be gone before the call.
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) return fail(IoError::last());
  // The folder is private already; the socket file is too, before anyone can connect.
  if (::chmod(path.c_str(), 0600) != 0) return fail(IoError::last());
  if (::listen(fd->get(), backlog) != 0) return fail(IoError::last());
  // If a waiting client disappears between poll() and accept4(), a non-blocking listener reports
  // EAGAIN, where a blocking one would hang.
  if (auto r = set_blocking(*fd, false); !r) return fail(r.error());
  return std::move(*fd);
}

// An empty optional means that no connection came this time, through timeout, signal or a client
// that gave up; the caller can simply call again. Errors are kept for real failures.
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
  auto addr = address_of(path.native());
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

// The copy has its own lifetime but shares the open socket, so set_blocking() or a timeout set
// through one applies to both.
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
  return set_timeout(fd, SO_RCVTIMEO, timeout);
}

Result<void, IoError> set_send_timeout(const Fd& fd, std::chrono::milliseconds timeout) {
  return set_timeout(fd, SO_SNDTIMEO, timeout);
}

// Ends the connection for every duplicate of the descriptor and wakes threads blocked in recv(),
// yet leaves the descriptor open for its owner to close.
void shutdown_both(int fd) { ::shutdown(fd, SHUT_RDWR); }

Result<uid_t, IoError> peer_uid(const Fd& fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail(IoError::last());
  return cred.uid;
}

// Stopping early is not an error: got tells how many bytes arrived and end tells why it stopped.
// The socket timeout applies to each recv(), so a slow but steady sender can take longer in total.
Result<Filled, IoError> fill(int fd, std::byte* out, std::size_t size) {
  Filled f;
  while (f.got < size) {
    const ssize_t n = ::recv(fd, out + f.got, size - f.got, 0);
    if (n > 0) {
      f.got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      f.end = Filled::End::Closed;
      return f;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      f.end = Filled::End::TimedOut;
      return f;
    }
    return fail(IoError::last());
  }
  return f;
}

Result<Filled, IoError> fill_until(int fd, std::byte* out, std::size_t size,
                                   std::chrono::steady_clock::time_point deadline) {
  Filled f;
  while (f.got < size) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      f.end = Filled::End::TimedOut;
      return f;
    }
    // Rounded up, so a wait never ends just before the deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    pollfd p{fd, POLLIN, 0};
    // The cap keeps the value within int. With 90 s left, it waits 60 s, finds nothing ready,
    // rechecks the deadline and waits the remaining 30 s.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(ms, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last());
    }
    if (ready == 0) continue;
    // poll() can report data that is gone by now; a blocking recv() could then run past the
    // deadline.
    const ssize_t n = ::recv(fd, out + f.got, size - f.got, MSG_DONTWAIT);
    if (n > 0) {
      f.got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      f.end = Filled::End::Closed;
      return f;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return fail(IoError::last());
  }
  return f;
}

Result<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, where SIGPIPE would end the process by
    // default. After a failure, part of the bytes may already have been sent.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return fail(IoError::other("failed to write whole buffer", EPIPE));
    if (errno == EINTR) continue;
    return fail(IoError::last());
  }
  return {};
}

}  // namespace zorva::agent::socket
