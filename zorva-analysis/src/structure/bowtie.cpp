/*
 * Places each node of a directed graph relative to the largest strong component, using four
 * breadth-first searches. classify finds the components, searches both ways from component 0 to
 * separate IN from OUT, then searches from IN and towards OUT through the nodes still unplaced to
 * find tendrils and tubes. run calls it, counts the classes and turns them into result columns,
 * shares and a summary. The order matters, because the second pair of searches reads the classes
 * that the first pair produced.
 */
#include "structure/bowtie.h"

#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/run.h"
#include "structure/bfs.h"
#include "zorva/analysis/structure/components.h"

namespace zorva::analysis::bowtie {

namespace {

using view::kNone;
using bfs::BfsDirection;

template <class T>
std::vector<std::uint32_t> nodes_with(std::span<const T> values, T value) {
  // The scan goes upwards, so the indices come out ascending.
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] == value) out.push_back(static_cast<std::uint32_t>(i));
  return out;
}

}  // namespace

std::vector<std::uint32_t> giant_members(std::span<const std::uint32_t> component) {
  return nodes_with(component, 0u);
}

std::vector<std::uint32_t> class_members(std::span<const std::uint8_t> classes, BowtieClass c) {
  return nodes_with(classes, static_cast<std::uint8_t>(c));
}

std::vector<std::pair<std::string_view, std::uint64_t>> count_pairs(const std::array<std::uint64_t, 8>& counts) {
  std::vector<std::pair<std::string_view, std::uint64_t>> out;
  // The loop stops at the named classes, which leaves out the last counter, that of kOutside.
  for (std::size_t c = 0; c < kClassNames.size(); ++c) out.emplace_back(kClassNames[c], counts[c]);
  return out;
}

DatasetResult<Bowtie> classify(const view::GraphView& view, const std::atomic<bool>* cancel) {
  auto comps = components::strong(view, cancel);
  if (!comps) return fail(comps.error());
  // Components are numbered by decreasing size, so number 0 is the giant. With no components there
  // are no sources, and both searches reach nothing.
  const std::vector<std::uint32_t> giant = comps->sizes.empty() ? std::vector<std::uint32_t>{}
                                                                 : giant_members(comps->component);
  auto forward = bfs::levels(view, giant, BfsDirection::Forward, cancel);
  if (!forward) return fail(forward.error());
  auto backward = bfs::levels(view, giant, BfsDirection::Backward, cancel);
  if (!backward) return fail(backward.error());

  const std::size_t n = view.node_count();
  Bowtie b;
  b.classes = determinism::parallel_map<std::uint8_t>(n, [&](std::size_t i) -> std::uint8_t {
    if (!view::contains_node(view, static_cast<std::uint32_t>(i))) return kOutside;
    // This test must precede the distance tests: giant members are sources with distance 0 in both
    // searches and would otherwise be classed as IN. No other node can be reached both ways, since
    // it would then belong to the giant itself.
    if (comps->component[i] == 0) return kScc;
    if ((*backward)[i] != kNone) return kIn;
    if ((*forward)[i] != kNone) return kOut;
    return kDisconnected;
  });
  const auto in = class_members(b.classes, kIn);
  const auto out = class_members(b.classes, kOut);
  // kDisconnected has the same value as bfs::kUnassigned, so these searches pass only through
  // nodes not yet placed. Both must finish before the loop below rewrites the classes they read.
  auto from_in = bfs::levels_through_unassigned(view, in, BfsDirection::Forward, b.classes, cancel);
  if (!from_in) return fail(from_in.error());
  auto to_out = bfs::levels_through_unassigned(view, out, BfsDirection::Backward, b.classes, cancel);
  if (!to_out) return fail(to_out.error());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      if (b.classes[i] != kDisconnected) continue;
      const bool reached = (*from_in)[i] != kNone, reaches = (*to_out)[i] != kNone;
      // With a in IN and z in OUT, the path a to x to z makes x a tube. If x has only the edge
      // from a, it is an in-tendril; with only the edge to z, it is an out-tendril.
      b.classes[i] = reached && reaches ? kTube : reached ? kInTendril : reaches ? kOutTendril : kDisconnected;
    }
  });
  b.distance = determinism::parallel_map<double>(n, [&](std::size_t i) {
    switch (b.classes[i]) {
      case kScc: return 0.0;
      // A node two hops upstream of the giant gets -2, and one two hops downstream gets 2.
      case kIn: return -static_cast<double>((*backward)[i]);
      case kOut: return static_cast<double>((*forward)[i]);
      default: return std::numeric_limits<double>::quiet_NaN();
    }
  });
  return b;
}

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  if (!ctx.view.ds().directed()) return fail(DatasetError::unsupported("the bow-tie needs a directed graph"));
  auto b = classify(ctx.view, ctx.job.flag());
  if (!b) return fail(b.error());
  std::array<std::uint64_t, 8> counts{};
  // Counting comes before the classes are moved into the result column below.
  for (std::uint8_t c : b->classes) ++counts[c];

  auto r = result::AnalysisResult::make("bowtie", "scc + forward/backward BFS", "directed");
  r.add_column("class", result::EntityKind::Node,
               result::Categorical{std::vector<std::string>(kClassNames.begin(), kClassNames.end())},
               "bow-tie class relative to the giant strongly connected component", std::move(b->classes));
  r.add_column("core_distance", result::EntityKind::Node, result::Numeric{},
               "hops to the giant SCC (negative: upstream in IN; positive: downstream in OUT)", std::move(b->distance));
  // Shares are taken over the nodes inside the view: with 10 nodes, 2 of them outside and 4 in the
  // giant, scc_share is 4 / 8 = 0.5. The denominator of 1 for an empty view avoids dividing zero
  // by zero.
  const std::uint64_t in_view = ctx.view.node_count() - counts[kOutside];
  const double denominator = in_view == 0 ? 1.0 : static_cast<double>(in_view);
  json::Value::Object pairs;
  for (auto [name, count] : count_pairs(counts)) {
    std::string stat(name);
    // The statistic is named in_tendril_share, while the key in the summary keeps its hyphen.
    std::replace(stat.begin(), stat.end(), '-', '_');
    r.set_stat(stat + "_share", static_cast<double>(count) / denominator);
    pairs.emplace_back(std::string(name), json::Value(count));
  }
  r.meta.summary = json::Value::object({{"counts", json::Value::object(std::move(pairs))}});
  return r;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::Directed};
// The strong components, or after them: the giant's members, the searches' distances both
// ways and from IN and to OUT, one search's frontiers, the classes, IN's and OUT's members
// (grown by doubling) and the distances kept.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count();
  // The four distance arrays are counted as 4 * 4 * n, so the one inside search_bytes is
  // subtracted. Beyond components_bytes the sum is 53 bytes a node.
  const std::uint64_t after = components::components_bytes(n) + 4 * n + 4 * 4 * n +
                              (bfs::search_bytes(n) - 4 * n) + n + 2 * 4 * n + 8 * n;
  // The component search ends before the later phase begins, so the larger of the two is taken,
  // not their sum.
  return std::max(components::strong_bytes(n), after);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "bowtie",
    .title = "Bow-tie",
    .description =
        "Giant strongly connected component, what feeds it (IN), what it feeds (OUT), tendrils, tubes and the rest, with hop distance to the giant component",
    .required_features = kInterfaceFeatures,
    .standard = true,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::bowtie
