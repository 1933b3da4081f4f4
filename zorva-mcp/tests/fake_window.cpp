/*
 * Plays the window's side of the agent protocol over a Unix-domain socket, with faults on demand.
 * An acceptor thread gives each connection a thread of its own, which reads one hello, replies,
 * and then answers requests one after another. What arrives is recorded under one mutex, and a
 * condition variable wakes tests that wait for calls as well as answers that are on hold. The
 * fault switches and the handler are read without that mutex, so a test sets them before the
 * connection they concern. Shutdown has a fixed order: wake held answers, stop accepting, then
 * join the connection threads.
 */
#include "fake_window.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "zorva/base/json/codec.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/socket.h"

namespace zorva::mcp::test {

namespace stdfs = std::filesystem;

namespace {

// A frame as a window's server reads it, with its limit; none on any fault.
std::optional<std::string> read_frame(int fd, std::uint32_t limit) {
  // Adapts the socket's way of reporting an end to the one the frame reader expects. A closed
  // stream is a normal end only where the reader allows it, between frames; inside a frame it is
  // an error.
  const agent::wire::ReadExact read = [fd](std::byte* out, std::size_t n,
                                           bool allow_eof) -> Result<agent::wire::ReadEnd, IoError> {
    auto filled = agent::socket::fill(fd, out, n);
    if (!filled) return fail(filled.error());
    if (filled->end == agent::socket::Filled::End::Complete) return agent::wire::ReadEnd::Complete;
    if (filled->end == agent::socket::Filled::End::Closed && allow_eof) return agent::wire::ReadEnd::EndOfStream;
    return fail(IoError::other("the stream ended"));
  };
  auto body = agent::wire::read_frame(read, limit);
  // A fault and a normal end both become no value, so callers cannot tell them apart and treat
  // either as the end of the connection.
  if (!body || !*body) return std::nullopt;
  return std::move(**body);
}

// The result is dropped: if the peer has already gone, the serving thread finds out at its next
// read.
void send_raw(int fd, std::string_view bytes) { (void)agent::socket::write_all(fd, bytes); }

// The length as four bytes, highest first: 65537 becomes 0, 1, 0, 1.
std::string prefix(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xff), static_cast<char>((n >> 8) & 0xff),
          static_cast<char>(n & 0xff)};
}

void send_frame(int fd, const std::string& body) { send_raw(fd, *agent::wire::frame(body)); }

// The structure starts zeroed and the last byte of the path is left alone, so the path stays
// terminated. It must be short enough for `sun_path`.
sockaddr_un address(const stdfs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

}  // namespace

// Sets the variables for the whole test process, so bridge code called directly finds these
// folders. The mode is set explicitly because the umask would otherwise decide it.
AgentEnv::AgentEnv() {
  stdfs::create_directories(runtime());
  stdfs::permissions(runtime(), stdfs::perms::owner_all, stdfs::perm_options::replace);
  stdfs::create_directories(agent());
  env_.set("ZORVA_AGENT_RUNTIME_DIR", runtime().string());
  env_.set("ZORVA_AGENT_DIR", agent().string());
}

std::string AgentEnv::make_credential(const std::string& profile) {
  const stdfs::path dir = agent() / "credentials";
  stdfs::create_directories(dir);
  stdfs::permissions(dir, stdfs::perms::owner_all, stdfs::perm_options::replace);
  const std::string key = "c0ffee" + std::string(58, 'a');
  // The newline is in the file only. The window reads the key with `>>`, which stops at white
  // space, so both sides compare the bare key.
  std::ofstream(dir / (profile + ".key")) << key << "\n";
  // Mode 0600 is required: the bridge refuses a key file that others may read.
  stdfs::permissions(dir / (profile + ".key"), stdfs::perms::owner_read | stdfs::perms::owner_write,
                     stdfs::perm_options::replace);
  return key;
}

std::vector<std::string> AgentEnv::child_env() const {
  return {"ZORVA_AGENT_RUNTIME_DIR=" + runtime().string(), "ZORVA_AGENT_DIR=" + agent().string()};
}

