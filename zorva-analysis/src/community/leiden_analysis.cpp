// The Leiden analyses: `leiden` (one partition with its hierarchy and quality panel),
// `leiden_ladder` (one partition per resolution) and `leiden_stability` (several seeds,
// their agreement and a medoid consensus), and the parameters they share.
#include <fmt/core.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "zorva/analysis/registry.h"
#include "zorva/analysis/community/groups.h"
#include "zorva/analysis/column.h"
#include "community/leiden_engine.h"
#include "community/nmi.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/run.h"
#include "zorva/base/format.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"

namespace zorva::analysis::leiden {

using registry::ParamKind;
using registry::ParamSpec;

namespace {

// Below 0 the objective rewards ever larger communities and leaves the range of the quality.
ParamSpec resolution_spec() {
  // parse_resolutions dereferences this spec's range to check each rung, so the spec has to keep a
  // bound. Without one, that dereference would read an empty optional.
  return ParamSpec::make("resolution", ParamKind::Number, json::Value(1.0),
                         "γ: larger gives smaller communities (for CPM, the density threshold)")
      .at_least(0.0);
}

}  // namespace

// Shared base of the three parameter lists. ladder_params and stability_params remove entries from
// it by name, so renaming "resolution" or "seed" here means changing the drop_param calls as well,
// or the old entry stays in their lists.
std::vector<ParamSpec> params_spec() {
  return {
      ParamSpec::choice("objective", {"modularity", "cpm"}, "modularity (with resolution γ) or the constant Potts model"),
      resolution_spec(),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "random order of node visits"),
      ParamSpec::make("weighted", ParamKind::Flag, json::Value(false),
                      "use the weight role's tie strengths instead of edge multiplicities"),
      ParamSpec::make("deterministic", ParamKind::Flag, json::Value(false),
                      "run on one thread (a seed gives the same result on any number of threads anyway)"),
  };
}

// A name that is not in the list leaves it unchanged and raises no error, so a misspelt name goes
// unnoticed.
void drop_param(std::vector<ParamSpec>& list, std::string_view name) {
  std::erase_if(list, [&](const ParamSpec& p) { return p.name == name; });
}

namespace {

// objective, seed and deterministic as every Leiden analysis reads them.
LeidenParams base_params(const registry::ParamMap& map) {
  // The resolution is left at its default here, because the ladder has no such parameter.
  // read_params fills it from the map, and ladder_run sets it anew for each rung.
  LeidenParams p;
  // Text other than "cpm" reads as modularity. The choice list in params_spec is what limits the
  // values a user can give.
  p.objective = params::get_text(map, "objective") == "cpm" ? LeidenObjective::Cpm : LeidenObjective::Modularity;
  p.seed = params::get(map, "seed");
  p.deterministic = params::get_flag(map, "deterministic");
  return p;
}

// Walks the weights only for the error it may return and drops the values. view_graph returns a
// bare graph and has no way to report a bad weight, so the run functions call this first, directly
// or through read_params. Unweighted runs skip the walk.
DatasetResult<void> check_weights(const registry::RunContext& ctx) {
  if (!params::get_flag(ctx.params, "weighted")) return {};
  auto w = view::walk_weights(ctx.view, true);
  if (!w) return fail(w.error());
  return {};
}

// The view's working graph; the adjacency is released on return.
LeidenGraph view_graph(const registry::RunContext& ctx) {
  const view::SymmetricAdjacency adj = view::symmetric_adjacency(ctx.view);
  return working_graph(adj, params::get_flag(ctx.params, "weighted"));
}

KeepFn view_keep(const view::GraphView& v) {
  // An empty function stands for a view without a node mask, which spares a call per node.
  // Otherwise the lambda holds the view by reference, so the KeepFn must not outlive it; the
  // callers pass ctx.view, which lasts for the whole run.
  if (!v.node_mask) return {};
  return [&v](std::uint32_t node) { return view::contains_node(v, node); };
}

// Gives the highest code plus one, not the number of distinct codes: {0, 2, kUnassigned} gives 3.
// It equals the group count only when the codes run from 0 without gaps. Empty or wholly
// unassigned input gives 0. The sum is made in 64 bits so that it cannot wrap.
std::uint64_t groups_of(std::span<const std::uint32_t> m) {
  std::uint64_t g = 0;
  for (std::uint32_t c : m)
    if (c != kUnassigned) g = std::max<std::uint64_t>(g, std::uint64_t{c} + 1);
  return g;
}

}  // namespace

