#pragma once
// Envelopes zorva-mcp makes itself (request id "adapter", API version "1.0", no session
// members) and the one way an envelope becomes a tool result: the envelope as compact text,
// the same envelope as structured content, an optional inline PNG, and the error flag set
// unless the envelope's `ok` is true.
#include <optional>
#include <string>
#include <vector>

#include "zorva/base/json/value.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/wire.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::mcp::server {

inline constexpr std::string_view kLocalRequestId = "adapter";

struct InlineImage {
  std::string data;  // Base64 of a PNG, as the window sent it
  std::string mime_type = "image/png";
};

// What one tool call yields before it becomes a tool result.
struct ToolReply {
  json::Value envelope;
  std::optional<InlineImage> image;
};

json::Value local_error_envelope(agent::ControlError error);

template <class D>
json::Value local_ok_envelope(D data, std::vector<std::string> warnings = {}) {
  auto e = agent::Envelope<D>::build_ok(std::string(kLocalRequestId), {}, std::move(data));
  e.warnings = std::move(warnings);
  return agent::encode(e);
}

// Whether the envelope is an object whose `ok` is the boolean true.
bool envelope_ok(const json::Value& envelope);

json::Value envelope_to_tool_result(json::Value envelope, const std::optional<InlineImage>& image);

// JSON text as zorva-mcp writes it, the same as the window's frames: keys in byte order,
// floats in their shortest form with ".0" on whole values.
using agent::wire::compact_text;
// Two spaces per level, no final line feed.
std::string pretty_text(const json::Value& v);

}  // namespace zorva::mcp::server
