// The agent job table and the threads around it: state changes and their outcomes,
// retention, listing, waiting for a change, the analysis runner with its wall-time
// watchdog, and the request workers answering on reply channels.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "bundle.h"
#include "zorva/analysis/registry.h"
#include "zorva/core/error.h"
#include "zorva/core/progress.h"
#include "zorva/control/jobs/runner.h"
#include "zorva/control/jobs/table.h"
#include "zorva/store/writer_lock.h"
#include "query/columns.h"
#include "service/workers.h"
#include "zorva/testkit/gate.h"
#include "zorva/testkit/temp_dir.h"

namespace zorva::control {
namespace {

using namespace std::chrono_literals;
using jobs::JobEntry;
using jobs::JobTable;
using S = agent::JobStateName;

// Drives the agent job table by hand, then through the runner and the request workers that change
// it. Tests insert queued entries, move them on with table calls and read the outcome back through
// info_of, always as some session, since listing and waiting are limited to the owner's jobs. A
// JobHandle ties the table, a run and the watchdog together: cancelling sets its flag, and the
// detail text beside the flag later decides whether the job ends cancelled or failed. Runner tests
// execute the analysis on the test's own thread, so its effects are complete when the call
// returns; the workers answer from elsewhere over a channel.
JobEntry entry(std::string id, std::string owner = "ses_1") {
  JobEntry e;
  e.job_id = std::move(id);
  e.owner = std::move(owner);
  e.kind = "analysis";
  e.label = "agent: degree → d";
  return e;
}

// list returns either the rows or the id it could not find for this owner. With a wrong id or
// owner, std::get throws, which fails the test on the spot.
agent::JobInfo info_of(const JobTable& t, const std::string& id, const std::string& owner = "ses_1") {
  auto l = t.list(owner, {id});
  return std::get<std::vector<agent::JobInfo>>(l).at(0);
}

TEST(JobTable, CancelRules) {
  JobTable t;
  for (const char* id : {"q", "r", "p", "c"}) t.insert(entry(id));
  auto handle = analysis::progress::JobHandle::make("r");
  t.start_running("r", handle);
  t.set_publishing("p");
  t.complete("c", std::nullopt, json::Value::object());
  // A queued job has no run to stop, so it is final at once, and its elapsed time must still be
  // valid although it never started.
  EXPECT_EQ(t.cancel("q"), S::Cancelled);
  EXPECT_TRUE(info_of(t, "q").elapsed_seconds >= 0);
  // A running job is only asked to stop. It stays Cancelling, also on a second request, until its
  // run sees the flag and reports its end.
  EXPECT_EQ(t.cancel("r"), S::Cancelling);
  EXPECT_TRUE(handle.cancelled());
  EXPECT_EQ(handle.state->snapshot().phase, progress::JobPhase::Cancelling);
  EXPECT_EQ(t.cancel("r"), S::Cancelling);
  // Publishing is past the point where a cancel takes effect: the call changes nothing and returns
  // the present state, as it does for a finished job.
  EXPECT_EQ(t.cancel("p"), S::Publishing);
  EXPECT_EQ(t.cancel("c"), S::Completed);
  EXPECT_EQ(t.cancel("nope"), std::nullopt);
  // The answer has three values, so a caller can tell another session's job (false) from an id the
  // table does not hold (nullopt).
  EXPECT_EQ(t.owned_by("q", "ses_1"), true);
  EXPECT_EQ(t.owned_by("q", "ses_2"), false);
  EXPECT_EQ(t.owned_by("nope", "ses_1"), std::nullopt);
}

TEST(JobTable, OutcomesAndInterruption) {
  JobTable t;
  for (const char* id : {"a", "b", "c", "d", "e"}) t.insert(entry(id));
  t.insert(entry("x", "ses_2"));
  t.complete("a", "the result is partial: check status_detail before using it", json::Value::object({{"k", 1}}));
  // A wall-time text turns this call into a failure with ResourceLimit. With nullopt, as used for
  // `e` further down, the same call ends the job as Cancelled.
  t.finish_cancelled("b", std::string("wall-time limit of 1 s reached"));
  t.fail("c", agent::ErrorCode::WriterBusy, DatasetError::writer_busy("held"));
  t.set_publishing("d");
  // Only unfinished jobs of this one session are touched: `d` and `e` become Interrupted, while
  // `a`, `b` and `c` keep their outcomes and `x`, of ses_2, stays Queued.
  t.interrupt_matching("ses_1", "Zorva is closing");
  agent::JobInfo a = info_of(t, "a");
  EXPECT_EQ(a.state, S::Completed);
  EXPECT_EQ(a.warnings.size(), 1u);
  EXPECT_EQ(*a.result, json::Value::object({{"k", 1}}));
  agent::JobInfo b = info_of(t, "b");
  EXPECT_EQ(b.state, S::Failed);
  EXPECT_EQ(b.error->code, agent::ErrorCode::ResourceLimit);
  EXPECT_FALSE(b.error->retryable);  // the same limit stops the same run again
  agent::JobInfo c = info_of(t, "c");
  EXPECT_EQ(c.error->message, "writer busy: held");
  EXPECT_TRUE(c.error->retryable);
  EXPECT_EQ(info_of(t, "d").state, S::Interrupted);  // publishing is unfinished
  agent::JobInfo e = info_of(t, "e");
  EXPECT_EQ(e.state, S::Interrupted);
  EXPECT_EQ(e.error->code, agent::ErrorCode::JobInterrupted);
  EXPECT_EQ(e.error->message, "Zorva is closing");
  EXPECT_EQ(info_of(t, "x", "ses_2").state, S::Queued);
  // A run stopping on its flag after the interruption ends cancelled.
  t.finish_cancelled("e", std::nullopt);
  EXPECT_EQ(info_of(t, "e").state, S::Cancelled);
  EXPECT_EQ(info_of(t, "e").error->message, "cancelled");
  t.cancel_for_disabled_access("x");
  EXPECT_EQ(info_of(t, "x", "ses_2").error->message, "agent access was disabled");
  // Previews.
  t.insert(entry("pv"));
  t.mark_running_if_queued("pv");
  EXPECT_EQ(t.state_of("pv"), S::Running);
  t.finish_preview("pv", {}, "art_01", json::Value::object({{"artifact_id", "art_01"}}));
  EXPECT_EQ(info_of(t, "pv").artifacts, std::vector<std::string>{"art_01"});
  t.insert(entry("pc"));
  // A preview that fails with the Cancelled code ends in the Cancelled state, not in Failed.
  t.fail_preview("pc", agent::ControlError::make(agent::ErrorCode::Cancelled, "cancelled"));
  EXPECT_EQ(t.state_of("pc"), S::Cancelled);
  // The table holds no such job. A late report like this must simply be ignored, so returning
  // normally is the whole check.
  t.finish_preview("gone", fail(agent::ControlError::make(agent::ErrorCode::Internal, "x")), "", {});
}

TEST(JobTable, RetentionAndListing) {
  JobTable t;
  for (int i = 0; i < 200; ++i) {
    t.insert(entry("f" + std::to_string(i)));
    t.complete("f" + std::to_string(i), std::nullopt, {});
  }
  // The 201st entry pushes the table over its limit of 200, and the oldest finished job, f0, makes
  // room for it.
  t.insert(entry("new"));
  EXPECT_EQ(t.size(), 200u);
  EXPECT_EQ(t.state_of("f0"), std::nullopt);
  auto listed = std::get<std::vector<agent::JobInfo>>(t.list("ses_1", {}));
  // Without ids the listing stops at 50 rows, newest first, although the table holds 200.
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed.front().job_id, "new");
  EXPECT_EQ(std::get<std::string>(t.list("ses_1", {"new", "f0"})), "f0");
  // Another session's job gets the same answer as an unknown id, so the listing does not reveal
  // that it exists.
  EXPECT_EQ(std::get<std::string>(t.list("ses_2", {"new"})), "new");
  // A repeated id yields a repeated row; the rows follow the request.
  EXPECT_EQ(std::get<std::vector<agent::JobInfo>>(t.list("ses_1", {"new", "new"})).size(), 2u);
  JobTable running;
  // The limit applies by dropping finished jobs only, so 201 unfinished ones all stay.
  for (int i = 0; i < 201; ++i) running.insert(entry("u" + std::to_string(i)));
  EXPECT_EQ(running.size(), 201u);
  EXPECT_EQ(running.unfinished().size(), 201u);
  // Listed in start order, which hashing the ids would not keep, finished ones left out.
  for (std::size_t i = 0; i < 201; i += 40) EXPECT_EQ(running.unfinished()[i].first, "u" + std::to_string(i));
  running.complete("u1", std::nullopt, json::Value());
  const auto rows = running.unfinished();
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0].first, "u0");
  EXPECT_EQ(rows[1].first, "u2");
}

