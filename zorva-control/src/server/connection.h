#pragma once
// What the listener and the connection threads share: the registry of open connections
// (a second handle of each, so that stopping can shut down a connection blocked in a
// read), the count of connections still waiting for their hello, and the conversation on
// one connection.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "server/socket.h"
#include "zorva/control/server/listener.h"

namespace zorva::control::server {

// At most this many accepted connections may wait for their hello at once; more are
// closed as soon as they are accepted.
inline constexpr std::size_t kMaxAwaitingHello = 32;

class ConnectionRegistry {
 public:
  // An entry displaced by the insertion is closed.
  void insert(std::uint64_t number, socket::Fd handle);
  // Closes the entry's handle, if it is still there.
  void remove(std::uint64_t number);
  // Shuts every handle down in both directions and closes it; the registry is left empty.
  void shutdown_all();
  std::size_t size() const;

  std::atomic<std::size_t> awaiting_hello{0};

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, socket::Fd> entries_;
};

// Holds one place among the connections waiting for a hello; gives it back once.
class HelloSlot {
 public:
  explicit HelloSlot(std::shared_ptr<ConnectionRegistry> registry) : registry_(std::move(registry)) {}
  HelloSlot(HelloSlot&& o) noexcept : registry_(std::move(o.registry_)) {}
  HelloSlot(const HelloSlot&) = delete;
  HelloSlot& operator=(const HelloSlot&) = delete;
  ~HelloSlot() { release(); }
  void release() {
    if (registry_) registry_->awaiting_hello.fetch_sub(1);
    registry_.reset();
  }

 private:
  std::shared_ptr<ConnectionRegistry> registry_;
};

// The protocol of one accepted connection: peer check, hello, then request frames until
// the client closes, a frame cannot be read, `stop` is set or the request queue is gone.
// Takes the socket over and closes it.
Result<void, IoError> serve_connection(socket::Fd accepted, const std::shared_ptr<const ServerState>& state,
                                       const std::atomic<bool>& stop, HelloSlot slot);

}  // namespace zorva::control::server
