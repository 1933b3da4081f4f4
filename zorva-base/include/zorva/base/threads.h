#pragma once
// Starting named threads: the name shortened to the 15 bytes a Linux thread name holds,
// the default stack, whatever the body throws caught on the thread and handed to the
// caller's handler, and a failure to create the thread returned as an I/O error instead
// of thrown. Every thread of the programs starts here; the data-parallel pool's workers,
// which its library starts itself, are sized to the system's limits by start_pool.
#include <cerrno>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::threads {

// The name as the system keeps it: longer names keep their first and last seven bytes
// around a "~" (never splitting a UTF-8 sequence), so that names that share a beginning
// ("job-community ...", "render-preview-...") stay apart.
std::string short_name(std::string_view name);

// Names the calling thread (nothing for an empty name).
void name_this_thread(std::string_view name);

// The error of a thread the system would not start: the system's code, and a sentence
// that names the thread and what to do ("could not start a thread (job-import): ...").
IoError refused(std::string_view name, std::error_code code);

namespace detail {
// Tests refuse threads by name, as a system out of threads would: ZORVA_TEST_REFUSE_THREADS
// holds the names, separated by commas.
bool refused_for_test(std::string_view name);
}  // namespace detail

// Starts `body` on a new thread named `name`. When the body throws, `escaped(name)` runs
// inside the handler on that thread (so std::current_exception() is the error); it must
// not throw.
template <class F, class E>
Result<std::thread, IoError> start(std::string_view name, F&& body, E&& escaped) {
  if (detail::refused_for_test(name)) return fail(refused(name, std::error_code(EAGAIN, std::generic_category())));
  try {
    return std::thread([n = std::string(name), b = std::forward<F>(body), e = std::forward<E>(escaped)]() mutable {
      name_this_thread(n);
      try {
        b();
      } catch (...) {
        e(std::string_view(n));
      }
    });
  } catch (const std::system_error& e) {
    return fail(refused(name, e.code()));
  } catch (const std::bad_alloc&) {
    return fail(refused(name, std::error_code(ENOMEM, std::generic_category())));
  }
}

template <class F, class E>
Result<void, IoError> start_detached(std::string_view name, F&& body, E&& escaped) {
  auto t = start(name, std::forward<F>(body), std::forward<E>(escaped));
  if (!t) return fail(t.error());
  t->detach();
  return {};
}

// Whether the system starts a thread now: one that does nothing is started, named `name`,
// and joined. Code that another library's threads depend on asks it to tell a shortage of
// threads from other faults.
Result<void, IoError> probe(std::string_view name);

// A value computed on a thread of its own, or already computed when it ran on the
// caller's. get() waits for it and gives back what the body returned or threw; the
// thread is joined by get() or, at the latest, when the task goes.
template <class R>
class Task {
 public:
  Task() = default;
  Task(std::future<R> result, std::thread thread) : result_(std::move(result)), thread_(std::move(thread)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    join();
    result_ = std::move(other.result_);
    thread_ = std::move(other.thread_);
    return *this;
  }
  ~Task() { join(); }

  bool valid() const { return result_.valid(); }
  void wait() {
    if (result_.valid()) result_.wait();
    join();
  }
  R get() {
    join();
    return result_.get();
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::future<R> result_;
  std::thread thread_;
};

namespace detail {
template <class R>
Result<Task<R>, IoError> launch(std::string_view name, const std::shared_ptr<std::packaged_task<R()>>& work,
                                std::future<R>& result) {
  // The packaged task keeps what the body throws for get(); nothing reaches the handler.
  auto t = start(name, [work] { (*work)(); }, [](std::string_view) {});
  if (!t) return fail(t.error());
  return Task<R>(std::move(result), std::move(*t));
}
}  // namespace detail

// Runs `fn` on a new thread named `name`; its result waits in the task.
template <class F>
Result<Task<std::invoke_result_t<std::decay_t<F>&>>, IoError> run(std::string_view name, F&& fn) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto work = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  std::future<R> result = work->get_future();
  return detail::launch<R>(name, work, result);
}

// For work a thread only overlaps with the caller's: when the system refuses the
// thread, `fn` runs here, before this returns, and the task holds its result.
template <class F>
Task<std::invoke_result_t<std::decay_t<F>&>> run_or_here(std::string_view name, F&& fn) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto work = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  std::future<R> result = work->get_future();
  auto task = detail::launch<R>(name, work, result);
  if (task) return std::move(*task);
  (*work)();
  return Task<R>(std::move(result), std::thread());
}

// How the process-wide data-parallel pool started: the threads it runs on (the caller's
// included), the threads it would have had, and, when it has fewer, the sentence that
// names the limit that keeps it smaller.
struct PoolStart {
  int threads = 1;
  int wanted = 1;
  std::optional<std::string> limited;
};

// Sizes the process-wide data-parallel pool to what the limits on address space, data
// and processes leave (ulimit -v, ulimit -d, ulimit -u). The pool's library starts each
// worker when work first needs it and ends the process when the system refuses one then;
// so under such a limit the pool takes at most half of what is left, keeps to that for
// the rest of the process, and starts those workers now, before the work can use up the
// rest. Without such a limit this costs nothing and the workers start as they are
// Fails only when there is not even the memory to set the pool up; the run
// cannot go on then. Call once, early in main, from the main thread (whose use of the
// pool keeps the workers for the process's life).
Result<PoolStart, IoError> start_pool();

// From now on, for the rest of the process, a block of 4 MiB or more is mapped on its own
// and given back to the system when it is freed. The C library otherwise raises that
// threshold after such a block is freed and then keeps blocks of up to 32 MiB in its heaps
// once freed, so a run's passing buffers stay resident beside what it admitted for the
// memory it holds. The command-line program sets it for every command, since its admissions
// count what the process holds; the window keeps its frames' blocks for the next frame.
void give_back_large_blocks();

}  // namespace zorva::threads