TEST(JobTable, WaitingForAChange) {
  JobTable t;
  t.insert(entry("done"));
  t.complete("done", std::nullopt, {});
  EXPECT_FALSE(t.wait_for_change("ses_1", {"done"}, 5000ms));  // all final: at once
  EXPECT_FALSE(t.wait_for_change("ses_1", {}, 5000ms));  // every job of the session, all final
  t.insert(entry("run"));
  auto handle = analysis::progress::JobHandle::make("run");
  t.start_running("run", handle);
  EXPECT_FALSE(t.wait_for_change("ses_1", {"run"}, 100ms));  // nothing changes
  // The job ends once the waiter sleeps in the wait, after its first look.
  std::atomic<pid_t> waiter_id{0};
  // -1 means the waiter has not returned yet; 0 and 1 are the two answers it can give.
  std::atomic<int> woke{-1};
  std::thread waiter([&] {
    waiter_id = testkit::this_thread_id();
    woke = t.wait_for_change("ses_1", {"run"}, 600s) ? 1 : 0;
  });
  // Ending the job too early would let the waiter's first look find it already final and return
  // false. The first half of the condition stops the polling if the waiter has returned already.
  EXPECT_TRUE(testkit::wait_until([&] { return woke != -1 || (waiter_id != 0 && testkit::thread_sleeps_in_futex(waiter_id)); }));
  t.complete("run", std::nullopt, {});
  waiter.join();
  EXPECT_EQ(woke, 1);
  // A stage change of a running job is seen by the periodic re-check; the stage keeps
  // changing until the waiter returns, so a change falls after its first look.
  t.insert(entry("stage"));
  auto h2 = analysis::progress::JobHandle::make("stage");
  t.start_running("stage", h2);
  std::atomic<bool> seen{false};
  std::thread stager([&] {
    for (int i = 0; !seen; ++i) {
      // The counter makes each stage text new, so whichever one the waiter saw first, a later look
      // finds a different one.
      analysis::progress::set_stage(h2, "counting " + std::to_string(i));
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(t.wait_for_change("ses_1", {"stage"}, 600s));
  // This must come before the join: the stager loops until it sees the flag.
  seen = true;
  stager.join();
  const auto stage = info_of(t, "stage").stage;
  EXPECT_TRUE(stage && stage->starts_with("counting ")) << stage.value_or("(none)");
}

// A result name belongs to its job from insertion through running and publishing, so a second run
// cannot claim it in between. Completing or cancelling the job frees it, and job `b` can then take
// the same name.
TEST(JobTable, ResultNamesHeldByUnfinishedRuns) {
  JobTable t;
  JobEntry a = entry("a");
  a.result_name = "pr";
  t.insert(a);
  EXPECT_EQ(t.pending_result("pr"), "a");
  EXPECT_EQ(t.pending_result("other"), std::nullopt);
  t.start_running("a", analysis::progress::JobHandle::make("a"));
  EXPECT_EQ(t.pending_result("pr"), "a");
  t.set_publishing("a");
  EXPECT_EQ(t.pending_result("pr"), "a");
  t.complete("a", std::nullopt, {});
  EXPECT_EQ(t.pending_result("pr"), std::nullopt);
  JobEntry b = entry("b");
  b.result_name = "pr";
  t.insert(b);
  EXPECT_EQ(t.cancel("b"), S::Cancelled);
  EXPECT_EQ(t.pending_result("pr"), std::nullopt);
}

// Both entries equal to 7 go, not just the first, and the others keep their order.
TEST(JobTable, DropWaiting) {
  std::deque<std::string> q = {"3", "7", "5", "7", "9"};
  jobs::drop_waiting(q, "7");
  EXPECT_EQ(q, (std::deque<std::string>{"3", "5", "9"}));
}

// Runs real analyses against a stored path graph of 50 nodes. The session in the scope and in each
// run matches the default owner of entry, so info_of finds the jobs.
class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Spec g;
    g.n = 50;
    for (std::uint32_t i = 0; i + 1 < g.n; ++i) g.edges.push_back({i, i + 1});
    ds_ = testing::build(dir_ / "r.zorva", g);
    ASSERT_TRUE(ds_);
    auto s = scope::create_scope(*ds_, {"scp_r", "ses_1", "fp", std::nullopt, {}, "all", "all", std::nullopt});
    ASSERT_TRUE(s);
    scope_ = *s;
  }

  // Makes a job that is already Running in the table together with the work that belongs to it,
  // since the runner expects to report on an existing job. The result is named `r_` plus the job
  // id. The wake callback captures the fixture, so the returned run must not outlive it.
  jobs::AgentAnalysisRun run(std::string analysis, std::string job) {
    table_->insert(entry(job));
    auto handle = analysis::progress::JobHandle::make(job);
    table_->start_running(job, handle);
    const auto* a = analysis::registry::find_analysis(analysis);
    EXPECT_TRUE(a);
    auto params = analysis::registry::check_params(*a, {});
    EXPECT_TRUE(params);
    return {std::nullopt,
            completions_tx_,
            "r_" + job,
            job,
            "ses_1",
            handle,
            scope_,
            ds_,
            a,
            budget::MemoryBudget::make_default(),
            table_,
            [this] { ++wakes_; },
            std::move(*params)};
  }

  // Declared first and therefore destroyed last, after the dataset that lives in the folder has
  // been let go.
  testkit::TempDir dir_{"zorva-control-runner"};
  store::dataset::DatasetHandle ds_;
  scope::SharedScope scope_;
  std::shared_ptr<JobTable> table_ = std::make_shared<JobTable>();
  std::pair<channel::Sender<jobs::AnalysisCompleted>, channel::Receiver<jobs::AnalysisCompleted>> completions_ =
      channel::make<jobs::AnalysisCompleted>();
  // A reference to the sender inside completions_, which has to be declared before it because
  // members are initialised in that order.
  channel::Sender<jobs::AnalysisCompleted>& completions_tx_ = completions_.first;
  std::atomic<int> wakes_{0};
};

TEST_F(Runner, SuccessPublishesAndWakes) {
  jobs::run_agent_analysis(run("degree", "j1"));
  // The runner stops at Publishing and sends a completion; moving the job on to Completed is left
  // to whoever receives it.
  EXPECT_EQ(table_->state_of("j1"), S::Publishing);
  auto done = completions_.second.try_receive();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->job_id, "j1");
  EXPECT_EQ(done->meta->name, "r_j1");
  EXPECT_EQ(wakes_.load(), 1);
}

