/*
 * Prints a stage's progress from a second thread while the stage runs. spawn() returns once the
 * first line has been tried; the loop then reads the shared record, prints a changed line and
 * waits on the wake channel. Closing the sender ends that wait, and one more pass prints the last
 * state. finish() must therefore come before join(), or the last line would show a stage still
 * running.
 */
#include "heartbeat.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "zorva/base/format.h"
#include "zorva/base/threads.h"

namespace zorva::cli::heartbeat {

// At 12.5 seconds with 1 of 4 done, stage "import" gives `[   12.5s] import 25%`. A time longer
// than seven characters widens the field rather than being cut, and a total of 0 shows the count,
// which avoids dividing by it.
std::string heartbeat_line(const progress::ProgressSnapshot& s) {
  std::string elapsed = format::fixed(s.elapsed_seconds, 1);
  std::string line = "[";
  if (elapsed.size() < 7) line.append(7 - elapsed.size(), ' ');
  line += elapsed;
  // The stage and the count are always there, so a stage not yet named still leaves its
  // place and a count of 0 is shown.
  line += "s] ";
  line += s.stage;
  line += ' ';
  if (s.total && *s.total != 0) {
    const double pct = static_cast<double>(s.done) * 100.0 / static_cast<double>(*s.total);
    line += format::fixed(pct, 0);
    line += '%';
  } else {
    format::append_int(line, s.done);
  }
  return line;
}

// Owned by both ends, so either may go first; `mu` guards `pending` and `closed`.
struct WakeSender::State {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t pending = 0;
  bool closed = false;
};

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
  if (this != &other) {
    // Without this, a receiver of the old channel would never learn that its sender is gone.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

WakeSender::~WakeSender() { close(); }

void WakeSender::send() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    ++state_->pending;
  }
  state_->cv.notify_all();
}

void WakeSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

bool WakeReceiver::wait_for(std::chrono::milliseconds timeout) {
  if (!state_) return true;
  std::unique_lock lock(state_->mu);
  const bool woke = state_->cv.wait_for(lock, timeout, [&] { return state_->pending > 0 || state_->closed; });
  // Each wait takes one message, so none is lost if several were sent before it. `closed` stays
  // set, and once the messages are used up every later wait returns at once.
  if (woke && state_->pending > 0) --state_->pending;
  return woke;
}

std::pair<WakeSender, WakeReceiver> wake_channel() {
  auto s = std::make_shared<WakeSender::State>();
  return {WakeSender(s), WakeReceiver(s)};
}

StageProgress create(std::string label) {
  std::string stage = label;
  auto record = progress::ProgressState::make(std::move(label));
  record->set_stage(std::move(stage), std::nullopt, {});
  return StageProgress{std::move(record), std::make_shared<std::atomic<bool>>(false)};
}

LineSink stderr_sink() {
  return [](std::string_view line) -> Result<void, std::string> {
    // Cleared so that an older error is not reported for this write; if the failure sets no code,
    // EIO stands in.
    errno = 0;
    const std::size_t n = std::fwrite(line.data(), 1, line.size(), stderr);
    if (n != line.size() || std::fflush(stderr) != 0) {
      const int err = errno != 0 ? errno : EIO;
      return fail(std::system_category().message(err));
    }
    return {};
  };
}

std::optional<std::string> heartbeat_loop(const std::function<progress::ProgressSnapshot()>& snapshot, WakeReceiver& rx,
                                          std::chrono::milliseconds interval, const LineSink& sink) {
  std::string last;
  bool woken = false;
  for (;;) {
    const progress::ProgressSnapshot s = snapshot();
    std::string line = heartbeat_line(s);
    if (line != last) {
      // The line feed is there only for the sink; it comes off again so that `last` compares equal
      // to the next unchanged line.
      line.push_back('\n');
      if (auto ok = sink(line); !ok) return fmt::format("failed printing to {}: {}", "stderr", ok.error());
      line.pop_back();
      last = std::move(line);
    }
    // The pass after an early wake (the join) is the last: it has shown the final state.
    if (!progress::is_active(s.phase) || woken) return std::nullopt;
    woken = rx.wait_for(interval);
  }
}

std::optional<std::string> heartbeat(progress::SharedProgress record, std::shared_ptr<std::atomic<bool>> flag, WakeReceiver rx,
                                     HeartbeatConfig config) {
  (void)flag;  // held for the thread's life, never read
  const LineSink sink = config.sink ? config.sink : stderr_sink();
  return heartbeat_loop([&] { return record->snapshot(); }, rx, config.interval, sink);
}

Result<HeartbeatHandle, IoError> spawn(const StageProgress& stage, HeartbeatConfig config) {
  auto [tx, rx] = wake_channel();
  // The stage starts once its first line is out, so that line names the command's label
  // however soon the stage sets a stage of its own.
  auto first = std::make_shared<std::promise<void>>();
  std::future<void> shown = first->get_future();
  auto once = std::make_shared<std::once_flag>();
  // Setting a promise twice throws, and this runs after every line and again at the thread's end,
  // so only the first call may count.
  const auto mark = [first, once] { std::call_once(*once, [&] { first->set_value(); }); };
  const LineSink inner = config.sink ? config.sink : stderr_sink();
  config.sink = [inner, mark](std::string_view line) {
    auto r = inner(line);
    mark();
    return r;
  };
  auto thread = threads::start(
      "heartbeat",
      [record = stage.record, flag = stage.cancel, rx = std::move(rx), config = std::move(config), mark]() mutable {
        (void)heartbeat(std::move(record), std::move(flag), std::move(rx), std::move(config));
        // Releases spawn() even if heartbeat() returned without reaching the sink.
        mark();
      },
      // A progress line is never worth the run.
      [](std::string_view) {});
  // Must come before the wait: with no thread running, nothing would fulfil the promise.
  if (!thread) return fail(std::move(thread.error()));
  shown.wait();
  return HeartbeatHandle(std::move(tx), std::move(*thread));
}

// The handle's destructor calls stop() again, which does nothing by then: the sender is empty and
// the thread no longer joinable.
void join(HeartbeatHandle handle) { handle.stop(); }

void finish(const progress::SharedProgress& record, const DatasetError* error) {
  if (!error) {
    record->finish(DatasetResult<void>{});
  } else {
    record->finish(DatasetResult<void>(fail(*error)));
  }
}

}  // namespace zorva::cli::heartbeat
