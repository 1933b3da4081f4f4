#pragma once
// Work measured in a child process, so that each run's peak memory and CPU time are its
// own: the parent forks (it never starts TBB itself), the child does the work with its
// standard output sent back through a pipe, and wait4 reports the child's usage.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zorva/store/dataset.h"

namespace zorva::layout::bench {

struct ChildRun {
  bool ok = false;
  double wall = 0.0;      // seconds, fork to exit
  double cpu = 0.0;       // user + system seconds of the child and what it waited for
  double peak_mib = 0.0;  // peak resident set
  std::string out;        // the child's standard output
};

inline double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); }

// CPU seconds this process has used so far (all threads).
inline double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Runs `body` in a forked child; its return value is the child's exit status.
inline ChildRun run_child(const std::function<int()>& body) {
  ChildRun r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  std::fflush(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    const int status = body();
    std::fflush(nullptr);
    ::_exit(status);
  }
  ::close(fds[1]);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      r.out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  return r;
}

// Runs a program (no shell) in a measured child; its standard error stays ours.
inline ChildRun run_program(std::vector<std::string> args) {
  return run_child([&]() -> int {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "cannot start %s\n", args.front().c_str());
    return 127;
  });
}

// Prints "N nodes, M edges, " of a bundle, opened in a child: opening may start the
// thread pool, and a pool started before a fork leaves the children one thread.
inline bool print_counts(const std::string& bundle) {
  const ChildRun r = run_child([&]() -> int {
    auto ds = store::dataset::open(bundle);
    if (!ds) {
      std::fprintf(stderr, "%s\n", ds.error().text().c_str());
      return 1;
    }
    std::printf("%llu nodes, %llu edges, ", static_cast<unsigned long long>(ds->node_count()),
                static_cast<unsigned long long>(ds->edge_count()));
    return 0;
  });
  std::fputs(r.out.c_str(), stdout);
  return r.ok;
}

// The command-line program built beside the benchmarks (build/bin/zorva-graph).
inline std::string zorva_graph() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "bin" / "zorva-graph").string();
}

// The machine's load average over the last minute, for the figures.
inline double load_average() {
  double load[1] = {0.0};
  return ::getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

}  // namespace zorva::layout::bench
