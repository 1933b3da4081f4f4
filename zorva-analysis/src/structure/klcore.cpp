/*
 * Finds the nodes of a directed graph that survive when those with fewer than k in-neighbours or l
 * out-neighbours are peeled away until none is left, then tabulates how large l can grow for k =
 * 1, 2 and so on. `run` shrinks the graph to nodes with neighbours in both directions, peels it
 * with `kl_core` and maps the flags back to the original node numbers. The frontier repeats
 * `kl_core` on the shrunken graph, narrowing l by bisection, which works because cores are nested:
 * raising k or l can only remove members.
 */
#include "structure/klcore.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/run.h"

namespace zorva::analysis {

namespace cores {

// Peels with an explicit stack. The counts hold, for a node still in the core, its neighbours that
// are in the start set and not yet popped, so they must be taken from `start` before anything is
// removed.
std::vector<std::uint8_t> kl_core(const DirectedViewCsr& pair, std::span<const std::uint8_t> start, std::uint32_t k,
                                  std::uint32_t l) {
  std::vector<std::uint32_t> in = pair.count_flagged_in(start), out = pair.count_flagged_out(start);
  std::vector<std::uint8_t> member(start.begin(), start.end());
  std::vector<std::uint32_t> stack = klcore::peel_seeds(member, in, out, k, l);
  // Seeds lose their flag before the loop, so a seed reached from another seed is not pushed a
  // second time.
  for (std::uint32_t v : stack) member[v] = 0;
  while (!stack.empty()) {
    const std::uint32_t v = stack.back();
    stack.pop_back();
    // Losing v costs its out-neighbours one in-neighbour. The flag is tested before the decrement,
    // so a node is pushed once, when it first falls below the bound: with k = 2, a count going
    // from 2 to 1 removes it. With k = 0 the unsigned comparison is never true.
    for (std::uint32_t w : pair.out.row(v))
      if (member[w] && --in[w] < k) {
        member[w] = 0;
        stack.push_back(w);
      }
    for (std::uint32_t w : pair.in.row(v))
      if (member[w] && --out[w] < l) {
        member[w] = 0;
        stack.push_back(w);
      }
  }
  return member;
}

namespace {

// The lists of the kept nodes, their neighbours renumbered and the others dropped.
ViewCsr restrict_lists(const ViewCsr& csr, std::span<const std::uint32_t> members,
                       std::span<const std::uint32_t> renumber) {
  ViewCsr out;
  out.offsets.reserve(members.size() + 1);
  // Rows are written in member order, so row i belongs to the node renumbered i.
  for (std::uint32_t v : members) {
    for (std::uint32_t w : csr.row(v))
      if (renumber[w] != kNone) out.neighbours.push_back(renumber[w]);
    out.offsets.push_back(out.neighbours.size());
  }
  return out;
}

}  // namespace

Restricted restrict_to(const DirectedViewCsr& pair, std::span<const std::uint8_t> keep) {
  Restricted r;
  // `members` maps new numbers to old and `renumber` is its inverse: flags 1, 0, 1 give members 0,
  // 2 and renumbering 0, kNone, 1.
  r.members = klcore::member_list(keep);
  std::vector<std::uint32_t> renumber(keep.size(), kNone);
  for (std::uint32_t i = 0; i < r.members.size(); ++i) renumber[r.members[i]] = i;
  r.pair.out = restrict_lists(pair.out, r.members, renumber);
  r.pair.in = restrict_lists(pair.in, r.members, renumber);
  return r;
}

// For k and l of at least 1, a node failing this test cannot be in the core, so dropping it
// beforehand leaves the result unchanged.
bool both_ways(const view::GraphView& view, const DirectedViewCsr& pair, std::uint32_t v) {
  return view::contains_node(view, v) && pair.out.degree(v) > 0 && pair.in.degree(v) > 0;
}

}  // namespace cores

namespace klcore {

// Failing either bound is enough. The flags are left as they are; the caller clears them.
std::vector<std::uint32_t> peel_seeds(std::span<const std::uint8_t> alive, std::span<const std::uint32_t> in,
                                      std::span<const std::uint32_t> out, std::uint32_t k, std::uint32_t l) {
  std::vector<std::uint32_t> seeds;
  for (std::uint32_t v = 0; v < alive.size(); ++v)
    if (alive[v] && (in[v] < k || out[v] < l)) seeds.push_back(v);
  return seeds;
}

std::vector<std::uint32_t> member_list(std::span<const std::uint8_t> flags) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t v = 0; v < flags.size(); ++v)
    if (flags[v]) out.push_back(v);
  return out;
}