// For the analyses with a single resolution, leiden and leiden_stability. The weights are checked
// before anything else, so a caller that gets parameters back may go on to build the graph.
DatasetResult<LeidenParams> read_params(const registry::RunContext& ctx) {
  if (auto ok = check_weights(ctx); !ok) return fail(ok.error());
  LeidenParams p = base_params(ctx.params);
  p.resolution = params::get_number(ctx.params, "resolution");
  return p;
}

// ---- leiden --------------------------------------------------------------------------------

std::uint32_t warm_start_by_id(const store::dataset::Dataset& current, const store::dataset::Dataset& earlier,
                               std::span<const std::uint32_t> codes, std::uint32_t node) {
  // Node indices may differ between two versions of a dataset, so the match goes through the ID
  // text: the current index gives an ID, the ID gives the earlier index, and that index gives the
  // code.
  const std::string id = store::ids::id_text(store::ids::id_at(current.node_id_column, node));
  const auto found = store::ids::find_node(earlier.node_id_column, earlier.node_sorted.values(), id);
  // A node that the earlier version lacks starts as kUnassigned. The bound check keeps an index
  // past the end of the codes from being read.
  if (!found || *found >= codes.size()) return kUnassigned;
  return codes[*found];
}

// "<bundle>:result" names a result of another bundle; anything else one of this bundle.
struct WarmStartRef {
  std::optional<std::filesystem::path> bundle;
  // Points into the text given to split_warm_start, so that text must live as long as this struct
  // is used.
  std::string_view ref;
};

WarmStartRef split_warm_start(std::string_view text) {
  // The last colon splits the text, so a bundle path may hold colons itself: "a:b:res" gives the
  // bundle "a:b" and the reference "res". A reference to another bundle therefore cannot contain
  // one.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::nullopt, text};
  return {std::filesystem::path(std::string(text.substr(0, colon))), text.substr(colon + 1)};
}

// Memory estimate for the warm_start parameter, attached to it in leiden_params. It follows the
// same split as read_warm_start, so a change in what that function holds belongs here too.
std::uint64_t warm_start_bytes(const store::dataset::Dataset& current, std::string_view text) {
  const WarmStartRef ws = split_warm_start(text);
  if (!ws.bundle) return groups::codes_bytes(current, ws.ref);
  auto other = store::dataset::open(*ws.bundle);
  // An estimate has no way to report an error, so a bundle that does not open counts as 0 bytes.
  // read_warm_start opens it again and returns the error to the user.
  if (!other) return 0;
  // The earlier version's codes, then one a node of this version, matched by ID.
  return groups::codes_bytes(*other, ws.ref) + sizeof(std::uint32_t) * current.node_count();
}

// Returns one code per node of the current dataset. A partition of this bundle is taken over
// position by position; one from another bundle is first read in that bundle's node order and then
// carried over by ID.
DatasetResult<std::vector<std::uint32_t>> read_warm_start(const store::dataset::Dataset& current,
                                                          std::string_view text, const budget::SharedBudget& budget) {
  const WarmStartRef ws = split_warm_start(text);
  // Declared outside the branch because source below may refer to it, and the ID matching at the
  // end still needs its node IDs.
  std::optional<store::dataset::Dataset> other;
  if (ws.bundle) {
    // What opening it holds (its category names) counts in the run's budget.
    auto opened = store::dataset::open(*ws.bundle, store::array::ValueChecks::AtOpen, budget);
    if (!opened) return fail(opened.error());
    other.emplace(std::move(*opened));
  }
  const store::dataset::Dataset& source = other ? *other : current;
  const auto [name, column] = result::split_column_ref(ws.ref);
  // Read in place: the codes are all that is kept of the column.
  auto opened = result::map_column(source, name, column);
  if (!opened) return fail(opened.error());
  // Only a node column of integer codes gives one code per node.
  std::optional<std::vector<std::uint32_t>> codes;
  if (!std::holds_alternative<result::Numeric>(opened->meta.kind) && opened->meta.entity == result::EntityKind::Node)
    codes = column::to_u32_codes(opened->data);
  // The length is compared with the dataset the column came from, not with the current one: an
  // earlier version may well have a different node count. Columns that are numeric, that do not
  // belong to nodes or that do not convert to codes left codes empty and end here too.
  if (!codes || codes->size() != source.node_count())
    return fail(DatasetError::validation(fmt::format("`{}` is not a partition", text)));
  if (!other) return std::move(*codes);
  // Each node is looked up on its own and the lookup only reads shared data, so the nodes can be
  // handled in parallel.
  return determinism::parallel_map<std::uint32_t>(current.node_count(), [&](std::size_t v) {
    return warm_start_by_id(current, *other, *codes, static_cast<std::uint32_t>(v));
  });
}

