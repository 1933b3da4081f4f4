#pragma once
// The Unix-domain stream sockets of the agent protocol, the one place that calls the socket
// API for a window's server and for zorva-mcp's bridge: a descriptor that closes itself,
// listening, accepting, connecting, the peer's user, time-outs, and whole reads and writes
// (writes never raise SIGPIPE). A read that cannot be completed says how it ended, so that
// each side words the end of a stream and a time-out in its own texts.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::agent::socket {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// Creates a stream socket bound at `path` (mode 0600), listening with `backlog`, in
// non-blocking mode.
Result<Fd, IoError> listen_at(const std::filesystem::path& path, int backlog);
// One waiting connection, or none when nothing waits (after at most `wait_ms` of polling).
Result<std::optional<Fd>, IoError> accept_one(const Fd& listener, int wait_ms);
// A blocking connection to the socket file at `path`. An empty path, one holding a NUL or
// one too long for a socket address fails as an invalid argument, like any refused
// connection.
Result<Fd, IoError> connect_to(const std::filesystem::path& path);

Result<Fd, IoError> duplicate(const Fd& fd);
Result<void, IoError> set_blocking(const Fd& fd, bool blocking);
// 0 clears a time-out.
Result<void, IoError> set_receive_timeout(const Fd& fd, std::chrono::milliseconds timeout);
Result<void, IoError> set_send_timeout(const Fd& fd, std::chrono::milliseconds timeout);
// Shuts both directions down; errors are of no interest to the callers.
void shutdown_both(int fd);
// The user ID of the process at the other end.
Result<uid_t, IoError> peer_uid(const Fd& fd);

// How a read of exactly n bytes ended: all read, the peer closed first (after `got` bytes),
// or the receive time-out passed. Other failures are the system's errors.
struct Filled {
  enum class End { Complete, Closed, TimedOut } end = End::Complete;
  std::size_t got = 0;
};
// Reads exactly `size` bytes, repeating interrupted receives; 0 bytes read nothing.
Result<Filled, IoError> fill(int fd, std::byte* out, std::size_t size);
// As fill, but the read ends as TimedOut at `deadline` however the bytes trickle in: one
// limit for the whole read, not one per receive.
Result<Filled, IoError> fill_until(int fd, std::byte* out, std::size_t size,
                                   std::chrono::steady_clock::time_point deadline);
// Sends every byte, repeating short and interrupted sends; a send of 0 bytes is "failed
// to write whole buffer".
Result<void, IoError> write_all(int fd, std::string_view bytes);

}  // namespace zorva::agent::socket
