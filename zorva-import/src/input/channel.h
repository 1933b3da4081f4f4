#pragma once
// A bounded single-producer, single-consumer hand-over. Closing from either side wakes
// the other; a closed channel refuses sends.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace zorva::import {

template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity) {}

  // False when the receiver has gone.
  bool send(T value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || q_.size() < capacity_; });
    if (closed_) return false;
    q_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }
  // None once the channel is closed and drained.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !q_.empty(); });
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // The receiver gives up: pending values are dropped.
  void close_and_drain() {
    std::lock_guard lock(mu_);
    closed_ = true;
    q_.clear();
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace zorva::import