std::vector<ParamSpec> leiden_params() {
  std::vector<ParamSpec> list = params_spec();
  list.push_back(ParamSpec::make(
      "warm_start", ParamKind::Text, json::Value(""),
      "start from a partition: `result` here, or `<bundle>:result` of an earlier version (matched by node ID)")
      .holding(&warm_start_bytes));
  return list;
}

// Reads and checks the input, builds the graph, runs the passes, then measures quality and fills
// the result. The vectors of the outcome are moved into the result at the end, so whatever needs
// them has to be computed before its add_column call.
DatasetResult<result::AnalysisResult> leiden_run(const registry::RunContext& ctx) {
  auto lp = read_params(ctx);
  if (!lp) return fail(lp.error());
  const bool weighted = params::get_flag(ctx.params, "weighted");
  progress::set_stage(ctx.job, "symmetric projection");
  const std::string warm_text = params::get_text(ctx.params, "warm_start");
  // Owns the codes that warm_span points to, so it must stay alive and unchanged until run has
  // returned.
  std::optional<std::vector<std::uint32_t>> warm;
  if (!warm_text.empty()) {
    // Read before the graph is built, so a bad reference fails before that work is done.
    auto w = read_warm_start(ctx.view.ds(), warm_text, ctx.budget);
    if (!w) return fail(w.error());
    warm = std::move(*w);
  }
  const LeidenGraph graph = view_graph(ctx);
  progress::set_stage(ctx.job, "Leiden passes");
  std::optional<std::span<const std::uint32_t>> warm_span;
  if (warm) warm_span = std::span<const std::uint32_t>(*warm);
  const progress::JobHandle& job = ctx.job;
  auto outcome = run(graph, *lp, warm_span, view_keep(ctx.view), job.flag(),
                     [&job](std::string text) { progress::set_detail(job, std::move(text)); });
  if (!outcome) return fail(outcome.error());
  progress::set_stage(ctx.job, "quality");
  const PartitionQuality q = quality(graph, outcome->membership, lp->resolution);
  const bool modularity = lp->objective == LeidenObjective::Modularity;
  std::optional<double> gamma1;
  // Modularity at γ = 1 is a common yardstick for runs at other resolutions. When the resolution
  // is 1 already, q holds that value and a second pass over the graph would add nothing.
  if (modularity && lp->resolution != 1.0) gamma1 = quality(graph, outcome->membership, 1.0).modularity;

  using result::EntityKind;
  auto res = result::AnalysisResult::make(
      "leiden", modularity ? "parallel Leiden (modularity)" : "parallel Leiden (CPM)",
      weighted ? "symmetric projection (summed tie strengths, loops dropped)"
               : "symmetric projection (edge multiplicity as weight, loops dropped)");
  // The count comes from sizes, one entry per community. The same number goes into the statistic
  // and the column's Partition.
  const auto communities = static_cast<std::uint64_t>(outcome->sizes.size());
  res.set_stat("communities", static_cast<double>(communities));
  res.set_stat("passes", outcome->passes);
  // The final partition gets the number of levels as its own level, one above the last finer one:
  // with two levels, level0 and level1 carry 0 and 1, and community carries 2. membership is
  // emptied by the move, which is why both quality calls come earlier.
  res.add_column("community", EntityKind::Node,
                 result::Partition{communities, static_cast<std::uint32_t>(outcome->levels.size())},
                 "community, numbered by decreasing size", std::move(outcome->membership));
  quality_panel(res, q, "");
  if (!modularity) res.set_stat("cpm", q.cpm);
  if (gamma1) res.set_stat("modularity_gamma1", *gamma1);
  for (std::size_t k = 0; k < outcome->levels.size(); ++k) {
    // Counted before the same vector is moved away in the next statement; afterwards it would give
    // 0.
    const std::uint64_t groups = groups_of(outcome->levels[k]);
    res.add_column(fmt::format("level{}", k), EntityKind::Node, result::Partition{groups, static_cast<std::uint32_t>(k)},
                   "a finer level of the hierarchy (pass of the algorithm)", std::move(outcome->levels[k]));
  }
  res.add_table(result::Table{"sizes", {"community", "size"}, collect_slices(outcome->sizes, 1000, 0)});
  if (!warm_text.empty())
    res.meta.summary = json::Value::object({{"note", json::Value("started from the given partition (naive dynamic Leiden)")},
                                            {"warm_start", json::Value(warm_text)}});
  return res;
}