FakeWindow::FakeWindow(const AgentEnv& env, std::string instance_id, std::vector<std::string> profiles) : env_(env) {
  record_.instance_id = std::move(instance_id);
  record_.pid = static_cast<std::uint32_t>(::getpid());
  record_.process_start_unix = 1700000000;
  record_.endpoint = (env.runtime() / (record_.instance_id + ".sock")).string();
  record_.host = "test";
  record_.build_version = "1.4.0";
  record_.api_version = "1.0";
  record_.ipc_version = 1;
  record_.profiles = std::move(profiles);

  ::unlink(record_.endpoint.c_str());
  auto listener = agent::socket::listen_at(record_.endpoint, 64);
  // A constructor has no result to return, and no test can go on without the socket, so the
  // process ends here.
  if (!listener) std::abort();
  listener_ = std::move(*listener);
  const stdfs::path instances = env.runtime() / "instances";
  stdfs::create_directories(instances);
  const stdfs::path file = instances / (record_.instance_id + ".json");
  // Written only after the socket listens, so whoever finds the record can already connect.
  std::ofstream(file) << json::to_pretty(record_);
  stdfs::permissions(file, stdfs::perms::owner_read | stdfs::perms::owner_write, stdfs::perm_options::replace);

  // Guards against arguments that are not an object or have no session. The answer then names this
  // window's first session, for example `ses_ab01_1`.
  handler = [this](const std::string& tool, const json::Value& args) {
    const json::Value* s = args.is_object() ? args.find("session_id") : nullptr;
    return ok_envelope(s && s->is_string() ? s->as_string() : session_id(), json::Value::object({{"tool", tool}}));
  };
  // The key the window made when the profile was enabled.
  std::ifstream(env.agent() / "credentials" / "desktop.key") >> key_;
  // Started last, because the thread uses the listener, the key and the handler without a lock.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Joins the threads before the members they use go away. The error code overload keeps a failed
// removal from throwing out of the destructor.
FakeWindow::~FakeWindow() {
  crash();
  std::error_code ec;
  stdfs::remove(env_.runtime() / "instances" / (record_.instance_id + ".json"), ec);
}

void FakeWindow::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void FakeWindow::release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  changed_.notify_all();
}

bool FakeWindow::wait_for_calls(std::size_t n) const {
  std::unique_lock lock(mu_);
  // Counts calls over all connections as they arrive, so one that is still held or delayed is
  // included.
  const auto calls = [&] {
    std::size_t k = 0;
    for (const Seen& s : seen_) k += s.tools.size();
    return k;
  };
  return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return calls() >= n; });
}

bool FakeWindow::wait_until_closed(std::size_t n) const {
  std::unique_lock lock(mu_);
  // The size is tested first because the connection may not have arrived yet. `closed` is set only
  // when reading a further request fails; a connection that the window itself ends keeps it false,
  // and the wait then runs to its bound.
  return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return n < seen_.size() && seen_[n].closed; });
}

void FakeWindow::crash() {
  // Comes first so that a thread waiting in a hold can move on; otherwise the join below would
  // block.
  release();
  // Makes a second call harmless, as when a test crashes the window and the destructor then runs.
  if (stop_.exchange(true)) return;
  // After this join no new entry can be added to `threads_`, so the swap below catches every
  // connection thread.
  acceptor_.join();
  listener_.reset();
  ::unlink(record_.endpoint.c_str());
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  // Joined without the mutex, since a serving thread may still need it to record something before
  // it ends.
  for (auto& t : threads) t.join();
}

std::vector<FakeWindow::Seen> FakeWindow::connections() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<std::string> FakeWindow::tools_called() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // Grouped by connection and not by time: a late call on the first connection comes before an
  // early one on the second.
  for (const Seen& s : seen_) out.insert(out.end(), s.tools.begin(), s.tools.end());
  return out;
}

void FakeWindow::accept_loop() {
  while (!stop_.load()) {
    auto accepted = agent::socket::accept_one(listener_, 20);
    // An error and a wait without a connection are treated alike: look at `stop_` and try again.
    if (!accepted || !*accepted) continue;
    std::lock_guard lock(mu_);
    // The lambda owns the descriptor, so the connection closes when `serve` returns. The fault
    // modes that close early rely on this.
    threads_.emplace_back([this, fd = std::move(**accepted)] { serve(fd.get()); });
  }
}

