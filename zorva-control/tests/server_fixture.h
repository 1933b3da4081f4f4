#pragma once
// The control server over real sockets: a private runtime and agent folder per test, a
// fake window that drains the request queue on its own "main thread" whenever it is
// woken, and a client that speaks the frames.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/socket.h"
#include "zorva/base/json.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control/server/listener.h"
#include "zorva/control-api/agent/wire.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::control::testing {

// The permission bits of a file or folder (not followed through a link).
inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

inline json::Value ok_envelope(std::string request_id, json::Value data) {
  return agent::encode(agent::Envelope<json::Value>::build_ok(std::move(request_id), {}, std::move(data)));
}

// Points the agent folders at a fresh temporary folder, with room for the socket's name, and
// restores the environment.
class AgentFolders {
 public:
  AgentFolders() {
    for (const char* name : {"ZORVA_AGENT_RUNTIME_DIR", "ZORVA_AGENT_DIR"}) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv("ZORVA_AGENT_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("ZORVA_AGENT_DIR", (dir_ / "agent").c_str(), 1);
  }
  ~AgentFolders() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  std::filesystem::path runtime() const { return dir_ / "run"; }
  std::filesystem::path agent() const { return dir_ / "agent"; }
  const testkit::TempDir& dir() const { return dir_; }

 private:
  testkit::TempDir dir_{"zorva-control", testkit::kForSockets};
  std::map<std::string, std::optional<std::string>> saved_;
};

// The window side: answers each request on its own thread after a wake, by tool name:
//   echo   ok, data = the arguments
//   hold   kept until release() answers it (echo) or drop_held() drops it
//   drop   dropped unanswered
//   big    ok, data = a string of args["bytes"] characters
//   who    ok, data = {"client": .., "profile": .., "request_id": ..}
class FakeWindow {
 public:
  FakeWindow() {
    auto [tx, rx] = channel::make<server::QueuedRequest>();
    tx_ = std::move(tx);
    rx_ = std::move(rx);
    loop_ = std::thread([this] { run(); });
  }
  ~FakeWindow() {
    {
      std::lock_guard lock(signal_->mutex);
      signal_->quit = true;
    }
    signal_->cv.notify_all();
    loop_.join();
  }

  server::ServerState state(std::shared_ptr<profiles::ProfileTable> table, std::string instance_id) {
    server::ServerState s;
    s.requests = tx_;
    s.instance_id = std::move(instance_id);
    s.profiles = std::move(table);
    // The server's threads may outlive this window by a moment: they hold the signal,
    // not the window.
    s.wake = [signal = signal_] { signal->raise(); };
    s.process_start_unix = 1700000000;
    return s;
  }
  void wake() { signal_->raise(); }
  // Answers the oldest held request.
  void release() {
    std::optional<server::QueuedRequest> r;
    {
      std::lock_guard lock(mutex_);
      if (held_.empty()) return;
      r = std::move(held_.front());
      held_.pop_front();
    }
    answer_echo(*r);
  }
  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::size_t seen() const { return seen_.load(); }
  // Stops taking requests: later sends to the queue fail.
  void close_queue() { rx_.close(); }

 private:
  static void answer_echo(server::QueuedRequest& r) { r.reply.send(ok_envelope(r.request_id, r.args)); }
  void run() {
    Signal& sig = *signal_;
    std::unique_lock lock(sig.mutex);
    for (;;) {
      sig.cv.wait(lock, [&] { return sig.quit || sig.wakes > 0; });
      if (sig.quit) return;
      sig.wakes = 0;
      lock.unlock();
      while (auto r = rx_.try_receive()) handle(std::move(*r));
      lock.lock();
    }
  }
  void handle(server::QueuedRequest r) {
    ++seen_;
    if (r.tool == "echo") {
      answer_echo(r);
    } else if (r.tool == "hold") {
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(r));
    } else if (r.tool == "big") {
      const std::size_t n = r.args.find("bytes")->as_u64();
      r.reply.send(ok_envelope(r.request_id, json::Value(std::string(n, 'x'))));
    } else if (r.tool == "who") {
      r.reply.send(ok_envelope(r.request_id, json::Value::object({{"client", r.client},
                                                                  {"profile", r.profile ? r.profile->name : ""},
                                                                  {"request_id", r.request_id}})));
    }
    // "drop": the request and its reply end go here.
  }

  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    int wakes = 0;
    bool quit = false;
    void raise() {
      {
        std::lock_guard lock(mutex);
        ++wakes;
      }
      cv.notify_all();
    }
  };

  std::shared_ptr<Signal> signal_ = std::make_shared<Signal>();
  server::RequestSender tx_;
  server::RequestReceiver rx_;
  mutable std::mutex mutex_;
  std::deque<server::QueuedRequest> held_;
  std::atomic<std::size_t> seen_{0};
  std::thread loop_;
};

// One agent connection.
class Client {
 public:
  explicit Client(const std::filesystem::path& socket_path) {
    auto fd = server::socket::connect_to(socket_path);
    EXPECT_TRUE(fd) << fd.error().text();
    if (fd) fd_ = std::move(*fd);
    // A broken server must fail the test, not hang it.
    (void)server::socket::set_receive_timeout(fd_, std::chrono::milliseconds(20000));
  }
  bool connected() const { return fd_.valid(); }
  void send_raw(std::string_view bytes) { (void)server::socket::write_all(fd_.get(), bytes); }
  void send_frame(std::string_view body) { send_raw(*agent::wire::frame(body)); }
  void send_hello(const std::string& profile, const std::string& credential, std::uint32_t ipc = 1,
                  std::uint32_t api = 1) {
    json::Value hello = json::Value::object({{"ipc_version", ipc},
                                             {"api_major", api},
                                             {"profile", profile},
                                             {"credential", credential},
                                             {"client", "test client"}});
    send_frame(json::to_text(hello));
  }
  // The next frame's body; none at the end of the stream or on an error.
  std::optional<std::string> read_body() {
    const int fd = fd_.get();
    agent::wire::ReadExact read = [fd](std::byte* out, std::size_t n, bool eof) {
      return server::socket::read_exact(fd, out, n, eof);
    };
    auto body = agent::wire::read_frame(read, 0xFFFFFFFFu);
    if (!body || !*body) return std::nullopt;
    return std::move(**body);
  }
  std::optional<json::Value> read_json() {
    auto body = read_body();
    if (!body) return std::nullopt;
    auto v = json::parse(*body);
    EXPECT_TRUE(v) << *body;
    return v ? std::optional(std::move(*v)) : std::nullopt;
  }
  // Says hello and gives the reply.
  std::optional<json::Value> hello(const std::string& profile, const std::string& credential) {
    send_hello(profile, credential);
    return read_json();
  }
  void request(std::uint64_t id, std::string_view tool, const json::Value& args = json::Value::object()) {
    send_frame(json::to_text(json::Value::object({{"id", id}, {"tool", tool}, {"args", args}})));
  }
  // (id, envelope) of the next response.
  std::optional<std::pair<std::uint64_t, json::Value>> response() {
    auto v = read_json();
    if (!v) return std::nullopt;
    return std::pair(v->find("id")->as_u64(), *v->find("envelope"));
  }
  void close() { fd_.reset(); }
  const server::socket::Fd& fd() const { return fd_; }

 private:
  server::socket::Fd fd_;
};

}  // namespace zorva::control::testing