// ---- leiden_ladder -------------------------------------------------------------------------

namespace {

// Compares whole byte sequences, since several of these spaces take two or three bytes in UTF-8.
// len is written only on a match. The position may equal the length of s but not exceed it, as
// substr throws beyond that.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  static constexpr std::string_view kSpaces[] = {
      " ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
      "\u202f", "\u205f", "\u3000"};
  for (std::string_view sp : kSpaces)
    if (s.substr(i, sp.size()) == sp) {
      len = sp.size();
      return true;
    }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t len = 0;
  while (!s.empty() && is_space_at(s, 0, len)) s.remove_prefix(len);
  // Works from the end without decoding the text: it tries the last one, two and three bytes,
  // three being the longest entry in kSpaces, and starts over after each cut until nothing more
  // comes off.
  for (;;) {
    bool cut = false;
    // The match must reach exactly to the end, hence len == back. In "1 5" the last two bytes
    // start with a space, but its len is 1 and not 2, so the 5 stays.
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back)
      if (is_space_at(s, s.size() - back, len) && len == back) {
        s.remove_suffix(back);
        cut = true;
        break;
      }
    if (!cut) return s;
  }
}

std::optional<double> parse_float(std::string_view s) {
  // from_chars takes a leading minus but no plus, so one plus is removed by hand. A second one is
  // refused on the next line.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // The whole piece has to be a number: "1.5x" stops at the x and is refused, as is a value too
  // large for a double. "inf" and "nan" do parse here, and parse_resolutions turns them away.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Returns the values in the order of the text, repeats included; ladder_run sorts and merges them.
// "0.5, 2" is cut at the comma into "0.5" and " 2", trimmed to "2". An empty piece is not a
// number, so "1,,2" and "1," fail, and a successful result holds at least one value.
DatasetResult<std::vector<double>> parse_resolutions(std::string_view text) {
  std::vector<double> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = text.find(',', at);
    const std::string_view piece =
        trim(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    const auto v = parse_float(piece);
    // A NaN or infinite γ gives no partition worth a rung; refused like any bad piece.
    if (!v || !std::isfinite(*v))
      return fail(DatasetError::validation(fmt::format("`{}` is not a resolution", piece)));
    // Each rung is held to the range of the single `resolution`.
    if (auto ok = registry::check_range("resolutions", *resolution_spec().range, *v, piece); !ok)
      return fail(std::move(ok.error()));
    out.push_back(*v);
    if (comma == std::string_view::npos) return out;
    at = comma + 1;
  }
}

std::vector<ParamSpec> ladder_params() {
  std::vector<ParamSpec> list = params_spec();
  // The list of resolutions takes the place of the single one, which the ladder would never read.
  drop_param(list, "resolution");
  list.push_back(ParamSpec::make("resolutions", ParamKind::Text, json::Value("0.25,0.5,1,2,4,8"), "comma-separated γ values"));
  return list;
}

DatasetResult<result::AnalysisResult> ladder_run(const registry::RunContext& ctx) {
  auto gammas = parse_resolutions(params::get_text(ctx.params, "resolutions"));
  if (!gammas) return fail(gammas.error());
  // The order matters twice: unique only merges equal neighbours, and nmi_to_previous is meant to
  // compare neighbouring resolutions. Without the merge, "1,1.0" would give two rungs with the
  // same column name.
  std::sort(gammas->begin(), gammas->end(), determinism::total_less);
  gammas->erase(std::unique(gammas->begin(), gammas->end()), gammas->end());
  if (auto ok = check_weights(ctx); !ok) return fail(ok.error());
  const LeidenGraph graph = view_graph(ctx);
  const LeidenParams base = base_params(ctx.params);
  const KeepFn keep = view_keep(ctx.view);
  auto res = result::AnalysisResult::make("leiden_ladder", "parallel Leiden per resolution", "symmetric projection");
  result::Table table{"ladder", {"gamma", "communities", "quality_at_gamma", "modularity", "coverage", "nmi_to_previous"}, {}};
  std::vector<std::uint32_t> previous;
  const std::uint64_t rungs = gammas->size();
  for (std::uint64_t r = 0; r < rungs; ++r) {
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    const double gamma = (*gammas)[r];
    const std::string g = format::plain(gamma);
    progress::set_stage(ctx.job, "γ = " + g, rungs, "resolutions");
    progress::set_processed(ctx.job, r);
    LeidenParams p = base;
    p.resolution = gamma;
    // Each rung starts without a given partition, so its result does not depend on the rungs
    // before it. They share only the graph, the objective, the seed and the node filter.
    auto outcome = run(graph, p, std::nullopt, keep, ctx.job.flag(), {});
    if (!outcome) return fail(outcome.error());
    const PartitionQuality q = quality(graph, outcome->membership, gamma);
    // The quality at gamma changes its scale from rung to rung. Modularity at γ = 1 is measured
    // for each of them, so that this column can be compared down the table.
    const PartitionQuality q1 = quality(graph, outcome->membership, 1.0);
    json::Value nmi_cell;
    // The first rung has nothing to be compared with, so its cell keeps the default value.
    if (r > 0) nmi_cell = result::number_cell(community::nmi(previous, outcome->membership));
    const auto communities = static_cast<std::uint64_t>(outcome->sizes.size());
    table.rows.push_back({result::number_cell(gamma), json::Value(communities),
                          result::number_cell(p.objective == LeidenObjective::Cpm ? q.cpm : q.modularity),
                          result::number_cell(q1.modularity), result::number_cell(q.coverage), std::move(nmi_cell)});
    // Copied, not moved, because the membership itself goes into the result column just below
    // while the next rung still needs it. ladder_bytes counts this copy.
    previous = outcome->membership;
    res.add_column("gamma_" + g, result::EntityKind::Node, result::Partition{communities, static_cast<std::uint32_t>(r)},
                   fmt::format("communities at resolution γ = {}", g), std::move(outcome->membership));
  }
  res.add_table(std::move(table));
  return res;
}

// ---- leiden_stability ------------------------------------------------------------------------

std::vector<std::pair<std::uint64_t, std::uint64_t>> run_pairs(std::uint64_t r) {
  // Lists each unordered pair once with the smaller index first: r = 3 gives (0,1), (0,2), (1,2),
  // which is r(r-1)/2 pairs. stability_run relies on there being at least one, which holds from r
  // = 2.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t i = 0; i < r; ++i)
    for (std::uint64_t j = i + 1; j < r; ++j) out.emplace_back(i, j);
  return out;
}

// Half-open range from a to b: (0, 3) gives run0, run1 and run2. The labels count from 0 like
// medoid_run, while the progress text counts runs from 1.
std::vector<std::string> run_labels(std::uint64_t a, std::uint64_t b) {
  std::vector<std::string> out;
  for (std::uint64_t i = a; i < b; ++i) out.push_back(fmt::format("run{}", i));
  return out;
}

std::vector<std::vector<json::Value>> nmi_rows(const std::vector<std::vector<double>>& matrix) {
  std::vector<std::vector<json::Value>> rows;
  for (const auto& row : matrix) {
    std::vector<json::Value> cells;
    for (double x : row) cells.push_back(result::number_cell(x));
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Consensus and agreement are indexed by the same nodes, and r must be above 0. A node agreeing in
// 7 of 10 runs gets 0.7; one without a consensus community gets NaN, so that it is not mistaken
// for a node with no agreement.
std::vector<double> node_stability(std::span<const std::uint32_t> consensus, std::span<const std::uint32_t> agreement,
                                   std::uint64_t r) {
  std::vector<double> out(consensus.size());
  for (std::size_t i = 0; i < consensus.size(); ++i)
    out[i] = consensus[i] == kUnassigned ? std::numeric_limits<double>::quiet_NaN()
                                         : static_cast<double>(agreement[i]) / static_cast<double>(r);
  return out;
}

void pair_nmi(const std::vector<std::vector<std::uint32_t>>& runs,
              std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs, std::span<double> out) {
  // The grain of 1 fits because a single comparison covers two whole memberships. Each task writes
  // only its own slots of out, so no lock is needed and the values keep the order of pairs; out
  // must be at least as long as pairs.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pairs.size(), 1), [&](const auto& range) {
    for (std::size_t p = range.begin(); p != range.end(); ++p)
      out[p] = community::nmi(runs[pairs[p].first], runs[pairs[p].second]);
  });
}

std::uint64_t stability_bytes(std::uint64_t runs, std::uint64_t nodes) {
  // Ten runs give 45 pairs. With 1000 nodes the memberships alone take 10 * 1000 * 4 = 40000 bytes
  // and grow with the nodes, whereas the pair and matrix parts depend on the number of runs only.
  const std::uint64_t pairs = runs * (runs - 1) / 2;
  // The memberships kept to the end, the pair list with its values, and per matrix cell its
  // value, its table cell (built, then copied into the result) and about 24 bytes of text.
  return runs * nodes * sizeof(std::uint32_t) +
         pairs * (sizeof(std::pair<std::uint64_t, std::uint64_t>) + sizeof(double)) +
         runs * runs * (sizeof(double) + 2 * sizeof(json::Value) + 24);
}

std::vector<ParamSpec> stability_params() {
  std::vector<ParamSpec> list = params_spec();
  // The shared seed is taken out and added again below, because here it is the first of a series
  // and needs another description.
  drop_param(list, "seed");
  // Agreement needs two runs; the pairwise table grows with the square of the count.
  list.push_back(ParamSpec::make("runs", ParamKind::Integer, json::Value(10), "number of seeds").within(2, kMaxRuns));
  list.push_back(ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "first seed (runs use seed, seed+1, …)"));
  return list;
}

