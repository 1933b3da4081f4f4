/*
 * Turns a tool call into one envelope by choosing which windows to ask, from the tool name and
 * from whether the arguments hold a string session_id. The two calls that need no session discover
 * the windows afresh and ask them one by one. A call with a session goes through SessionCalls,
 * which resolves the session to a window, opens a link and holds it for later calls on the same
 * object. Bridge failures become local envelopes, so a caller has one shape to read.
 */
#include "server/routing.h"

#include "server/envelopes.h"
#include "zorva/control-api/agent/request.h"

namespace zorva::mcp::server {

using agent::ControlError;
using agent::ErrorCode;

namespace {

// The pointer reaches into args and lives no longer than they do. A session_id that is not a
// string counts as absent; an empty string counts as given.
const std::string* session_id_of(const json::Value& args) {
  if (!args.is_object()) return nullptr;
  const json::Value* v = args.find("session_id");
  return v && v->is_string() ? &v->as_string() : nullptr;
}

json::Value sessions_data(json::Value::Array sessions, const std::vector<std::string>& unavailable) {
  json::Value::Array u(unavailable.begin(), unavailable.end());
  return json::Value::object({{"sessions", json::Value(std::move(sessions))}, {"unavailable", json::Value(std::move(u))}});
}

// One window with sessions is enough for an ok envelope. Say three windows are found, one lists
// two sessions, one cannot be called and one refuses: the answer is ok with two sessions and two
// lines under `unavailable`.
json::Value merged_sessions(const bridge::BridgeSettings& settings, const json::Value& args) {
  auto windows = bridge::discover_instances(settings);
  if (!windows) return local_error_envelope(std::move(windows.error()));
  json::Value::Array sessions;
  std::vector<std::string> unavailable;
  std::optional<ControlError> last_error;
  for (const paths::DiscoveryRecord& w : *windows) {
    auto reply = bridge::call_instance(settings, w, "zorva_sessions", args);
    if (!reply) {
      unavailable.push_back(w.instance_id + ": " + reply.error().message);
      last_error = std::move(reply.error());
      continue;
    }
    if (envelope_ok(*reply)) {
      const json::Value* data = reply->find("data");
      const json::Value* list = data && data->is_object() ? data->find("sessions") : nullptr;
      if (list && list->is_array()) sessions.insert(sessions.end(), list->as_array().begin(), list->as_array().end());
      continue;
    }
    const json::Value* error = reply->is_object() ? reply->find("error") : nullptr;
    const json::Value* message = error && error->is_object() ? error->find("message") : nullptr;
    unavailable.push_back(w.instance_id + ": " + (message && message->is_string() ? message->as_string() : "refused"));
    // Cleared first, so that a refusal whose error cannot be read does not leave an earlier
    // window's error standing as the last one.
    last_error.reset();
    if (error) {
      if (auto e = json::from_value<ControlError>(*error)) last_error = std::move(*e);
    }
  }
  if (!sessions.empty()) return local_ok_envelope(sessions_data(std::move(sessions), unavailable));
  ControlError error;
  // A window that refused the profile, or that runs but is too busy to let the call in,
  // says so itself; only windows that do not answer at all make it "no window".
  if (last_error && (last_error->code == ErrorCode::AccessDenied || last_error->code == ErrorCode::ResourceLimit)) {
    error = std::move(*last_error);
  } else if (windows->empty() || !unavailable.empty()) {
    error = bridge::no_window_error();
  } else {
    // Reached when windows were found and each answered ok, yet none listed a session.
    error = ControlError::make(ErrorCode::NoSession, "Zorva is running but has no dataset open for this profile")
                .with_recovery("Ask the user to open a dataset in Zorva.");
  }
  json::Value envelope = local_error_envelope(std::move(error));
  if (envelope.is_object()) envelope.insert("data", sessions_data({}, unavailable));
  return envelope;
}

json::Value capabilities_anywhere(const bridge::BridgeSettings& settings, const json::Value& args) {
  if (auto windows = bridge::discover_instances(settings)) {
    for (const paths::DiscoveryRecord& w : *windows) {
      // Any reply ends the search, an error envelope too; only a failed bridge call moves on to
      // the next window.
      if (auto reply = bridge::call_instance(settings, w, "zorva_capabilities", args)) return std::move(*reply);
    }
  }
  return local_capabilities_envelope();
}

}  // namespace

json::Value local_capabilities_envelope() {
  agent::CapabilitiesData data = agent::capabilities_summary(false);
  data.analyses.clear();
  data.error_codes = agent::error_code_names();
  return local_ok_envelope(std::move(data), {"no Zorva window is reachable; analysis catalogs need a running Zorva"});
}

json::Value SessionCalls::call(std::string_view tool, const json::Value& args) {
  const std::string* session = session_id_of(args);
  if (!session) return local_error_envelope(bridge::missing_argument_error("session_id", "session_id is required"));
  // A link serves one session: calls for a, a and b open two links, the second replacing the
  // first.
  if (link_ && *session != session_) link_.reset();
  if (!link_) {
    auto window = bridge::resolve_session(settings_, *session);
    if (!window) return local_error_envelope(std::move(window.error()));
    auto link = bridge::Link::open(settings_, *window);
    if (!link) return local_error_envelope(std::move(link.error()));
    link_.emplace(std::move(*link));
    session_ = *session;
  }
  auto reply = link_->call(tool, args);
  if (!reply) {
    // The next call resolves and opens anew; this one is not retried. An error envelope from the
    // window is a reply and keeps the link.
    link_.reset();
    return local_error_envelope(std::move(reply.error()));
  }
  return std::move(*reply);
}

json::Value route_tool_call(const bridge::BridgeSettings& settings, std::string_view tool, const json::Value& args) {
  if (tool == "zorva_sessions") return merged_sessions(settings, args);
  if (tool == "zorva_capabilities" && !session_id_of(args)) return capabilities_anywhere(settings, args);
  SessionCalls calls(settings);
  return calls.call(tool, args);
}

}  // namespace zorva::mcp::server
