#pragma once
// A stand-in for a workbench window with agent access, for the bridge and server tests: it
// listens on a Unix-domain socket, publishes its discovery record, checks the hello's
// credential against the "desktop" key present when it started, and answers framed requests
// through a handler.
// Faults a real window may show are switched on per test (refusals, a stale identity, a
// connection closed at some step, oversized or malformed frames, slow answers).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/control-api/agent/socket.h"
#include "zorva/control-api/agent/wire.h"
#include "zorva/control-api/discovery.h"
#include "zorva/testkit/env_guard.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::mcp::test {

// A folder layout for one test: a private runtime folder and an agent folder holding the
// profile's credential, with ZORVA_AGENT_RUNTIME_DIR and ZORVA_AGENT_DIR pointing at them.
class AgentEnv {
 public:
  AgentEnv();

  const std::filesystem::path& root() const { return tmp_.path(); }
  std::filesystem::path runtime() const { return root() / "runtime"; }
  std::filesystem::path agent() const { return root() / "agent"; }
  // Writes the profile's key file (what the window would have made) and gives the key.
  std::string make_credential(const std::string& profile = "desktop");
  // NAME=value entries for a child process.
  std::vector<std::string> child_env() const;

 private:
  testkit::TempDir tmp_{"zorva-mcp-test", testkit::kForSockets};
  testkit::EnvGuard env_;  // restores the two variables before the folder goes
};

enum class HelloMode {
  Accept,              // checks the credential; a wrong one is refused with ACCESS_DENIED
  RefuseWithoutError,  // ok false, error null
  StaleIdentity,       // ok true with another instance's identity
  CloseAfterHello,     // reads the hello, closes without a reply
  RawReply,            // sends raw_hello_reply as the reply body
  OversizedReply,      // announces a 65537-byte reply
};

enum class RequestMode {
  Answer,            // the handler's envelope
  CloseWithoutReply, // reads the request, closes
  RawResponse,       // sends raw_response as the response body
};

using Handler = std::function<json::Value(const std::string& tool, const json::Value& args)>;

class FakeWindow {
 public:
  FakeWindow(const AgentEnv& env, std::string instance_id, std::vector<std::string> profiles = {"desktop"});
  ~FakeWindow();
  FakeWindow(const FakeWindow&) = delete;
  FakeWindow& operator=(const FakeWindow&) = delete;

  const paths::DiscoveryRecord& record() const { return record_; }
  std::string session_id(int n = 1) const { return "ses_" + record_.instance_id + "_" + std::to_string(n); }

  HelloMode hello_mode = HelloMode::Accept;
  RequestMode request_mode = RequestMode::Answer;
  std::string raw_hello_reply;
  std::string raw_response;
  std::optional<agent::ControlError> refusal;  // with Accept: refuse every hello with this
  Handler handler;                             // default: an ok envelope echoing the tool
  // Answers each request this long after it arrived.
  std::chrono::milliseconds delay{0};
  // While held, a request that arrives is recorded and its answer waits for release(): a
  // test orders a slow tool's answer after what it checks first.
  void hold();
  void release();
  // Waits (a generous bound) until `n` tool calls have arrived; whether they did.
  bool wait_for_calls(std::size_t n) const;
  // Waits (a generous bound) until the server has closed connection `n` (counted from 0):
  // it has read every answer sent on it; whether it did.
  bool wait_until_closed(std::size_t n) const;

  // What arrived, in order.
  struct Seen {
    std::string client;
    std::string profile;
    std::vector<std::string> tools;
    std::vector<json::Value> args;
    std::vector<std::uint64_t> ids;
    bool closed = false;  // by the server, after the answers it read
  };
  std::vector<Seen> connections() const;
  std::vector<std::string> tools_called() const;

  // Stops answering and removes the socket file; the discovery record stays (a crashed window).
  void crash();

 private:
  void accept_loop();
  void serve(int fd);

  const AgentEnv& env_;
  paths::DiscoveryRecord record_;
  std::string key_;
  agent::socket::Fd listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;  // a call arrived, or the hold was released
  bool held_ = false;
  std::vector<Seen> seen_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Envelopes as a window writes them.
json::Value ok_envelope(const std::string& session_id, json::Value data, std::uint64_t view_revision = 7);
json::Value error_envelope(const std::string& session_id, agent::ControlError error);

// Runs as another user (nobody) in a child process: a socket at `path` that records whether
// any byte arrived on the one connection it accepts. The child's exit status is 0 when
// nothing arrived, 1 when something did, 2 on a setup failure.
pid_t start_foreign_listener(const std::filesystem::path& path);

}  // namespace zorva::mcp::test
