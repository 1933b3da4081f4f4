#pragma once
// What the listener and the connection threads share: the registry of open connections
// (a second handle of each, so that stopping can shut down a connection blocked in a
// read), the count of connections still waiting for their hello, and the conversation on
// one connection.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "server/socket.h"
#include "zorva/control/server/listener.h"

namespace zorva::control::server {

// At most this many accepted connections wait for their hello at once. A new one beyond
// that lets the longest-waiting go (it is told the window is busy), so a flood of idle or
// trickling connections cannot lock a real client out: a hello takes milliseconds.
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

  // Counts connection `number` among those waiting for their hello. When all places are
  // taken, the one waiting longest loses its place and its reading side is shut down.
  void await_hello(std::uint64_t number);
  // Gives the place back; false when the connection had lost it to a newer one.
  bool hello_done(std::uint64_t number);
  std::size_t awaiting_hello() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, socket::Fd> entries_;
  std::set<std::uint64_t> awaiting_;
};

// One connection's place among those waiting for a hello, and the moment its hello must
// be complete by (one deadline from accept, however slowly bytes arrive).
class HelloSlot {
 public:
  HelloSlot(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t number,
            std::chrono::steady_clock::time_point deadline)
      : registry_(std::move(registry)), number_(number), deadline_(deadline) {}
  HelloSlot(HelloSlot&& o) noexcept
      : registry_(std::move(o.registry_)), number_(o.number_), deadline_(o.deadline_), evicted_(o.evicted_) {}
  HelloSlot(const HelloSlot&) = delete;
  HelloSlot& operator=(const HelloSlot&) = delete;
  ~HelloSlot() { release(); }
  void release() {
    if (registry_ && !registry_->hello_done(number_)) evicted_ = true;
    registry_.reset();
  }
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // After release: whether a newer connection took this one's place.
  bool evicted() const { return evicted_; }

 private:
  std::shared_ptr<ConnectionRegistry> registry_;
  std::uint64_t number_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  bool evicted_ = false;
};

// The protocol of one accepted connection: peer check, hello, then request frames until
// the client closes, a frame cannot be read, `stop` is set or the request queue is gone.
// Takes the socket over and closes it.
Result<void, IoError> serve_connection(socket::Fd accepted, const std::shared_ptr<const ServerState>& state,
                                       const std::atomic<bool>& stop, HelloSlot slot);

}  // namespace zorva::control::server
