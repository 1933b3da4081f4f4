/*
 * Opens the agent socket in the runtime folder, announces it in a discovery record and hands each
 * accepted client to a thread of its own. run_listener sweeps leftovers, binds, writes the record
 * and then starts the accept thread; a step that fails takes back the files made before it. The
 * accept and connection threads share a stop flag, the connection registry and a read-only state,
 * held by shared pointers since connection threads are detached. shutdown sets the flag, wakes
 * blocked reads, joins the accept thread and removes both files.
 */
#include "zorva/control/server/listener.h"

#include <unistd.h>

#include <fmt/format.h>

#include "server/connection.h"
#include "server/socket.h"
#include "threads.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/core/paths.h"
#include "zorva/control-api/discovery.h"
#include "zorva/control-api/agent/wire.h"

namespace zorva::control::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLog = "zorva_control::server";
// Counted in bytes without the closing null; a Unix socket address holds 108 bytes on Linux, fewer
// on some other systems.
constexpr std::size_t kMaxSocketPath = 100;
constexpr int kBacklog = 128;

// A record's own name is used only when it is one plain file name.
bool plain_file_name(std::string_view name) {
  // The id comes from a file on disk and is joined into a path to delete: `../x` would lead out of
  // the records folder, and is refused for its slash.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find(':') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void remove_file(const stdfs::path& p) { ::unlink(p.c_str()); }

// Deletes the files of windows whose sockets no longer answer.
void sweep_stale(const stdfs::path& runtime, const stdfs::path& records) {
  const stdfs::path folder = runtime.lexically_normal();
  for (const auto& rec : paths::scan_instances(runtime)) {
    // Connecting is the test, not the recorded pid, which another process may have by now.
    if (auto probe = socket::connect_to(rec.endpoint)) continue;  // alive: closed at once
    if (plain_file_name(rec.instance_id)) remove_file(records / (rec.instance_id + ".json"));
    const stdfs::path endpoint = stdfs::path(rec.endpoint).lexically_normal();
    const std::string name = endpoint.filename().string();
    // Unlinked only when it lies directly in the runtime folder; since `.sock` has five
    // characters, more than five asks for a real stem, so `a.sock` passes and `.sock` does not.
    if (endpoint.parent_path() == folder && name.size() > 5 && name.ends_with(".sock")) remove_file(endpoint);
  }
}

void connection_thread(socket::Fd accepted, std::uint64_t number, std::shared_ptr<std::atomic<bool>> stop,
                       std::shared_ptr<ConnectionRegistry> registry, std::shared_ptr<const ServerState> state,
                       HelloSlot slot) {
  auto r = serve_connection(std::move(accepted), state, *stop, std::move(slot));
  if (!r) log::debug(kLog, "agent connection closed: {}", r.error().text());
  // The registry's duplicate keeps the socket open after serve_connection has closed its own
  // handle; the client sees the end only once this one is gone too.
  registry->remove(number);
}

void accept_loop(socket::Fd listener, std::shared_ptr<std::atomic<bool>> stop,
                 std::shared_ptr<ConnectionRegistry> registry, std::shared_ptr<const ServerState> state) {
  std::uint64_t number = 0;
  while (!stop->load(std::memory_order_relaxed)) {
    auto accepted = socket::accept_one(listener, 100);
    if (!accepted) {
      log::warn(kLog, "agent access: accept failed: {}", accepted.error().text());
      // Waits half a second in 100 ms slices: a lasting failure, such as no free descriptors, must
      // not spin and flood the log, yet a stop is noticed within one slice.
      for (int i = 0; i < 5 && !stop->load(std::memory_order_relaxed); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!*accepted) continue;
    socket::Fd conn = std::move(**accepted);
    (void)socket::set_blocking(conn, true);
    ++number;
    const auto deadline = std::chrono::steady_clock::now() + state->timing.hello_timeout;
    // Registered before the thread starts: were it the other way round, a quick thread could call
    // remove first and the entry would then stay behind.
    if (auto second = socket::duplicate(conn)) registry->insert(number, std::move(*second));
    // Connections that have not said hello yet are capped: the longest-waiting makes room.
    registry->await_hello(number);
    HelloSlot slot(registry, number, deadline);
    auto started = threads::start_detached(
        "agent-ipc-conn", [conn = std::move(conn), number, stop, registry, state, slot = std::move(slot)]() mutable {
          connection_thread(std::move(conn), number, std::move(stop), std::move(registry), std::move(state),
                            std::move(slot));
        });
    // A thread that could not start frees its slot and its registry entry; the
    // connection closes.
    if (!started) registry->remove(number);
  }
}

}  // namespace

std::string socket_file_name(std::string_view instance_id) { return std::string(instance_id.substr(0, 12)) + ".sock"; }

Result<std::unique_ptr<ServerHandle>, IoError> run_listener(ServerState config) {
  auto runtime = paths::runtime_dir();
  if (!runtime) return fail(runtime.error());
  const stdfs::path records = *runtime / "instances";
  if (auto r = paths::require_private_directory(records); !r) return fail(r.error());
  sweep_stale(*runtime, records);

  const stdfs::path socket_path = *runtime / socket_file_name(config.instance_id);
  // With a folder of 82 bytes, the slash and a 17-byte file name make 100, which passes; one byte
  // more is refused here, with a hint, rather than by bind.
  if (socket_path.native().size() > kMaxSocketPath) {
    return fail(IoError::other(
        fmt::format("socket path {} is too long for a Unix socket; set ZORVA_AGENT_RUNTIME_DIR", socket_path.string()),
        ENAMETOOLONG));
  }
  remove_file(socket_path);
  auto listener = socket::listen_at(socket_path, kBacklog);
  if (!listener) {
    remove_file(socket_path);
    return fail(listener.error());
  }

  paths::DiscoveryRecord record;
  record.instance_id = config.instance_id;
  record.pid = static_cast<std::uint32_t>(::getpid());
  record.process_start_unix = config.process_start_unix;
  record.endpoint = socket_path.string();
  record.host = config.host;
  record.build_version = config.build_version;
  record.api_version = std::string(agent::wire::kApiVersion);
  record.ipc_version = agent::wire::kIpcVersion;
  if (config.profiles) record.profiles = config.profiles->names();
  const stdfs::path record_path = records / (config.instance_id + ".json");
  // Written only once the socket listens, so a client that finds the record can connect; mode 0600
  // leaves it to the owner.
  if (auto r = fs::write_atomic(record_path, paths::discovery_record_text(record), 0600); !r) {
    remove_file(socket_path);
    return fail(r.error());
  }

  std::unique_ptr<ServerHandle> handle(new ServerHandle());
  handle->instance_id_ = config.instance_id;
  handle->socket_path_ = socket_path;
  handle->record_path_ = record_path;
  handle->stop_ = std::make_shared<std::atomic<bool>>(false);
  handle->connections_ = std::make_shared<ConnectionRegistry>();
  auto state = std::make_shared<const ServerState>(std::move(config));
  auto thread = threads::start("agent-ipc-accept", [l = std::move(*listener), stop = handle->stop_,
                                                    reg = handle->connections_, state]() mutable {
    accept_loop(std::move(l), std::move(stop), std::move(reg), std::move(state));
  });
  if (!thread) {
    remove_file(record_path);
    remove_file(socket_path);
    return fail(thread.error());
  }
  handle->accept_thread_ = std::move(*thread);
  log::info(kLog, "agent access listening on {}", socket_path.string());
  return handle;
}

void shutdown(ServerHandle& handle) {
  // The destructor calls this again after an explicit shutdown; the flag makes that second call do
  // nothing.
  if (handle.stopped_) return;
  handle.stopped_ = true;
  if (handle.stop_) handle.stop_->store(true, std::memory_order_relaxed);
  if (handle.connections_) handle.connections_->shutdown_all();
  if (handle.accept_thread_) {
    // After the join no new connection can register, which is what makes the second round final.
    if (handle.accept_thread_->joinable()) handle.accept_thread_->join();
    handle.accept_thread_.reset();
  }
  // A connection the accept thread took in while `stop` was being set registered after
  // the first round: shut it down too.
  if (handle.connections_) handle.connections_->shutdown_all();
  if (!handle.record_path_.empty()) remove_file(handle.record_path_);
  if (!handle.socket_path_.empty()) remove_file(handle.socket_path_);
}

ServerHandle::~ServerHandle() { shutdown(*this); }

std::size_t ServerHandle::connection_count() const { return connections_ ? connections_->size() : 0; }

}  // namespace zorva::control::server