TEST_F(Runner, CancelledOrOverTheWallTimeOrRefused) {
  auto cancelled = run("degree", "j2");
  // The flag is set before the run starts and no detail is given, so the run ends as plainly
  // cancelled and sends no completion.
  cancelled.handle.cancel->store(true);
  jobs::run_agent_analysis(std::move(cancelled));
  EXPECT_EQ(table_->state_of("j2"), S::Cancelled);
  EXPECT_FALSE(completions_.second.try_receive());

  // The watchdog cancels through the progress record; the job fails RESOURCE_LIMIT.
  auto handle = analysis::progress::JobHandle::make("w");
  // No analysis uses this handle, so nothing finishes it and the 0.2 s limit is certain to be
  // reached.
  std::thread dog([&] { jobs::watch_wall_time(handle, 0.2); });
  dog.join();
  EXPECT_TRUE(handle.cancelled());
  EXPECT_EQ(handle.state->snapshot().detail, "wall-time limit of 0.2 s reached");
  EXPECT_EQ(handle.state->snapshot().phase, progress::JobPhase::Cancelling);
  table_->insert(entry("w"));
  table_->start_running("w", handle);
  // The flag was set before start_running, so the job shows as Cancelling at once and never
  // appears to be running normally.
  EXPECT_EQ(info_of(*table_, "w").state, S::Cancelling);

  auto over = run("degree", "j3");
  // The only difference from j2 is this detail text. It stands in for the watchdog, and it alone
  // turns the cancelled run into a RESOURCE_LIMIT failure.
  over.handle.state->set_detail("wall-time limit of 1 s reached");
  over.handle.cancel->store(true);
  jobs::run_agent_analysis(std::move(over));
  agent::JobInfo j3 = info_of(*table_, "j3");
  EXPECT_EQ(j3.state, S::Failed);
  EXPECT_EQ(j3.error->code, agent::ErrorCode::ResourceLimit);
  EXPECT_EQ(j3.error->message, "wall-time limit of 1 s reached");

  auto tight = run("degree", "j4");
  tight.budget = budget::MemoryBudget::make(1);
  jobs::run_agent_analysis(std::move(tight));
  agent::JobInfo j4 = info_of(*table_, "j4");
  // Conditional because a run that reserves nothing can succeed even with one byte. The rfind from
  // position 0 below tests for a prefix.
  if (j4.state == S::Failed) {  // analyses that reserve memory are refused by a 1-byte budget
    EXPECT_EQ(j4.error->code, agent::ErrorCode::ResourceLimit);
    EXPECT_EQ(j4.error->message.rfind("admission refused: ", 0), 0u);
  }
  // A validation error blames the request, so it maps to InvalidArgument; a format error concerns
  // the stored data, which the caller cannot correct, so it maps to Internal.
  EXPECT_EQ(jobs::code_for(DatasetError::validation("x")), agent::ErrorCode::InvalidArgument);
  EXPECT_EQ(jobs::code_for(DatasetError::limit("x")), agent::ErrorCode::ResourceLimit);
  EXPECT_EQ(jobs::code_for(DatasetError::format("x")), agent::ErrorCode::Internal);
}

