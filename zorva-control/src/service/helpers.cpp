/*
 * Builds what the control service tells an agent: result and layout records, error values,
 * readiness refusals and the list of analyses on offer. The functions keep no state of their own;
 * each works from the dataset, host or view passed in. Record builders give an empty optional when
 * no ID can be had for the item, and the readiness checks give an empty optional when work may go
 * on. The analysis descriptors join the registry's entries with wording held here, and their
 * output names depend on the open dataset, if there is one.
 */
#include <fmt/format.h>

#include <cmath>

#include "zorva/analysis/params.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/selector.h"
#include "zorva/analysis/view.h"
#include "zorva/base/base64.h"
#include "zorva/base/format.h"
#include "zorva/base/json.h"
#include "zorva/base/os_error.h"
#include "zorva/core/error.h"
#include "zorva/control/handles.h"
#include "zorva/control/jobs/runner.h"
#include "results.h"
#include "service/tools.h"
#include "zorva/store/dataset.h"

namespace zorva::control::service {

using agent::ControlError;
using agent::ErrorCode;

// The variant's index picks the word, so kWords must follow the order of the alternatives in the
// status type. A new alternative needs its word at the same position, or the lookup reads past the
// array.
std::string result_status_word(const analysis::result::Meta& meta) {
  static constexpr std::string_view kWords[] = {"completed", "not_converged", "partial"};
  return std::string(kWords[meta.status.base().index()]);
}

std::string result_edges_text(const analysis::result::Meta& meta) {
  return analysis::query::describe_edge_selector(meta.edges);
}

// The ID is looked up first, because a record without one could not be referred to in a later
// request; the caller gets nullopt instead of a half-filled record.
std::optional<agent::ResultInfo> result_info(const Dataset& ds, const analysis::result::Meta& meta) {
  auto id = handles::result_id(ds, meta.name);
  if (!id) return std::nullopt;
  agent::ResultInfo info;
  info.result_id = std::move(*id);
  info.name = meta.name;
  info.analysis = meta.analysis;
  info.scope = meta.scope;
  info.edges = result_edges_text(meta);
  info.status = result_status_word(meta);
  // Only unfinished outcomes carry a detail; for a completed result status_detail keeps its
  // default.
  if (const auto* nc = std::get_if<analysis::result::NotConverged>(&meta.status)) {
    info.status_detail = fmt::format("residual {} after {} iterations", format::plain(nc->residual), nc->iterations);
  } else if (const auto* p = std::get_if<analysis::result::Partial>(&meta.status)) {
    info.status_detail = p->reason;
  }
  info.columns = results::result_column_info(meta.columns);
  info.parameters = meta.parameters;
  info.wall_seconds = meta.wall_seconds;
  info.stats = results::stat_values(meta.stats);
  return info;
}

// The slot is taken by value so its strings can be moved into the record. The ID has to be
// computed before that, since it is derived from slot.slot, which the return statement empties.
std::optional<agent::LayoutInfo> layout_info(const Dataset& ds, HostLayoutSlot slot) {
  auto id = handles::layout_id(ds, slot.slot);
  if (!id) return std::nullopt;
  return agent::LayoutInfo{std::move(*id),       std::move(slot.slot), std::move(slot.algorithm), slot.active,
                           slot.shown,           slot.seed,            slot.wall_seconds};
}

ControlError no_session_error() { return ControlError::make(ErrorCode::NoSession, "no dataset is open"); }

ControlError no_layout_error() { return ControlError::make(ErrorCode::NotReady, "no layout is shown yet"); }

ControlError busy_error() {
  return ControlError::make(ErrorCode::NotReady, "the user is changing the view right now")
      .with_recovery("Wait a moment, re-inspect the state, then decide whether to edit.");
}

std::optional<ControlError> loading_view(const AgentHost& host) {
  // While the view loads its changes are neither counted as revisions nor recorded as
  // steps: an edit then would have no revision, no staleness check and no name in history,
  // and a revision would not say which view a scope or a saved view holds.
  if (const auto r = host.readiness(); !(r.scene_ready && r.mapping_ready)) {
    return ControlError::make(ErrorCode::NotReady, "the view is still loading")
        .with_recovery("Wait until zorva_sessions reports readiness `ready`, then re-inspect the state.");
  }
  return std::nullopt;
}

// Loading is tested before user activity, so a caller that is refused during loading gets the
// advice to wait for readiness, not the shorter wait of busy_error. Both refusals carry NotReady,
// so only message and recovery tell them apart.
std::optional<ControlError> unsettled_view(const AgentHost& host) {
  if (auto loading = loading_view(host)) return loading;
  if (host.user_is_changing_view()) return busy_error();
  return std::nullopt;
}

ControlError camera_error(std::string text) {
  return ControlError::make(ErrorCode::Internal, fmt::format("camera: {}", text));
}

ControlError unknown_node_error(std::string_view id, std::string_view field_path) {
  return ControlError::invalid_argument(std::string(field_path), fmt::format("no node with ID `{}`", format::shown(id)));
}

// The field path is built from the parameter's name: a bad `alpha` is reported at
// `parameters.alpha`, with the dataset error's text as the message.
ControlError parameter_error(std::string_view name, const DatasetError& error) {
  return ControlError::invalid_argument(fmt::format("parameters.{}", name), error.text());
}

ControlError io_error(const IoError& error) { return ControlError::make(ErrorCode::Internal, text_with_code(error)); }

ControlError save_view_error(std::string text) {
  return ControlError::make(ErrorCode::Internal, fmt::format("save view: {}", text));
}

// Has three outcomes. A refusal that is not WriterBusy keeps its own code and text; a busy refusal
// that brings its own recovery keeps its text and that recovery; any other busy refusal uses the
// caller's message and recovery.
ControlError writer_lock_error(const DatasetError& refusal, std::string busy_message,
                               std::optional<std::string> busy_recovery) {
  const ErrorCode code = jobs::lock_refusal_code(refusal);
  if (code != ErrorCode::WriterBusy) return ControlError::make(code, refusal.text());
  if (auto planted = jobs::lock_refusal_recovery(refusal)) {
    return ControlError::make(code, refusal.text()).with_recovery(std::move(*planted));
  }
  ControlError e = ControlError::make(code, std::move(busy_message));
  // Assigned directly because the caller's recovery is optional and may be empty, in which case
  // the error carries none.
  e.recovery = std::move(busy_recovery);
  return e;
}

// This is the last step of reporting a failure, so an exception while building or encoding the
// envelope must not escape. The caller then gets a default-constructed value and has to cope with
// it.
json::Value error_answer(std::string request_id, const agent::ResponseContext& context, ControlError error) {
  try {
    return agent::encode(agent::Envelope<json::Value>::build(std::move(request_id), context, std::move(error)));
  } catch (...) {
    return json::Value();
  }
}

// Returns the first offender in the order of the list, not the smallest index. A view without a
// mask holds all nodes, so nullopt is returned at once.
std::optional<std::uint32_t> first_node_outside(const analysis::view::GraphView& view,
                                                const std::vector<std::uint32_t>& nodes) {
  if (!view.node_mask) return std::nullopt;
  for (std::uint32_t n : nodes) {
    // The length test must come first, as test(n) is only meaningful below len. With len 5 and
    // nodes {1, 7}, node 1 passes if its bit is set and 7 is returned without touching the mask.
    if (n >= view.node_mask->len || !view.node_mask->test(n)) return n;
  }
  return std::nullopt;
}

std::string encode_base64(std::string_view bytes) { return base64::encode(bytes); }

std::optional<json::Value> parse_json_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Returns a copy and leaves the input as it was. A value that is not an object and an object
// without the key both give nullopt.
std::optional<json::Value> take_fingerprints(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* f = value.find("fingerprints");
  if (!f) return std::nullopt;
  return *f;
}

std::string id_type_word(const Dataset& ds) {
  return std::string(store::schema::id_type_text(ds.manifest.nodes.id_type));
}

// ---- analyses offered to agents ------------------------------------------------------------

std::string agent_analyses_text() { return fmt::format("{}", fmt::join(kAgentAnalyses, ", ")); }

bool offered_to_agents(std::string_view analysis) {
  for (auto a : kAgentAnalyses) {
    if (a == analysis) return true;
  }
  return false;
}

namespace {

agent::ParameterKind parameter_kind(analysis::registry::ParamKind k) {
  using K = analysis::registry::ParamKind;
  switch (k) {
    case K::Integer: return agent::ParameterKind::Int;
    case K::Number: return agent::ParameterKind::Float;
    case K::Flag: return agent::ParameterKind::Bool;
    case K::Text: return agent::ParameterKind::Text;
    case K::Choice: return agent::ParameterKind::Choice;
    case K::NodeIds: return agent::ParameterKind::Nodes;
  }
  // Reached only for a kind outside the cases above; it is then described as text.
  return agent::ParameterKind::Text;
}

}  // namespace

// The names depend on the dataset for `degree` only. A directed weighted dataset gives out, in,
// out_strength, in_strength; an undirected unweighted one gives just degree. Without a dataset the
// graph is taken as directed and unweighted. Any other analysis name gets `ppr`, without a check
// that it is known.
std::vector<std::string> agent_analysis_outputs(std::string_view analysis, const Dataset* dataset) {
  if (analysis != "degree") return {"ppr"};
  const bool directed = !dataset || dataset->manifest.directed;
  std::vector<std::string> out = directed ? std::vector<std::string>{"out", "in"} : std::vector<std::string>{"degree"};
  if (dataset && dataset->manifest.edge_semantics.weight) {
    if (directed) {
      out.insert(out.end(), {"out_strength", "in_strength"});
    } else {
      out.emplace_back("strength");
    }
  }
  return out;
}

// Follows the order of kAgentAnalyses, not the registry's. The dataset may be null, which only
// affects the output names.
std::vector<agent::AnalysisDescriptor> agent_analysis_descriptors(const Dataset* dataset) {
  std::vector<agent::AnalysisDescriptor> out;
  for (std::string_view id : kAgentAnalyses) {
    const analysis::registry::AnalysisInterface* a = nullptr;
    for (const auto* entry : analysis::registry::all()) {
      if (entry->name == id) {
        a = entry;
        break;
      }
    }
    // An offered name that the registry lacks is skipped, so the list can be shorter than
    // kAgentAnalyses.
    if (!a) continue;
    agent::AnalysisDescriptor d;
    d.id = std::string(a->name);
    d.label = std::string(a->title);
    d.summary = std::string(a->description);
    for (auto& spec : a->params()) {
      d.parameters.push_back(agent::parameter_descriptor(spec.name, parameter_kind(spec.kind), spec.words,
                                                         spec.default_value, spec.help));
    }
    // Every analysis other than `degree` gets the second wording in the choices below. Offering a
    // further analysis means revising these texts and agent_analysis_outputs as well.
    const bool degree = id == "degree";
    d.outputs = agent_analysis_outputs(id, dataset);
    d.determinism = degree ? "deterministic" : "deterministic (local push)";
    d.cancellable = true;
    d.cost = degree ? "cheap" : "moderate";
    d.scope_semantics = degree ? "counts edges of the scope's induced subgraph; nodes outside the scope get 0"
                               : "walks only edges of the scope's induced subgraph; seeds must be in scope; nodes "
                                 "outside the scope get 0";
    for (auto p : a->prerequisites) d.requires_.emplace_back(p);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace zorva::control::service