namespace {

// Per node, the number of runs whose community's counterpart is the node's consensus
// community; the counterpart of a run community is the consensus community it shares most
// nodes with (the smaller on equal counts).
std::vector<std::uint32_t> agreement_counts(const std::vector<std::vector<std::uint32_t>>& runs,
                                            std::span<const std::uint32_t> consensus) {
  // Community numbers mean nothing across runs, so each run's communities are first mapped to
  // consensus communities by overlap. If run community 3 shares 6 nodes with consensus 0 and 2
  // with consensus 1, its counterpart is 0: the 6 nodes gain a count and the 2 do not. Several run
  // communities may map to the same consensus community, so a split of it still counts as
  // agreement.
  const std::size_t n = consensus.size();
  std::vector<std::uint32_t> agree(n, 0);
  for (const auto& run : runs) {
    // The key packs both communities into 64 bits, the run's in the upper half and the consensus
    // one in the lower: 2 and 5 become 2 * 2^32 + 5. The loop below takes it apart again.
    std::unordered_map<std::uint64_t, std::uint64_t> overlap;
    for (std::size_t i = 0; i < n; ++i)
      if (consensus[i] != kUnassigned && run[i] != kUnassigned) ++overlap[std::uint64_t{run[i]} << 32 | consensus[i]];
    std::unordered_map<std::uint32_t, std::pair<std::uint64_t, std::uint32_t>> counterpart;  // q -> (count, c)
    for (const auto& [key, count] : overlap) {
      const auto q = static_cast<std::uint32_t>(key >> 32), c = static_cast<std::uint32_t>(key);
      auto [it, fresh] = counterpart.try_emplace(q, count, c);
      // The iteration order of an unordered map is unspecified. Settling equal counts by the
      // smaller c makes the counterpart the same whatever that order is.
      if (!fresh && (count > it->second.first || (count == it->second.first && c < it->second.second)))
        it->second = {count, c};
    }
    for (std::size_t i = 0; i < n; ++i) {
      // A node unassigned on either side gains nothing from this run, yet node_stability still
      // divides by all runs, so being unassigned in a run lowers its share.
      if (consensus[i] == kUnassigned || run[i] == kUnassigned) continue;
      const auto it = counterpart.find(run[i]);
      if (it != counterpart.end() && it->second.second == consensus[i]) ++agree[i];
    }
  }
  return agree;
}

}  // namespace

