#include "mapping/region.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "zorva/base/log.h"
#include "zorva/base/threads.h"

namespace zorva::store::mapping {

namespace {

constexpr std::string_view kLogTarget = "zorva_store::mapping";

struct Lease {
  int fd;  // a descriptor of our own on the file, holding the lease
  void* addr;
  std::size_t len;
};

// The leases of the process, and the one thread that answers their breaks. Never
// destroyed: that thread lives as long as the process.
struct Registry {
  std::mutex mu;
  std::unordered_map<std::uint64_t, Lease> leases;
  std::uint64_t next = 1;
  std::size_t cap = 0;  // leases held at most, so that they never take every descriptor
  int signal = 0;       // the signal a break sends; 0 when this process takes no leases
  pid_t watcher = 0;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

std::atomic<int> wake_fd{-1};

// Runs on whichever thread the break's signal reaches: it only wakes the watcher.
void on_break(int, siginfo_t*, void*) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd.load(std::memory_order_relaxed), &b, 1);
  errno = saved;
}

bool at_default(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0) return false;
  return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
}

bool install(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = on_break;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigemptyset(&sa.sa_mask);
  return ::sigaction(sig, &sa, nullptr) == 0;
}

// Keeps the mapped bytes of a file whose writer waits for this lease: the file has not
// changed yet, so they are copied into memory and the copy is moved over the mapped
// range in one step, readers seeing the same bytes before and after.
void keep_in_memory(const Lease& l) {
  if (l.len == 0) return;
  struct stat st {};
  // A lease the system broke on its own (the watcher kept it past the break time) may
  // leave a file shorter than the map: copy only what is still there.
  const std::size_t there = ::fstat(l.fd, &st) == 0 && st.st_size >= 0
                                ? std::min(l.len, static_cast<std::size_t>(st.st_size))
                                : l.len;
  void* copy = ::mmap(nullptr, l.len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) {
    log::error(kLogTarget, "could not keep {} bytes of a file changed on disk in memory: {}", l.len,
               std::strerror(errno));
    return;
  }
  std::memcpy(copy, l.addr, there);
  if (::mprotect(copy, l.len, PROT_READ) != 0 ||
      ::mremap(copy, l.len, l.len, MREMAP_MAYMOVE | MREMAP_FIXED, l.addr) == MAP_FAILED) {
    log::error(kLogTarget, "could not keep {} bytes of a file changed on disk in memory: {}", l.len,
               std::strerror(errno));
    ::munmap(copy, l.len);
  }
}

// Answers every lease that a writer is waiting for. A break's signal may be folded into
// another's, or come as a plain SIGIO when the signal queue is full, so each wake-up
// looks at every lease.
void settle() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (auto it = r.leases.begin(); it != r.leases.end();) {
    if (::fcntl(it->second.fd, F_GETLEASE) == F_RDLCK) {
      ++it;
      continue;
    }
    keep_in_memory(it->second);
    // The writer goes on. Closing alone would not release the lease while a map of the
    // file is left (when the copy could not be made).
    ::fcntl(it->second.fd, F_SETLEASE, F_UNLCK);
    ::close(it->second.fd);
    it = r.leases.erase(it);
  }
}

std::size_t lease_cap() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 16;
  return static_cast<std::size_t>(rl.rlim_cur / 4);
}

int free_signal() {
  for (int sig = SIGRTMIN + 4; sig <= SIGRTMAX; ++sig) {
    if (at_default(sig)) return sig;
  }
  return 0;
}