std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("k", ParamKind::Integer, json::Value(2), "minimum distinct in-neighbours inside the core").count(),
      ParamSpec::make("l", ParamKind::Integer, json::Value(2), "minimum distinct out-neighbours inside the core").count(),
      ParamSpec::make("frontier_k", ParamKind::Integer, json::Value(16),
                      "compute the largest non-empty l for k = 1 … this (0 skips it)")
          .count(),
  };
}

namespace {

// Peels from the full set on every call, so a probe costs a whole peeling and nothing carries over
// between probes.
std::uint64_t core_size(const cores::DirectedViewCsr& pair, std::span<const std::uint8_t> all, std::uint32_t k,
                        std::uint32_t l) {
  const auto m = cores::kl_core(pair, all, k, l);
  return static_cast<std::uint64_t>(std::count(m.begin(), m.end(), std::uint8_t{1}));
}

// An integer parameter that the declaration bounds to 32 bits; a map built without the
// checks (a caller of run) is refused rather than cut to its low bits.
DatasetResult<std::uint32_t> read_u32(const registry::ParamMap& map, std::string_view name) {
  const auto it = map.find(std::string(name));
  if (it == map.end() || !it->second.is_u64() || it->second.as_u64() > std::numeric_limits<std::uint32_t>::max())
    return fail(DatasetError::validation(fmt::format("`{}` must be an integer from 0 to 4294967295", name)));
  return static_cast<std::uint32_t>(it->second.as_u64());
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  if (!v.ds().directed())
    return fail(DatasetError::unsupported("(k,l)-cores need a directed graph; use `cores`"));
  auto k = read_u32(ctx.params, "k");
  if (!k) return fail(k.error());
  auto l = read_u32(ctx.params, "l");
  if (!l) return fail(l.error());
  auto frontier_k = read_u32(ctx.params, "frontier_k");
  if (!frontier_k) return fail(frontier_k.error());

  const auto n = static_cast<std::uint32_t>(v.node_count());
  // The full lists live in the inner block so that their memory is released before peeling starts.
  cores::Restricted restricted;
  {
    const cores::DirectedViewCsr full = cores::directed_view_csr(v);
    const std::vector<std::uint8_t> keep = determinism::parallel_map<std::uint8_t>(
        n, [&](std::size_t i) { return cores::both_ways(v, full, static_cast<std::uint32_t>(i)) ? 1 : 0; });
    restricted = cores::restrict_to(full, keep);
  }
  const cores::DirectedViewCsr& pair = restricted.pair;
  const std::vector<std::uint8_t> all(restricted.members.size(), 1);

  progress::set_stage(ctx.job, fmt::format("({},{})-core", *k, *l), std::nullopt, "");
  std::vector<std::uint8_t> member(n, 0);
  if (*k >= 1 && *l >= 1) {
    const auto flags = cores::kl_core(pair, all, *k, *l);
    // Flags are indexed by new number; nodes left out of the restriction keep the 0 set above.
    for (std::size_t i = 0; i < flags.size(); ++i) member[restricted.members[i]] = flags[i];
  } else {
    // A node without in- or out-neighbours can be a member when k or l is 0.
    const cores::DirectedViewCsr full = cores::directed_view_csr(v);
    // Starting from the view's flags keeps nodes outside the view out of the result, even at k = l
    // = 0, where nothing is peeled.
    member = cores::kl_core(full, view::node_flags(v, 0, n), *k, *l);
  }
  const auto size = static_cast<std::uint64_t>(std::count(member.begin(), member.end(), std::uint8_t{1}));

  result::Table frontier{"frontier", {"k", "max_l", "size"}, {}};
  std::uint64_t prev_l = 0;
  // A 64-bit counter lets the loop end when `frontier_k` is the largest 32-bit value.
  for (std::uint64_t level = 1; level <= *frontier_k; ++level) {
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    progress::set_stage(ctx.job, fmt::format("frontier k = {}", level), *frontier_k, "levels");
    progress::set_processed(ctx.job, level);
    const auto kk = static_cast<std::uint32_t>(level);
    // An empty core at l = 1 is empty for larger k too, so the table may have fewer rows than
    // requested.
    if (core_size(pair, all, kk, 1) == 0) break;
    std::uint64_t good = 1, bad;
    if (level == 1) {
      bad = 2;
      // Doubling brackets the answer: if the largest l is 5, probes at 2 and 4 succeed and 8
      // fails, leaving good = 4 and bad = 8. `bad` can reach 2^32, hence its 64-bit type.
      while (bad <= std::numeric_limits<std::uint32_t>::max() &&
             core_size(pair, all, 1, static_cast<std::uint32_t>(bad)) > 0) {
        good = bad;
        bad *= 2;
      }
    } else {
      // The largest l cannot grow with k, so one past the previous level's answer is already known
      // to be empty.
      bad = prev_l + 1;
    }
    // The core is non-empty at `good` and empty at `bad`. From 4 and 8, 6 is empty and 5 is not,
    // so the search stops at 5.
    while (bad - good > 1) {
      const std::uint64_t mid = (good + bad) / 2;
      if (core_size(pair, all, kk, static_cast<std::uint32_t>(mid)) == 0)
        bad = mid;
      else
        good = mid;
    }
    prev_l = good;
    frontier.rows.push_back(
        {json::Value(level), json::Value(good), json::Value(core_size(pair, all, kk, static_cast<std::uint32_t>(good)))});
  }

  auto res = result::AnalysisResult::make("klcore", "iterative in/out-degree peeling",
                                          "directed (distinct neighbours, loops ignored)");
  res.add_column("member", result::EntityKind::Node, result::Mask{}, "in the directed (k,l)-core", std::move(member));
  res.set_stat("size", static_cast<double>(size));
  res.add_table(std::move(frontier));
  return res;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::Directed};
// Both directions' lists and, built beside them, the lists restricted to the nodes with both
// (grown by doubling), the flags, members and renumbering.
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  const std::uint64_t n = ctx.view.ds().node_count(), m = ctx.view.ds().edge_count();
  const std::uint64_t full = 2 * view_csr_bytes(n, m);
  const std::uint64_t restricted = 2 * view_csr_bytes(n, 2 * m) + 4 * m;
  // The two peaks do not coincide, so the larger counts: building the second direction, or holding
  // full and restricted lists together. The latter adds 13 bytes a node: 1 for the flag, 8 for a
  // member list at up to twice its size and 4 for the renumbering.
  return std::max(view_csr_bytes(n, m) + view_csr_build_bytes(n, m), full + restricted + n + 2 * 4 * n + 4 * n);
}

constinit const registry::AnalysisInterface kInterface{
    .name = "klcore",
    .title = "Directed (k,l)-cores",
    .description =
        "Membership of the directed (k,l)-core (≥k in-neighbours and ≥l out-neighbours inside it), and the frontier: the largest l for each k",
    .param_list = &params,
    .required_features = kInterfaceFeatures,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace klcore

}  // namespace zorva::analysis
