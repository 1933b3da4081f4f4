#pragma once
// A multi-producer, single-consumer channel: any number of senders (copies share the
// channel), one receiver. Unbounded, or bounded by a capacity at which send waits. A send
// fails once the receiver is gone; the receiver learns that every sender is gone, so a
// request whose answerer dropped it without answering is noticed at once. Empty ends (default
// constructed) send nothing and receive nothing.
//
//   auto [tx, rx] = channel::make<int>();
//   tx.send(1);
//   rx.receive_until(deadline);   // Received, Timeout or Disconnected
//   while (auto v = rx.try_receive()) use(*v);
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zorva::channel {

namespace detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Values ever queued and ever taken: a consumer that noted `sent` at some moment knows it
  // has taken everything sent until then once `taken` reaches it, whatever came after.
  std::uint64_t sent = 0;
  std::uint64_t taken = 0;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { detach(); }

  // Hands the value over; false (the value dropped) when the receiver is gone. A bounded
  // channel waits for room.
  bool send(T value) const {
    if (!s_) return false;
    std::unique_lock lock(s_->mutex);
    s_->cv.wait(lock, [&] { return !s_->receiver_alive || s_->capacity == 0 || s_->queue.size() < s_->capacity; });
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(value));
    ++s_->sent;
    s_->cv.notify_all();
    return true;
  }
  bool connected() const {
    if (!s_) return false;
    std::lock_guard lock(s_->mutex);
    return s_->receiver_alive;
  }
  // False for an empty sender.
  explicit operator bool() const { return s_ != nullptr; }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->cv.notify_all();
  }
  std::shared_ptr<detail::Shared<T>> s_;
};

enum class RecvStatus { Received, Timeout, Disconnected };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, waiting for one; none once the channel is empty and every sender gone.
  std::optional<T> receive() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return take(lock);
  }
  // The next value if one is waiting.
  std::optional<T> try_receive() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    return take(lock);
  }
  // Waits until a value arrives, the deadline passes or every sender is gone.
  template <class Clock, class Dur>
  std::pair<RecvStatus, std::optional<T>> receive_until(std::chrono::time_point<Clock, Dur> deadline) {
    if (!s_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(s_->mutex);
    const bool ready = s_->cv.wait_until(lock, deadline, [&] { return !s_->queue.empty() || s_->senders == 0; });
    if (auto v = take(lock)) return {RecvStatus::Received, std::move(v)};
    return {ready ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
  }
  // The same, waiting at most `timeout`.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    return receive_until(std::chrono::steady_clock::now() + timeout).second;
  }
  // The number of values waiting.
  std::size_t pending() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->queue.size();
  }
  // How many values were ever sent, and how many of them this end has taken.
  std::uint64_t sent() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->sent;
  }
  std::uint64_t taken() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->taken;
  }
  // Drops the values still queued and refuses later sends.
  void close() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mutex);
      s_->receiver_alive = false;
      dropped.swap(s_->queue);
      s_->cv.notify_all();
    }
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (s_->queue.empty()) return std::nullopt;
    T v = std::move(s_->queue.front());
    s_->queue.pop_front();
    ++s_->taken;
    s_->cv.notify_all();
    return v;
  }
  std::shared_ptr<detail::Shared<T>> s_;
};

// A new channel; capacity 0 is unbounded.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity = 0) {
  auto s = std::make_shared<detail::Shared<T>>();
  s->capacity = capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace zorva::channel
