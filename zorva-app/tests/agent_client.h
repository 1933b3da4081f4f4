/*
 * Each exchange blocks and runs in lockstep: one framed request is written, then one framed reply
 * is read from the same descriptor, so replies are matched by order and not by id. No step throws
 * or asserts on a socket error here; a failed connection shows in connected(), and a failed
 * exchange as a default json::Value.
 */
#pragma once
// A plain agent client for the window's control socket: the hello with the profile's
// credential, then tool calls answered by envelopes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "zorva/base/json.h"
#include "zorva/control-api/agent/socket.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::app::testing {

class AgentClient {
 public:
  explicit AgentClient(const std::filesystem::path& socket_path) {
    if (auto fd = agent::socket::connect_to(socket_path)) fd_ = std::move(*fd);
    // A stuck window fails the test instead of hanging it.
    if (fd_.valid()) (void)agent::socket::set_receive_timeout(fd_, std::chrono::seconds(60));
  }
  bool connected() const { return fd_.valid(); }

  // The hello's reply as JSON.
  json::Value hello(const std::string& credential) {
    agent::wire::Hello h;
    h.profile = "desktop";
    h.credential = credential;
    h.client = "window test agent";
    send(agent::wire::hello_body(h));
    return read_json();
  }

  json::Value call(const std::string& tool, json::Value args) {
    // The id is raised before use, so the first call carries 1 and the second 2.
    agent::wire::WireRequest r{++id_, tool, std::move(args)};
    send(agent::wire::request_body(r));
    json::Value response = read_json();
    const json::Value* env = response.find("envelope");
    // A reply without an envelope is returned whole, so the test can still print what came.
    return env ? *env : response;
  }

 private:
  void send(const std::string& body) {
    if (auto framed = agent::wire::frame(body)) (void)agent::socket::write_all(fd_.get(), *framed);
  }
  json::Value read_json() {
    const int fd = fd_.get();
    agent::wire::ReadExact read = [fd](std::byte* out, std::size_t n, bool allow_eof)
        -> Result<agent::wire::ReadEnd, IoError> {
      auto filled = agent::socket::fill(fd, out, n);
      if (!filled) return fail(filled.error());
      if (filled->end == agent::socket::Filled::End::Complete) return agent::wire::ReadEnd::Complete;
      // A close is a normal end only where the caller allows it and before the first byte: closing
      // after 2 of 4 wanted bytes is an error.
      if (filled->end == agent::socket::Filled::End::Closed && filled->got == 0 && allow_eof)
        return agent::wire::ReadEnd::EndOfStream;
      return fail(IoError::other("the stream ended or timed out"));
    };
    auto body = agent::wire::read_frame(read, agent::wire::kResponseLimit);
    // A read error and an absent frame give the same default value.
    if (!body || !*body) return json::Value();
    auto v = json::parse(**body);
    return v ? std::move(*v) : json::Value();
  }

  agent::socket::Fd fd_;
  std::uint64_t id_ = 0;
};

}  // namespace zorva::app::testing