// Runs Leiden once per seed and keeps only the memberships, compares them in pairs, picks the run
// closest to the others as the consensus and counts per node how many runs agree with it. The
// medoid is a real run, so the consensus is a partition that Leiden did produce.
DatasetResult<result::AnalysisResult> stability_run(const registry::RunContext& ctx) {
  auto lp = read_params(ctx);
  if (!lp) return fail(lp.error());
  // At least two runs guarantee a pair, which the division for mean_nmi needs. The upper limit
  // bounds the tables that grow with the square of R.
  const std::uint64_t R = std::clamp<std::uint64_t>(params::get(ctx.params, "runs"), 2, kMaxRuns);
  // Admitted before the graph is built and the first run starts, so a request that does not fit
  // fails early and not after several runs.
  auto held = budget::MemoryBudget::admit(ctx.budget, stability_bytes(R, ctx.view.node_count()), "stability runs");
  if (!held) return fail(std::move(held.error()));
  const LeidenGraph graph = view_graph(ctx);
  const KeepFn keep = view_keep(ctx.view);
  std::vector<std::vector<std::uint32_t>> runs;
  for (std::uint64_t k = 0; k < R; ++k) {
    if (ctx.job.cancelled()) return fail(DatasetError::cancelled());
    progress::set_stage(ctx.job, fmt::format("run {}", k + 1), R, "runs");
    progress::set_processed(ctx.job, k);
    LeidenParams p = *lp;
    // Consecutive seeds: a first seed of 5 with three runs uses 5, 6 and 7.
    p.seed = lp->seed + k;
    auto outcome = run(graph, p, std::nullopt, keep, ctx.job.flag(), {});
    if (!outcome) return fail(outcome.error());
    runs.push_back(std::move(outcome->membership));
  }
  progress::set_stage(ctx.job, "agreement");
  const auto pairs = run_pairs(R);
  std::vector<double> values(pairs.size(), 0.0);
  pair_nmi(runs, pairs, values);
  // The diagonal stays at 1, a run compared with itself, as run_pairs does not list those cells.
  // The loop below writes each value to both mirrored cells.
  std::vector<std::vector<double>> matrix(R, std::vector<double>(R, 1.0));
  double sum = 0.0, min_nmi = std::numeric_limits<double>::quiet_NaN();
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    matrix[pairs[p].first][pairs[p].second] = matrix[pairs[p].second][pairs[p].first] = values[p];
    sum += values[p];
    // NaN marks that no minimum has been found yet. Pairs whose own value is NaN are passed over,
    // so the first real value replaces it.
    if (!std::isnan(values[p]) && (std::isnan(min_nmi) || values[p] < min_nmi)) min_nmi = values[p];
  }
  if (std::isnan(min_nmi)) min_nmi = 1.0;
  std::uint64_t medoid = 0;
  double best_row = 0.0;
  for (std::uint64_t i = 0; i < R; ++i) {
    double row = 0.0;
    for (double x : matrix[i]) row += x;
    // The row sum includes the diagonal 1, which is the same for each run and does not affect the
    // choice. A row equal to the best one replaces it, so ties go to the later run: sums of 2.5,
    // 2.7 and 2.7 choose run 2.
    if (i == 0 || !determinism::total_less(row, best_row)) {
      medoid = i;
      best_row = row;
    }
  }
  // A reference into runs, so the list must not be changed from here on. The medoid is also among
  // the runs that are counted, so each assigned node agrees at least once, and with ten runs its
  // stability is 0.1 or more.
  const std::vector<std::uint32_t>& consensus = runs[medoid];
  const std::vector<std::uint32_t> agree = agreement_counts(runs, consensus);
  std::vector<double> stability = node_stability(consensus, agree, R);
  std::uint64_t unstable = 0;
  // The limit is strict: 8 of 10 runs is stable, 7 of 10 is not. A comparison with NaN is false,
  // so unassigned nodes do not count as unstable.
  for (double s : stability) unstable += s < 0.8;
  const PartitionQuality q = quality(graph, consensus, lp->resolution);

  auto res = result::AnalysisResult::make("leiden_stability", "parallel Leiden over seeds; medoid consensus",
                                          "symmetric projection");
  res.set_stat("mean_nmi", sum / static_cast<double>(pairs.size()));
  res.set_stat("min_nmi", min_nmi);
  res.set_stat("medoid_run", static_cast<double>(medoid));
  // The share is taken over the nodes of the view, unassigned ones included. The lower bound of 1
  // avoids dividing by zero on an empty view.
  res.set_stat("unstable_share",
               static_cast<double>(unstable) / static_cast<double>(std::max<std::uint64_t>(1, ctx.view.node_count())));
  const std::uint64_t groups = groups_of(consensus);
  res.add_column("consensus", result::EntityKind::Node, result::Partition{groups, 0},
                 "the run that agrees most with all others (medoid)", runs[medoid]);
  res.add_column("stability", result::EntityKind::Node, result::Numeric{},
                 "share of runs placing the node in (the counterpart of) its consensus community", std::move(stability));
  res.add_table(result::Table{"nmi", run_labels(0, R), nmi_rows(matrix)});
  quality_panel(res, q, "consensus_");
  return res;
}

