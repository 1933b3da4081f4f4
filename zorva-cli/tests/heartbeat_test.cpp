// The progress heartbeat: its line, its loop on scripted snapshots, and the thread woken by
// the join. No test depends on how long anything takes.
#include "heartbeat.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>

#include "elapsed.h"
#include "zorva/testkit/refused_threads.h"

namespace zorva::cli::heartbeat {
namespace {

// Builds a snapshot by hand so a test can script what the heartbeat reads. The phase defaults to
// Running, so a scripted loop ends by state only where an entry passes another phase.
progress::ProgressSnapshot snap(double elapsed, std::string stage, std::uint64_t done, std::optional<std::uint64_t> total,
                      progress::JobPhase phase = progress::JobPhase::Running) {
  progress::ProgressSnapshot s;
  s.elapsed_seconds = elapsed;
  s.stage = std::move(stage);
  s.done = done;
  s.total = total;
  s.phase = phase;
  return s;
}

// The seconds fill at least seven characters and widen when they need more: 99999.96 rounds up to
// 100000.0 and takes eight. A total gives a rounded percentage, not capped at 100, so 12 of 8 is
// 150%. A total of 0 is treated like no total, which leaves the plain count. Exact ties go to the
// even digit: 1 of 8 is 12.5 and prints 12%, 3 of 8 is 37.5 and prints 38%, and 0.25 s prints 0.2.
TEST(HeartbeatLine, Format) {
  struct Case {
    progress::ProgressSnapshot s;
    const char* line;
  };
  const Case cases[] = {
      // No stage yet: its place stays, so two spaces come before the count.
      {snap(0.04, "", 0, std::nullopt), "[    0.0s]  0"},
      {snap(12.34, "reading edges", 1500, std::nullopt), "[   12.3s] reading edges 1500"},
      {snap(1.0, "sorting", 7, 0), "[    1.0s] sorting 7"},
      // A count of 0 is printed like any other, also against a total of 0.
      {snap(1.0, "sorting", 0, 0), "[    1.0s] sorting 0"},
      {snap(1.0, "degree", 0, std::nullopt), "[    1.0s] degree 0"},
      {snap(1.0, "pass", 0, 3), "[    1.0s] pass 0%"},
      {snap(1.0, "pass", 1, 3), "[    1.0s] pass 33%"},
      {snap(1.0, "pass", 2, 3), "[    1.0s] pass 67%"},
      {snap(1.0, "pass", 1, 8), "[    1.0s] pass 12%"},
      {snap(1.0, "pass", 3, 8), "[    1.0s] pass 38%"},
      {snap(1.0, "pass", 12, 8), "[    1.0s] pass 150%"},
      {snap(99999.96, "x", 0, std::nullopt), "[100000.0s] x 0"},
      {snap(1234567.0, "x", 0, std::nullopt), "[1234567.0s] x 0"},
      {snap(0.25, "a", 0, std::nullopt), "[    0.2s] a 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(heartbeat_line(c.s), c.line);
}

// Lines written, in order.
struct Collect {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;

  // The returned sink captures this object by pointer, so the Collect must outlive whatever thread
  // writes through it. It reports success for each line.
  LineSink sink() {
    return [this](std::string_view line) -> Result<void, std::string> {
      {
        std::lock_guard lock(mu);
        lines.emplace_back(line);
      }
      // Notified after the inner scope has released the mutex, so a woken waiter can take it at
      // once.
      cv.notify_all();
      return {};
    };
  }
  // The predicate also counts lines that arrived before the call, so no notification can be
  // missed. There is no timeout: a line that never comes hangs the test.
  void wait_for_lines(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return lines.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can inspect it while a heartbeat thread may
  // still be appending.
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// With an interval of zero the waits end by themselves, and the loop runs through the script until
// it reads the Done snapshot. That last snapshot is still printed. The expected lines end in a
// line feed, which the loop adds to what heartbeat_line returns.
TEST(HeartbeatLoop, PrintsOnlyChangedLinesAndStopsAtTheEnd) {
  std::deque<progress::ProgressSnapshot> script = {
      snap(0.0, "import", 0, std::nullopt),
      snap(0.0, "import", 0, std::nullopt),           // unchanged: not printed
      snap(1.0, "reading nodes", 10, 40),
      snap(2.0, "reading nodes", 20, 40),
      snap(2.0, "reading nodes", 20, 40),             // unchanged
      snap(2.5, "writing", 5, std::nullopt, progress::JobPhase::Done),
      snap(9.0, "never read", 0, std::nullopt),
  };
  auto [tx, rx] = wake_channel();
  Collect out;
  auto failure = heartbeat_loop(
      [&] {
        progress::ProgressSnapshot s = script.front();
        script.pop_front();
        return s;
      },
      rx, std::chrono::milliseconds(0), out.sink());
  EXPECT_FALSE(failure);
  EXPECT_EQ(out.taken(), (std::vector<std::string>{"[    0.0s] import 0\n", "[    1.0s] reading nodes 25%\n",
                                                   "[    2.0s] reading nodes 50%\n", "[    2.5s] writing 5\n"}));
  // One entry left of seven means six reads: the loop took no snapshot after the Done one. The
  // spare entry also keeps front() valid should the loop read once too often.
  EXPECT_EQ(script.size(), 1u);
}

// Both snapshots that are read are still Running, so it is the wake and not the phase that ends
// the loop. The first pass prints, the wake cuts the hour's wait short, and the second pass finds
// the same line and prints nothing.
TEST(HeartbeatLoop, AnEarlyWakeGivesOneLastPass) {
  std::deque<progress::ProgressSnapshot> script = {snap(0.1, "layout", 0, std::nullopt), snap(0.1, "layout", 0, std::nullopt),
                                         snap(9.0, "never read", 0, std::nullopt)};
  auto [tx, rx] = wake_channel();
  // Sent before the loop starts, so the channel has to keep a wake that nobody is waiting for yet.
  tx.send();  // the first wait ends at once
  Collect out;
  (void)heartbeat_loop(
      [&] {
        progress::ProgressSnapshot s = script.front();
        script.pop_front();
        return s;
      },
      rx, std::chrono::hours(1), out.sink());
  EXPECT_EQ(out.taken(), (std::vector<std::string>{"[    0.1s] layout 0\n"}));
  EXPECT_EQ(script.size(), 1u);
}

// The snapshot never leaves Running and nobody sends a wake, so only the failed write can end the
// loop. A single sink call shows that the write is not retried, and the sink's error comes back
// behind a fixed prefix.
TEST(HeartbeatLoop, AFailedWriteEndsTheThreadWithItsMessage) {
  auto [tx, rx] = wake_channel();
  int calls = 0;
  auto failure = heartbeat_loop([] { return snap(0.0, "import", 0, std::nullopt); }, rx, std::chrono::hours(1),
                                [&](std::string_view) -> Result<void, std::string> {
                                  ++calls;
                                  return fail(std::string("Broken pipe"));
                                });
  EXPECT_EQ(failure, std::optional<std::string>("failed printing to stderr: Broken pipe"));
  EXPECT_EQ(calls, 1);
}

// A heartbeat the system refuses fails its stage before the stage runs, with the
// system's sentence, instead of ending the program.
TEST(HeartbeatThread, ARefusedHeartbeatFailsTheStageUnrun) {
  // The checks below run only where this returns true; elsewhere the test ends here.
  if (!testkit::in_child_refusing_threads()) return;
  bool ran = false;
  DatasetResult<int> result = run_with_heartbeat("import", [&](const progress::SharedProgress&, const auto&) {
    ran = true;
    return DatasetResult<int>(5);
  });
  ASSERT_FALSE(result);
  // rfind with position 0 tests for a prefix; the system's own sentence after it is left open.
  EXPECT_EQ(result.error().text().rfind("I/O error: could not start a thread (heartbeat): ", 0), 0u)
      << result.error().text();
  EXPECT_FALSE(ran);
}

// The real thread on a real record. The interval is an hour, so only the join can end the
// wait: a join that did not wake the thread would hang the test.
TEST(HeartbeatThread, JoinWakesTheThreadAndTheFinalLineComesFirst) {
  StageProgress p = create("import");
  Collect out;
  auto started = spawn(p, HeartbeatConfig{std::chrono::hours(1), out.sink()});
  ASSERT_TRUE(started);
  HeartbeatHandle beat = std::move(*started);
  // The record may change only after the first line is out. Otherwise the thread's first snapshot
  // could already show the new stage, and the "import 0" line would never be written.
  out.wait_for_lines(1);
  p.record->set_stage("reading edges", 8, "edges");
  p.record->set_done(1);
  DatasetResult<int> result = 5;
  // The record is finished before the join, so the last pass that the join triggers reads the
  // final stage and count: 1 of 8, printed as 12%.
  finish_import(p.record, result);
  join(std::move(beat));
  const auto lines = out.taken();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[ *\d+\.\ds\] import 0\n)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[ *\d+\.\ds\] reading edges 12%\n)"))) << lines[1];
  EXPECT_EQ(p.record->snapshot().phase, progress::JobPhase::Done);
}

TEST(HeartbeatThread, RunWithHeartbeatFinishesTheRecordBeforeReturning) {
  Collect out;
  // Holds a share of the record, so its final state can be read after run_with_heartbeat has
  // returned.
  progress::SharedProgress seen;
  auto r = run_with_heartbeat(
      "layout",
      [&](const progress::SharedProgress& record, const std::shared_ptr<std::atomic<bool>>& cancel) -> DatasetResult<int> {
        seen = record;
        EXPECT_FALSE(cancel->load());
        record->set_stage("refining", std::nullopt, {});
        record->set_done(3);
        return fail(DatasetError::validation("no edges"));
      },
      HeartbeatConfig{std::chrono::hours(1), out.sink()});
  ASSERT_FALSE(r);
  const progress::ProgressSnapshot s = seen->snapshot();
  EXPECT_EQ(s.phase, progress::JobPhase::Failed);
  EXPECT_EQ(s.detail, std::optional<std::string>("validation error: no edges"));
  const auto lines = out.taken();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(\[ *\d+\.\ds\] refining 3\n)"))) << lines.back();
  // The thread's first pass may fall before, between or after the callback's two updates. It
  // therefore prints either an earlier line or the final one already, and the last pass adds a
  // line only if the text changed.
  EXPECT_LE(lines.size(), 2u);
}

// A null error means success. Cancellation has a phase of its own and leaves no detail, while
// another error stores its full text, kind prefix included.
TEST(HeartbeatFinish, OutcomeSetsTheState) {
  struct Case {
    std::optional<DatasetError> error;
    progress::JobPhase phase;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {std::nullopt, progress::JobPhase::Done, std::nullopt},
      {DatasetError::cancelled(), progress::JobPhase::Cancelled, std::nullopt},
      {DatasetError::format("bad line 3"), progress::JobPhase::Failed, "format error: bad line 3"},
  };
  for (const auto& c : cases) {
    StageProgress p = create("analyze");
    EXPECT_EQ(p.record->snapshot().stage, "analyze");
    finish(p.record, c.error ? &*c.error : nullptr);
    const progress::ProgressSnapshot s = p.record->snapshot();
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.detail, c.detail);
  }
}

// Both numbers have two decimals and the memory is in units of 2^30 bytes, so 1 << 29 prints 0.50.
// 125.125 is an exact tie in binary and goes to the even digit, 125.12.
TEST(ElapsedLine, Format) {
  EXPECT_EQ(cli::elapsed_line(1.5, 0), "elapsed 1.50s, peak RSS 0.00 GiB\n");
  EXPECT_EQ(cli::elapsed_line(0.004, 1ULL << 29), "elapsed 0.00s, peak RSS 0.50 GiB\n");
  EXPECT_EQ(cli::elapsed_line(125.125, 3ULL << 30), "elapsed 125.12s, peak RSS 3.00 GiB\n");
  EXPECT_GT(cli::peak_rss_bytes(), 0u);
}

}  // namespace
}  // namespace zorva::cli::heartbeat
