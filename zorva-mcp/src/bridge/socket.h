#pragma once
// The client end of a window's Unix-domain stream socket: connecting, time-outs, the peer's
// user, and whole reads and writes (writes never raise SIGPIPE). I/O errors reported by the
// system read "{message} (os error {code})".
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::mcp::socket {

class Connection {
 public:
  Connection() = default;
  explicit Connection(int fd) : fd_(fd) {}
  Connection(Connection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// A blocking connection to the socket file at `path`; a path too long for a socket address
// fails like any refused connection.
Result<Connection, IoError> connect_to(std::string_view path);
Result<void, IoError> set_timeouts(const Connection& c, std::chrono::milliseconds receive, std::chrono::milliseconds send);
// The user ID of the process at the other end.
Result<uid_t, IoError> peer_uid(const Connection& c);

// The stream ended before the requested bytes arrived (the kind the frame reader tells apart).
inline constexpr int kUnexpectedEof = ENODATA;

// Reads exactly n bytes, repeating interrupted receives; an end of stream is the error
// "failed to fill whole buffer" with code kUnexpectedEof. n = 0 reads nothing.
Result<void, IoError> read_exact(const Connection& c, std::byte* out, std::size_t n);
// Sends every byte, repeating short and interrupted sends; a send of 0 bytes is "failed to
// write whole buffer".
Result<void, IoError> write_all(const Connection& c, std::string_view bytes);

// The text of an I/O error as the bridge shows it: its own sentence, or the system's message
// followed by " (os error {})".
std::string error_text(const IoError& e);

}  // namespace zorva::mcp::socket