namespace {

// The passes; the warm start is counted by its parameter.
std::uint64_t leiden_bytes(const registry::RunContext& ctx) { return view_run_bytes(ctx.view); }

// The passes of one rung at a time, and every rung's column with the previous one's copy.
std::uint64_t ladder_bytes(const registry::RunContext& ctx) {
  auto gammas = parse_resolutions(params::get_text(ctx.params, "resolutions"));
  // Text that does not parse counts as no rungs; ladder_run parses it again and returns the error.
  // Repeated values are not merged here, so the estimate can only come out higher for them.
  const std::uint64_t rungs = gammas ? gammas->size() : 0;
  // Four bytes a node for each membership code: three rungs over 1000 nodes add 1000 * 4 * 4 =
  // 16000 bytes to the passes, the fourth share being the copy in previous.
  return view_run_bytes(ctx.view) + ctx.view.node_count() * 4 * (rungs + 1);
}

}  // namespace

// constinit has these entries initialised at compile time, so code that reads them during program
// start does not depend on the order in which files are initialised.
constinit const registry::AnalysisInterface kLeiden{
    .name = "leiden",
    .title = "Leiden communities",
    .description =
        "Parallel Leiden on the symmetric projection: well-connected communities by modularity or CPM, with the hierarchy of passes and a quality panel",
    .param_list = &leiden_params,
    .standard = true,
    .run_fn = &leiden_run,
    .working_bytes_fn = &leiden_bytes,
};

constinit const registry::AnalysisInterface kLadder{
    .name = "leiden_ladder",
    .title = "Leiden resolution ladder",
    .description =
        "Leiden at a series of resolutions: one partition per γ, with community counts, quality and the agreement (NMI) between neighbouring rungs",
    .param_list = &ladder_params,
    .run_fn = &ladder_run,
    .working_bytes_fn = &ladder_bytes,
};

// working_bytes_fn covers one run of the passes, since the seeds are run one after another. What
// grows with the number of runs is in stability_bytes, so new data kept per run belongs there.
constinit const registry::AnalysisInterface kStability{
    .name = "leiden_stability",
    .title = "Leiden seed stability",
    .description =
        "Leiden with several seeds: agreement between runs (NMI), the most typical run as a consensus partition, and per node the share of runs that agree with it",
    .param_list = &stability_params,
    .run_fn = &stability_run,
    // The runs' memberships and the agreement tables are admitted by the run.
    .working_bytes_fn = &leiden_bytes,
};

}  // namespace zorva::analysis::leiden
