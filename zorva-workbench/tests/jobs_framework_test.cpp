// The job framework: how a job ends (done, failed, cancelled, thrown), what it sends,
// cancelling, pruning, the walks over the list, thread names and the channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zorva/base/threads.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"
#include "zorva/testkit/graph_fixture.h"
#include "zorva/testkit/refused_threads.h"
#include "zorva/testkit/temp_dir.h"
#include "zorva/testkit/tree.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/inputs.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::workbench::jobs {
namespace {

using namespace std::chrono_literals;
using progress::JobPhase;

// A gate a body waits at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard l(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
};

// Messages until the n-th JobEnded (none after 30 s is a failure).
std::vector<JobMessage> drain(JobReceiver& rx, int ended) {
  std::vector<JobMessage> out;
  while (ended > 0) {
    auto m = rx.receive_for(30s);
    if (!m) {
      ADD_FAILURE() << "no message within 30 s";
      break;
    }
    if (std::holds_alternative<msg::JobEnded>(*m)) --ended;
    out.push_back(std::move(*m));
  }
  return out;
}

std::string describe(const JobMessage& m) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, msg::JobEnded>) return "JobEnded";
        if constexpr (std::is_same_v<T, msg::Error>) return "Error(" + v.text + ")";
        if constexpr (std::is_same_v<T, msg::Info>) return "Info(" + v.text + ")";
        if constexpr (std::is_same_v<T, msg::Abandoned>)
          return "Abandoned(" + std::string(fixed_label(v.hand_back.kind)) + "," + v.hand_back.key +
                 (v.hand_back.failed ? ",failed)" : ")");
        return "other";
      },
      m);
}

std::vector<std::string> describe_all(const std::vector<JobMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(describe(m));
  return out;
}

struct Ending {
  const char* name;
  JobBody body;
  JobPhase phase;
  std::optional<std::string> detail;
  std::vector<std::string> messages;
};

