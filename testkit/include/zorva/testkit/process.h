#pragma once
// Test support: runs a program with an argument vector (never a shell) and collects its
// exit status and both output streams, at once or after starting it and doing other
// things meanwhile. Peer tests (Node.js, Python) and the program's
// end-to-end tests use it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zorva::testkit {

struct ProcessRun {
  int status = -1;  // exit status, or 128 + signal; -1 when it could not start
  std::string out, err;
};

// A program started and not yet waited for; its output streams are pipes to us.
struct StartedProcess {
  pid_t pid = -1;
  int out_fd = -1, err_fd = -1;
  int in_fd = -1;  // its input, when started with pipe_input
  std::string error;  // why it could not start
};

// Starts argv[0] (looked up on PATH unless it holds a slash) with `extra_env` entries
// ("NAME=value") in place of this process's entries of those names (the first of a name
// wins), so that a shell in between, which takes the last of two, sees them too. Its input is
// /dev/null, or with `pipe_input` a pipe whose writing end is in_fd (close it to end the
// input).
inline StartedProcess start_process(const std::vector<std::string>& args,
                                    const std::vector<std::string>& extra_env = {}, bool pipe_input = false) {
  StartedProcess p;
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  const auto named = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    for (const std::string& s : env_s)
      if (s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '=') return true;
    return false;
  };
  for (const std::string& e : extra_env)
    if (!named(e)) env_s.push_back(e);
  for (char** e = environ; *e != nullptr; ++e)
    if (!named(*e)) env_s.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    p.error = "pipe failed";
    return p;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    p.error = "pipe failed";
    return p;
  }
  int in_pipe[2] = {-1, -1};
  if (pipe_input && ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    p.error = "pipe failed";
    return p;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipe_input) {
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The child starts with no signal blocked and the usual actions, whatever this
  // process ignores or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pipe_input) ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (pipe_input) ::close(in_pipe[1]);
    p.error = "cannot start " + args.front() + ": " + std::strerror(rc);
    return p;
  }
  p.pid = pid;
  p.out_fd = out_pipe[0];
  p.err_fd = err_pipe[0];
  p.in_fd = pipe_input ? in_pipe[1] : -1;
  return p;
}

// Reads the program's error stream into `said` until it holds `marker` (true) or the stream
// ends (false): what a test waits for before it changes what the program works on (the
// "opened" of ZORVA_TEST_OPENED). finish_process collects the rest.
inline bool read_error_until(StartedProcess& p, std::string_view marker, std::string& said) {
  char buf[4096];
  while (said.find(marker) == std::string::npos) {
    const ssize_t n = ::read(p.err_fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    said.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Collects both output streams of a started program to their end and waits for it. With
// `between`, that is called before each wait for output, which waits at most
// `between_ms` milliseconds.
inline ProcessRun finish_process(StartedProcess& p, const std::function<void()>& between = {}, int between_ms = 1) {
  ProcessRun run;
  if (p.pid < 0) {
    run.err = p.error;
    return run;
  }
  if (p.in_fd >= 0) {
    ::close(p.in_fd);
    p.in_fd = -1;
  }
  // Drain both pipes together so that neither can fill up and stall the child.
  pollfd fds[2] = {{p.out_fd, POLLIN, 0}, {p.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (between) between();
    if (::poll(fds, 2, between ? between_ms : -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
  }
  p.pid = -1;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Runs a program to its end (start_process, then finish_process).
inline ProcessRun run_process(const std::vector<std::string>& args,
                              const std::vector<std::string>& extra_env = {}) {
  StartedProcess p = start_process(args, extra_env);
  return finish_process(p);
}

// The ID of a process that has ended (it was started, ended and was waited for here),
// for tests of what a process that no longer runs left behind.
inline std::uint32_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return static_cast<std::uint32_t>(child);
}

}  // namespace zorva::testkit
