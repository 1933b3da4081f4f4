#pragma once
// A plain agent client for the window's control socket: the hello with the profile's
// credential, then tool calls answered by envelopes. The window tests and the window
// benchmark share it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "zorva/base/json.h"
#include "zorva/control-api/agent/socket.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::app::testing {

// The wire is spelled from zorva: zorva::app::agent, where a source declares it, hides it.
class AgentClient {
 public:
  explicit AgentClient(const std::filesystem::path& socket_path) {
    if (auto fd = zorva::agent::socket::connect_to(socket_path)) fd_ = std::move(*fd);
    // A stuck window fails the test instead of hanging it.
    if (fd_.valid()) (void)zorva::agent::socket::set_receive_timeout(fd_, std::chrono::seconds(60));
  }
  bool connected() const { return fd_.valid(); }

  // The hello's reply as JSON.
  json::Value hello(const std::string& credential) {
    zorva::agent::wire::Hello h;
    h.profile = "desktop";
    h.credential = credential;
    h.client = "window test agent";
    send(zorva::agent::wire::hello_body(h));
    return read_json();
  }

  json::Value call(const std::string& tool, json::Value args) {
    zorva::agent::wire::WireRequest r{++id_, tool, std::move(args)};
    send(zorva::agent::wire::request_body(r));
    json::Value response = read_json();
    const json::Value* env = response.find("envelope");
    return env ? *env : response;
  }

  // The window's session once its layout and mapping are ready (they load in the
  // background); empty when that does not come within `limit`.
  std::string ready_session(std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto text = [](const json::Value* v) { return v && v->is_string() ? v->as_string() : std::string(); };
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(100)) {
      const json::Value s = call("zorva_sessions", json::Value::object());
      const json::Value* data = s.is_object() ? s.find("data") : nullptr;
      const json::Value* list = data && data->is_object() ? data->find("sessions") : nullptr;
      if (list && list->is_array() && !list->as_array().empty() && list->as_array()[0].is_object()) {
        const json::Value& first = list->as_array()[0];
        if (text(first.find("readiness")) == "ready") return text(first.find("session_id"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

 private:
  void send(const std::string& body) {
    if (auto framed = zorva::agent::wire::frame(body))
      (void)zorva::agent::socket::write_all(fd_.get(), *framed);
  }
  json::Value read_json() {
    const int fd = fd_.get();
    zorva::agent::wire::ReadExact read = [fd](std::byte* out, std::size_t n, bool allow_eof)
        -> Result<zorva::agent::wire::ReadEnd, IoError> {
      auto filled = zorva::agent::socket::fill(fd, out, n);
      if (!filled) return fail(filled.error());
      if (filled->end == zorva::agent::socket::Filled::End::Complete)
        return zorva::agent::wire::ReadEnd::Complete;
      if (filled->end == zorva::agent::socket::Filled::End::Closed && filled->got == 0 && allow_eof)
        return zorva::agent::wire::ReadEnd::EndOfStream;
      return fail(IoError::other("the stream ended or timed out"));
    };
    auto body = zorva::agent::wire::read_frame(read, zorva::agent::wire::kResponseLimit);
    if (!body || !*body) return json::Value();
    auto v = json::parse(**body);
    return v ? std::move(*v) : json::Value();
  }

  zorva::agent::socket::Fd fd_;
  std::uint64_t id_ = 0;
};

}  // namespace zorva::app::testing