TEST(JobEnding, EachOutcomeFinishesTheRecordAndSendsItsMessages) {
  const HandBack hb{JobKind::Chart, 0, "k"};
  const std::vector<Ending> cases = {
      {"done", [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> { return JobMessage{msg::Info{"ok"}}; },
       JobPhase::Done, std::nullopt, {"Info(ok)", "JobEnded"}},
      {"failed",
       [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
         return fail(DatasetError::validation("bad column"));
       },
       JobPhase::Failed, "validation error: bad column",
       {"Error(chart: validation error: bad column)", "Abandoned(chart,k,failed)", "JobEnded"}},
      {"cancelled",
       [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> { return fail(DatasetError::cancelled()); },
       JobPhase::Cancelled, std::nullopt, {"Abandoned(chart,k)", "JobEnded"}},
      {"thrown",
       [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> { throw std::bad_alloc(); },
       JobPhase::Failed, "stopped: not enough memory",
       {"Error(chart: stopped: not enough memory)", "Abandoned(chart,k,failed)", "JobEnded"}},
      {"sent first",
       [](const JobHandle&, const JobSender& tx) -> DatasetResult<JobMessage> {
         tx.send(JobMessage{msg::Info{"early"}});
         return JobMessage{msg::Info{"result"}};
       },
       JobPhase::Done, std::nullopt, {"Info(early)", "Info(result)", "JobEnded"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = make_channel<JobMessage>();
    JobList list(tx);
    JobHandle h = spawn(list, "chart", c.body, hb);
    EXPECT_EQ(describe_all(drain(rx, 1)), c.messages);
    list.shutdown();
    const auto snap = h.state->snapshot();
    EXPECT_EQ(snap.phase, c.phase);
    EXPECT_EQ(snap.detail, c.detail);
    EXPECT_EQ(snap.label, "chart");
    ASSERT_EQ(list.handles.size(), 1u);
  }
}

// A job that reads the open dataset checks it on its thread before the body and after it:
// once a file the dataset maps was shrunk in place (a read would fault, or read zeros where
// no lease kept it), the job fails naming it, its body never running when that was before,
// and what the body made never reaching the window when it was meanwhile; an untouched
// dataset runs the body and hands its message on.
TEST(JobEnding, AJobReadingADatasetChangedInPlaceFailsNamingTheFile) {
  testkit::TempDir dir{"zorva-jobs-reads"};
  const HandBack hb{JobKind::Chart, 0, "k"};
  enum class When { Never, BeforeTheJob, WhileItsBodyRuns };
  for (const When when : {When::Never, When::BeforeTheJob, When::WhileItsBodyRuns}) {
    SCOPED_TRACE(static_cast<int>(when));
    const auto bundle = dir.path() / ("g" + std::to_string(static_cast<int>(when)) + ".zorva");
    ASSERT_TRUE(testkit::build_graph(bundle, testkit::plain(4, true, {{0, 1}, {1, 2}, {2, 3}})));
    auto opened = store::dataset::open(bundle);
    ASSERT_TRUE(opened) << opened.error().text();
    const DatasetHandle ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
    const auto file = bundle / "topology" / "dst.u32";
    const auto size = std::filesystem::file_size(file);
    if (when == When::BeforeTheJob) std::filesystem::resize_file(file, 0);
    auto [tx, rx] = make_channel<JobMessage>();
    JobList list(tx);
    std::atomic<bool> ran{false};
    spawn(list, "chart", ds,
          [&](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
            ran = true;
            const std::size_t edges = ds->dst.values().size();
            if (when == When::WhileItsBodyRuns) std::filesystem::resize_file(file, 0);
            return JobMessage{msg::Info{fmt::format("{} edges", edges)}};
          },
          hb);
    const auto said = describe_all(drain(rx, 1));
    list.shutdown();
    EXPECT_EQ(ran.load(), when != When::BeforeTheJob);
    const std::vector<std::string> expected =
        when != When::Never
            ? std::vector<std::string>{fmt::format("Error(chart: format error: {}: changed on disk since the bundle "
                                                   "was opened (0 bytes now, {} when it was opened); open the "
                                                   "bundle again)",
                                                   file.string(), size),
                                       "Abandoned(chart,k,failed)", "JobEnded"}
            : std::vector<std::string>{"Info(3 edges)", "JobEnded"};
    EXPECT_EQ(said, expected);
  }
}

// A query job whose rows are cut or rewritten while its body reads them (where no lease
// keeps the opened bytes: the file was held open for writing first) reads no further than
// its arrays, and the check after the body fails the job naming the file: a path or
// candidates drawn from the changed file never reach the window.
TEST(JobEnding, AQueryOverRowsChangedWhileItReadsFailsNamingTheFile) {
  testkit::TempDir dir{"zorva-jobs-queries"};
  // Rows over several pages: the second half of each file changes.
  const testkit::TestGraph g = testkit::random_multigraph(true, 2000, 8000, 7);
  const auto pristine = dir.path() / "pristine.zorva";
  ASSERT_TRUE(testkit::build_graph(pristine, g));
  using Body = DatasetResult<JobMessage> (*)(const DatasetHandle&, const JobHandle&);
  const struct {
    const char* job;
    Body body;
  } queries[] = {
      {"shortest path", [](const DatasetHandle& ds, const JobHandle& h) { return shortest_path(PathInput{ds, 1, 1999}, h); }},
      {"link candidates",
       [](const DatasetHandle& ds, const JobHandle& h) { return two_hop_candidates(SuggestInput{ds, 1999, 20}, h); }},
  };
  const struct {
    const char* file;
    bool halved;  // else indices past every count written over the second half
  } changes[] = {{"topology/out.off.u64", true},  {"topology/in.nbr.u32", true},   {"topology/out.nbr.u32", false},
                 {"topology/in.nbr.u32", false},  {"topology/out.eid.u32", false}, {"topology/sym.nbr.u32", false},
                 {"topology/sym.off.u64", false}, {"topology/sym.off.u64", true}};
  int n = 0;
  for (const auto& q : queries) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(q.job) + ", " + c.file + (c.halved ? " halved" : " given indices past the counts"));
      const auto bundle = dir.path() / ("b" + std::to_string(n++) + ".zorva");
      std::filesystem::copy(pristine, bundle, std::filesystem::copy_options::recursive);
      const auto file = bundle / c.file;
      const int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      auto opened = store::dataset::open(bundle);
      ASSERT_TRUE(opened) << opened.error().text();
      const DatasetHandle ds = std::make_shared<const store::dataset::Dataset>(std::move(*opened));
      auto [tx, rx] = make_channel<JobMessage>();
      JobList list(tx);
      spawn(list, q.job, ds,
            [&](const JobHandle& h, const JobSender&) -> DatasetResult<JobMessage> {
              // Values past the edge count are past the node count too.
              EXPECT_TRUE(testkit::change_open_file(
                  writer, c.halved ? testkit::FileChange::Halved : testkit::FileChange::PastTheCount,
                  static_cast<std::uint32_t>(g.edges.size())));
              return q.body(ds, h);
            },
            HandBack{JobKind::Chart, 0, "k"});
      const auto said = describe_all(drain(rx, 1));
      list.shutdown();
      ::close(writer);
      ASSERT_EQ(said.size(), 3u) << fmt::format("{}", fmt::join(said, "\n"));
      EXPECT_NE(said[0].find(fmt::format("Error({}: format error: {}: changed on disk since the bundle was opened (",
                                         q.job, file.string())),
                std::string::npos)
          << said[0];
      EXPECT_EQ(said[2], "JobEnded");
    }
  }
}

// A job whose thread the system refuses fails at once, as its body would have, with the
// system's sentence: the window hears of it and goes on, and so does a refused worker.
TEST(JobEnding, AJobWhoseThreadIsRefusedFailsWithTheSystemsSentence) {
  if (!testkit::in_child_refusing_threads()) return;
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  bool ran = false;
  JobHandle h = spawn(
      list, "chart",
      [&](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
        ran = true;
        return JobMessage{msg::Info{"ok"}};
      },
      HandBack{JobKind::Chart, 0, "k"});
  const std::string sentence = "I/O error: could not start a thread (job-chart): " +
                               std::generic_category().message(EAGAIN) +
                               "; free some memory or raise the limits on threads and address space "
                               "(ulimit -u, ulimit -v), then try again";
  EXPECT_EQ(describe_all(drain(rx, 1)),
            (std::vector<std::string>{"Error(chart: " + sentence + ")", "Abandoned(chart,k,failed)", "JobEnded"}));
  EXPECT_FALSE(ran);
  const auto snap = h.state->snapshot();
  EXPECT_EQ(snap.phase, JobPhase::Failed);
  EXPECT_EQ(snap.detail, sentence);
  EXPECT_FALSE(any_running(list));

  auto worker = start_worker(list, "packet-builder", [] {});
  ASSERT_FALSE(worker);
  EXPECT_NE(worker.error().text().find("could not start a thread (packet-builder)"), std::string::npos);
  list.shutdown();
}

// A body that does not look at the flag and returns its result after Cancel: what it made
// is dropped, the starter's hand-back goes in its place, and the record ends cancelled.
TEST(JobEnding, ABodyThatCompletesAfterACancelRequestEndsCancelledWithoutItsResult) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  Gate gate;
  JobHandle h = spawn(
      list, "style",
      [&](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
        gate.wait();
        return JobMessage{msg::Info{"styled"}};
      },
      HandBack{JobKind::Style, 3, {}});
  cancel(h);
  EXPECT_EQ(h.state->snapshot().phase, JobPhase::Cancelling);
  EXPECT_TRUE(h.cancelled());
  gate.release();
  EXPECT_EQ(describe_all(drain(rx, 1)), (std::vector<std::string>{"Abandoned(style,)", "JobEnded"}));
  list.shutdown();
  EXPECT_EQ(h.state->snapshot().phase, JobPhase::Cancelled);
}

// A result carries its job and its starter's hand-back, so that a Cancel asked after it was
// sent can still drop it.
TEST(JobEnding, AResultCarriesItsJobAndItsHandBack) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  JobHandle h = spawn(
      list, "chart",
      [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> { return JobMessage{msg::Info{"ok"}}; },
      HandBack{JobKind::Chart, 0, "k"});
  auto said = drain(rx, 1);
  list.shutdown();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].job.state, h.state);
  ASSERT_TRUE(said[0].hand_back);
  EXPECT_EQ(said[0].hand_back->key, "k");
  EXPECT_FALSE(said[1].job.state) << "JobEnded is no result";
  // Dropped once the record has finished, the record ends cancelled.
  drop_result(list, h);
  EXPECT_EQ(h.state->snapshot().phase, JobPhase::Cancelled);
}

