/*
 * Connects the MCP server to running Zorva windows over local sockets. Discovery records are
 * filtered by profile, a session ID is resolved to one of them, and a Link is opened to that
 * window's endpoint. Opening checks the peer's user, sends the profile's credential and confirms
 * that the answering process is the recorded one; only then can tool calls pass. Failures come
 * back as ControlError values, many with a recovery hint for the caller.
 */
#include "bridge/bridge.h"

#include <unistd.h>

#include <algorithm>

#include <fmt/core.h>

#include "bridge/frames.h"
#include "zorva/control-api/credentials.h"
#include "zorva/core/paths.h"
#include "zorva/control-api/discovery.h"

namespace zorva::mcp::bridge {

using agent::ControlError;
using agent::ErrorCode;

namespace {

constexpr std::string_view kCallAgain = "The window may have closed; call zorva_sessions again.";

ControlError not_answering(std::string_view instance, std::string_view why) {
  return ControlError::make(ErrorCode::AppNotRunning, fmt::format("Zorva instance {} does not answer: {}", instance, why))
      .with_recovery(std::string(kCallAgain));
}

// Used for failures on a link that had already opened. Those during opening go through
// not_answering, which names the instance.
ControlError ipc_error(std::string_view why) { return ControlError::make(ErrorCode::NotReady, fmt::format("IPC: {}", why)); }

}  // namespace

ControlError no_window_error() {
  return ControlError::make(ErrorCode::AppNotRunning, "No Zorva window with agent access is running.")
      .with_recovery(
          "Ask the user to open Zorva, open a dataset and enable File ▸ Agent Access for this profile; then call "
          "zorva_sessions again.");
}

ControlError missing_argument_error(std::string field, std::string message) {
  return ControlError::invalid_argument(std::move(field), std::move(message));
}

Result<std::vector<paths::DiscoveryRecord>, ControlError> discover_instances(const BridgeSettings& settings) {
  auto runtime = paths::runtime_dir();
  if (!runtime) {
    return fail(ControlError::make(ErrorCode::Internal,
                                   fmt::format("runtime directory: {}", socket::error_text(runtime.error()))));
  }
  std::vector<paths::DiscoveryRecord> records = paths::scan_instances(*runtime);
  // Keeps only windows that list the configured profile. An empty list is still a success here,
  // and the caller decides what it means.
  std::erase_if(records, [&](const paths::DiscoveryRecord& r) {
    return std::find(r.profiles.begin(), r.profiles.end(), settings.profile) == r.profiles.end();
  });
  return records;
}

Result<paths::DiscoveryRecord, ControlError> resolve_session(const BridgeSettings& settings,
                                                             std::string_view session_id) {
  constexpr std::string_view kPrefix = "ses_";
  // The search starts behind the prefix, or it would find the underscore of "ses_" itself. For
  // "ses_ab12_7" the separator is at 8 and the instance is the 4 characters from 4, "ab12". The
  // part after the separator is not examined here, and an instance ID with an underscore would be
  // cut short.
  const std::size_t sep = session_id.starts_with(kPrefix) ? session_id.find('_', kPrefix.size()) : std::string_view::npos;
  if (sep == std::string_view::npos) {
    return fail(ControlError::make(ErrorCode::NoSession, fmt::format("`{}` is not a session_id", session_id))
                    .with_field_path("session_id")
                    .with_recovery("Call zorva_sessions for current session IDs."));
  }
  const std::string_view instance = session_id.substr(kPrefix.size(), sep - kPrefix.size());
  auto records = discover_instances(settings);
  if (!records) return fail(std::move(records.error()));
  // No window at all and a vanished window are told apart, because the first needs the user to act
  // and the second only a new session ID.
  if (records->empty()) return fail(no_window_error());
  for (auto& r : *records) {
    if (r.instance_id == instance) return std::move(r);
  }
  return fail(ControlError::make(ErrorCode::HandleExpired, "the Zorva window that issued this session is gone")
                  .with_field_path("session_id")
                  .with_recovery("Call zorva_sessions and pick a current session."));
}

Result<Link, ControlError> Link::open(const BridgeSettings& settings, const paths::DiscoveryRecord& window) {
  const std::string& instance = window.instance_id;
  auto conn = socket::connect_to(window.endpoint);
  if (!conn) return fail(not_answering(instance, socket::error_text(conn.error())));
  (void)socket::set_timeouts(*conn, kReceiveTimeout, kSendTimeout);

  // The credential goes only to a process of this user.
  auto uid = socket::peer_uid(*conn);
  if (!uid) return fail(not_answering(instance, socket::error_text(uid.error())));
  // This comparison has to stay ahead of reading and sending the credential, since the socket may
  // belong to a process of another user.
  if (*uid != ::geteuid()) {
    return fail(ControlError::make(ErrorCode::AccessDenied,
                                   fmt::format("the socket of Zorva instance {} belongs to another user (uid {}); "
                                               "the credential was not sent",
                                               instance, *uid)));
  }

  auto key = credentials::read(settings.profile);
  if (!key) {
    return fail(ControlError::make(ErrorCode::AccessDenied,
                                   fmt::format("no credential for profile `{}`: {}", settings.profile,
                                               socket::error_text(key.error())))
                    .with_recovery("Enable agent access for this profile in Zorva (File ▸ Agent Access)."));
  }
  agent::wire::Hello hello;
  hello.profile = settings.profile;
  hello.credential = std::move(*key);
  hello.client = settings.client;
  auto sent = write_hello_frame(*conn, hello);
  std::fill(hello.credential.begin(), hello.credential.end(), '\0');
  if (!sent) return fail(not_answering(instance, socket::error_text(sent.error())));

  auto reply = read_hello_reply(*conn);
  if (!reply) return fail(not_answering(instance, socket::error_text(reply.error())));
  // A reply has two layers: the outer result carries a socket error, and an empty value inside it
  // means that the peer closed before answering.
  if (!*reply) return fail(not_answering(instance, "unexpected end of file"));
  agent::wire::HelloReply& r = **reply;
  if (!r.ok) {
    // The window's own error is passed on unchanged; the plain "refused" is used only when it gave
    // none.
    if (r.error) return fail(std::move(*r.error));
    return fail(ControlError::make(ErrorCode::AccessDenied, "refused"));
  }
  // A record can outlive its process, and another window may then listen at the same endpoint. The
  // start time is compared as well, so a matching instance ID alone is not enough.
  if (r.instance_id != window.instance_id || r.process_start_unix != window.process_start_unix) {
    return fail(ControlError::make(ErrorCode::HandleExpired,
                                   "a different Zorva instance answers at this endpoint (stale record)"));
  }
  return Link(std::move(*conn), instance);
}

Result<json::Value, ControlError> Link::call(std::string_view tool, const json::Value& args) {
  // A link does not reconnect. After a failed write or read, each later call ends here, and the
  // caller has to open a new link.
  if (!conn_.valid()) return fail(ipc_error("the connection ended with an earlier failure"));
  agent::wire::WireRequest request;
  request.id = next_id_++;
  request.tool = std::string(tool);
  request.args = args;
  std::string body = agent::wire::request_body(request);
  // A window closes the connection on a longer frame: the same call would fail every time.
  if (body.size() > agent::wire::kRequestLimit) {
    // Returns before anything is written, so the connection stays usable for a smaller request. A
    // body of exactly kRequestLimit bytes still passes.
    return fail(ControlError::make(ErrorCode::InvalidArgument,
                                   fmt::format("the request is {} bytes; a Zorva window takes requests of at most {} "
                                               "bytes (max_request_bytes)",
                                               body.size(), agent::wire::kRequestLimit))
                    .with_recovery("Split the work into smaller calls (fewer or shorter values in each)."));
  }
  if (auto sent = write_request_body(conn_, std::move(body)); !sent) {
    // Part of the frame may already be out, and a further request would be read as the rest of it,
    // so the connection is given up.
    conn_.reset();
    return fail(ipc_error(socket::error_text(sent.error())));
  }
  auto response = read_response(conn_);
  if (!response || !*response) {
    // An answer that arrives after a timeout would otherwise be taken for the reply to the next
    // request.
    conn_.reset();
    return fail(ipc_error(response ? std::string("unexpected end of file") : socket::error_text(response.error())));
  }
  return std::move(**response);
}

Result<json::Value, ControlError> call_instance(const BridgeSettings& settings, const paths::DiscoveryRecord& window,
                                                std::string_view tool, const json::Value& args) {
  // The link lives for this one call, so each call repeats the handshake and a failed connection
  // is not carried over to the next.
  auto link = Link::open(settings, window);
  if (!link) return fail(std::move(link.error()));
  return link->call(tool, args);
}

}  // namespace zorva::mcp::bridge
