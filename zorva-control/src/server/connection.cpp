#include "server/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fmt/format.h>

#include "threads.h"
#include "zorva/base/log.h"
#include "zorva/control-api/credentials.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::control::server {

namespace {

constexpr std::string_view kLog = "zorva_control::server";
constexpr std::size_t kMaxInFlight = 16;

// The writing handle behind the write lock, shared by the connection thread and its
// reply threads; closed when the last of them lets go.
struct Writer {
  std::mutex lock;
  socket::Fd fd;
};

// Writes one frame while the caller holds the write lock.
Result<void, IoError> write_frame_locked(const Writer& w, std::string_view body) {
  auto framed = agent::wire::frame(body);
  if (!framed) return fail(framed.error());
  return socket::write_all(w.fd.get(), *framed);
}

json::Value error_envelope(std::string request_id, agent::ControlError error) {
  return agent::encode(agent::Envelope<json::Value>::build(std::move(request_id), {}, std::move(error)));
}

// Writes a response under the write lock; a body over the response limit is replaced by a
// RESOURCE_LIMIT answer. Write errors are dropped: other replies carry on.
void write_response(Writer& w, std::uint64_t id, const json::Value& envelope) {
  std::string body = agent::wire::response_body(id, envelope);
  if (body.size() > agent::wire::kResponseLimit) {
    body = agent::wire::response_body(id, error_envelope("", agent::ControlError::limit_exceeded("response exceeds the IPC frame limit")));
  }
  std::lock_guard lock(w.lock);
  (void)write_frame_locked(w, body);
}

agent::ControlError not_ready(std::string message) {
  return agent::ControlError::make(agent::ErrorCode::NotReady, std::move(message))
      .with_recovery("Retry with the same operation_id; it will not repeat work.");
}

struct ReplyTask {
  channel::Receiver<json::Value> reply;
  std::string request_id;
  std::shared_ptr<Writer> writer;
  std::shared_ptr<std::atomic<std::uint64_t>> in_flight;
  std::uint64_t id = 0;
  std::chrono::milliseconds wait{};
};

void reply_thread(ReplyTask task) {
  auto [status, value] = task.reply.receive_until(std::chrono::steady_clock::now() + task.wait);
  // Closing the channel first makes a late answer of the service fail to send.
  task.reply.close();
  json::Value envelope =
      value ? std::move(*value)
            : error_envelope(task.request_id, not_ready("Zorva did not answer in time (busy or closing)"));
  write_response(*task.writer, task.id, envelope);
  task.in_flight->fetch_sub(1);
}

agent::ControlError refusal_access(std::string_view profile) {
  return agent::ControlError::make(agent::ErrorCode::AccessDenied,
                                   fmt::format("profile `{}` is not enabled or its credential does not match", profile))
      .with_recovery("Enable this profile in Zorva (File ▸ Agent Access) and reconnect.");
}

// Told to a connection that lost its place among those waiting for a hello.
agent::ControlError busy_refusal() {
  return agent::ControlError::make(agent::ErrorCode::ResourceLimit,
                                   "Zorva is busy: too many connections are waiting to be let in")
      .with_recovery("Retry in a moment.");
}

// The hello reply with the server's identity; refused when it carries an error.
agent::wire::HelloReply hello_reply(const ServerState& state) {
  agent::wire::HelloReply reply;
  reply.instance_id = state.instance_id;
  reply.process_start_unix = state.process_start_unix;
  reply.build_version = state.build_version;
  return reply;
}

// Answers a refused hello; the caller then ends the connection. A failed write is dropped.
void refuse_hello(const ServerState& state, Writer& w, agent::ControlError error) {
  agent::wire::HelloReply reply = hello_reply(state);
  reply.error = std::move(error);
  std::lock_guard lock(w.lock);
  (void)write_frame_locked(w, agent::wire::hello_reply_body(reply));
}

// The reason to refuse the hello, if any.
std::optional<agent::ControlError> judge_hello(const agent::wire::Hello& hello, const ServerState& state,
                                               profiles::SharedProfile& out) {
  if (hello.ipc_version != agent::wire::kIpcVersion || hello.api_major != agent::wire::kApiMajor) {
    return agent::ControlError::make(
               agent::ErrorCode::UnsupportedCapability,
               fmt::format("incompatible adapter (ipc {} api {}; this Zorva speaks ipc {} api {})", hello.ipc_version,
                           hello.api_major, agent::wire::kIpcVersion, agent::wire::kApiVersion))
        .with_recovery("Use the zorva-mcp shipped with this Zorva build (see zorva-mcp doctor).");
  }
  profiles::SharedProfile profile = state.profiles ? state.profiles->get(hello.profile) : nullptr;
  // The credential is read, and compared, also for a missing or disabled profile, so the
  // three refusals cannot be told apart.
  const bool known = profile && profile->enabled && credentials::valid_profile_name(hello.profile);
  const auto stored =
      known ? credentials::read(hello.profile) : Result<std::string, IoError>(fail(IoError::other("no such profile")));
  if (!known || !credential_matches(stored, hello.credential)) return refusal_access(hello.profile);
  out = std::move(profile);
  return std::nullopt;
}

}  // namespace

