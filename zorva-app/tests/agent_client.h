#pragma once
// A plain agent client for the window's control socket: the hello with the profile's
// credential, then tool calls answered by envelopes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "zorva/base/json.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::app::testing {

class AgentClient {
 public:
  explicit AgentClient(const std::filesystem::path& socket_path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    timeval tv{60, 0};  // a stuck window fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~AgentClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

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
    agent::wire::WireRequest r{++id_, tool, std::move(args)};
    send(agent::wire::request_body(r));
    json::Value response = read_json();
    const json::Value* env = response.find("envelope");
    return env ? *env : response;
  }

 private:
  void send(const std::string& body) {
    auto framed = agent::wire::frame(body);
    if (!framed) return;
    std::string_view rest = *framed;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  json::Value read_json() {
    const int fd = fd_;
    agent::wire::ReadExact read = [fd](std::byte* out, std::size_t n, bool allow_eof)
        -> Result<agent::wire::ReadEnd, IoError> {
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::read(fd, out + got, n - got);
        if (r == 0 && got == 0 && allow_eof) return agent::wire::ReadEnd::EndOfStream;
        if (r <= 0) return fail(IoError::last());
        got += static_cast<std::size_t>(r);
      }
      return agent::wire::ReadEnd::Complete;
    };
    auto body = agent::wire::read_frame(read, agent::wire::kResponseLimit);
    if (!body || !*body) return json::Value();
    auto v = json::parse(**body);
    return v ? std::move(*v) : json::Value();
  }

  int fd_ = -1;
  std::uint64_t id_ = 0;
};

}  // namespace zorva::app::testing
