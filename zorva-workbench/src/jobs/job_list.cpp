#include "zorva/core/progress.h"
#include "zorva/workbench/jobs/job_list.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "zorva/base/log.h"
#include "zorva/base/threads.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/failure.h"

namespace zorva::workbench::jobs {

namespace {

// Threads a list started that have not ended yet, in all lists of the process.
std::atomic<std::size_t> g_running{0};

}  // namespace

// The threads a list started, each with the flag it raises as its last act.
class Threads {
 public:
  // Shared with the threads, which may outlive the list.
  struct Ends {
    std::mutex mutex;
    std::condition_variable ended;
  };
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::shared_ptr<Ends> ends() const { return ends_; }
  void add(Entry e) {
    std::lock_guard lock(ends_->mutex);
    entries_.push_back(std::move(e));
  }
  // Joins the threads that have ended (their join returns at once).
  void reap() {
    std::vector<Entry> ended;
    {
      std::lock_guard lock(ends_->mutex);
      for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->ended->load()) {
          ended.push_back(std::move(*it));
          it = entries_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& e : ended) e.thread.join();
  }
  // Waits until every thread has ended or `bound` has passed, joins those that ended and
  // lets the others go on without the list; how many were let go.
  std::size_t join_within(std::chrono::steady_clock::duration bound) {
    std::vector<Entry> all;
    {
      std::unique_lock lock(ends_->mutex);
      ends_->ended.wait_for(lock, bound, [&] {
        return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.ended->load(); });
      });
      all.swap(entries_);
    }
    std::size_t left = 0;
    for (auto& e : all) {
      if (e.ended->load()) {
        e.thread.join();
      } else {
        e.thread.detach();
        ++left;
      }
    }
    return left;
  }

 private:
  std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
  std::vector<Entry> entries_;
};

namespace {

constexpr std::string_view kTarget = "zorva_app::jobs";

std::atomic<FailureReporter> g_reporter{nullptr};

// Inside a handler: hands an internal failure (not a shortage of memory or a system
// error, which are the job's error alone) to the reporter.
void report_if_internal() {
  std::string message = "unknown panic";
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return;
  } catch (const std::length_error&) {
    return;
  } catch (const std::system_error&) {
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  if (FailureReporter r = g_reporter.load()) r(message);
}

Result<void, IoError> start_thread(Threads& threads, std::string name, std::function<void()> fn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  g_running.fetch_add(1);
  auto started = zorva::threads::start(
      name,
      [fn = std::move(fn), ended, ends = threads.ends()]() mutable {
        // The inputs go before the thread is marked ended, however the body ends.
        struct Mark {
          std::function<void()>& fn;
          std::atomic<bool>& ended;
          Threads::Ends& ends;
          ~Mark() {
            fn = nullptr;
            {
              std::lock_guard lock(ends.mutex);
              ended.store(true);
            }
            ends.ended.notify_all();
            g_running.fetch_sub(1);
          }
        } mark{fn, *ended, *ends};
        fn();
      },
      [](std::string_view) {
        // Bodies catch their own failures; nothing may end the process from here.
        report_if_internal();
        log::error(kTarget, "a worker thread stopped: {}", DatasetError::from_exception("worker").text());
      });
  if (!started) {
    g_running.fetch_sub(1);
    return fail(std::move(started.error()));
  }
  threads.add({std::move(*started), std::move(ended)});
  return {};
}

// How a job ends: on its thread, or on the caller's when no thread could be had. A
// failure is said after `said_as`: the label, behind the script line that started the job.
void end_job(const JobHandle& handle, const JobSender& sender, const std::string& said_as,
             std::optional<HandBack>& hand_back, DatasetResult<JobMessage> result) {
  auto send = [&](JobMessage m) {
    m.from = handle.state;
    sender.send(std::move(m));
  };
  // Cancel asked while the body ran drops what it made, whether or not the body looked at
  // the flag: a cancelled job hands back nothing but its starter's hand-back.
  if (result && handle.cancelled()) result = fail(DatasetError::cancelled());
  // Messages go out before the handle says finished, so that a window that sees no job
  // running and an empty channel has really seen everything the job had to say.
  if (result) {
    JobMessage m = std::move(*result);
    m.job = handle;
    m.hand_back = hand_back;
    send(std::move(m));
    handle.state->finish({});
  } else {
    const bool cancelled = result.error().kind() == DatasetError::Kind::Cancelled;
    if (!cancelled) send(JobMessage{msg::Error{said_as + ": " + result.error().text()}});
    if (hand_back) {
      hand_back->failed = !cancelled;
      send(JobMessage{msg::Abandoned{std::move(*hand_back)}});
    }
    handle.state->finish(fail(result.error()));
  }
  send(JobMessage{msg::JobEnded{}});
}

DatasetResult<JobMessage> run_body(const JobBody& body, const JobHandle& handle, const JobSender& sender) {
  try {
    return body(handle, sender);
  } catch (...) {
    report_if_internal();
    return fail(DatasetError::from_exception("stopped"));
  }
}

}  // namespace

