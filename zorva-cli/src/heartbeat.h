#pragma once
// The progress heartbeat of zorva-graph's long stages (import, layout, analyze): a second
// thread that reads the stage's shared progress record about once a second and writes a
// new line on the error stream whenever the line changed. The body's order is
//   create -> spawn -> engine stage -> finish -> join -> print the result,
// so the final line always comes before the result. Joining wakes the thread at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"

namespace zorva::cli::heartbeat {

// "[{:>7.1}s] {stage} {pct:.0}%" with a known non-zero total (done x 100 / total, ties to
// even, not capped at 100), else "[{:>7.1}s] {stage} {done}".
std::string heartbeat_line(const progress::ProgressSnapshot& s);

// A channel of empty messages with one sending end. Dropping the sender closes it.
class WakeReceiver;
class WakeSender {
 public:
  WakeSender() = default;
  WakeSender(WakeSender&&) noexcept = default;
  WakeSender& operator=(WakeSender&& other) noexcept;
  ~WakeSender();
  void send();
  // Closes the channel now (as dropping does).
  void close();

 private:
  friend std::pair<WakeSender, WakeReceiver> wake_channel();
  struct State;
  explicit WakeSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
  friend class WakeReceiver;
};

class WakeReceiver {
 public:
  WakeReceiver() = default;
  // Waits for a message, the sender's close or the timeout; true when it ended early.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  friend std::pair<WakeSender, WakeReceiver> wake_channel();
  explicit WakeReceiver(std::shared_ptr<WakeSender::State> s) : state_(std::move(s)) {}
  std::shared_ptr<WakeSender::State> state_;
};

std::pair<WakeSender, WakeReceiver> wake_channel();

// The shared record of one stage and its cancel flag (which zorva-graph never sets).
struct StageProgress {
  progress::SharedProgress record;
  std::shared_ptr<std::atomic<bool>> cancel;
};
// A record whose stage text is `label` ("import", "layout"), counters zero, start time now.
StageProgress create(std::string label);

// Writes one line, line feed included; the error text of a failed write.
using LineSink = std::function<Result<void, std::string>(std::string_view line)>;
// Unbuffered, one write per line under the stream's lock.
LineSink stderr_sink();

struct HeartbeatConfig {
  std::chrono::milliseconds interval{1000};
  LineSink sink;  // stderr_sink() when empty
};

// The loop: snapshot, print when the line changed, stop once the state is terminal or the
// previous wait ended early, else wait up to `interval`. Returns "failed printing to
// stderr: {error}" when a write failed (the stage itself goes on).
std::optional<std::string> heartbeat_loop(const std::function<progress::ProgressSnapshot()>& snapshot, WakeReceiver& rx,
                                          std::chrono::milliseconds interval, const LineSink& sink);
// The thread's body on a shared record.
std::optional<std::string> heartbeat(progress::SharedProgress record, std::shared_ptr<std::atomic<bool>> flag,
                                     WakeReceiver rx, HeartbeatConfig config = {});

// The sending end and the thread; joins on destruction too, so that a body leaving early
// never leaves the thread running.
class HeartbeatHandle {
 public:
  HeartbeatHandle() = default;
  HeartbeatHandle(WakeSender sender, std::thread thread) : sender_(std::move(sender)), thread_(std::move(thread)) {}
  HeartbeatHandle(HeartbeatHandle&&) noexcept = default;
  HeartbeatHandle& operator=(HeartbeatHandle&&) = delete;
  ~HeartbeatHandle() { stop(); }
  void stop() {
    sender_.close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  WakeSender sender_;
  std::thread thread_;
};
// Starts the thread; fails when the system refuses it.
Result<HeartbeatHandle, IoError> spawn(const StageProgress& stage, HeartbeatConfig config = {});
// Releases the sending end (waking the thread) and waits for the thread to end.
void join(HeartbeatHandle handle);

// Records the stage's outcome under the lock: success -> done (4); the cancelled kind ->
// cancelled (6); any other error -> its text as detail, then failed (5). `error` is null on
// success.
void finish(const progress::SharedProgress& record, const DatasetError* error);

template <class T>
void finish_import(const progress::SharedProgress& record, const DatasetResult<T>& result) {
  finish(record, result ? nullptr : &result.error());
}
template <class T>
void finish_layout(const progress::SharedProgress& record, const DatasetResult<T>& result) {
  finish(record, result ? nullptr : &result.error());
}
template <class T>
void finish_analyze(const progress::SharedProgress& record, const DatasetResult<T>& result) {
  finish(record, result ? nullptr : &result.error());
}

// The whole sequence around one engine stage: create the record, spawn the heartbeat, run
// `stage(record, cancel)` (which returns a DatasetResult), finish the record with its
// outcome and join, so the caller prints its result after the last progress line. A
// heartbeat that cannot be started fails the stage before it runs.
template <class Stage>
auto run_with_heartbeat(std::string label, Stage&& stage, HeartbeatConfig config = {}) {
  StageProgress p = create(std::move(label));
  using StageResult = decltype(stage(p.record, p.cancel));
  auto started = spawn(p, std::move(config));
  if (!started) return StageResult(fail(DatasetError::io_bare(std::move(started.error()))));
  HeartbeatHandle beat = std::move(*started);
  auto result = stage(p.record, p.cancel);
  finish(p.record, result ? nullptr : &result.error());
  join(std::move(beat));
  return result;
}

}  // namespace zorva::cli::heartbeat
