#pragma once
// The client end of a window's socket, with the bridge's words for its failures: I/O
// errors reported by the system read "{message} (os error {code})".
#include <chrono>
#include <cstddef>
#include <string>

#include "zorva/control-api/agent/socket.h"

namespace zorva::mcp::socket {

using Connection = agent::socket::Fd;
using agent::socket::connect_to;
using agent::socket::peer_uid;

// The time-outs set on every connection to a window.
inline constexpr std::chrono::milliseconds kReceiveTimeout{75000};
inline constexpr std::chrono::milliseconds kSendTimeout{10000};

Result<void, IoError> set_timeouts(const Connection& c, std::chrono::milliseconds receive, std::chrono::milliseconds send);

// The stream ended before the requested bytes arrived (the kind the frame reader tells apart).
inline constexpr int kUnexpectedEof = ENODATA;

// Reads exactly n bytes; an end of stream is the error "failed to fill whole buffer" with
// code kUnexpectedEof; the receive time-out passing says so in words. n = 0 reads nothing.
Result<void, IoError> read_exact(const Connection& c, std::byte* out, std::size_t n);
// The send time-out passing says so in words.
Result<void, IoError> write_all(const Connection& c, std::string_view bytes);

// The text of an I/O error as the bridge shows it: its own sentence, or the system's message
// followed by " (os error {})".
std::string error_text(const IoError& e);

}  // namespace zorva::mcp::socket
