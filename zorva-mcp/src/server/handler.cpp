#include "server/handler.h"

#include <exception>

#include <fmt/core.h>

#include "server/catalog.h"
#include "server/envelopes.h"
#include "server/tasks.h"
#include "zorva/control-api/agent/request.h"

namespace zorva::mcp::server {

namespace {

constexpr std::string_view kMetaVersion = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilities = "io.modelcontextprotocol/clientCapabilities";

RpcError error(int code, std::string message) { return RpcError{code, std::move(message), std::nullopt}; }
Handled now(Answer a) { return Handled{std::move(a), {}}; }
Handled refuse(int code, std::string message) { return now(fail(error(code, std::move(message)))); }

const json::Value* member(const json::Value& v, std::string_view key) { return v.is_object() ? v.find(key) : nullptr; }

std::string task_failure(const std::exception& e) { return fmt::format("task panicked: {}", e.what()); }

json::Value list_result(std::string_view key, json::Value::Array items) {
  return json::Value::object({{std::string(key), json::Value(std::move(items))}});
}

// The adjustments of the protocol layer, by the request's protocol version.
struct Shape {
  bool current = false;
  bool complete = false;  // carries resultType "complete" under the current protocol
  bool cacheable = false; // list results and resource contents: ttlMs 0, cacheScope "private"