// Shutdown cancels every job and waits for their threads a bounded time: a body that stops
// at its flag is waited for and ends cancelled; one that cannot look at it (blocked where
// the flag does not reach, as in a read that never returns) is let go, so that shutdown
// returns, and it ends on its own later.
TEST(JobList, ShutdownWaitsForJobsThatStopAndLetsGoOfOneThatCannot) {
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "stuck" : "stops at its flag");
    auto [tx, rx] = make_channel<JobMessage>();
    auto gate = std::make_shared<Gate>();
    auto entered = std::make_shared<Gate>();
    const std::size_t running = threads_running();
    JobHandle h;
    {
      JobList list(tx);
      h = spawn(list, "bowtie", [gate, entered, stuck](const JobHandle& job, const JobSender&) -> DatasetResult<JobMessage> {
        entered->release();
        if (stuck) {
          gate->wait();
        } else {
          while (!job.cancelled()) std::this_thread::yield();
        }
        return fail(DatasetError::cancelled());
      });
      entered->wait();
      list.shutdown(stuck ? std::chrono::milliseconds(100) : JobList::kShutdownWait * 30);
      if (!stuck) {
        EXPECT_EQ(h.state->snapshot().phase, JobPhase::Cancelled);
        EXPECT_EQ(threads_running(), running);
      } else {
        EXPECT_EQ(h.state->snapshot().phase, JobPhase::Cancelling);
        EXPECT_EQ(threads_running(), running + 1);
      }
    }  // the list goes; a thread it let go is not waited for again
    gate->release();
    // The thread let go ends once its read returns.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (threads_running() != running && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(threads_running(), running);
    EXPECT_EQ(h.state->snapshot().phase, JobPhase::Cancelled);
  }
}

