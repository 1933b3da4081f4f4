#pragma once
// Cleanup when a program is interrupted. Work in progress registers what it would
// leave behind (a staging folder, a temporary file, a folder it created, a child process
// it waits for); when SIGINT, SIGTERM or SIGHUP arrives, a dedicated thread passes the
// signal on to the registered children and waits for them, removes every registered
// entry, newest first, and ends the process with that signal as before. No work is
// done in a signal handler: the signals are blocked in every thread and taken with
// sigwait.
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::interrupt {

enum class Remove : std::uint8_t {
  Tree,       // a file, a link or a whole folder (links are removed, never followed)
  EmptyDir,   // a folder, only while it is empty
};

// One registered entry; unregistered when released or destroyed. Move-only.
class Cleanup {
 public:
  Cleanup() = default;
  Cleanup(std::filesystem::path path, Remove how);
  // A child process this one started: on a signal it gets the same signal and is waited
  // for (ended at once if it has not ended within `grace_ms`) before any registered file
  // is removed, so it never goes on alone and its own clean-up is done first.
  static Cleanup child(int pid, int grace_ms = 30000);
  Cleanup(Cleanup&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  Cleanup& operator=(Cleanup&& other) noexcept;
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() { release(); }

  // The entry no longer needs removing (it was committed, or removed by its owner).
  void release();

 private:
  std::uint64_t id_ = 0;
};

// Keeps the cleanup waiting while the caller creates or moves registered entries (makes
// a folder inside a staging folder, renames one into place), so it never runs between
// two such steps and nothing is made again after it ran: once it has started, hold()
// blocks until the process ends. Reentrant on one thread.
std::unique_lock<std::recursive_mutex> hold();

// Blocks the three signals in the calling thread, which every thread started from it
// afterwards inherits, and starts the cleanup thread. Call once, first thing in main,
// before any other thread exists. Programs started from then on inherit the blocked
// mask; a caller that starts one must unblock the signals in the child. When the thread
// cannot be started the signals are unblocked again and the error returned.
Result<void, IoError> remove_on_signals();

// Removes every registered entry now (what the cleanup thread does on a signal).
void run_cleanup();

}  // namespace zorva::interrupt