void FakeWindow::serve(int fd) {
  // Two seconds at most for each receive, so a client that sends no hello or half a frame cannot
  // hold up the join in `crash`.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t index = 0;
  {
    std::lock_guard lock(mu_);
    // An index and not a reference, because another connection may grow `seen_` and move its
    // elements.
    index = seen_.size();
    seen_.emplace_back();
  }
  auto hello_body = read_frame(fd, agent::wire::kHelloLimit);
  if (!hello_body) return;
  auto hello = agent::wire::parse_hello(*hello_body);
  if (!hello) return;
  {
    std::lock_guard lock(mu_);
    seen_[index].client = hello->client;
    seen_[index].profile = hello->profile;
  }
  // Filled in as a full acceptance; the modes below then spoil one part of it or leave before it
  // is sent.
  agent::wire::HelloReply reply;
  reply.ok = true;
  reply.instance_id = record_.instance_id;
  reply.process_start_unix = record_.process_start_unix;
  reply.build_version = record_.build_version;
  switch (hello_mode) {
    case HelloMode::Accept: {
      // Only "desktop" has a key here. Another profile gets an empty one and is refused, and so is
      // "desktop" if no key file existed at the start. A set `refusal` wins over the key check.
      const std::string key = hello->profile == "desktop" ? key_ : std::string();
      if (refusal) {
        reply.ok = false;
        reply.error = refusal;
      } else if (key.empty() || key != hello->credential) {
        reply.ok = false;
        reply.error = agent::ControlError::make(agent::ErrorCode::AccessDenied, "the credential does not match");
      }
      break;
    }
    case HelloMode::RefuseWithoutError: reply.ok = false; break;
    // The instance id still matches and the start time is one second off, so only a client that
    // compares both notices.
    case HelloMode::StaleIdentity: reply.process_start_unix += 1; break;
    case HelloMode::CloseAfterHello: return;
    case HelloMode::RawReply: send_frame(fd, raw_hello_reply); return;
    // One byte over the limit of 65536, sent raw with a hand-made prefix instead of going through
    // the usual framing.
    case HelloMode::OversizedReply: send_raw(fd, prefix(65537) + std::string(65537, ' ')); return;
  }
  send_frame(fd, agent::wire::hello_reply_body(reply));
  if (!reply.ok) return;

  while (!stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    // Waits in steps of 20 ms to notice `stop_`. An idle connection stays in this loop, so the
    // receive time-out does not end it between requests.
    if (::poll(&p, 1, 20) == 0) continue;
    auto body = read_frame(fd, agent::wire::kRequestLimit);
    if (!body) {
      std::lock_guard lock(mu_);
      seen_[index].closed = true;
      changed_.notify_all();
      return;
    }
    auto request = agent::wire::parse_wire_request(*body);
    if (!request) return;
    {
      std::unique_lock lock(mu_);
      // The three lists grow together, so one position in them is one call. This happens before
      // any hold, delay or fault, so a call without an answer is recorded too.
      seen_[index].tools.push_back(request->tool);
      seen_[index].args.push_back(request->args);
      seen_[index].ids.push_back(request->id);
      changed_.notify_all();
      // Waiting gives up the mutex, so other connections and the waiting test carry on meanwhile.
      changed_.wait(lock, [&] { return !held_ || stop_.load(); });
    }
    if (request_mode == RequestMode::CloseWithoutReply) return;
    if (request_mode == RequestMode::RawResponse) {
      send_frame(fd, raw_response);
      return;
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    // The handler runs without the mutex, so it may call the window's own methods.
    send_frame(fd, agent::wire::response_body(request->id, handler(request->tool, request->args)));
  }
}

json::Value ok_envelope(const std::string& session_id, json::Value data, std::uint64_t view_revision) {
  agent::ResponseContext ctx{view_revision, 3, session_id, "fp_0123"};
  return agent::encode(agent::Envelope<json::Value>::build_ok("req_abcd1234_1", ctx, std::move(data)));
}

// The context equals that of `ok_envelope` with its default revision, 7, so the two differ only in
// their outcome.
json::Value error_envelope(const std::string& session_id, agent::ControlError error) {
  agent::ResponseContext ctx{7, 3, session_id, "fp_0123"};
  return agent::encode(agent::Envelope<json::Value>::build("req_abcd1234_1", ctx, std::move(error)));
}

pid_t start_foreign_listener(const stdfs::path& path) {
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  // The parent closes its write end before it reads. If the child dies during setup, the read then
  // returns 0 instead of blocking, and the caller gets -1.
  if (child != 0) {
    ::close(ready[1]);
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) c = 0;
    ::close(ready[0]);
    return c == 'r' ? child : -1;
  }
  ::close(ready[0]);
  // The group changes first, because after `setuid` the process no longer has the right to change
  // it. `_exit` leaves out the exit handlers inherited from the test process.
  if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
  const int l = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a = address(path);
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0) ::_exit(2);
  // Sent only after `listen`, so the parent's return means that a connection will be taken.
  if (::write(ready[1], "r", 1) != 1) ::_exit(2);
  const int fd = ::accept(l, nullptr, nullptr);
  if (fd < 0) ::_exit(2);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[64];
  // Waits up to five seconds for a first byte. A closed connection gives 0 and a time-out -1, and
  // both count as nothing received.
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::_exit(n > 0 ? 1 : 0);
}

}  // namespace zorva::mcp::test
