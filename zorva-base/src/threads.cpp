#include "zorva/base/threads.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>

namespace zorva::threads {

std::string short_name(std::string_view name) {
  constexpr std::size_t kMax = 15, kHead = 7, kTail = 7;
  if (name.size() <= kMax) return std::string(name);
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80; };
  std::size_t head = kHead;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = name.size() - kTail;
  while (tail < name.size() && continuation(tail)) ++tail;
  return std::string(name.substr(0, head)) + "~" + std::string(name.substr(tail));
}

void name_this_thread(std::string_view name) {
  if (name.empty()) return;
  ::pthread_setname_np(::pthread_self(), short_name(name).c_str());
}

IoError refused(std::string_view name, std::error_code code) {
  return IoError(code, fmt::format("could not start a thread ({}): {}; free some memory or raise the limits on "
                                   "threads and address space (ulimit -u, ulimit -v), then try again",
                                   name.empty() ? "unnamed" : name, code.message()));
}

namespace detail {
bool refused_for_test(std::string_view name) {
  const char* names = std::getenv("ZORVA_TEST_REFUSE_THREADS");
  if (!names || name.empty()) return false;
  for (std::string_view rest(names); !rest.empty();) {
    const std::size_t comma = std::min(rest.find(','), rest.size());
    if (rest.substr(0, comma) == name) return true;
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  return false;
}
}  // namespace detail

Result<void, IoError> probe(std::string_view name) {
  auto t = start(name, [] {}, [](std::string_view) {});
  if (!t) return fail(std::move(t.error()));
  t->join();
  return {};
}

namespace {

// The numbers of a small file of /proc, read with `format`; nothing when it cannot be read.
template <class... N>
bool read_proc(const char* path, const char* format, N*... numbers) {
  char text[256];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  return std::sscanf(text, format, numbers...) == static_cast<int>(sizeof...(N));
}

// What is left under a soft limit, when there is one; nothing left when what is in use
// could not be read.
std::optional<std::uint64_t> room_under(int resource, std::optional<std::uint64_t> used) {
  rlimit rl{};
  if (::getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return std::nullopt;
  if (!used || *used >= rl.rlim_cur) return 0;
  return rl.rlim_cur - *used;
}

std::uint64_t page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

// The limits on memory a worker's stack counts against, and what they leave: address
// space (every mapping, reserved or not: statm's first field, in pages) and data (the
// private writable mappings, stacks among them: its sixth, with the main stack).
struct MemoryRoom {
  std::optional<std::uint64_t> bytes;
  const char* limit = nullptr;
};
MemoryRoom memory_room() {
  unsigned long long size = 0, data = 0;
  const bool read = read_proc("/proc/self/statm", "%llu %*u %*u %*u %*u %llu", &size, &data);
  const auto used = [&](unsigned long long pages) {
    return read ? std::optional<std::uint64_t>(pages * page_size()) : std::nullopt;
  };
  MemoryRoom room{room_under(RLIMIT_AS, used(size)), "address space (ulimit -v)"};
  if (const auto d = room_under(RLIMIT_DATA, used(data)); d && (!room.bytes || *d < *room.bytes))
    room = {d, "data (ulimit -d)"};
  return room;
}

// The limit on processes counts the user's threads, which the system does not tell
// cheaply; all the threads of the system (loadavg's fourth field, "running/total")
// bound them.
std::optional<std::uint64_t> thread_room() {
  unsigned long long total = 0;
  const bool read = read_proc("/proc/loadavg", "%*f %*f %*f %*u/%llu", &total);
  return room_under(RLIMIT_NPROC, read ? std::optional<std::uint64_t>(total) : std::nullopt);
}

// The address space one more worker takes: its stack and guard page, and as much again
// for the pool library's own memory for the thread.
std::uint64_t worker_footprint() {
  const std::uint64_t stack = tbb::global_control::active_value(tbb::global_control::thread_stack_size);
  return 2 * stack + page_size();
}

// The C library gives threads heaps of their own, each reserving 64 MiB of address space
// at a time: under a limit on memory that would make what a run needs grow with its
// threads. They share the process's heap instead (this takes effect while the
// library has made few heaps, as early in main).
void share_one_heap() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

void give_back_large_blocks() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

Result<PoolStart, IoError> start_pool() try {
  using tbb::global_control;
  PoolStart s;
  s.wanted = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()),
      global_control::active_value(global_control::max_allowed_parallelism)));
  s.threads = s.wanted;
  bool start_now = false;
  // The pool takes at most half of what a limit leaves: the rest is the work's, and the
  // threads the programs start themselves.
  const auto keep_to = [&](std::uint64_t room, std::uint64_t per_worker, std::string_view limit) {
    const std::uint64_t workers = room / 2 / per_worker;
    if (workers + 1 >= static_cast<std::uint64_t>(s.threads)) return;
    s.threads = static_cast<int>(workers) + 1;
    s.limited = fmt::format("the limit on {} leaves room for no more; raise it to use every processor", limit);
    start_now = true;
  };
  if (const MemoryRoom room = memory_room(); room.bytes) {
    // The work itself grows until it meets this limit; a worker started after that fails.
    start_now = true;
    share_one_heap();
    keep_to(*room.bytes, worker_footprint(), room.limit);
  }
  if (const auto room = thread_room()) keep_to(*room, 1, "processes (ulimit -u)");
  if (s.threads < s.wanted) {
    // Kept for the rest of the process: the library never starts more workers than this.
    static const global_control* cap =
        new global_control(global_control::max_allowed_parallelism, static_cast<std::size_t>(s.threads));
    (void)cap;
  }
  if (start_now && s.threads > 1) {
    // Pieces that each hold their thread until every piece has begun run on as many
    // threads as there are pieces, so the library starts all its workers here, while the
    // room counted for them is still free (and the half left over is more than the
    // pieces' own few allocations need).
    std::latch begun(s.threads);
    tbb::parallel_for(0, s.threads, [&](int) { begun.arrive_and_wait(); }, tbb::simple_partitioner());
  }
  return s;
} catch (const std::bad_alloc&) {
  return fail(IoError(std::error_code(ENOMEM, std::generic_category()),
                      "could not set up the data-parallel pool: not enough memory; free some memory or raise the "
                      "limit on address space (ulimit -v), then try again"));
}

}  // namespace zorva::threads
