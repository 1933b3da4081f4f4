#pragma once
// The job framework: a window's job list, starting a job on a thread of its own, cancelling
// it, and the two walks the window makes over its list.
//
// A job is a body run against inputs it owns, on a thread named "job-{label}" (shortened
// to the 15 bytes a Linux thread name holds by threads::short_name). The handle it shares with
// the window is the engine's job handle: a progress record and a cancel flag. When the body
// returns, the thread
//   1. finishes the record: done, cancelled (the body returned the cancelled error) or
//      failed (any other error; its sentence becomes the record's detail);
//   2. sends the body's result message, or for a failure Error "{label}: {sentence}"
//      (behind the list's `script_line` when a script's command started it);
//   3. for a failure or a cancellation, sends the starter's hand-back (msg::Abandoned);
//      a body that returns a result after Cancel was asked counts as cancelled: what it
//      made is dropped, however far it got;
//   4. sends JobEnded.
// Each of these carries the job as its origin (JobMessage::from).
// A body that throws counts as failed; nothing escapes the thread. Sends to a window that
// is gone are dropped.
//
//   auto job = jobs::spawn(state.jobs, "search", [input](const JobHandle& h, const JobSender& tx)
//                          -> DatasetResult<JobMessage> { ... return JobMessage{msg::SearchHits{...}}; },
//                          HandBack{JobKind::Search});
//
// The list owns the threads: pruning joins the ones that ended, and shutdown (also run
// when the list goes) cancels every job and waits for the threads a bounded time, so that
// a job that stops at its cancel flag is not cut off half way, while one stuck where it
// cannot look at the flag (a read that does not return) cannot keep the program from
// ending: it is let go, and ends with the process.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"
#include "zorva/core/progress.h"
#include "zorva/workbench/jobs/channel.h"
#include "zorva/workbench/jobs/messages.h"

namespace zorva::workbench::jobs {

using JobHandle = analysis::progress::JobHandle;
using JobSender = Sender<JobMessage>;
using JobReceiver = Receiver<JobMessage>;

// A job body: the handle for stages and the cancel flag, and a sender for messages the body
// sends before its result (the analysis job's ResultsChanged).
using JobBody = std::function<DatasetResult<JobMessage>(const JobHandle&, const JobSender&)>;

class Threads;

// The jobs one caller follows (an agent's step): every job spawned while the list is
// `applying` one of its roots, or one of the jobs it follows already, is recorded here as
// it is spawned, so that none is missed however soon it ends and leaves the list.
struct Lineage {
  struct Job {
    JobHandle handle;
    std::size_t root = 0;  // the index of the root it descends from
  };
  std::vector<std::shared_ptr<const void>> roots;
  std::vector<Job> jobs;  // in start order
};

class JobList {
 public:
  explicit JobList(JobSender sender);
  ~JobList();
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  // The sending end every job receives a copy of.
  JobSender sender;
  // Every started job, in start order (newest last), until pruned.
  std::vector<JobHandle> handles;
  // What the window is doing while it starts jobs: the origin of the message it applies
  // (JobMessage::from), or a step its caller marks (an agent's edit); none for what the
  // user does. A job started meanwhile descends from it (a Lineage follows that).
  std::shared_ptr<const void> applying;
  // While a script's command is applied, where it came from and the command ("s.zs, line 2:
  // color x"): the jobs it starts say their failure after it.
  std::string script_line;
  // For tests: told of each step of every job spawned from now on (its start, before its
  // body; its stages; the moment before it commits), on the job's thread, which may wait
  // there (the window's ZORVA_TEST_HOLD). None by default.
  std::function<void(const JobHandle&, progress::RunStep)> watch_steps;

  // How long shutdown waits for the threads of cancelled jobs by default.
  static constexpr std::chrono::milliseconds kShutdownWait{2000};

  // Asks every job to stop (a window that closes does so first, before it takes itself
  // down): none commits from then on.
  void cancel_all();
  // Cancels every job and waits for the threads the list started until they have ended
  // or `bound` has passed; those still running then are let go (threads_running counts
  // them until they end).
  void shutdown(std::chrono::steady_clock::duration bound = kShutdownWait);

