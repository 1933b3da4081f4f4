#pragma once
// What the tool arms of the control service share: the summaries zorva_inspect lists, the
// errors several arms give, the refusal envelope, the analyses offered to agents, and the
// view patch check that turns a ViewPatch into script commands before the window is
// touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/json/value.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/envelope.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/control/host.h"
#include "zorva/control/profiles.h"
#include "zorva/script/command.h"

namespace zorva {
class DatasetError;
}
namespace zorva::analysis::result {
struct Meta;
}
namespace zorva::analysis::view {
struct GraphView;
}

namespace zorva::control::service {

using store::dataset::Dataset;

// ---- summaries -------------------------------------------------------------------------

// None when the result's stored files give no handle.
std::optional<agent::ResultInfo> result_info(const Dataset& ds, const analysis::result::Meta& meta);
std::optional<agent::LayoutInfo> layout_info(const Dataset& ds, HostLayoutSlot slot);
// "completed", "not_converged" or "partial".
std::string result_status_word(const analysis::result::Meta& meta);
// "all edges", or the stored selector's description.
std::string result_edges_text(const analysis::result::Meta& meta);

// ---- errors ----------------------------------------------------------------------------

agent::ControlError no_session_error();
agent::ControlError no_layout_error();
agent::ControlError busy_error();  // NOT_READY: the user is changing the view
// NOT_READY while the view is still loading (sessions say `loading`); none once it is shown.
std::optional<agent::ControlError> loading_view(const AgentHost& host);
// Why the live view cannot take an agent's change or be captured from now (NOT_READY): it
// is still loading, or the user is changing it; none when it can.
std::optional<agent::ControlError> unsettled_view(const AgentHost& host);
agent::ControlError camera_error(std::string text);
agent::ControlError unknown_node_error(std::string_view id, std::string_view field_path = "target.id");
agent::ControlError parameter_error(std::string_view name, const DatasetError& error);
agent::ControlError io_error(const IoError& error);
agent::ControlError save_view_error(std::string text);
// The window cannot write into the bundle: WRITER_BUSY (retryable) with the busy message
// when another writer holds the lock, else the cause's own text under a code that is not.
agent::ControlError writer_lock_error(const DatasetError& refusal, std::string busy_message,
                                      std::optional<std::string> busy_recovery = std::nullopt);

// The refusal's envelope as a JSON value (null if it cannot be written).
json::Value error_answer(std::string request_id, const agent::ResponseContext& context, agent::ControlError error);

// ---- data ------------------------------------------------------------------------------

// The first listed node the view leaves out.
std::optional<std::uint32_t> first_node_outside(const analysis::view::GraphView& view,
                                                const std::vector<std::uint32_t>& nodes);
std::string encode_base64(std::string_view bytes);
std::optional<json::Value> parse_json_text(std::string_view text);
std::optional<json::Value> take_fingerprints(const json::Value& value);

// The dataset enumerations as agents read them: the variant name in lower case.
std::string id_type_word(const Dataset& ds);

// ---- analyses offered to agents ----------------------------------------------------------

inline constexpr std::string_view kAgentAnalyses[] = {"degree", "ppr"};
// "degree, ppr".
std::string agent_analyses_text();
bool offered_to_agents(std::string_view analysis);
// The offered analyses' descriptors. Their outputs name the columns a run stores: on
// `dataset` when given (degree's depend on whether it is directed and weighted), else those
// of a directed graph without weights.
std::vector<agent::AnalysisDescriptor> agent_analysis_descriptors(const Dataset* dataset = nullptr);
// The columns a run of the offered analysis stores on such a dataset, in stored order.
std::vector<std::string> agent_analysis_outputs(std::string_view analysis, const Dataset* dataset);

// ---- view patches ----------------------------------------------------------------------

struct PatchContext {
  std::vector<std::string> layout_slots;
  std::optional<std::string> label_field;
  bool view_is_subset = false;
};

struct ValidatedPatch {
  std::vector<script::ScriptCommand> commands;
  std::vector<std::string> warnings;
  std::vector<std::string> results_used;
};

Result<void, agent::ControlError> check_node_field(const Dataset& ds, const std::vector<std::string>& hidden,
                                                   std::string_view name, std::string_view field_path);
Result<std::string, agent::ControlError> check_node_id(const Dataset& ds, std::string_view id,
                                                       std::string_view field_path);
// The style's source text for a colour or size source.
Result<std::string, agent::ControlError> resolve_value_source(const Dataset& ds, const std::vector<std::string>& hidden,
                                                              const agent::ColumnRef& source,
                                                              std::string_view field_path, bool view_is_subset,
                                                              bool allow_context_result, ValidatedPatch& out);
Result<ValidatedPatch, agent::ControlError> validate_view_patch(const Dataset& ds, const profiles::Profile& profile,
                                                                const agent::ViewPatch& patch,
                                                                const PatchContext& context,
                                                                bool allow_context_result);

}  // namespace zorva::control::service
