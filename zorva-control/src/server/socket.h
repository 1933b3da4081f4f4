#pragma once
// The agent sockets as the server uses them, with the server's words for a read that could
// not be completed.
#include <chrono>
#include <cstddef>
#include <optional>

#include "zorva/control-api/agent/socket.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::control::server::socket {

using agent::socket::accept_one;
using agent::socket::connect_to;
using agent::socket::duplicate;
using agent::socket::Fd;
using agent::socket::listen_at;
using agent::socket::peer_uid;
using agent::socket::set_blocking;
using agent::socket::set_receive_timeout;
using agent::socket::shutdown_both;
using agent::socket::write_all;

// Reads exactly `size` bytes. The peer closing part-way is EndOfStream when `allow_eof`
// (a frame's length), the error "failed to fill whole buffer" otherwise (its body); the
// receive time-out passing is "timed out waiting for data".
// With a deadline, the whole read must be done by then.
Result<agent::wire::ReadEnd, IoError> read_exact(
    int fd, std::byte* out, std::size_t size, bool allow_eof,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace zorva::control::server::socket
