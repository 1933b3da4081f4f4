#pragma once
// Forcing the order of events between threads in tests: a gate one thread waits at until
// another opens it, and a wait for a condition. Both give up only after a bound far above
// any real delay, so that a hang fails the test instead of stalling the suite; neither
// lets the passing of time decide an outcome.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace zorva::testkit {

inline constexpr std::chrono::seconds kEventBound{120};

class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Whether the gate opened within the bound.
  bool wait(std::chrono::steady_clock::duration bound = kEventBound) {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, bound, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Checks `done` until it holds or the bound passes; whether it held.
template <class Done>
bool wait_until(Done&& done, std::chrono::steady_clock::duration bound = kEventBound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return done();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The calling thread's id, for thread_sleeps_in_futex.
inline pid_t this_thread_id() { return static_cast<pid_t>(::gettid()); }

// Whether a thread of this process sleeps in a futex (waiting for a lock or a condition):
// what a test can see of another thread having reached a wait it cannot leave by itself.
inline bool thread_sleeps_in_futex(pid_t thread) {
  const std::string task = "/proc/self/task/" + std::to_string(thread);
  std::ifstream stat(task + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'S') return false;
  std::ifstream wchan(task + "/wchan");
  std::string channel;
  std::getline(wchan, channel);
  return channel.find("futex") != std::string::npos;
}

}  // namespace zorva::testkit