 private:
  friend JobHandle spawn(JobList&, std::string, JobBody, std::optional<HandBack>);
  friend Result<void, IoError> start_worker(JobList&, std::string, std::function<void()>);
  friend Result<void, IoError> start_serving(JobList&, std::string, std::function<bool(bool)>);
  friend void serve_here(JobList&);
  friend void prune_finished(JobList&);
  friend void follow(JobList&, const std::shared_ptr<Lineage>&);
  friend void drop_result(JobList&, const JobHandle&);

  void settle_dropped();
  std::shared_ptr<Threads> threads_;
  // The lineages being followed; one nobody holds any more is dropped.
  std::vector<std::weak_ptr<Lineage>> followed_;
  // The jobs whose result the tick dropped, until their records have ended.
  std::vector<JobHandle> dropped_;
  // The serving workers whose thread the system refused.
  std::vector<std::function<bool(bool)>> here_;
};

// Starts a job: a new handle (marked running), listed, and a thread running the body.
// `hand_back` is sent when the job fails or is cancelled. When the system refuses the
// thread the job fails at once, as its body would have, with the system's sentence.
JobHandle spawn(JobList& list, std::string label, JobBody body, std::optional<HandBack> hand_back = std::nullopt);
// The same for a job that reads the open dataset `reads`: on its thread, before the body,
// every file the dataset maps must be as it was mapped (store::dataset::check_unchanged);
// otherwise the job fails with that error, naming the changed file or saying that the
// bundle was replaced, and its body never runs (a shrunk file would fault on the first
// read, a rewritten one give other values). After the body the check runs again: a file
// changed while it read fails the job with that error in place of what it made.
JobHandle spawn(JobList& list, std::string label, DatasetHandle reads, JobBody body,
                std::optional<HandBack> hand_back = std::nullopt);

// The step right before a job commits what it made from `ds` (puts its files in place,
// stores a result): store::dataset::ready_to_commit with the job's record and flag, so that
// a job cancelled by then commits nothing and one that commits ends done.
DatasetResult<void> ready_to_commit(const store::dataset::Dataset& ds, const JobHandle& job);

// Records into `lineage` every job spawned from now on that descends from its roots, for as
// long as anyone holds it.
void follow(JobList& list, const std::shared_ptr<Lineage>& lineage);
// A job's mark as an origin: what its messages carry in `from`.
inline const void* origin_of(const JobHandle& job) { return job.state.get(); }
// The root an origin (a message's `from`, JobList::applying) descends from: one of the
// lineage's roots or of its jobs; none for anything else.
std::optional<std::size_t> root_of(const Lineage& lineage, const void* origin);

// Threads that job lists of this process started and that have not ended, those that a
// shutdown let go included: a program that ends with some still running must not run its
// static destructors under them.
std::size_t threads_running();

// The tick dropped the job's result (Cancel came before the tick did): its record ends
// cancelled, at once when it has finished, else when it does.
void drop_result(JobList& list, const JobHandle& job);

// Requests cancellation: sets the flag, and moves an active record to cancelling; a
// finished record keeps its state.
void cancel(const JobHandle& job);

// Whether a listed job is still active (queued, starting, running or cancelling).
bool any_running(const JobList& list);

// Keeps every active job and the six most recently started finished ones, in their
// order; joins the threads that ended.
void prune_finished(JobList& list);

// From `position` on, the snapshot of the next active job, moving `position` past it;
// none at the end of the list.
std::optional<progress::ProgressSnapshot> next_active_progress(const JobList& list, std::size_t& position);

// A thread that is not a job (a Render tab preview worker): owned and joined by the list
// like a job's thread. `name` is shortened to 15 bytes; empty leaves it unnamed. Fails
// when the system refuses the thread; nothing runs then.
Result<void, IoError> start_worker(JobList& list, std::string name, std::function<void()> fn);

// One pass of a worker that serves the window's requests (the packet builder, the label
// reader): serves what is waiting, first waiting for a request when `wait` is set; false
// when it served nothing (with `wait`: its requests have ended, and so does the worker).
using WorkerPass = std::function<bool(bool wait)>;

// Starts a serving worker on a thread of its own (as start_worker) that runs its passes
// until one gives false. When the system refuses the thread the worker is not lost: the
// list keeps it, and serve_here runs it on the window's thread. The refusal is returned
// either way, for the window to say.
Result<void, IoError> start_serving(JobList& list, std::string name, WorkerPass pass);

// One pass, without waiting, of every serving worker that has no thread of its own.
void serve_here(JobList& list);

}  // namespace zorva::workbench::jobs
