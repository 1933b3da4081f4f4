#pragma once
// An agent's requests handed to the window's control service (the "desktop" profile) and
// answered with the window as its host, in the test's own process: a test fixture keeps one
// beside its window state.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agent/access.h"
#include "zorva/base/channel.h"
#include "zorva/base/json.h"
#include "zorva/control/profiles.h"
#include "zorva/control/server/listener.h"
#include "zorva/control/service/service.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::testing {

// The member at the end of `path`; null when any key is missing.
inline const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> path) {
  static const json::Value kNull;
  const json::Value* x = &v;
  for (auto key : path) {
    x = x->is_object() ? x->find(key) : nullptr;
    if (!x) return kNull;
  }
  return *x;
}
inline std::string text_at(const json::Value& v, std::initializer_list<std::string_view> path) {
  const json::Value& x = at(v, path);
  return x.is_string() ? x.as_string() : std::string();
}

class ServiceCalls {
 public:
  // `settle` lands what the window's jobs send, as the window's frames would.
  ServiceCalls(agent::Access& access, std::unique_ptr<workbench::state::WindowState>& state,
               std::function<void()> settle)
      : access_(access), state_(state), settle_(std::move(settle)) {}

  void start() {
    access_.profile = control::profiles::default_profile("desktop");
    profile = std::make_shared<const control::profiles::Profile>(*access_.profile);
    access_.service = std::make_unique<control::service::Service>(*access_.profile, [] {});
  }
  void stop() { access_.service.reset(); }

  // Hands a request to the service and gives it one turn: an edit is applied there, and
  // lands later.
  channel::Receiver<json::Value> ask(const std::string& tool, json::Value args) {
    auto [tx, rx] = channel::make<json::Value>(1);
    control::server::QueuedRequest q{"req_" + std::to_string(++requests_), tool, std::move(args), "service test",
                                     profile, std::move(tx)};
    EXPECT_TRUE(access_.service->request_tx.send(std::move(q)));
    agent::attach_dataset(access_, *state_);
    return std::move(rx);
  }
  // The answer, the window landing what it started and the service taking a turn after each
  // settling until it comes (waits and queries answer from worker threads of their own).
  json::Value answer(channel::Receiver<json::Value>& rx) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
      auto [status, a] = rx.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
      if (a) return std::move(*a);
      settle_();
      agent::attach_dataset(access_, *state_);
    }
    ADD_FAILURE() << "the service did not answer";
    return json::Value();
  }
  json::Value call(const std::string& tool, json::Value args) {
    auto rx = ask(tool, std::move(args));
    return answer(rx);
  }
  std::string session() const { return access_.service->session ? access_.service->session->session_id : ""; }
  std::uint64_t revision() const { return access_.service->session ? access_.service->session->view_revision : 0; }

  control::profiles::SharedProfile profile;

 private:
  agent::Access& access_;
  std::unique_ptr<workbench::state::WindowState>& state_;
  std::function<void()> settle_;
  std::uint64_t requests_ = 0;
};

}  // namespace zorva::app::testing
