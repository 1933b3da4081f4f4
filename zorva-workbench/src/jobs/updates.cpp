#include "zorva/workbench/jobs/updates.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/json.h"
#include "zorva/base/utf8.h"
#include "zorva/base/version.h"

extern char** environ;

namespace zorva::workbench::updates {

namespace {

// The feed is a few hundred bytes; anything far larger is not a feed.
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;
constexpr int kPollMs = 100;

bool is_https(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (address.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = address[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

struct Finished {
  std::string out, err;
  int status = 0;  // exit status, or 128 + signal
  bool stopped = false;       // the cancel flag was set
  bool overflowed = false;    // the output passed kMaxOutput
};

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

// Runs the program with its output streams read into memory; stops it (SIGTERM) when the
// cancel flag is set or its output grows too large.
Result<Finished, IoError> run(const std::vector<std::string>& args, const std::atomic<bool>* cancel) {
  Pipe out, err;
  if (!out.ok() || !err.ok()) return fail(IoError::last());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(IoError::from_errno(spawned));
  out.close_write();
  err.close_write();

  Finished f;
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&f.out, &f.err};
  int open_streams = 2;
  bool signalled = false;
  char buffer[8192];
  while (open_streams > 0) {
    if (!signalled && ((cancel != nullptr && cancel->load()) || f.out.size() + f.err.size() > kMaxOutput)) {
      f.stopped = cancel != nullptr && cancel->load();
      f.overflowed = !f.stopped;
      ::kill(pid, SIGTERM);
      signalled = true;
    }
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0 && errno != EINTR) break;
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
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return f;
}

}  // namespace

Version parse_version(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first, text.find_last_not_of(kBlanks) + 1 - first);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Version v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    text = text.substr(0, dash);
    v.is_release = false;
  }
  std::size_t at = 0;
  for (std::size_t part = 0; part < 3 && at <= text.size(); ++part) {
    const std::size_t dot = std::min(text.find('.', at), text.size());
    std::string_view piece = text.substr(at, dot - at);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    v.numbers[part] = !piece.empty() && ec == std::errc() && end == piece.data() + piece.size() ? n : 0;
    at = dot + 1;
  }
  return v;
}

bool is_newer(const Version& feed, const Version& running) {
  if (feed.numbers != running.numbers) return feed.numbers > running.numbers;
  return feed.is_release && !running.is_release;
}

std::string feed_address() { return fmt::format("https://{}/download/zorva/latest/linux-x64.json", ZORVA_UPDATE_HOST); }

std::string client_identification() { return fmt::format("Zorva/{} ({})", version::number(), "linux"); }

std::variant<files::Release, std::string> fetch_release(std::string_view address, std::string_view client,
                                                        const std::atomic<bool>* cancel, std::string_view program) {
  if (!is_https(address)) return fmt::format("the update feed must be an https address: {}", address);
  const std::string name(program);
  auto ran = run({name, "-fsSL", "--max-time", "20", "--proto", "=https", "-A", std::string(client),
                  std::string(address)},
                 cancel);
  if (!ran) return fmt::format("could not run {}: {}", name, ran.error().text());
  if (ran->stopped) return std::string("cancelled");
  if (ran->overflowed) return std::string("unreadable update feed: it is larger than 1 MiB");
  if (ran->status != 0) {
    const std::string_view said = utf8::trim_white_space(ran->err);
    if (said.empty()) return fmt::format("{} ended with status {}", name, ran->status);
    return utf8::lossy(said);
  }
  auto release = json::from_text<files::Release>(ran->out);
  if (!release) return "unreadable update feed: " + release.error().text();
  return std::move(*release);
}

}  // namespace zorva::workbench::updates
