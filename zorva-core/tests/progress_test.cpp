/*
 * Drives a run's progress record through its setters and compares what snapshot() then returns.
 * The cases move from the phase words and a fresh record through stage changes, the ways a run can
 * end, cancel requests and the clock to counting from several threads. The tests share no record,
 * so they can run in any order. Elapsed time is checked against bounds measured around the calls,
 * which lets a slow machine pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zorva/core/progress.h"

namespace zorva::progress {
namespace {

using namespace std::chrono_literals;

TEST(JobPhase, WordsAndActivity) {
  const std::pair<JobPhase, const char*> cases[] = {
      {JobPhase::Queued, "queued"},       {JobPhase::Starting, "starting"},
      {JobPhase::Running, "running"},     {JobPhase::Cancelling, "cancelling"},
      {JobPhase::Done, "done"},           {JobPhase::Failed, "failed"},
      {JobPhase::Cancelled, "cancelled"},
  };
  for (const auto& [phase, word] : cases) {
    EXPECT_EQ(phase_word(phase), word);
    // Ties is_active to the enum's numbering: a phase is active exactly when its value is below 4.
    // Moving a phase across that boundary without is_active following it fails here.
    EXPECT_EQ(is_active(phase), static_cast<int>(phase) < 4) << word;
  }
}

TEST(ProgressState, FreshRecordAndStages) {
  auto p = ProgressState::make("search");
  auto s = p->snapshot();
  EXPECT_EQ(s.label, "search");
  EXPECT_EQ(s.stage, "");
  EXPECT_EQ(s.total, std::nullopt);
  EXPECT_EQ(s.done, 0u);
  EXPECT_EQ(s.unit, "");
  EXPECT_EQ(s.detail, std::nullopt);
  EXPECT_EQ(s.phase, JobPhase::Queued);

  p->set_stage("reading", 100, "bytes");
  // set_done stores an absolute count and add_done without an argument adds one, hence 40 and then
  // 41.
  p->set_done(40);
  p->add_done();
  s = p->snapshot();
  EXPECT_EQ(s.stage, "reading");
  EXPECT_EQ(s.total, 100u);
  EXPECT_EQ(s.done, 41u);
  EXPECT_EQ(s.unit, "bytes");
  // A new stage resets the counter and may drop the total.
  std::string owned = "sorting";
  p->set_stage(std::move(owned), std::nullopt, "rows");
  s = p->snapshot();
  EXPECT_EQ(s.stage, "sorting");
  EXPECT_EQ(s.total, std::nullopt);
  EXPECT_EQ(s.done, 0u);
  EXPECT_EQ(s.unit, "rows");
}

TEST(ProgressState, FinishOutcomes) {
  // One way to end a run, with the phase and detail the record must show afterwards. Success and
  // cancellation keep the detail set before; a failure replaces it with the error's text.
  struct Case {
    DatasetResult<void> outcome;
    JobPhase phase;
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {{}, JobPhase::Done, "old detail"},
      {fail(DatasetError::validation("endpoint 7 out of range for 3 nodes")), JobPhase::Failed,
       "validation error: endpoint 7 out of range for 3 nodes"},
      {fail(DatasetError::cancelled()), JobPhase::Cancelled, "old detail"},
      {fail(DatasetError::other("plain")), JobPhase::Failed, "plain"},
  };
  for (const auto& c : cases) {
    auto p = ProgressState::make("job");
    p->set_detail("old detail");
    p->set_phase(JobPhase::Running);
    p->finish(c.outcome);
    const auto s = p->snapshot();
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.detail, c.detail);
  }
  // finish does not look at the phase: a finished run can be finished again.
  auto p = ProgressState::make("job");
  p->finish({});
  p->finish(fail(DatasetError::limit("x")));
  EXPECT_EQ(p->snapshot().phase, JobPhase::Failed);
}

// The flag is raised whatever the phase, but the phase itself changes only while the run is
// active: Running becomes Cancelling, Done stays Done.
TEST(ProgressState, CancelRequestNeverRevivesTerminalRun) {
  for (JobPhase from : {JobPhase::Queued, JobPhase::Starting, JobPhase::Running,
                        JobPhase::Cancelling, JobPhase::Done, JobPhase::Failed,
                        JobPhase::Cancelled}) {
    auto p = ProgressState::make("job");
    p->set_phase(from);
    std::atomic<bool> flag{false};
    p->request_cancel(flag);
    EXPECT_TRUE(flag.load());
    EXPECT_EQ(p->snapshot().phase, is_active(from) ? JobPhase::Cancelling : from)
        << phase_word(from);
  }
}

TEST(ProgressState, ElapsedCountsFromRunningAndStopsAtFinish) {
  auto p = ProgressState::make("layout");
  std::this_thread::sleep_for(20ms);
  const double queued = p->snapshot().elapsed_seconds;
  // Time spent queued counts as well, from the making of the record, so a 20 ms sleep shows as at
  // least 0.02 s.
  EXPECT_GE(queued, 0.02);
  // The clock restarted on entering Running: no more has passed than this side measured
  // around the switch, however long the machine took.
  const auto before = std::chrono::steady_clock::now();
  p->set_phase(JobPhase::Running);
  const double running = p->snapshot().elapsed_seconds;
  EXPECT_LE(running, std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count());
  // Running again while running keeps the start.
  std::this_thread::sleep_for(5ms);
  p->set_phase(JobPhase::Running);
  EXPECT_GT(p->snapshot().elapsed_seconds, running);
  p->finish({});
  const double done = p->snapshot().elapsed_seconds;
  std::this_thread::sleep_for(5ms);
  // Exact equality is meant: after finish the elapsed time is a fixed value, so a further 5 ms
  // must not show.
  EXPECT_EQ(p->snapshot().elapsed_seconds, done);
}

TEST(ProgressState, ConcurrentWritersAndReaders) {
  auto p = ProgressState::make("count");
  p->set_stage("counting", 4000, "items");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([p] {
      for (int i = 0; i < 1000; ++i) p->add_done();
    });
  }
  threads.emplace_back([p] {
    for (int i = 0; i < 1000; ++i) {
      const auto s = p->snapshot();
      // While the writers run, the reader can rely on no exact count, just on the ceiling of 4 *
      // 1000. ASSERT_LE returns from this lambda alone, so the thread still ends and can be
      // joined.
      ASSERT_LE(s.done, 4000u);
    }
  });
  for (auto& t : threads) t.join();
  // Exact once all threads are joined: an update lost between two add_done calls would leave the
  // count below 4000.
  EXPECT_EQ(p->snapshot().done, 4000u);
}

}  // namespace
}  // namespace zorva::progress