TEST(JobEnding, CancellingAFinishedJobSetsTheFlagOnly) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  JobHandle h = spawn(list, "search", [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
    return fail(DatasetError::other("no"));
  });
  drain(rx, 1);
  list.shutdown();
  cancel(h);
  cancel(h);
  EXPECT_TRUE(h.cancelled());
  EXPECT_EQ(h.state->snapshot().phase, JobPhase::Failed);
}

TEST(JobEnding, AJobOutlivingItsWindowStillFinishesItsRecord) {
  auto [tx, rx] = make_channel<JobMessage>();
  Gate gate;
  JobHandle h;
  {
    JobList list(tx);
    h = spawn(list, "open dataset", [&](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
      gate.wait();
      return JobMessage{msg::Info{"late"}};
    });
    rx = JobReceiver();  // the window's end goes first
    gate.release();
  }  // the list cancels and waits for its thread
  // Done, or cancelled when the list's cancel came before the body returned.
  EXPECT_FALSE(progress::is_active(h.state->snapshot().phase));
}

TEST(JobList, PruningKeepsActiveJobsAndTheSixNewestFinished) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  Gate gate;
  auto finished = [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
    return JobMessage{msg::Info{""}};
  };
  auto waiting = [&](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
    gate.wait();
    return JobMessage{msg::Info{""}};
  };
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    const bool active = i == 2 || i == 9;
    const std::string label = "j" + std::to_string(i);
    if (active) {
      spawn(list, label, waiting);
    } else {
      spawn(list, label, finished);
      drain(rx, 1);
    }
    if (active || i >= 5) expected.push_back(label);  // the newest six finished: j5..j8, j10, j11
  }
  EXPECT_TRUE(any_running(list));
  prune_finished(list);
  std::vector<std::string> kept;
  for (const auto& h : list.handles) kept.push_back(h.state->snapshot().label);
  EXPECT_EQ(kept, expected);
  gate.release();
  drain(rx, 2);
  list.shutdown();
  EXPECT_FALSE(any_running(list));
}

// A followed lineage holds the jobs started under its roots and under the jobs it holds
// already, each with the root it descends from, whatever else starts meanwhile, and keeps
// them after they leave the list.
TEST(JobList, ALineageHoldsWhatDescendsFromItsRootsAsItStarts) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  auto done = [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> { return JobMessage{msg::Info{""}}; };
  auto lineage = std::make_shared<Lineage>();
  const std::shared_ptr<const void> first = std::make_shared<int>(1), second = std::make_shared<int>(2);
  lineage->roots = {first, second};
  follow(list, lineage);
  std::map<std::string, std::shared_ptr<const void>> origins{{"first", first}, {"second", second}};
  // In start order: the job's label and what the list is applying when it starts.
  const std::pair<std::string, std::string> spawned[] = {
      {"a", "first"}, {"user", ""}, {"b", "second"}, {"other", "elsewhere"}, {"a's", "a"},
      {"a's a's", "a's"}, {"user's", "user"}, {"b's", "b"},
  };
  origins["elsewhere"] = std::make_shared<int>(3);
  int ended = 0;
  for (const auto& [label, under] : spawned) {
    list.applying = under.empty() ? nullptr : origins.at(under);
    const JobHandle h = spawn(list, label, done);
    origins[label] = h.state;
    ++ended;
  }
  list.applying = nullptr;
  drain(rx, ended);
  for (int i = 0; i < 6; ++i) spawn(list, "later", done);
  drain(rx, 6);
  prune_finished(list);
  std::vector<std::string> held;
  for (const auto& j : lineage->jobs) held.push_back(fmt::format("{} {}", j.handle.state->snapshot().label, j.root));
  EXPECT_EQ(held, (std::vector<std::string>{"a 0", "b 1", "a's 0", "a's a's 0", "b's 1"}));
  EXPECT_EQ(list.handles.size(), 6u);  // the six later ones: the lineage's own have left the list
}