Result<void, IoError> serve_connection(socket::Fd accepted, const std::shared_ptr<const ServerState>& state,
                                       const std::atomic<bool>& stop, HelloSlot slot) {
  // Only a process of this user may talk to the window, whatever the folder's modes.
  auto uid = socket::peer_uid(accepted);
  if (!uid) return fail(uid.error());
  if (*uid != ::geteuid()) {
    return fail(IoError::other(fmt::format("the peer runs as another user (uid {}); refused", *uid), EACCES));
  }
  auto writer = std::make_shared<Writer>();
  auto dup = socket::duplicate(accepted);
  if (!dup) return fail(dup.error());
  writer->fd = std::move(*dup);

  const int fd = accepted.get();
  const auto deadline = slot.deadline();
  const agent::wire::ReadExact read_hello_bytes = [fd, deadline](std::byte* out, std::size_t n, bool allow_eof) {
    return socket::read_exact(fd, out, n, allow_eof, deadline);
  };
  auto hello = agent::wire::read_hello(read_hello_bytes, agent::wire::kHelloLimit);
  slot.release();
  if (slot.evicted()) {
    refuse_hello(*state, *writer, busy_refusal());
    return {};
  }
  if (!hello) return fail(hello.error());
  if (!*hello) return {};

  profiles::SharedProfile profile;
  if (auto refusal = judge_hello(**hello, *state, profile)) {
    refuse_hello(*state, *writer, std::move(*refusal));
    return {};
  }
  agent::wire::HelloReply reply = hello_reply(*state);
  reply.ok = true;
  {
    std::lock_guard lock(writer->lock);
    if (auto r = write_frame_locked(*writer, agent::wire::hello_reply_body(reply)); !r) return r;
  }
  const agent::wire::ReadExact read = [fd](std::byte* out, std::size_t n, bool allow_eof) {
    return socket::read_exact(fd, out, n, allow_eof);
  };

  const std::string client = std::move((*hello)->client);
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t counter = 0;
  const std::string prefix = state->instance_id.substr(0, 8);

  while (!stop.load(std::memory_order_relaxed)) {
    auto body = agent::wire::read_frame(read, agent::wire::kRequestLimit);
    if (!body) {
      log::debug(kLog, "agent connection: {}", body.error().text());
      break;
    }
    if (!*body) break;
    ++counter;
    std::string request_id = fmt::format("req_{}_{}", prefix, counter);
    auto request = agent::wire::parse_wire_request(**body);
    body->reset();
    if (!request) {
      auto error =
          agent::ControlError::invalid_argument("", fmt::format("malformed request: {}", request.error().text()));
      write_response(*writer, 0, error_envelope(std::move(request_id), std::move(error)));
      continue;
    }
    if (in_flight->load() >= kMaxInFlight) {
      auto error = agent::ControlError::make(agent::ErrorCode::ResourceLimit, "too many requests in flight")
                       .with_recovery("Wait for earlier calls to return.");
      write_response(*writer, request->id, error_envelope(std::move(request_id), std::move(error)));
      continue;
    }
    auto [reply_tx, reply_rx] = channel::make<json::Value>(1);
    QueuedRequest queued{request_id, std::move(request->tool), std::move(request->args), client,
                         profile,    std::move(reply_tx)};
    if (!state->requests.send(std::move(queued))) break;
    if (state->wake) state->wake();
    in_flight->fetch_add(1);
    ReplyTask task{std::move(reply_rx), request_id, writer, in_flight, request->id, state->timing.reply_wait};
    Result<void, IoError> started;
    if (state->start_reply_thread) {
      auto shared = std::make_shared<ReplyTask>(std::move(task));
      started = state->start_reply_thread([shared] { reply_thread(std::move(*shared)); });
    } else {
      started = threads::start_detached("agent-ipc-reply", [t = std::move(task)]() mutable { reply_thread(std::move(t)); });
    }
    if (!started) {
      // Nobody would carry the service's answer back: say so now and free the slot. The
      // journal makes the retry safe.
      in_flight->fetch_sub(1);
      write_response(
          *writer, request->id,
          error_envelope(std::move(request_id),
                         not_ready(fmt::format("Zorva could not wait for this answer: {}", started.error().text()))));
    }
  }
  return {};
}

void ConnectionRegistry::insert(std::uint64_t number, socket::Fd handle) {
  socket::Fd displaced;
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(number);
  if (!inserted) displaced = std::move(it->second);
  it->second = std::move(handle);
}

void ConnectionRegistry::remove(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  entries_.erase(number);
}

void ConnectionRegistry::await_hello(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  if (awaiting_.size() >= kMaxAwaitingHello) {
    const std::uint64_t oldest = *awaiting_.begin();
    awaiting_.erase(awaiting_.begin());
    // Only the reading side: its thread still tells the client why it goes.
    if (auto it = entries_.find(oldest); it != entries_.end()) ::shutdown(it->second.get(), SHUT_RD);
  }
  awaiting_.insert(number);
}

bool ConnectionRegistry::hello_done(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  return awaiting_.erase(number) > 0;
}

std::size_t ConnectionRegistry::awaiting_hello() const {
  std::lock_guard lock(mutex_);
  return awaiting_.size();
}

void ConnectionRegistry::shutdown_all() {
  std::lock_guard lock(mutex_);
  for (auto& [number, fd] : entries_) socket::shutdown_both(fd.get());
  entries_.clear();
}

std::size_t ConnectionRegistry::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool credential_matches(const Result<std::string, IoError>& stored, std::string_view given) {
  if (!stored) return false;
  const std::string& s = *stored;
  // An empty key file would otherwise let in anyone who presents nothing.
  if (s.empty() || s.size() != given.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < s.size(); ++i) diff = diff | static_cast<unsigned char>(s[i] ^ given[i]);
  return diff == 0;
}

}  // namespace zorva::control::server