void start_watcher(Registry& r) {
  r.cap = lease_cap();
  const int sig = free_signal();
  int pipe_fds[2];
  if (r.cap == 0 || sig == 0 || ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  ::fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);  // a full pipe already holds a wake-up
  wake_fd.store(pipe_fds[1]);
  std::promise<pid_t> tid;
  auto started = tid.get_future();
  const int wake = pipe_fds[0];
  auto t = threads::start_detached(
      "bundle-leases",
      [wake, sig, tid = std::move(tid)]() mutable {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, sig);
        ::sigaddset(&set, SIGIO);
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        tid.set_value(::gettid());
        char buf[64];
        for (;;) {
          const ssize_t n = ::read(wake, buf, sizeof buf);
          if (n > 0) settle();
          else if (n == 0 || errno != EINTR) break;
        }
      },
      [](std::string_view) { log::error(kLogTarget, "the thread that keeps changed bundle files stopped"); });
  if (!t) {
    log::warn(kLogTarget, "bundle files are mapped without leases: {}", t.error().text());
    return;
  }
  r.watcher = started.get();
  // A SIGIO stands for a break whose own signal did not fit in the queue.
  if (!install(sig)) return;
  if (at_default(SIGIO)) install(SIGIO);
  r.signal = sig;
}

// A descriptor of our own on the file, leased, or -1 where the system gives no lease
// (a file of another user, one open for writing, a file system without leases).
int take_lease(Registry& r, int fd) {
  if (r.signal == 0 || r.leases.size() >= r.cap) return -1;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -1;
  if (::fcntl(own, F_SETSIG, r.signal) != 0 || ::fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
    ::close(own);
    return -1;
  }
  // Taking the lease made the whole process its owner; the watcher answers it. Should
  // this fail, the signal still reaches the handler on another thread.
  struct f_owner_ex owner {F_OWNER_TID, r.watcher};
  ::fcntl(own, F_SETOWN_EX, &owner);
  return own;
}

}  // namespace

IoError map_overflow() { return IoError::other("memory map length overflows isize", EOVERFLOW); }

Result<Region, IoError> Region::map(int fd, int share) {
  Registry& r = registry();
  static std::once_flag once;
  std::call_once(once, [&] { start_watcher(r); });

  Region out;
  // The lease comes before the status and the map, so that the map covers the file as it
  // stays until a writer is let through.
  std::lock_guard lock(r.mu);
  const int own = take_lease(r, fd);
  const auto give_up = [&](IoError e) -> Result<Region, IoError> {
    if (own >= 0) ::close(own);
    return fail(std::move(e));
  };
  if (::fstat(fd, &out.status_) != 0) return give_up(IoError::last());
  const auto length = static_cast<std::uint64_t>(out.status_.st_size);
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return give_up(map_overflow());
  }
  if (length == 0) {
    if (own >= 0) ::close(own);  // nothing mapped, nothing to keep
    return out;
  }
  void* addr = ::mmap(nullptr, length, PROT_READ, share, fd, 0);
  if (addr == MAP_FAILED) return give_up(IoError::last());
  out.addr_ = addr;
  out.len_ = static_cast<std::size_t>(length);
  if (own >= 0) {
    out.lease_ = r.next++;
    r.leases.emplace(out.lease_, Lease{own, addr, out.len_});
  }
  return out;
}

Region::Region(Region&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      lease_(std::exchange(other.lease_, 0)),
      status_(other.status_) {}

Region& Region::operator=(Region&& other) noexcept {
  if (this != &other) {
    release();
    addr_ = std::exchange(other.addr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    lease_ = std::exchange(other.lease_, 0);
    status_ = other.status_;
  }
  return *this;
}

Region::~Region() { release(); }

bool Region::leased() const {
  if (lease_ == 0) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.leases.count(lease_) != 0;
}

void Region::release() {
  if (lease_ == 0) {
    if (addr_ != nullptr) ::munmap(addr_, len_);
  } else {
    // Under the lock: the watcher must not move a copy onto a range given back.
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (auto it = r.leases.find(lease_); it != r.leases.end()) {
      ::close(it->second.fd);
      r.leases.erase(it);
    }
    ::munmap(addr_, len_);
  }
  addr_ = nullptr;
  len_ = 0;
  lease_ = 0;
}

}  // namespace zorva::store::mapping
