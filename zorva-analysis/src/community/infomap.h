#pragma once
// Infomap: modules of directed flow by the two-level map equation with recorded
// teleportation. The flow graph holds the PageRank flow of the view's links; the search
// moves one node at a time to the neighbouring module that shortens the codelength most,
// then makes each module one node and repeats; and the `infomap` analysis around them.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/analysis/view.h"
#include "zorva/base/json.h"
#include "zorva/core/error.h"

namespace zorva::analysis::registry {
struct AnalysisInterface;
struct RunContext;
struct ParamSpec;
}

namespace zorva::analysis::infomap {

// A link as stored on one side: the node at the other end and the flow it carries.
struct Link {
  std::uint32_t node = 0;
  double flow = 0.0;
  friend bool operator==(const Link&, const Link&) = default;
};

// One flow arc of the view: local source, local target, weight.
struct FlowArc {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  double weight = 1.0;
  friend bool operator==(const FlowArc&, const FlowArc&) = default;
};

// Node i's out links are out[out_offsets[i], out_offsets[i+1]); in links likewise, their
// sources ascending.
struct InfomapFlowGraph {
  std::vector<std::uint64_t> out_offsets{0};
  std::vector<Link> out;
  std::vector<std::uint64_t> in_offsets{0};
  std::vector<Link> in;
  std::vector<double> node_flow;
  std::vector<double> teleport_flow;
  std::vector<std::uint64_t> node_size;
  std::uint64_t total_nodes = 0;

  std::size_t node_count() const { return node_flow.size(); }
  std::span<const Link> out_links(std::size_t i) const {
    return {out.data() + out_offsets[i], static_cast<std::size_t>(out_offsets[i + 1] - out_offsets[i])};
  }
  std::span<const Link> in_links(std::size_t i) const {
    return {in.data() + in_offsets[i], static_cast<std::size_t>(in_offsets[i + 1] - in_offsets[i])};
  }
};

struct InfomapOutcome {
  std::vector<std::uint32_t> membership;  // per flow-graph node, modules by decreasing flow
  double codelength = 0.0;
  double one_module_codelength = 0.0;
  std::uint64_t levels = 0;
  bool budget_hit = false;
};

// x·log2(x) for x > 0, else 0.
double plogp(double x);

// Arcs of view node u (dataset index) with local indices: its out-edges in the view, and on
// an undirected dataset then its in-edges, each to a node that has a local index. The
// weight is the weight role's value when finite and positive, else 1.
void flow_arcs(std::uint32_t u, const view::GraphView& view, std::span<const std::uint32_t> local,
               std::vector<FlowArc>& out);

// PageRank flow of the arcs over n nodes with teleportation probability tau; self-links
// and links of weight not above 0 are dropped. Reads `cancel` once per power iteration.
DatasetResult<InfomapFlowGraph> flow_graph(std::uint32_t n, std::span<const FlowArc> arcs, double tau,
                                           const std::atomic<bool>* cancel = nullptr);

// Per node of [first, last): node flow, teleport flow, member count, sum of out-link flows.
struct NodeRecord {
  double flow = 0.0;
  double teleport = 0.0;
  std::uint64_t size = 0;
  double out_flow = 0.0;
  friend bool operator==(const NodeRecord&, const NodeRecord&) = default;
};
std::vector<NodeRecord> node_records(const InfomapFlowGraph& g, std::size_t first, std::size_t last);
// Each id's position among the distinct ids in order of first appearance.
std::vector<std::uint32_t> dense_ids(std::span<const std::uint32_t> ids);
// table[x] for every index x, in order.
std::vector<std::uint32_t> compose(std::span<const std::uint32_t> indices, std::span<const std::uint32_t> table);

// The deadline `seconds` after `now`, or none when the clock cannot hold it.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::steady_clock::time_point now,
                                                                    std::uint64_t seconds);

// The search, stopping at the deadline `budget_seconds` after its start (moves so far are
// kept). Reads `cancel` at every node visit and fails with the cancelled error when set.
DatasetResult<InfomapOutcome> search(const InfomapFlowGraph& g, std::uint64_t budget_seconds,
                                     const std::atomic<bool>* cancel = nullptr);

// Rows [module, member count, flow or null] for the first min(limit, modules) modules.
std::vector<std::vector<json::Value>> module_rows(std::size_t limit, std::span<const double> flows,
                                                  std::span<const std::uint32_t> membership);

std::vector<registry::ParamSpec> params();
DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx);
// The registry's entry: identifier, title, description, parameters and run.
extern const registry::AnalysisInterface kInterface;

}  // namespace zorva::analysis::infomap