JobList::JobList(JobSender s) : sender(std::move(s)), threads_(std::make_shared<Threads>()) {}

JobList::~JobList() { shutdown(); }

void JobList::cancel_all() {
  for (const auto& h : handles) cancel(h);
}

void JobList::shutdown(std::chrono::steady_clock::duration bound) {
  cancel_all();
  here_.clear();
  if (const std::size_t left = threads_->join_within(bound))
    log::warn(kTarget, "{} background thread(s) did not stop within {} ms of being cancelled; left to end with the process",
              left, std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
}

std::size_t threads_running() { return g_running.load(); }

std::optional<std::size_t> root_of(const Lineage& lineage, const void* origin) {
  if (!origin) return std::nullopt;
  for (std::size_t i = 0; i < lineage.roots.size(); ++i)
    if (lineage.roots[i].get() == origin) return i;
  for (const auto& job : lineage.jobs)
    if (origin_of(job.handle) == origin) return job.root;
  return std::nullopt;
}

namespace {

// Records a job spawned under `list.applying` into each followed lineage it descends from.
void record_descent(const JobList& list, const JobHandle& job, const std::vector<std::weak_ptr<Lineage>>& followed) {
  const void* parent = list.applying.get();
  for (const auto& weak : followed) {
    const auto lineage = weak.lock();
    if (!lineage) continue;
    if (auto root = root_of(*lineage, parent)) lineage->jobs.push_back({job, *root});
  }
}

}  // namespace

// A job whose result the tick dropped ends cancelled: its record may have said done
// already, or say it once the thread gets there.
void JobList::settle_dropped() {
  std::erase_if(dropped_, [](const JobHandle& job) {
    const progress::JobPhase phase = job.state->snapshot().phase;
    if (progress::is_active(phase)) return false;
    if (phase == progress::JobPhase::Done) job.state->set_phase(progress::JobPhase::Cancelled);
    return true;
  });
}

JobHandle spawn(JobList& list, std::string label, JobBody body, std::optional<HandBack> hand_back) {
  JobHandle handle = JobHandle::make(label);
  if (list.watch_steps)
    handle.state->watch_steps([watch = list.watch_steps, job = std::weak_ptr(handle.state),
                               cancel = std::weak_ptr(handle.cancel)](progress::RunStep step) {
      if (auto state = job.lock()) watch(JobHandle{state, cancel.lock()}, step);
    });
  handle.state->set_phase(progress::JobPhase::Running);
  list.handles.push_back(handle);
  if (list.applying) record_descent(list, handle, list.followed_);
  std::string name = "job-" + label;
  // Kept here too: a job whose thread the system refuses ends here as failed.
  std::optional<HandBack> refused_hand_back = hand_back;
  std::string said_as = list.script_line.empty() ? label : list.script_line + ": " + label;
  auto run = [handle, sender = list.sender, said_as, body = std::move(body),
              hand_back = std::move(hand_back)]() mutable {
    handle.state->note_step(progress::RunStep::Started);
    DatasetResult<JobMessage> result = run_body(body, handle, sender);
    body = nullptr;
    end_job(handle, sender, said_as, hand_back, std::move(result));
  };
  if (auto started = start_thread(*list.threads_, std::move(name), std::move(run)); !started)
    end_job(handle, list.sender, said_as, refused_hand_back, fail(DatasetError::io_bare(std::move(started.error()))));
  return handle;
}

JobHandle spawn(JobList& list, std::string label, DatasetHandle reads, JobBody body, std::optional<HandBack> hand_back) {
  return spawn(
      list, std::move(label),
      [reads = std::move(reads), body = std::move(body)](const JobHandle& h,
                                                          const JobSender& tx) -> DatasetResult<JobMessage> {
        if (!reads) return body(h, tx);
        if (auto ok = store::dataset::check_unchanged(*reads); !ok) return fail(std::move(ok.error()));
        auto done = body(h, tx);
        if (!done && done.error().kind() == DatasetError::Kind::Cancelled) return done;
        // What the body made or failed on came from the files: one cut or rewritten meanwhile
        // (zeros where no lease kept it) is what the job ends with, not a result built on it.
        // A body that committed looked at them just before (ready_to_commit): what it put in
        // place stands.
        if (h.state->committing()) return done;
        if (auto ok = store::dataset::check_unchanged(*reads); !ok) return fail(std::move(ok.error()));
        return done;
      },
      std::move(hand_back));
}

DatasetResult<void> ready_to_commit(const store::dataset::Dataset& ds, const JobHandle& job) {
  return store::dataset::ready_to_commit(&ds, job.state.get(), job.flag());
}

void drop_result(JobList& list, const JobHandle& job) {
  list.dropped_.push_back(job);
  list.settle_dropped();
}

void cancel(const JobHandle& job) {
  if (job.state && job.cancel) job.state->request_cancel(*job.cancel);
}

bool any_running(const JobList& list) {
  for (const auto& h : list.handles)
    if (progress::is_active(h.state->snapshot().phase)) return true;
  return false;
}

void prune_finished(JobList& list) {
  constexpr std::size_t kKeepFinished = 6;
  std::vector<bool> keep(list.handles.size(), false);
  std::size_t finished = 0;
  for (std::size_t i = list.handles.size(); i-- > 0;) {
    if (progress::is_active(list.handles[i].state->snapshot().phase)) {
      keep[i] = true;
    } else if (finished < kKeepFinished) {
      keep[i] = true;
      ++finished;
    }
  }
  std::vector<JobHandle> kept;
  kept.reserve(list.handles.size());
  for (std::size_t i = 0; i < list.handles.size(); ++i)
    if (keep[i]) kept.push_back(std::move(list.handles[i]));
  list.handles = std::move(kept);
  std::erase_if(list.followed_, [](const std::weak_ptr<Lineage>& l) { return l.expired(); });
  list.settle_dropped();
  list.threads_->reap();
}

void follow(JobList& list, const std::shared_ptr<Lineage>& lineage) { list.followed_.push_back(lineage); }

std::optional<progress::ProgressSnapshot> next_active_progress(const JobList& list, std::size_t& position) {
  while (position < list.handles.size()) {
    auto snap = list.handles[position++].state->snapshot();
    if (progress::is_active(snap.phase)) return snap;
  }
  return std::nullopt;
}

Result<void, IoError> start_worker(JobList& list, std::string name, std::function<void()> fn) {
  return start_thread(*list.threads_, std::move(name), std::move(fn));
}

Result<void, IoError> start_serving(JobList& list, std::string name, WorkerPass pass) {
  auto started = start_thread(*list.threads_, std::move(name), [pass] {
    while (pass(true)) {
    }
  });
  if (!started) list.here_.push_back(std::move(pass));
  return started;
}

void serve_here(JobList& list) {
  for (const WorkerPass& pass : list.here_) pass(false);
}

void set_failure_reporter(FailureReporter reporter) { g_reporter.store(reporter); }

}  // namespace zorva::workbench::jobs
