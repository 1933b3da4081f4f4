#include "server/envelopes.h"

#include "zorva/base/json/writer.h"

namespace zorva::mcp::server {

json::Value local_error_envelope(agent::ControlError error) {
  return agent::encode(agent::Envelope<json::Value>::build(std::string(kLocalRequestId), {}, std::move(error)));
}

bool envelope_ok(const json::Value& envelope) {
  if (!envelope.is_object()) return false;
  const json::Value* ok = envelope.find("ok");
  return ok && ok->is_bool() && ok->as_bool();
}

json::Value envelope_to_tool_result(json::Value envelope, const std::optional<InlineImage>& image) {
  const bool is_error = !envelope_ok(envelope);
  json::Value::Array content;
  content.push_back(json::Value::object({{"type", "text"}, {"text", compact_text(envelope)}}));
  if (image) {
    content.push_back(json::Value::object({{"type", "image"}, {"data", image->data}, {"mimeType", image->mime_type}}));
  }
  json::Value result = json::Value::object({{"content", json::Value(std::move(content))}, {"isError", is_error}});
  // The protocol's structured content is an object; anything else a window sent stays text.
  if (envelope.is_object()) result.insert("structuredContent", std::move(envelope));
  return result;
}

std::string pretty_text(const json::Value& v) {
  json::WriteOptions o = agent::write_options();
  o.pretty = true;
  return json::to_text(v, o);
}

}  // namespace zorva::mcp::server
