#pragma once
// The Unix-domain stream sockets of the agent server, the one place that calls the
// socket API: a descriptor that closes itself, listening, accepting, connecting, the
// peer's user, time-outs and whole reads and writes (writes never raise SIGPIPE).
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::control::server::socket {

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
// A blocking connection to the socket at `path`.
Result<Fd, IoError> connect_to(const std::filesystem::path& path);

Result<Fd, IoError> duplicate(const Fd& fd);
Result<void, IoError> set_blocking(const Fd& fd, bool blocking);
// 0 clears the time-out.
Result<void, IoError> set_receive_timeout(const Fd& fd, std::chrono::milliseconds timeout);
// Shuts both directions down; errors are of no interest to the callers.
void shutdown_both(int fd);
// The user ID of the process at the other end.
Result<uid_t, IoError> peer_uid(const Fd& fd);

// Reads exactly `size` bytes. The peer closing part-way is EndOfStream when `allow_eof`
// (a frame's length), an error otherwise (its body).
Result<agent::wire::ReadEnd, IoError> read_exact(int fd, std::byte* out, std::size_t size, bool allow_eof);
// Sends every byte, repeating short and interrupted sends, without SIGPIPE.
Result<void, IoError> write_all(int fd, std::string_view bytes);

}  // namespace zorva::control::server::socket
