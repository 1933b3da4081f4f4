#pragma once
// What zorva-mcp tells a client about itself: its identity, capabilities and instructions,
// the protocol versions it speaks, its tools, resources and prompts. Fixed texts and lists,
// built afresh at each use.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/json/value.h"

namespace zorva::mcp::server {

inline constexpr std::string_view kServerName = "zorva";
inline constexpr std::string_view kCurrentProtocol = "2026-07-28";
// Newest first.
inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2026-07-28", "2025-11-25", "2025-06-18"};

bool is_supported_version(std::string_view version);
// Whether a request under this protocol version follows the current protocol (versions are
// compared as text; none is older).
bool is_current_protocol(const std::optional<std::string>& version);
// The version an initialize answers with for the one the client asked for.
std::string_view negotiate_version(std::string_view requested);

std::string_view instructions();
std::string_view quickstart();
// {"name": "zorva", "version": "1.4.0"}
json::Value server_identity();
// {"prompts": {}, "resources": {}, "tools": {}}
json::Value server_capabilities();
json::Value initialize_result(std::string_view requested_version);
json::Value discover_result();

// The 14 tool entries of tools/list, in table order.
json::Value::Array tool_list_to_values();
json::Value::Array resource_list();
json::Value::Array resource_template_list();
json::Value::Array prompt_list_to_values();
// The message text of a prompt for the request's arguments (any JSON value), or none for
// an unknown prompt name.
std::optional<std::string> prompt_text(std::string_view name, const json::Value* arguments);

}  // namespace zorva::mcp::server