  Answer apply(Answer a) const {
    if (!a) {
      if (current && a.error().code == kResourceNotFound) a.error().code = kInvalidParams;
      return a;
    }
    if (current && a->is_object()) {
      if (complete) a->insert("resultType", "complete");
      if (cacheable) {
        if (!a->find("ttlMs")) a->insert("ttlMs", 0);
        if (!a->find("cacheScope")) a->insert("cacheScope", "private");
      }
    }
    return a;
  }
};

Handled shaped(const Shape& s, Handled h) {
  if (h.now) {
    h.now = s.apply(std::move(*h.now));
  } else if (h.later) {
    h.later = [s, work = std::move(h.later)] { return s.apply(work()); };
  }
  return h;
}

Answer tool_list(bool current) {
  json::Value::Array tools = tool_list_to_values();
  if (!current) {
    // Older clients only take output schemas that describe an object.
    for (json::Value& t : tools) {
      const json::Value* out = t.find("outputSchema");
      const json::Value* type = out ? member(*out, "type") : nullptr;
      if (!(type && type->is_string() && type->as_string() == "object")) {
        std::erase_if(t.as_object(), [](const json::Value::Member& m) { return m.first == "outputSchema"; });
      }
    }
  }
  return list_result("tools", std::move(tools));
}

}  // namespace

Relays task_relays() { return {tool_call_task, resource_read_task}; }

Answer Handler::refused_call(std::string_view tool, agent::ControlError refusal, const Peer& peer) const {
  if (!agent::find_tool(tool)) return fail(error(kInvalidParams, fmt::format("unknown tool `{}`", tool)));
  const Shape shape{is_current_protocol(peer.protocol_version), true, false};
  return shape.apply(envelope_to_tool_result(local_error_envelope(std::move(refusal)), std::nullopt));
}

Handled Handler::handle(std::string_view method, const json::Value& params, Peer& peer) const {
  const json::Value* meta = member(params, "_meta");
  const json::Value* meta_version = meta ? member(*meta, kMetaVersion) : nullptr;

  if (method == "initialize") {
    const json::Value* asked = member(params, "protocolVersion");
    peer.initialized = true;
    peer.protocol_version.reset();
    if (asked && asked->is_string()) peer.protocol_version = asked->as_string();
    return now(initialize_result(peer.protocol_version.value_or(std::string())));
  }

  std::optional<std::string> version = peer.protocol_version;
  std::optional<std::string> named;
  if (meta_version && meta_version->is_string()) named = version = meta_version->as_string();
  const bool current = is_current_protocol(version);

  if (named && !is_supported_version(*named)) {
    json::Value::Array supported;
    for (std::string_view v : kProtocolVersions) supported.emplace_back(v);
    RpcError e = error(kUnsupportedVersion, "Unsupported protocol version");
    e.data = json::Value::object({{"requested", *named}, {"supported", json::Value(std::move(supported))}});
    return now(fail(std::move(e)));
  }
  const bool older_after_initialize = peer.initialized && !is_current_protocol(named);
  if (method != "server/discover" && !older_after_initialize) {
    std::string faulty;
    auto note = [&](std::string_view name) { faulty += faulty.empty() ? std::string(name) : fmt::format(", {}", name); };
    if (!(meta_version && meta_version->is_string())) note(kMetaVersion);
    const json::Value* caps = meta ? member(*meta, kMetaCapabilities) : nullptr;
    if (!(caps && caps->is_object())) note(kMetaCapabilities);
    if (!faulty.empty()) {
      return refuse(kInvalidParams, fmt::format("request _meta is missing or has malformed required fields: {}", faulty));
    }
  }

  Shape shape{current, false, false};
  if (method == "ping") {
    if (current) return refuse(kMethodNotFound, "ping");
    return now(json::Value::object());
  }
  if (method == "server/discover") return now(discover_result());
  if (method == "subscriptions/listen" || method == "resources/subscribe" || method == "resources/unsubscribe") {
    return refuse(kMethodNotFound, std::string(method));
  }
  if (method == "tools/list" || method == "resources/list" || method == "resources/templates/list" ||
      method == "prompts/list") {
    shape.complete = shape.cacheable = true;
    if (method == "tools/list") return shaped(shape, now(tool_list(current)));
    if (method == "resources/list") return shaped(shape, now(list_result("resources", resource_list())));
    if (method == "resources/templates/list") {
      return shaped(shape, now(list_result("resourceTemplates", resource_template_list())));
    }
    return shaped(shape, now(list_result("prompts", prompt_list_to_values())));
  }
  if (method == "prompts/get") {
    shape.complete = true;
    const json::Value* name = member(params, "name");
    const json::Value* args = member(params, "arguments");
    if (!name || !name->is_string()) return refuse(kInvalidParams, "prompts/get needs a `name` text");
    if (args && !args->is_null() && !args->is_object()) return refuse(kInvalidParams, "prompt `arguments` must be an object");
    auto text = prompt_text(name->as_string(), args);
    if (!text) return refuse(kInvalidParams, fmt::format("no prompt `{}`", name->as_string()));
    json::Value message = json::Value::object(
        {{"role", "user"}, {"content", json::Value::object({{"type", "text"}, {"text", std::move(*text)}})}});
    return shaped(shape, now(json::Value::object({{"messages", json::Value::array({std::move(message)})}})));
  }
  if (method == "resources/read") {
    shape.complete = shape.cacheable = true;
    const json::Value* uri_v = member(params, "uri");
    if (!uri_v || !uri_v->is_string()) return refuse(kInvalidParams, "resources/read needs a `uri` text");
    const std::string uri = uri_v->as_string();
    auto contents = [uri](std::string_view mime, std::string text) {
      json::Value item = json::Value::object({{"uri", uri}, {"mimeType", mime}, {"text", std::move(text)}});
      return json::Value::object({{"contents", json::Value::array({std::move(item)})}});
    };
    if (uri == "zorva://docs/quickstart") return shaped(shape, now(contents("text/markdown", std::string(quickstart()))));
    constexpr std::string_view kScheme = "zorva://";
    std::string_view rest = std::string_view(uri).starts_with(kScheme) ? std::string_view(uri).substr(kScheme.size())
                                                                        : std::string_view();
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
      const std::size_t slash = rest.find('/', start);
      pieces.emplace_back(rest.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    std::string tool;
    json::Value args;
    if (pieces.size() == 3 && pieces[0] == "artifacts") {
      tool = "zorva_artifact_read";
      args = json::Value::object({{"session_id", pieces[1]}, {"artifact_id", pieces[2]}});
    } else if (pieces.size() == 3 && pieces[0] == "sessions" && pieces[2] == "state") {
      tool = "zorva_inspect";
      args = json::Value::object({{"session_id", pieces[1]}, {"sections", json::Value::array({json::Value("state")})}});
    } else {
      return shaped(shape, refuse(kResourceNotFound, fmt::format("no resource `{}`", uri)));
    }
    return shaped(shape, Handled{std::nullopt, [settings = settings_, read = relays_.resource_read, tool, args,
                                                contents]() -> Answer {
                                   try {
                                     json::Value envelope = read(settings, tool, args);
                                     return contents("application/json", pretty_text(envelope));
                                   } catch (const std::exception& e) {
                                     return fail(error(kInternalError, task_failure(e)));
                                   }
                                 }});
  }
  if (method == "tools/call") {
    shape.complete = true;
    const json::Value* name = member(params, "name");
    const json::Value* args_v = member(params, "arguments");
    if (!name || !name->is_string()) return refuse(kInvalidParams, "tools/call needs a `name` text");
    if (args_v && !args_v->is_null() && !args_v->is_object()) {
      return refuse(kInvalidParams, "tool `arguments` must be an object");
    }
    const std::string& tool = name->as_string();
    if (!agent::find_tool(tool)) return refuse(kInvalidParams, fmt::format("unknown tool `{}`", tool));
    json::Value args = args_v && args_v->is_object() ? *args_v : json::Value::object();
    if (auto typed = agent::Request::from_wire(tool, args); !typed) {
      return shaped(shape, now(envelope_to_tool_result(local_error_envelope(std::move(typed.error())), std::nullopt)));
    }
    return shaped(shape, Handled{std::nullopt, [settings = settings_, call = relays_.tool_call, tool, args]() -> Answer {
                                   try {
                                     ToolReply reply = call(settings, tool, args);
                                     return envelope_to_tool_result(std::move(reply.envelope), reply.image);
                                   } catch (const std::exception& e) {
                                     return fail(error(kInternalError, fmt::format("adapter task failed: {}", task_failure(e))));
                                   }
                                 }});
  }
  // Optional features the server does not declare, extensions, and unknown methods.
  return refuse(kMethodNotFound, std::string(method));
}

}  // namespace zorva::mcp::server
