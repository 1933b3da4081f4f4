#include "zorva/base/process.h"

#include "zorva/base/threads.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zorva::process {

namespace {

constexpr int kPollMs = 100;

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void close_read() { close_fd(fds_[0]); }
  void close_write() { close_fd(fds_[1]); }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Whether the program has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result<pid_t, IoError> spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t& actions) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = args.empty() ? EINVAL : ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(IoError::from_errno(spawned));
  return pid;
}

// A write to a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE: the
// signal is blocked on this thread for the write and a pending one is taken back.
ssize_t write_quietly(int fd, std::string_view bytes) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  const int saved = errno;
  if (n < 0 && saved == EPIPE) {
    const timespec none{};
    while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

}  // namespace

Result<Finished, IoError> run(const std::vector<std::string>& args, const RunOptions& options) {
  Pipe in, out, err;
  if (!in.ok() || !out.ok() || !err.ok()) return fail(IoError::last());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read_end(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  auto pid = spawn(args, actions);
  if (!pid) return fail(pid.error());
  in.close_read();
  out.close_write();
  err.close_write();
  // The input is written as the program takes it, so that neither side waits on the other.
  if (::fcntl(in.write_end(), F_SETFL, O_NONBLOCK) != 0 || options.input.empty()) in.close_write();
  std::string_view input = options.input;

  Finished f;
  pollfd fds[3] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}, {in.write_end(), POLLOUT, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  int open_streams = 2;
  bool signalled = false;
  char buffer[8192];
  // A program that leaves a child behind (a clipboard program serving the selection) has it
  // hold the pipes open: once the program itself has ended, what it wrote is read and the
  // rest is not waited for.
  bool ended = false;
  while (open_streams > 0) {
    const bool cancelled = options.cancel != nullptr && options.cancel->load();
    if (!signalled && (cancelled || f.out.size() + f.err.size() > options.max_output)) {
      f.stopped = cancelled;
      f.overflowed = !cancelled;
      ::kill(*pid, SIGTERM);
      signalled = true;
    }
    fds[2].fd = ended ? -1 : in.write_end();
    const int ready = ::poll(fds, 3, ended ? 0 : kPollMs);
    if (ready < 0 && errno != EINTR) break;
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write_quietly(fds[2].fd, input);
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // A program that stops reading early does not get the rest; that is its choice.
      if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) in.close_write();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        if (!signalled) sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // ignored by poll from now on
        --open_streams;
      }
    }
    if (ended && (ready <= 0 || signalled)) break;  // what the pipes held is read
    if (!ended && open_streams > 0 && has_ended(*pid)) {
      ended = true;
      in.close_write();
    }
  }
  in.close_write();
  f.status = wait_for(*pid);
  return f;
}

Result<void, IoError> start_detached(const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto pid = spawn(args, actions);
  if (!pid) return fail(pid.error());
  // The program runs either way; without a thread to reap it, it stays a zombie until
  // this process ends.
  (void)threads::start_detached("reap", [p = *pid] { wait_for(p); }, [](std::string_view) {});
  return {};
}

}  // namespace zorva::process
