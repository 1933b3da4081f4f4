#include "zorva/base/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <map>
#include <thread>

#include "zorva/base/fs.h"
#include "zorva/base/threads.h"

namespace zorva::interrupt {

namespace {

struct Entry {
  std::filesystem::path path;
  Remove how = Remove::Tree;
  pid_t child = 0;  // a child process instead of a path
  int grace_ms = 0;
};

struct Registry {
  std::recursive_mutex mu;
  std::map<std::uint64_t, Entry> entries;
  std::uint64_t next = 1;
};

// Never destroyed: the cleanup thread may use it while the process exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// The three signals, leaving out any this process was started with ignored (nohup,
// background jobs): those must not start to end it.
sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
  return set;
}

// Passes `sig` on to the registered children and waits until each has ended (reaped here
// or by the thread that started it), ending one that outlasts its grace at once.
void end_children(Registry& r, int sig) {
  for (auto& [id, e] : r.entries)
    if (e.child > 0) (void)::kill(e.child, sig);
  for (auto& [id, e] : r.entries) {
    if (e.child <= 0) continue;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(e.grace_ms);
    for (;;) {
      const pid_t got = ::waitpid(e.child, nullptr, WNOHANG);
      if (got == e.child || (got < 0 && errno == ECHILD)) break;
      if (std::chrono::steady_clock::now() >= until) {
        (void)::kill(e.child, SIGKILL);
        (void)::waitpid(e.child, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void remove_entries(Registry& r) {
  // Newest first: a staging folder goes before the parent folder created for it.
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    if (it->second.child > 0) continue;
    if (it->second.how == Remove::Tree) {
      // Worker threads still running may add a file to a folder just emptied; a few more
      // passes catch what they wrote meanwhile.
      for (int pass = 0; pass < 200 && !fs::remove_tree(it->second.path); ++pass) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else {
      (void)::rmdir(it->second.path.c_str());
    }
  }
  r.entries.clear();
}

[[noreturn]] void wait_and_clean(sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  {
    Registry& r = registry();
    // Held for good: whatever the other threads do next, nothing registers again.
    r.mu.lock();
    end_children(r, sig);
    remove_entries(r);
  }
  // End as the signal would have ended the process without us.
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

Cleanup::Cleanup(std::filesystem::path path, Remove how) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  id_ = r.next++;
  r.entries.emplace(id_, Entry{std::move(path), how, 0, 0});
}

Cleanup Cleanup::child(int pid, int grace_ms) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  Cleanup c;
  c.id_ = r.next++;
  r.entries.emplace(c.id_, Entry{{}, Remove::Tree, static_cast<pid_t>(pid), grace_ms});
  return c;
}

Cleanup& Cleanup::operator=(Cleanup&& other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void Cleanup::release() {
  if (id_ == 0) return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.entries.erase(id_);
  id_ = 0;
}

std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock(registry().mu); }

Result<void, IoError> remove_on_signals() {
  const sigset_t set = cleanup_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto started = threads::start_detached("signal-cleanup", [set] { wait_and_clean(set); }, [](std::string_view) {});
  if (started) return {};
  // Nobody would wait for the signals: they keep their usual effect.
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return fail(std::move(started.error()));
}

void run_cleanup() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  end_children(r, SIGTERM);
  remove_entries(r);
}

}  // namespace zorva::interrupt