// A run whose writer lock is refused fails with the refusal's own code: WRITER_BUSY,
// retryable, while another writer holds the lock, and while something planted at the lock's
// name or among the bundle's folders keeps every writer out, with what to do about it.
TEST_F(Runner, ARefusedWriterLockFailsTheRunByItsCause) {
  // Kept outside the table of cases so that the lock taken in the first case is still held when
  // the job runs, after arrange has returned.
  std::optional<store::dataset::WriterLock> other;
  const struct {
    const char* name;
    std::function<void()> arrange;
    agent::ErrorCode code;
    bool retryable;
    // Only a part of the message is matched, since the full text holds details that vary, such as
    // the process id.
    const char* said;
    bool recovery;
  } cases[] = {
      {"another writer",
       [&] {
         auto held = store::dataset::acquire_writer_lock(ds_->path, "zorva-graph analyze");
         ASSERT_TRUE(held) << held.error().text();
         other = std::move(*held);
       },
       agent::ErrorCode::WriterBusy, true, "zorva-graph analyze (pid ", false},
      {"a planted lock",
       [&] {
         // The cases depend on their order: the lock from the case before is released here, and
         // the next case removes this link. create_symlink throws if the name is taken.
         other.reset();
         std::filesystem::create_symlink("/etc/passwd", *store::dataset::lock_path(ds_->path));
       },
       agent::ErrorCode::WriterBusy, true, "is a symbolic link made by", true},
      {"a linked folder",
       [&] {
         std::filesystem::remove(*store::dataset::lock_path(ds_->path));
         std::filesystem::create_directories(dir_ / "elsewhere");
         // The real folder has to go first so that the link can take its name inside the bundle.
         std::filesystem::remove_all(ds_->path / "views");
         std::filesystem::create_directory_symlink(dir_ / "elsewhere", ds_->path / "views");
       },
       agent::ErrorCode::WriterBusy, true, "is a symbolic link inside the bundle", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // A new id for each case gives a new table entry and a new result name, so no case reads an
    // earlier one's outcome.
    const std::string job = "lock" + std::to_string(++n);
    jobs::run_agent_analysis(run("degree", job));
    const agent::JobInfo info = info_of(*table_, job);
    EXPECT_EQ(info.state, agent::JobStateName::Failed);
    ASSERT_TRUE(info.error);
    EXPECT_EQ(info.error->code, c.code);
    EXPECT_EQ(info.error->retryable, c.retryable);
    EXPECT_NE(info.error->message.find(c.said), std::string::npos) << info.error->message;
    EXPECT_EQ(info.error->recovery.has_value(), c.recovery);
  }
}

TEST_F(Runner, WorkersAnswerOnTheReplyChannel) {
  auto [tx, rx] = channel::make<json::Value>(1);
  auto scopes = std::make_shared<scope::ScopeTable>();
  service::ScopeWork work{{"req_1", {}, tx},
                          ds_,
                          {"scp_w", "ses_1", "fp", std::nullopt, {}, "all", "the whole dataset", std::nullopt},
                          {"w1"},
                          scopes};
  ASSERT_TRUE(service::start_scope_worker(std::move(work)));
  // The deadline turns a worker that never answers into a failed test instead of one that hangs.
  auto [status, value] = rx.receive_until(std::chrono::steady_clock::now() + 120s);
  ASSERT_EQ(status, channel::RecvStatus::Received);
  EXPECT_EQ(value->find("data")->find("expires")->as_string(), "end of session, or 24 h unused");
  EXPECT_EQ(value->find("warnings")->as_array().size(), 1u);
  EXPECT_EQ(value->find("data")->find("definition")->find("nodes")->as_u64(), 50u);
  // Fatal on failure, because the query below takes its scope from this table: the scope worker
  // must have stored it by the time it replies.
  ASSERT_TRUE(scopes->find("scp_w"));

  auto [qtx, qrx] = channel::make<json::Value>(1);
  service::QueryWork q{{"req_2", {}, qtx},
                       ds_,
                       scopes->find("scp_w"),
                       agent::NodeQuery{"3", std::nullopt, {}},
                       nullptr,
                       std::make_shared<query::ResultCache>(),
                       nullptr};
  ASSERT_TRUE(service::start_query_worker(std::move(q)));
  auto [qs, qv] = qrx.receive_until(std::chrono::steady_clock::now() + 120s);
  ASSERT_EQ(qs, channel::RecvStatus::Received);
  EXPECT_TRUE(qv->find("ok")->as_bool());

  table_->insert(entry("jw"));
  auto [jtx, jrx] = channel::make<json::Value>(1);
  // Nothing ever starts `jw`, so it stays queued, the 100 ms wait runs out, and the reply has to
  // say that no change was seen.
  service::JobsWork j{{"req_3", {}, jtx}, "ses_1", {"jw"}, 100ms, table_};
  ASSERT_TRUE(service::start_jobs_worker(std::move(j)));
  auto [js, jv] = jrx.receive_until(std::chrono::steady_clock::now() + 120s);
  ASSERT_EQ(js, channel::RecvStatus::Received);
  EXPECT_TRUE(jv->find("data")->find("waited_without_change")->as_bool());
}

}  // namespace
}  // namespace zorva::control
