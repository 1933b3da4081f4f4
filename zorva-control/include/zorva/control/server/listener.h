#pragma once
// The agent control server of one window: a Unix-domain socket in the private agent
// runtime folder, a discovery record beside it, an accept thread, one thread per
// connection and one reply thread per request. Every accepted request is queued for the
// control service, which answers it with one JSON value (the envelope) on the request's
// reply channel.
//
//   auto [tx, rx] = channel::make<server::QueuedRequest>();
//   auto handle = server::run_listener({tx, instance_id, "desktop", "1.4.0", table, wake, start});
//   ... the service drains rx on the main thread after each wake ...
//   server::shutdown(**handle);   // or let the handle go
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "zorva/base/version.h"
#include "zorva/base/channel.h"
#include "zorva/base/io_error.h"
#include "zorva/base/json/value.h"
#include "zorva/base/result.h"
#include "zorva/control/profiles.h"

namespace zorva::control::server {

// One agent request on its way from a connection to the service.
struct QueuedRequest {
  std::string request_id;  // "req_{first 8 characters of the instance id}_{counter}"
  std::string tool;
  json::Value args;  // null when the request had none
  std::string client;
  profiles::SharedProfile profile;
  // Takes exactly one value: the answer's envelope. Dropping it unanswered makes the
  // server answer NOT_READY at once.
  channel::Sender<json::Value> reply;
};
using RequestSender = channel::Sender<QueuedRequest>;
using RequestReceiver = channel::Receiver<QueuedRequest>;

// Waits of the protocol; tests shorten them.
struct Timing {
  std::chrono::milliseconds hello_timeout{10000};
  std::chrono::milliseconds reply_wait{60000};
};

// What the service hands the server; shared read-only by its threads once it runs.
struct ServerState {
  RequestSender requests;
  std::string instance_id;  // 16 lower-case hexadecimal digits
  std::string host = "desktop";
  std::string build_version = std::string(version::number());
  std::shared_ptr<profiles::ProfileTable> profiles;
  std::function<void()> wake;  // callable from any thread; returns at once
  std::uint64_t process_start_unix = 0;
  Timing timing;
  // Starts the thread that waits for one request's answer; when unset, a detached thread
  // named "agent-ipc-reply". Tests make it fail.
  std::function<Result<void, IoError>(std::function<void()> body)> start_reply_thread;
};

class ConnectionRegistry;

// A running server. Destroying it stops the server.
class ServerHandle {
 public:
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;
  ~ServerHandle();

  const std::string& instance_id() const { return instance_id_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }
  const std::filesystem::path& record_path() const { return record_path_; }
  // Open connections (their registry entries).
  std::size_t connection_count() const;

 private:
  friend Result<std::unique_ptr<ServerHandle>, IoError> run_listener(ServerState config);
  friend void shutdown(ServerHandle& handle);
  ServerHandle() = default;

  std::string instance_id_;
  std::filesystem::path socket_path_;
  std::filesystem::path record_path_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<ConnectionRegistry> connections_;
  std::optional<std::thread> accept_thread_;
  bool stopped_ = false;
};

// Sweeps records of windows that are gone, binds the socket, writes the discovery record
// and starts the accept thread.
Result<std::unique_ptr<ServerHandle>, IoError> run_listener(ServerState config);
// Stops: shuts every connection down, joins the accept thread, deletes the record and
// then the socket file. A second call finds nothing to do.
void shutdown(ServerHandle& handle);

// "{first 12 characters of the instance id}.sock".
std::string socket_file_name(std::string_view instance_id);
// True only for a credential read without error that equals `given` byte for byte; with
// equal lengths every byte is looked at, so the time does not tell where they differ.
bool credential_matches(const Result<std::string, IoError>& stored, std::string_view given);

}  // namespace zorva::control::server
