/*
 * Describes the agent tools in one table and turns a tool name plus JSON arguments into a typed
 * Request. Text is parsed by read_request_json(); from_wire() then checks nesting, looks up the
 * tool, checks text sizes and decodes the arguments. A row's position in the table doubles as the
 * index of the Request alternative, so rows and alternatives have to stay in the same order.
 * Access is a separate step: from_wire() does not look at it, and check_access() compares a row
 * with the access granted. The capability summary draws on the same table and on the JSON codecs.
 */
#include "zorva/control-api/agent/request.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "zorva/base/version.h"
#include "zorva/control-api/agent/envelope.h"
#include "agent/schema.h"

namespace zorva::agent {

namespace {

// Declared ahead because the functions below need the rows, while the table itself is written out
// at the end. The 14 appears in both places and in the table's own type, and has to change with
// the rows.
const std::array<ToolDescriptor, 14>& table();

// Reads the names from the codec's own description of T, so a case added there turns up in the
// capabilities without a change here.
template <class T>
std::vector<std::string> case_texts() {
  std::vector<std::string> out;
  for (const auto& c : json::Codec<T>::desc.cases) out.emplace_back(c.text);
  return out;
}

template <class T>
std::vector<std::string> field_names() {
  std::vector<std::string> out;
  for (std::string_view n : json::Codec<T>::desc.names()) out.emplace_back(n);
  return out;
}

// Keeps an unknown field apart from the other decoding errors, which become InvalidArgument. The
// decoder's message is passed on through make(); no field path is set here.
ControlError decoding_error(const json::Error& e) {
  ErrorCode code = e.code() == json::ErrorCode::UnknownField ? ErrorCode::UnknownField : ErrorCode::InvalidArgument;
  return ControlError::make(code, e.message());
}

template <std::size_t I>
Result<Request, ControlError> decode_as(const json::Value& args) {
  using Args = std::variant_alternative_t<I, Request::variant>;
  auto r = json::from_value<Args>(args, json::ValueMode::Content);
  if (!r) return fail(decoding_error(r.error()));
  return Request(std::in_place_index<I>, std::move(*r));
}

// The first text anywhere in the arguments longer than the announced `max_text_bytes`, with
// its path ("label", "patch.color.column", "source.ids[3]"); a history label or a name of
// that size is refused before any tool sees it.
std::optional<std::pair<std::string, std::size_t>> oversized_text(const json::Value& v, std::string& path,
                                                                  std::size_t limit) {
  if (v.is_string()) {
    // The size is in bytes, not characters, and a text exactly at the limit passes. The pair takes
    // a copy of the path, so the resize() calls on the way back up do not shorten the reported
    // one.
    if (v.as_string().size() > limit) return std::pair(path, v.as_string().size());
    return std::nullopt;
  }
  // One buffer serves the whole walk: each level appends its step and cuts back to this mark. With
  // two texts in "source.ids", the buffer grows to "source", "source.ids" and "source.ids[0]",
  // returns to "source.ids" and goes on to "source.ids[1]".
  const std::size_t mark = path.size();
  if (v.is_array()) {
    const auto& items = v.as_array();
    for (std::size_t i = 0; i < items.size(); ++i) {
      path += '[';
      path += std::to_string(i);
      path += ']';
      auto found = oversized_text(items[i], path, limit);
      path.resize(mark);
      if (found) return found;
    }
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.as_object()) {
      // The dot only separates steps, so a top-level key reads "label" and not ".label".
      if (!path.empty()) path += '.';
      path += key;
      auto found = oversized_text(value, path, limit);
      path.resize(mark);
      if (found) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const ToolDescriptor> tools() { return table(); }

// Names must match exactly; an unknown one gives null. The pointer leads into the static table, so
// it stays valid, and from_wire() computes the row's index from it.
const ToolDescriptor* find_tool(std::string_view name) {
  for (const ToolDescriptor& t : table())
    if (t.name == name) return &t;
  return nullptr;
}

std::optional<ControlError> check_access(const ToolDescriptor& row, std::string_view profile, Access granted) {
  // Compares by the order of the enumerators, so Access has to be declared from the least access
  // to the most. An empty result means that the call is allowed.
  if (granted >= row.access) return std::nullopt;
  std::string msg = "`";
  msg.append(row.name).append("` needs ").append(json::text_of(row.access)).append(" access; profile `");
  msg.append(profile).append("` grants ").append(json::text_of(granted));
  return ControlError::make(ErrorCode::AccessDenied, std::move(msg))
      .with_recovery("The user can raise the access level in Zorva (File ▸ Agent Access).");
}

Result<json::Value, json::Error> read_request_json(std::string_view text) {
  // Refused before parsing, so an oversized text costs no parser work. A text of exactly
  // kMaxRequestBytes still passes.
  if (text.size() > kMaxRequestBytes) {
    return fail(json::Error::custom("request of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                    std::to_string(kMaxRequestBytes) + " bytes"));
  }
  json::ReadOptions opts;
  opts.max_depth = kMaxRequestDepth;
  return json::parse(text, opts);
}

// Reports the first check that fails, in the order nesting, tool name, text size, decoding. An
// unknown tool with an overlong argument is therefore reported as UnsupportedCapability.
Result<Request, ControlError> Request::from_wire(std::string_view tool, const json::Value& args) {
  // Checked first and without descending further than the limit, whatever else is wrong.
  if (json::nests_deeper_than(args, kMaxArgumentDepth)) {
    // oversized_text() below calls itself for each level, so this limit also bounds its recursion.
    // The path is empty because the error concerns the arguments as a whole.
    return fail(ControlError::invalid_argument("", "arguments nest too deeply"));
  }
  const ToolDescriptor* row = find_tool(tool);
  if (!row) {
    std::string msg = "unknown tool `";
    msg.append(tool).push_back('`');
    return fail(ControlError::make(ErrorCode::UnsupportedCapability, std::move(msg)));
  }
  // Null arguments are read as an empty object, so a tool can be called without any; whether that
  // is enough is left to the record's decoder.
  static const json::Value kEmpty = json::Value::object();
  const json::Value& a = args.is_null() ? kEmpty : args;
  const std::size_t text_limit = Limits{}.max_text_bytes;
  std::string path;
  if (auto found = oversized_text(a, path, text_limit)) {
    return fail(ControlError::invalid_argument(
        found->first, fmt::format("`{}` is {} bytes long; a text argument may be at most {} bytes (max_text_bytes)",
                                  found->first.empty() ? "arguments" : found->first, found->second, text_limit)));
  }
  // The distance from the first row is the variant index: zorva_query is the fifth row, so its
  // index is 4 and decode_as<4> runs. A row inserted without an alternative at the same position
  // would send every later tool to the wrong decoder.
  const std::size_t index = static_cast<std::size_t>(row - table().data());
  using Decode = Result<Request, ControlError> (*)(const json::Value&);
  // A runtime index cannot be a template argument, so one function pointer per Request alternative
  // is laid out at compile time and the index picks among them.
  static constexpr auto kDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Decode, sizeof...(I)>{&decode_as<I>...};
  }(std::make_index_sequence<std::variant_size_v<Request::variant>>{});
  return kDecoders[index](a);
}

// The reverse of the lookup in from_wire(): the index of the held alternative selects the row,
// which again depends on both orders matching.
const ToolDescriptor& Request::tool() const { return table()[index()]; }

// The cast hands std::visit the variant base instead of the derived Request; whichever record is
// held is then encoded by its own type.
json::Value Request::args_value() const {
  return std::visit([](const auto& a) { return encode(a); }, static_cast<const variant&>(*this));
}

Features capability_features() {
  Features f;
  f.scope_sources = case_texts<ScopeSource>();
  f.query_variants = case_texts<Query>();
  f.view_patch_fields = field_names<ViewPatch>();
  f.frame_targets = case_texts<FrameTarget>();
  // Unlike the names above, which follow the codecs, the lists from here on are literals and
  // change only when they are edited here.
  f.palettes = {"ember", "ice", "ash", "viridis", "plasma", "magma", "inferno", "categorical", "stellar"};
  f.scales = {"auto", "lin", "log", "sqrt", "quantile"};
  f.preview.includes = {"nodes and edges as the canvas draws them (style, mapping, filters, marks)",
                        "camera at the requested revision, fitted to the output aspect"};
  f.preview.omits = {"labels and the other overlays the user-interface toolkit paints (the legend is returned as text)",
                     "focus/path highlight overlay edges", "panels, lens, charts and community overlays"};
  f.undo = true;
  return f;
}

CapabilitiesData capabilities_summary(bool host_connected) {
  CapabilitiesData c;
  c.api_version = std::string(kApiVersion);
  c.build_version = std::string(version::number());
  // Names come out in table order. Only host_connected depends on the caller; the rest is the same
  // with or without a running host.
  for (const ToolDescriptor& t : table()) c.tools.emplace_back(t.name);
  c.features = capability_features();
  c.host_connected = host_connected;
  return c;
}

std::vector<std::string> error_code_names() {
  std::vector<std::string> out;
  for (const auto& item : json::Codec<ErrorCode>::desc.items) out.emplace_back(item.text);
  return out;
}

namespace {

// Built on the first call and kept for the life of the program, so spans and row pointers handed
// out earlier stay valid. The schema columns hold function addresses, so building the table
// generates no schema. ViewEditData serves three tools: apply, frame and undo.
const std::array<ToolDescriptor, 14>& table() {
  using A = Access;
  static const std::array<ToolDescriptor, 14> kTable = {{
      {"zorva_capabilities", "Zorva capabilities",
       "API/build versions, limits, implemented features and (section `analyses`) the analyses an agent may run with "
       "their typed parameters. Cheap; call first. Works without a running Zorva.",
       &schema::schema_for_CapabilitiesArgs, &schema::schema_for_CapabilitiesData, A::Inspect, true, true, false},
      {"zorva_sessions", "Zorva sessions",
       "Open Zorva datasets this profile may use, each with an explicit `session_id`, dataset summary, revisions, "
       "readiness and access. Nothing is attached implicitly: pass the session_id to every other tool. Returns "
       "APP_NOT_RUNNING when no Zorva window has agent access enabled.",
       &schema::schema_for_SessionsArgs, &schema::schema_for_SessionsData, A::Inspect, true, true, false},
      {"zorva_inspect", "Inspect session",
       "Typed state of a session: `schema` (fields, roles), `state` (view revision, camera, style and legend, "
       "filters, selection, focus, readiness), `results` (stored analyses with immutable result_ids), `layouts`, "
       "`history`. Never changes anything.",
       &schema::schema_for_InspectArgs, &schema::schema_for_InspectData, A::Inspect, true, true, false},
      {"zorva_scope_create", "Create scope",
       "Freeze an explicit scope (all / display / selection / nodes) with an explicit edge choice into an immutable "
       "scope_id with exact node and edge counts. Every query and analysis names a scope; the camera rectangle is "
       "never a scope. `display` and `selection` need expected_view_revision.",
       &schema::schema_for_ScopeCreateArgs, &schema::schema_for_ScopeData, A::Inspect, true, false, false},
      {"zorva_query", "Query graph",
       "Bounded, exact queries inside a scope: `node` (properties, degrees, columns; exact ID before label search), "
       "`neighbors` (direction explicit, edge rows included), `table` (explicit columns, stable order, cursor "
       "paging), `top_k` (ranked inside Zorva). Default 100 rows, at most 1000; totals are reported separately from "
       "returned rows.",
       &schema::schema_for_QueryArgs, &schema::schema_for_QueryData, A::Inspect, true, true, false},
      {"zorva_analysis_run", "Run analysis",
       "Start an audited analysis (`degree`, `ppr`) on an explicit scope with typed parameters. Returns a job at "
       "once; follow it with zorva_jobs until `completed`, then use its result_id. The result is stored under a new "
       "unique name and is never applied to the view automatically.",
       &schema::schema_for_AnalysisRunArgs, &schema::schema_for_JobStarted, A::Assist, false, true, false},
      {"zorva_jobs", "Job status",
       "State, stage progress, final result or error of jobs (analyses, previews). `wait_ms` (≤ 5000) returns early "
       "when a listed job changes. A job is `completed` only after its output is published and registered. Back off "
       "about 1, 2, then 5 seconds.",
       &schema::schema_for_JobsArgs, &schema::schema_for_JobsData, A::Inspect, true, true, false},
      {"zorva_job_cancel", "Cancel job",
       "Ask a job to stop (cooperative). Queued jobs stop at once; running jobs report `cancelling` until they stop. "
       "Completion may win the race, in which case the result stands. Repeatable.",
       &schema::schema_for_JobCancelArgs, &schema::schema_for_JobCancelData, A::Assist, false, true, false},
      {"zorva_view_apply", "Edit view",
       "Apply a typed view patch (colour, size, labels, edges, selection, focus, filters, layout) as one undoable "
       "edit, guarded by expected_view_revision. All fields are validated before anything changes. A user edit in "
       "between returns STALE_REVISION: reread and decide; never retry blindly. The user sees the change live and "
       "can undo it.",
       &schema::schema_for_ViewApplyArgs, &schema::schema_for_ViewEditData, A::Assist, false, true, false},
      {"zorva_view_frame", "Frame view",
       "Fit the camera to the whole layout, nodes or a scope, computed inside Zorva from actual positions (do not "
       "invent coordinates). One undoable edit, guarded by expected_view_revision; returns the fitted bounds and "
       "policy.",
       &schema::schema_for_ViewFrameArgs, &schema::schema_for_ViewEditData, A::Assist, false, true, false},
      {"zorva_view_preview", "Preview view",
       "Render the workbench view at exactly `view_revision` offscreen (works while the window is hidden) and return "
       "a PNG plus what was drawn: camera, style, legend, counts and omitted overlays. If the view moved on, the "
       "preview fails with STALE_REVISION rather than showing another state. Does not change the view.",
       &schema::schema_for_ViewPreviewArgs, &schema::schema_for_PreviewData, A::Inspect, true, false, false},
      {"zorva_view_save", "Save view",
       "Save the view at `view_revision` as a named view in the bundle, with dependency fingerprints and a replay "
       "script. An existing name is replaced only with its current fingerprint.",
       &schema::schema_for_ViewSaveArgs, &schema::schema_for_ViewSaveData, A::Assist, false, true, false},
      {"zorva_view_undo", "Undo agent edit",
       "Revert an agent view transaction if it is still the latest change (expected_view_revision equals the "
       "revision it produced). Intervening human edits return a conflict instead of a hidden rollback. Never deletes "
       "results or files.",
       &schema::schema_for_ViewUndoArgs, &schema::schema_for_ViewEditData, A::Assist, false, true, false},
      {"zorva_artifact_read", "Read artifact",
       "Metadata of an artifact (preview image, …) or, with representation `image`, the PNG itself as image content. "
       "Bounded.",
       &schema::schema_for_ArtifactReadArgs, &schema::schema_for_ArtifactData, A::Inspect, true, true, false},
  }};
  return kTable;
}

}  // namespace

}  // namespace zorva::agent
