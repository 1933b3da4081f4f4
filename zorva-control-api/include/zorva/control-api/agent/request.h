#pragma once
// The 14 agent tools: their table (names, titles, descriptions, access levels, hints) and
// the decoding of one call (tool name + arguments) into a typed Request.
//
//   auto args = agent::read_request_json(frame_text);        // bounded: size and nesting
//   auto req = agent::Request::from_wire(tool, std::move(args_value));
//   if (!req) return agent::Envelope<json::Value>::build(id, ctx, std::move(req.error()));
//   const agent::ToolDescriptor& row = req->tool();            // access level, hints
//   if (auto* q = std::get_if<agent::QueryArgs>(&*req)) ...
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/base/json/describe.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/access.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"

namespace zorva::agent {

// One row of the tool table. The schema operations build the tool's JSON Schema documents
// (draft 2020-12) afresh on each call (agent/schema.h).
struct ToolDescriptor {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  json::Value (*input_schema)();
  json::Value (*output_schema)();
  Access access;
  bool read_only;
  bool idempotent;
  bool destructive;
};

// The 14 rows in table order (zorva_capabilities first, zorva_artifact_read last).
std::span<const ToolDescriptor> tools();
// The row whose name equals `name` byte for byte, or none.
const ToolDescriptor* find_tool(std::string_view name);
// ACCESS_DENIED ("`{tool}` needs {level} access; profile `{profile}` grants {level}") when the
// profile's level is below the row's.
std::optional<ControlError> check_access(const ToolDescriptor& row, std::string_view profile, Access granted);

// Deepest argument value decoding accepts.
inline constexpr std::size_t kMaxArgumentDepth = 32;
// Largest request text read_request_json accepts, and how deep it may nest (room for the
// frame or protocol objects around the arguments).
inline constexpr std::size_t kMaxRequestBytes = 4194304;
inline constexpr int kMaxRequestDepth = 64;

// A request frame's text parsed into a value, bounded while reading: text over
// kMaxRequestBytes is refused before parsing, and nesting past kMaxRequestDepth stops the
// parse at once ("recursion limit exceeded at line L column C").
Result<json::Value, json::Error> read_request_json(std::string_view text);

// One decoded tool call: the variant holds the tool's argument record, in table order.
struct Request
    : std::variant<CapabilitiesArgs, SessionsArgs, InspectArgs, ScopeCreateArgs, QueryArgs, AnalysisRunArgs, JobsArgs,
                   JobCancelArgs, ViewApplyArgs, ViewFrameArgs, ViewPreviewArgs, ViewSaveArgs, ViewUndoArgs,
                   ArtifactReadArgs> {
  using variant::variant;

  // Decodes a call. Arguments nested deeper than kMaxArgumentDepth: INVALID_ARGUMENT
  // "arguments nest too deeply" with the field path "" (nothing else is looked at); null
  // arguments are the empty object; an unknown tool: UNSUPPORTED_CAPABILITY "unknown tool
  // `{}`"; a key the record does not define: UNKNOWN_FIELD; every other fault:
  // INVALID_ARGUMENT. The message is the decoding error's text; never retryable.
  static Result<Request, ControlError> from_wire(std::string_view tool, const json::Value& args);

  const ToolDescriptor& tool() const;
  // The argument record's JSON value (every field, none as null, keys in byte order).
  json::Value args_value() const;
};

// The capability value lists, limits and preview texts of this build.
Features capability_features();
// zorva_capabilities' summary: versions, the 14 tool names, features and limits.
CapabilitiesData capabilities_summary(bool host_connected);
// The 21 error code names, NO_SESSION to INTERNAL.
std::vector<std::string> error_code_names();

}  // namespace zorva::agent
