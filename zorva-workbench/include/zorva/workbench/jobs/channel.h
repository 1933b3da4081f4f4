#pragma once
// An unbounded multi-producer channel: the window's job-result channel and the packet
// builder's request channel. Sending never blocks; a send after the receiving end is gone
// fails and the value is dropped. The receiving end takes values without waiting
// (try_receive) or waits for one (receive), which ends once every sending end is gone and
// nothing is left.
//
//   auto [tx, rx] = jobs::make_channel<JobMessage>();
//   tx.send(JobMessage{...});                  // from any thread
//   while (auto m = rx.try_receive()) apply(*m);
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zorva::workbench::jobs {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False (the value dropped) when the receiving end is gone or the sender is empty.
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The oldest waiting value, without waiting.
  std::optional<T> try_receive() {
    if (!core_) return std::nullopt;
    std::lock_guard lock(core_->mutex);
    return pop_locked();
  }
  // Waits for a value; none once every sender is gone and nothing is left.
  std::optional<T> receive() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop_locked();
  }
  // Waits at most `timeout` for a value.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop_locked();
  }
  // The number of values waiting.
  std::size_t pending() const {
    if (!core_) return 0;
    std::lock_guard lock(core_->mutex);
    return core_->items.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::optional<T> pop_locked() {
    if (core_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(core_->items.front()));
    core_->items.pop_front();
    return v;
  }
  void close() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->items);
    }
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace zorva::workbench::jobs