TEST(JobList, EmptyListIsQuiet) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  EXPECT_FALSE(any_running(list));
  prune_finished(list);
  EXPECT_TRUE(list.handles.empty());
  std::size_t pos = 0;
  EXPECT_FALSE(next_active_progress(list, pos));
}

TEST(JobList, NextActiveProgressYieldsOnlyActiveJobsInOrder) {
  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  const std::pair<const char*, JobPhase> jobs[] = {
      {"done", JobPhase::Done}, {"running", JobPhase::Running}, {"failed", JobPhase::Failed}, {"queued", JobPhase::Queued}};
  for (const auto& [label, phase] : jobs) {
    JobHandle h = JobHandle::make(label);
    h.state->set_phase(phase);
    list.handles.push_back(h);
  }
  std::size_t pos = 0;
  std::vector<std::string> seen;
  while (auto s = next_active_progress(list, pos)) seen.push_back(s->label);
  EXPECT_EQ(seen, (std::vector<std::string>{"running", "queued"}));
}

TEST(JobThreads, NamesAreShortenedToFifteenBytesAtCharacterBoundaries) {
  EXPECT_EQ(zorva::threads::short_name("job-open dataset"), "job-ope~dataset");
  EXPECT_EQ(zorva::threads::short_name("job-style"), "job-style");
  EXPECT_EQ(zorva::threads::short_name("job-load layout"), "job-load layout");
  EXPECT_EQ(zorva::threads::short_name("job-layout: SNAP-tFDP"), "job-lay~AP-tFDP");
  // Names with a common beginning stay apart.
  EXPECT_EQ(zorva::threads::short_name("job-community matrix"), "job-com~ matrix");
  EXPECT_EQ(zorva::threads::short_name("job-community meta-graph"), "job-com~a-graph");
  EXPECT_EQ(zorva::threads::short_name("render-preview-Draft"), "render-~w-Draft");
  EXPECT_EQ(zorva::threads::short_name("render-preview-Check"), "render-~w-Check");
  // "é" is two bytes: it is kept or left out whole at either cut.
  EXPECT_EQ(zorva::threads::short_name("job-a\xC3\xA9" "bcdefghijklmnop"), "job-a\xC3\xA9~jklmnop");
  EXPECT_EQ(zorva::threads::short_name("job-ab\xC3\xA9" "cdefghijklmnop"), "job-ab~jklmnop");
  EXPECT_EQ(zorva::threads::short_name("job-abcdefghijklm\xC3\xA9nop"), "job-abc~lm\xC3\xA9nop");
  EXPECT_EQ(zorva::threads::short_name("job-abcdefghijklm\xC3\xA9nopqrs"), "job-abc~nopqrs");

  auto [tx, rx] = make_channel<JobMessage>();
  JobList list(tx);
  spawn(list, "layout: SNAP-tFDP", [](const JobHandle&, const JobSender&) -> DatasetResult<JobMessage> {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return JobMessage{msg::Info{name}};
  });
  auto ms = drain(rx, 1);
  EXPECT_EQ(describe(ms.front()), "Info(job-lay~AP-tFDP)");
}

TEST(JobChannel, ReceiveEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  tx = Sender<int>();
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_TRUE(tx2.send(2));
  tx2 = Sender<int>();
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), std::nullopt);

  auto [tx3, rx3] = make_channel<int>();
  rx3 = Receiver<int>();
  EXPECT_FALSE(tx3.send(3));
}

}  // namespace
}  // namespace zorva::workbench::jobs
