#pragma once
// Benchmark support, for every component: the figures a benchmark prints beside its wall
// times on a shared machine (this process's CPU seconds and peak memory, the machine's
// load), a scratch folder, the command-line program built beside the benchmarks, work run
// in a measured child process, so that each run's peak memory and CPU time are its own,
// and Python peers.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "zorva/testkit/python.h"

namespace zorva::testkit {

inline double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// Wall seconds since `t0`.
inline double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The median of `v`: the mean of the two middle values for an even count, 0 when empty.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Runs of each measurement: the environment variable `var`, default 3.
inline int run_count(const char* var) {
  const char* r = std::getenv(var);
  return r ? std::max(1, std::atoi(r)) : 3;
}

// User plus system CPU seconds of this process so far (all threads): on a shared machine
// wall time says more about the neighbours than about the work.
inline double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Peak resident set of this process over its whole life (getrusage), in MiB.
inline double peak_rss_mib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A "Key:  N kB" line of /proc/self/status, in bytes (0 when missing).
inline std::uint64_t proc_status_bytes(const char* key) {
  std::ifstream in("/proc/self/status");
  const std::string k = key;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(k, 0) == 0) return std::strtoull(line.c_str() + k.size(), nullptr, 10) * 1024;
  return 0;
}
// Peak resident set since the start or the last reset_peak_rss(), and the current one.
inline std::uint64_t peak_rss_bytes() { return proc_status_bytes("VmHWM:"); }
inline std::uint64_t rss_bytes() { return proc_status_bytes("VmRSS:"); }
// Starts a new peak measurement from the current resident set.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The machine's load averages over 1, 5 and 15 minutes (-1 where unknown).
inline std::array<double, 3> load_averages() {
  std::array<double, 3> load{-1.0, -1.0, -1.0};
  double got[3];
  const int n = ::getloadavg(got, 3);
  for (int i = 0; i < n && i < 3; ++i) load[static_cast<std::size_t>(i)] = got[i];
  return load;
}
inline double load_average() { return load_averages()[0]; }

// A fresh folder `zorva-bench-<name>-<pid>` under $ZORVA_BENCH_DIR when set (to compare
// disks), else under the temporary folder.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const char* env = std::getenv("ZORVA_BENCH_DIR");
  const std::filesystem::path root =
      env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
  auto dir = root / ("zorva-bench-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A folder kept between runs for data that is slow to build: `name` under $ZORVA_BENCH_DIR
// when set, else under the temporary folder.
inline std::filesystem::path kept_dir(const std::string& name) {
  const char* env = std::getenv("ZORVA_BENCH_DIR");
  const std::filesystem::path root =
      env != nullptr && *env != '\0' ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(root / name);
  return root / name;
}

// The command-line program: $ZORVA_GRAPH when set, else the one built beside the
// benchmarks (<build>/bin/zorva-graph).
inline std::string zorva_graph_program() {
  if (const char* p = std::getenv("ZORVA_GRAPH"); p != nullptr && *p != '\0') return p;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "bin" / "zorva-graph").string();
}

struct ChildRun {
  bool ok = false;        // started and exited 0
  double wall = 0.0;      // seconds, fork to exit
  double cpu = 0.0;       // user + system seconds of the child and what it waited for
  double peak_mib = 0.0;  // peak resident set
  std::string out;        // the child's standard output
};

// Runs `body` in a forked child whose standard output comes back through a pipe; the
// return value is the child's exit status, and wait4 gives its usage. The parent must not
// have started a thread pool: a child forked from it would be left with one thread. A body
// that does more than system calls (allocates, prints) is forked from a process with no
// other thread, whose locks it could find held for good: a test runs in_own_process.
inline ChildRun run_child(const std::function<int()>& body) {
  ChildRun r;
  int fds[2];
  if (::pipe(fds) != 0) return r;
  std::fflush(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return r;
  }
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

// Runs a program (looked up on PATH, no shell) in a measured child; its standard error
// stays ours. Everything the child needs is made before the fork: it makes only system
// calls, so it may be forked beside threads whose locks it would find held.
inline ChildRun run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string refused = "cannot start " + args.front() + "\n";
  return run_child([&]() -> int {
    ::execvp(argv[0], argv.data());
    (void)!::write(STDERR_FILENO, refused.data(), refused.size());
    ::_exit(127);
  });
}

// Runs a program that builds a benchmark's data, saying so under `tag` on the error stream;
// a failure ends the benchmark.
inline void run_or_exit(const char* tag, const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) line += a + " ";
  std::fprintf(stderr, "[%s] %s\n", tag, line.c_str());
  if (!run_program(args).ok) {
    std::fprintf(stderr, "[%s] failed: %s\n", tag, line.c_str());
    std::exit(1);
  }
}

// The generator's 1,000,000-node / 8,000,000-edge graph with Leiden and PageRank stored and a
// multilevel layout, made once under kept_dir(folder) and reused by later runs.
inline std::filesystem::path million_graph(const std::string& program, const std::string& folder, const char* tag) {
  const std::filesystem::path b = kept_dir(folder) / "g1m.zorva";
  if (std::filesystem::exists(b / "derived" / "layout" / "active.json")) return b;
  run_or_exit(tag, {program, "generate", "--nodes", "1000000", "--edges", "8000000", "--out", b.string(), "--force"});
  run_or_exit(tag, {program, "analyze", b.string(), "--only", "leiden,pagerank"});
  run_or_exit(tag, {program, "layout", b.string(), "--algorithm", "multilevel"});
  return b;
}

// Starts a program (looked up on PATH, no shell) with `env` ("NAME=value") added to ours
// and its output sent to /dev/null, without waiting; its process ID, or -1 when it could
// not start.
inline pid_t start_silent(std::vector<std::string> args, std::vector<std::string> env = {}) {
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a started program; its exit status, or 128 + the signal that ended it.
inline int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program as start_silent does and waits for it, for timing start-up where draining
// pipes would be part of the measure. Its exit status, or -1 when it could not start.
inline int run_silent(std::vector<std::string> args) {
  const pid_t pid = start_silent(std::move(args));
  return pid < 0 ? -1 : wait_exit(pid);
}

// Passes on what a finished program (a peer) printed: its output to our standard output,
// its errors to our standard error. True when it exited 0.
inline bool pass_on(const ProcessRun& run) {
  std::fputs(run.out.c_str(), stdout);
  std::fputs(run.err.c_str(), stderr);
  std::fflush(nullptr);
  return run.status == 0;
}

}  // namespace zorva::testkit
