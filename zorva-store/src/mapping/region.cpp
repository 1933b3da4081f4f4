#include "mapping/region.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
#include <vector>

#include "zorva/base/faults.h"
#include "zorva/base/log.h"
#include "zorva/base/threads.h"

namespace zorva::store::mapping {

// A mapped range as the fault handler sees it, read there without a lock: begin is 0 while
// the range is free. Ranges are reused, never freed.
struct Range {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
  dev_t dev = 0;  // the mapped file, under the registry's lock
  ino_t ino = 0;
};

namespace {

constexpr std::string_view kLogTarget = "zorva_store::mapping";

constexpr std::size_t kRangesPerChunk = 256;
struct Chunk {
  Range ranges[kRangesPerChunk];
  std::atomic<Chunk*> next{nullptr};
};

// Every range of the process, in chunks linked as they are added.
std::atomic<Chunk*> g_chunks{nullptr};
// Fault handlers looking at the ranges now: a range given back waits for them.
std::atomic<int> g_mending{0};
// Reads mended so far, anywhere in the process.
std::atomic<std::uint64_t> g_cuts{0};
std::uintptr_t g_page = 4096;

struct Lease {
  int fd;  // a descriptor of our own on the file, holding the lease; -1 once let go
  void* addr;
  std::size_t len;
  Range* range;
  bool copying = false;   // the watcher copies its bytes, outside the lock
  bool orphaned = false;  // its region went meanwhile: the watcher unmaps it after the copy
};

// The leases and ranges of the process, and the one thread that answers the leases'
// breaks. Never destroyed: that thread lives as long as the process.
struct Registry {
  std::mutex mu;
  std::unordered_map<std::uint64_t, Lease> leases;
  std::uint64_t next = 1;
  std::size_t cap = 0;  // leases held at most, so that they never take every descriptor
  int signal = 0;       // the signal a break sends; 0 when this process takes no leases
  pid_t watcher = 0;
  std::vector<Range*> free_ranges;
  Chunk* last_chunk = nullptr;
  std::size_t used_in_last = kRangesPerChunk;
};

Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Under the registry's lock.
Range* take_range(Registry& r, void* addr, std::size_t len, const struct stat& st) {
  Range* g;
  if (!r.free_ranges.empty()) {
    g = r.free_ranges.back();
    r.free_ranges.pop_back();
  } else {
    if (r.used_in_last == kRangesPerChunk) {
      auto* c = new Chunk;
      (r.last_chunk ? r.last_chunk->next : g_chunks).store(c, std::memory_order_release);
      r.last_chunk = c;
      r.used_in_last = 0;
    }
    g = &r.last_chunk->ranges[r.used_in_last++];
  }
  g->dev = st.st_dev;
  g->ino = st.st_ino;
  g->cut.store(false);
  g->end.store(reinterpret_cast<std::uintptr_t>(addr) + len);
  g->begin.store(reinterpret_cast<std::uintptr_t>(addr));
  return g;
}

// Under the registry's lock, before the range is unmapped: no handler may put pages over
// a range given back to the system.
void give_back(Registry& r, Range* g) {
  g->begin.store(0);
  g->end.store(0);
  while (g_mending.load() != 0) ::sched_yield();
  r.free_ranges.push_back(g);
}

// Answers a read of a mapped range whose file no longer holds the page (cut short, or an
// I/O error of its file system): zero pages over the range from that page on, so that the
// read and every later one go on. The anonymous pages share the zero page: they cost no
// memory. A raw system call, for async-signal safety and past any interceptor.
bool mend(int sig, const siginfo_t* info) {
  if (sig != SIGBUS) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  g_mending.fetch_add(1);
  bool found = false, mended = false;
  for (Chunk* c = g_chunks.load(std::memory_order_acquire); c != nullptr && !found;
       c = c->next.load(std::memory_order_acquire)) {
    for (Range& g : c->ranges) {
      const std::uintptr_t begin = g.begin.load();
      if (begin == 0 || at < begin) continue;
      const std::uintptr_t end = g.end.load();
      if (at >= end) continue;
      found = true;
      const std::uintptr_t from = at & ~(g_page - 1);
      mended = ::syscall(SYS_mmap, from, end - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != -1;
      if (mended) {
        g.cut.store(true);
        g_cuts.fetch_add(1);
      }
      break;
    }
  }
  g_mending.fetch_sub(1);
  return mended;
}

// Gives up a lease: unlocked first, since a copy of the descriptor (in a child forked
// without exec) would keep it past the close, and a writer waiting on it.
void let_go(int fd) {
  if (fd < 0) return;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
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

void copy_failed(const Lease& l) {
  log::error(kLogTarget, "could not keep {} bytes of a file changed on disk in memory: {}", l.len,
             std::strerror(errno));
}

// A copy of the mapped bytes of a file whose writer waits for this lease, or null. The file
// has not changed yet; a lease the system broke on its own (the watcher took longer than
// the break time) may leave it shorter than the map, and only what is still there is
// copied (a part cut meanwhile reads as zeros, see mend). Made outside the registry's lock,
// so that closing a dataset never waits for it.
void* copy_of(const Lease& l) {
  struct stat st {};
  const std::size_t there = ::fstat(l.fd, &st) == 0 && st.st_size >= 0
                                ? std::min(l.len, static_cast<std::size_t>(st.st_size))
                                : l.len;
  void* copy = ::mmap(nullptr, l.len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) {
    copy_failed(l);
    return nullptr;
  }
  std::memcpy(copy, l.addr, there);
  if (::mprotect(copy, l.len, PROT_READ) != 0) {
    copy_failed(l);
    ::munmap(copy, l.len);
    return nullptr;
  }
  return copy;
}

// Answers every lease that a writer is waiting for: the copy is moved over the mapped
// range in one step, readers seeing the same bytes before and after, and the writer goes
// on. A break's signal may be folded into another's, or come as a plain SIGIO when the
// signal queue is full, so each wake-up looks at every lease.
void settle() {
  Registry& r = registry();
  for (;;) {
    std::uint64_t key = 0;
    Lease taken{};
    {
      std::lock_guard lock(r.mu);
      for (auto& [k, l] : r.leases) {
        if (l.copying || ::fcntl(l.fd, F_GETLEASE) == F_RDLCK) continue;
        l.copying = true;
        key = k;
        taken = l;
        break;
      }
    }
    if (key == 0) return;
    void* copy = copy_of(taken);
    std::lock_guard lock(r.mu);
    // Still there: only this thread removes a lease being copied.
    const auto it = r.leases.find(key);
    Lease& l = it->second;
    if (l.orphaned) {
      if (copy != nullptr) ::munmap(copy, l.len);
      give_back(r, l.range);
      ::munmap(l.addr, l.len);
    } else if (copy != nullptr && ::mremap(copy, l.len, l.len, MREMAP_MAYMOVE | MREMAP_FIXED, l.addr) == MAP_FAILED) {
      copy_failed(l);
      ::munmap(copy, l.len);
    }
    let_go(l.fd);
    r.leases.erase(it);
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

void start(Registry& r) {
  g_page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (!faults::add_mender(SIGBUS, mend))
    log::warn(kLogTarget, "a read of a bundle file cut short under a map without a lease will end the program");
  start_watcher(r);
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
  std::call_once(once, [&] { start(r); });

  Region out;
  // The lease comes before the status and the map, so that the map covers the file as it
  // stays until a writer is let through.
  std::lock_guard lock(r.mu);
  const int own = take_lease(r, fd);
  const auto give_up = [&](IoError e) -> Result<Region, IoError> {
    let_go(own);
    return fail(std::move(e));
  };
  if (::fstat(fd, &out.status_) != 0) return give_up(IoError::last());
  const auto length = static_cast<std::uint64_t>(out.status_.st_size);
  if (length > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return give_up(map_overflow());
  }
  if (length == 0) {
    let_go(own);  // nothing mapped, nothing to keep
    return out;
  }
  void* addr = ::mmap(nullptr, length, PROT_READ, share, fd, 0);
  if (addr == MAP_FAILED) return give_up(IoError::last());
  out.addr_ = addr;
  out.len_ = static_cast<std::size_t>(length);
  out.range_ = take_range(r, addr, out.len_, out.status_);
  if (own >= 0) {
    out.lease_ = r.next++;
    r.leases.emplace(out.lease_, Lease{own, addr, out.len_, out.range_});
  }
  return out;
}

Region::Region(Region&& other) noexcept
    : addr_(std::exchange(other.addr_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      lease_(std::exchange(other.lease_, 0)),
      range_(std::exchange(other.range_, nullptr)),
      status_(other.status_) {}

Region& Region::operator=(Region&& other) noexcept {
  if (this != &other) {
    release();
    addr_ = std::exchange(other.addr_, nullptr);
    len_ = std::exchange(other.len_, 0);
    lease_ = std::exchange(other.lease_, 0);
    range_ = std::exchange(other.range_, nullptr);
    status_ = other.status_;
  }
  return *this;
}

Region::~Region() { release(); }

bool Region::leased() const {
  if (lease_ == 0) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const auto it = r.leases.find(lease_);
  return it != r.leases.end() && !it->second.copying;
}

bool Region::cut() const { return range_ != nullptr && range_->cut.load(); }

void Region::release() {
  if (addr_ != nullptr) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    bool unmap = true;
    if (auto it = lease_ != 0 ? r.leases.find(lease_) : r.leases.end(); it != r.leases.end()) {
      // The writer goes on at once: nothing is kept for a map nobody reads.
      let_go(it->second.fd);
      it->second.fd = -1;
      if (it->second.copying) {
        it->second.orphaned = true;  // the watcher still reads the map; it unmaps it after
        unmap = false;
      } else {
        r.leases.erase(it);
      }
    }
    if (unmap) {
      give_back(r, range_);
      ::munmap(addr_, len_);
    }
  }
  addr_ = nullptr;
  len_ = 0;
  lease_ = 0;
  range_ = nullptr;
}

std::optional<std::string> change_since(const struct stat& then, const struct stat* now, bool cut) {
  if (now != nullptr && now->st_dev == then.st_dev && now->st_ino == then.st_ino) {
    if (now->st_size != then.st_size)
      return std::to_string(now->st_size) + " bytes now, " + std::to_string(then.st_size) + " when it was opened";
    if (now->st_mtim.tv_sec != then.st_mtim.tv_sec || now->st_mtim.tv_nsec != then.st_mtim.tv_nsec)
      return std::string("rewritten in place");
  }
  // A file system may show the old status a while longer (a FUSE mount's cache).
  if (cut) return std::string(kCutText);
  return std::nullopt;
}

bool any_cut() { return g_cuts.load(std::memory_order_relaxed) != 0; }

bool cut(const struct stat& st) {
  if (!any_cut()) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (Chunk* c = g_chunks.load(std::memory_order_acquire); c != nullptr; c = c->next.load(std::memory_order_acquire)) {
    for (const Range& g : c->ranges) {
      if (g.begin.load() != 0 && g.cut.load() && g.dev == st.st_dev && g.ino == st.st_ino) return true;
    }
  }
  return false;
}

}  // namespace zorva::store::mapping
