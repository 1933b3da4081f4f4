/*
 * Cuts a dataset's edge times into equal slices and derives the whole temporal analysis from them.
 * run parses the width, builds one interval per edge and lets assign_slices list each slice's
 * edges; those lists feed the Leiden memberships, the metrics rows, the bootstrap replicas and the
 * rising nodes. The intervals themselves feed the edge rate, the MIDAS-R scores and the time-order
 * check. Memory for the memberships is reserved before the first Leiden run, and the memberships
 * are moved into the result last, after everything that reads them.
 */
#include "temporal/temporal.h"

#include <fmt/core.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "zorva/analysis/registry.h"
#include "zorva/base/determinism.h"
#include "zorva/analysis/params.h"
#include "zorva/analysis/progress.h"
#include "zorva/analysis/run.h"
#include "temporal/change.h"
#include "temporal/midas.h"
#include "temporal/tracking.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"
#include "zorva/store/semantics.h"

namespace zorva::analysis::temporal {

// One interval per dataset edge, by edge index, whether or not the edge is in a view. Without a
// start column every interval is the default, untimed one.
std::vector<EdgeInterval> edge_times(const Dataset& d) {
  if (!d.t0 || !d.t0->present()) return std::vector<EdgeInterval>(d.edge_count());
  const std::int64_t* t0 = d.t0->values().data();
  const std::int64_t* t1 = d.t1 && d.t1->present() ? d.t1->values().data() : nullptr;
  return determinism::parallel_map<EdgeInterval>(d.edge_count(), [&](std::size_t e) {
    if (t0[e] == kNoTime) return EdgeInterval{};
    // An end before its start is raised to the start, so intervals never run backwards. A missing
    // end is the lowest 64-bit value and loses the max the same way, leaving a point in time.
    return EdgeInterval{t0[e], t1 ? std::max(t1[e], t0[e]) : t0[e]};
  });
}

// Returns microseconds: "7d" splits into "7" and "d" and gives 604800000000, "1.5h" gives
// 5400000000. The unit is required and must follow the number directly, so "7" and "7 d" are both
// refused, as is a sign.
std::optional<std::int64_t> parse_duration(std::string_view text) {
  const std::string_view t = utf8::trim_white_space(text);
  const std::size_t cut = t.find_first_not_of("0123456789.");
  if (cut == std::string_view::npos) return std::nullopt;
  const std::string_view number = t.substr(0, cut), unit = t.substr(cut);
  if (std::count(number.begin(), number.end(), '.') > 1 || number.find_first_of("0123456789") == std::string_view::npos)
    return std::nullopt;
  if (unit.size() != 1) return std::nullopt;
  double seconds = 0;
  switch (unit[0]) {
    case 's': seconds = 1; break;
    case 'm': seconds = 60; break;
    case 'h': seconds = 3600; break;
    case 'd': seconds = 86400; break;
    case 'w': seconds = 604800; break;
    default: return std::nullopt;
  }
  // Digits and one point only, so strtod reads the whole number part.
  const double value = std::strtod(std::string(number).c_str(), nullptr);
  const double micros = value * seconds * 1e6;
  // A width past the 64-bit range is refused rather than cut down to it.
  if (!std::isfinite(micros) || micros > 9.223372036854775e18) return std::nullopt;
  // The bound above rounds to 2^63 - 1024, the largest double below 2^63, so this cast cannot
  // overflow. It drops fractions: "0.0000001s" becomes 0, which run then refuses.
  return static_cast<std::int64_t>(micros);
}

std::string utc_text(std::int64_t micros) { return time::micros_text(micros, time::TextStyle::rfc3339()); }

// `width` must be positive, as it is the divisor below. Origin and last come from every timed
// edge, in the view or not, so slice numbers mean the same times for each view of a dataset; the
// slices' lists take the view's edges alone, and a list may be empty.
DatasetResult<Slicing> assign_slices(const view::GraphView& view, std::span<const EdgeInterval> times,
                                     std::int64_t width) {
  Slicing s;
  s.width = width;
  s.origin = INT64_MAX;
  s.last = INT64_MIN;
  bool any = false;
  for (const EdgeInterval& iv : times)
    if (iv.timed()) {
      any = true;
      s.origin = std::min(s.origin, iv.start);
      s.last = std::max(s.last, iv.end);
    }
  if (!any) return fail(DatasetError::validation("no edge has a time"));
  const auto w = static_cast<std::uint64_t>(width);
  // The origin is above INT64_MIN (that is the missing-time marker), so the span is below
  // 2^64 - 1 and the count fits.
  const std::uint64_t count = span_between(s.origin, s.last) / w + 1;
  // Checked before the resize, so a tiny width over a long span fails here instead of allocating a
  // list per slice.
  if (count > kMaxSlices)
    return fail(DatasetError::validation(fmt::format("{} slices; use a wider `slice` (at most 64)", count)));
  s.edges.resize(count);
  for (std::size_t e = 0; e < times.size(); ++e) {
    const EdgeInterval& iv = times[e];
    if (!iv.timed() || !view::contains_edge(view, static_cast<std::uint32_t>(e))) continue;
    // An edge joins each slice its interval touches, the end included. With width 10 and origin 0,
    // an edge from 5 to 20 goes into slices 0, 1 and 2. Edges are visited by index, so each list
    // is ascending and free of duplicates.
    const std::uint64_t first = span_between(s.origin, iv.start) / w;
    const std::uint64_t final = std::min(count - 1, span_between(s.origin, iv.end) / w);
    for (std::uint64_t k = first; k <= final; ++k) s.edges[k].push_back(static_cast<std::uint32_t>(e));
  }
  const auto& time = view.ds().manifest.edge_semantics.time;
  s.approximate = time && time->semantics != store::semantics::TimeSemantics::Event;
  return s;
}

// Entry i holds the ends of edges[i] as (source, target) in stored order; parallel edges stay
// separate entries.
std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_endpoints(const Dataset& d,
                                                                    std::span<const std::uint32_t> edges) {
  const std::uint32_t* src = d.src.values().data();
  const std::uint32_t* dst = d.dst.values().data();
  const std::uint64_t n = d.node_count();
  return determinism::parallel_map<std::pair<std::uint32_t, std::uint32_t>>(
      edges.size(), [&](std::size_t i) {
        return std::pair{store::csr::index_below(src[edges[i]], n), store::csr::index_below(dst[edges[i]], n)};
      });
}

// Taken by value because the formula needs ascending order and sorts its own copy. {1, 3} has sum
// 4 and weighted sum 7, so 14 / 8 - 3 / 2 = 0.25; equal values give 0, and one non-zero value
// among c gives (c - 1) / c.
double gini(std::vector<double> x) {
  std::sort(x.begin(), x.end());
  double sum = 0, weighted = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sum += x[i];
    weighted += static_cast<double>(i + 1) * x[i];
  }
  // Written so that an empty list, a zero sum and a NaN sum all end here rather than in the
  // division.
  if (x.empty() || !(sum > 0)) return 0.0;
  const auto c = static_cast<double>(x.size());
  return 2.0 * weighted / (c * sum) - (c + 1.0) / c;
}

// Of an undirected dataset every end counts: the slice's degrees.
std::vector<std::uint32_t> in_counts(std::uint32_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs,
                                     bool directed) {
  std::vector<std::uint32_t> c(n, 0);
  for (const auto& p : pairs) {
    // Parallel edges each count. A loop in an undirected dataset adds 2 to its node, one for
    // either end.
    ++c[p.second];
    if (!directed) ++c[p.first];
  }
  return c;
}

// run looks these up by name, so a renamed entry must be renamed there too. The range of `keep` is
// enforced by keep_share, and run clamps `bootstrap` once more.
std::vector<registry::ParamSpec> params() {
  using registry::ParamKind;
  using registry::ParamSpec;
  return {
      ParamSpec::make("slice", ParamKind::Text, json::Value("7d"), "slice width: <n>s|m|h|d|w"),
      ParamSpec::make("min-size", ParamKind::Integer, json::Value(20), "smallest community tracked").count(),
      // Every replica holds one membership per slice and node until scoring.
      ParamSpec::make("bootstrap", ParamKind::Integer, json::Value(10), "edge subsamplings for event significance")
          .count(kMaxBootstrap),
      ParamSpec::make("keep", ParamKind::Number, json::Value(0.9), "share of each slice's edges kept per subsample"),
      ParamSpec::make("warm-start", ParamKind::Flag, json::Value(false),
                      "start each slice's Leiden from the previous slice (steadier labels, but it rarely breaks a "
                      "community apart, so splits go unseen)"),
      ParamSpec::make("seed", ParamKind::Integer, json::Value(1), "Leiden and resampling seed"),
  };
}

namespace {

// Into [0.5, 0.99]; a value that is not a number counts as the lower end.
double keep_share(double keep) {
  // The negated test is what catches NaN: `keep < 0.5` would be false for it, and std::min would
  // then pass it on.
  if (!(keep >= 0.5)) return 0.5;
  return std::min(keep, 0.99);
}

// Per slice: [slice, start, edges, active_nodes, communities, modularity, inter_share, in_gini].
std::vector<json::Value> metrics_row(const Dataset& d, const Slicing& s, std::uint64_t k,
                                     std::span<const std::uint32_t> membership, std::uint64_t min_size) {
  const auto n = static_cast<std::uint32_t>(d.node_count());
  const auto pairs = edge_endpoints(d, s.edges[k]);
  const leiden::LeidenGraph g = slice_graph(n, pairs);
  const std::vector<std::uint8_t> active = active_mask(g);
  const std::vector<std::uint32_t> in = in_counts(n, pairs, d.directed());
  // Inactive nodes are left out because their zeros would pass for inequality: in-counts {1, 3}
  // have a Gini of 0.25, but with two zeros added 0.625. An active node without in-edges keeps its
  // 0.
  std::vector<double> in_active;
  for (std::uint32_t v = 0; v < n; ++v)
    if (active[v]) in_active.push_back(in[v]);
  const leiden::PartitionQuality q = leiden::quality(g, membership, 1.0);
  const std::uint64_t tracked = tracked_communities(communities_of(membership), min_size).size();
  // The order must match the headings of the "slices" table in run. Braced initialisers are
  // evaluated left to right, so in_active.size() is read before the last entry moves the list
  // away.
  return {json::Value(k),
          json::Value(utc_text(s.slice_start(k))),
          json::Value(static_cast<std::uint64_t>(s.edges[k].size())),
          json::Value(static_cast<std::uint64_t>(in_active.size())),
          json::Value(tracked),
          result::number_cell(q.modularity),
          result::number_cell(1.0 - q.coverage),
          result::number_cell(gini(std::move(in_active)))};
}

// One slice's Leiden over `edges` edges: their ends (8 B each) and both arcs' sort keys
// (16 B), the graph's arcs grown by pushing (up to twice), the passes, and the active flags
// and warm start a node.
std::uint64_t slice_leiden_bytes(std::uint64_t nodes, std::uint64_t edges) {
  // That is 56 B an edge before Leiden's own share, which is asked for 2 * edges because each edge
  // gives two arcs.
  return edges * (8 + 16 + 2 * 8 * 2) + leiden::run_bytes(nodes, 2 * edges, leiden::LeidenParams{}.max_passes) +
         nodes * (1 + 4);
}

// Per edge its interval, its place in a slice's list (grown by pushing), its MIDAS-R score,
// record and result, and its start twice (in order and shuffled).
std::uint64_t working_bytes(const registry::RunContext& ctx) {
  // The memberships are not counted here: they depend on the number of slices, so run reserves
  // them itself once that is known.
  return ctx.view.edge_count() * (sizeof(EdgeInterval) + 2 * 4 + 8 + sizeof(TimedRecord) + 8 + 2 * 8);
}

}  // namespace

DatasetResult<result::AnalysisResult> run(const registry::RunContext& ctx) {
  const view::GraphView& v = ctx.view;
  const Dataset& d = v.ds();
  const auto n = static_cast<std::uint32_t>(d.node_count());

  const std::string slice_text = params::get_text(ctx.params, "slice");
  const std::optional<std::int64_t> width = parse_duration(slice_text);
  // Zero has to be refused as well, since assign_slices divides by the width.
  if (!width || *width <= 0) return fail(DatasetError::validation(fmt::format("`{}` is not a duration", slice_text)));
  if (!d.manifest.edge_semantics.time || !d.t0 || !d.t0->present())
    return fail(DatasetError::validation("this dataset declares no time role"));
  const std::vector<EdgeInterval> times = edge_times(d);
  auto sliced = assign_slices(v, times, *width);
  if (!sliced) return fail(std::move(sliced.error()));
  const Slicing& s = *sliced;
  const std::uint64_t count = s.count();

  const std::uint64_t seed = params::get(ctx.params, "seed");
  const std::uint64_t min_size = params::get(ctx.params, "min-size");
  const bool warm = params::get_flag(ctx.params, "warm-start");
  // With the slice count also capped, this keeps count * (bootstrap + 1) small, so the product
  // below cannot wrap.
  const std::uint64_t bootstrap = std::min(params::get(ctx.params, "bootstrap"), kMaxBootstrap);
  const double keep = keep_share(params::get_number(ctx.params, "keep"));

  // The run's memberships and every replica's live until the events are scored, beside one
  // slice's Leiden at a time.
  auto held = budget::checked_bytes(count * (bootstrap + 1), std::uint64_t{n} * 4, "temporal memberships");
  if (!held) return fail(std::move(held.error()));
  std::uint64_t largest = 0;
  for (const auto& slice : s.edges) largest = std::max<std::uint64_t>(largest, slice.size());
  // Slices are clustered one at a time, so only the largest one's Leiden is added. The reservation
  // stays in scope until run returns.
  auto reservation = budget::MemoryBudget::admit(ctx.budget, *held + slice_leiden_bytes(n, largest), "temporal memberships");
  if (!reservation) return fail(std::move(reservation.error()));

  progress::set_stage(ctx.job, fmt::format("Leiden on {} slices", count), count, "slices");
  auto memberships = slice_memberships(d, s.edges, seed, warm, ctx.job.flag(),
                                       [&](std::uint64_t done) { progress::set_processed(ctx.job, done); });
  if (!memberships) return fail(std::move(memberships.error()));

  std::vector<std::vector<json::Value>> slice_rows;
  // Has to come before the columns are added, which empties the memberships.
  for (std::uint64_t k = 0; k < count; ++k) slice_rows.push_back(metrics_row(d, s, k, (*memberships)[k], min_size));

  progress::set_stage(ctx.job, "track communities");
  std::vector<CommunityEvent> events = all_events(*memberships, min_size);
  // With no replicas, scoring is skipped and the events keep whatever significance all_events gave
  // them.
  if (bootstrap > 0) {
    std::vector<std::vector<Membership>> replicas;
    progress::set_stage(ctx.job, "bootstrap replicas", bootstrap, "replicas");
    for (std::uint64_t r = 0; r < bootstrap; ++r) {
      auto rep = bootstrap_replica(d, r, seed, keep, s.edges, warm, ctx.job.flag());
      if (!rep) return fail(std::move(rep.error()));
      replicas.push_back(std::move(*rep));
      progress::set_processed(ctx.job, r + 1);
    }
    // Scoring reads every replica together, which is why none is freed inside the loop.
    score_events(events, *memberships, replicas, min_size);
  }

  std::vector<std::vector<json::Value>> rising = rising_rows(d, s);
  const RateSeries rate = rate_series(times, s.origin, s.last);
  const std::vector<std::uint32_t> points = pelt(rate.counts, kPeltPenalty, kPeltMinSegment);

  progress::set_stage(ctx.job, "MIDAS-R");
  // Edges without a record, being untimed or outside the view, keep NaN as their score.
  std::vector<double> midas(d.edge_count(), std::nan(""));
  {
    const std::vector<TimedRecord> records = timed_records(v, times);
    const std::vector<double> scores = midas_r(records, midas_tick(s.width), kMidasDecay, seed, d.directed());
    // Scores follow the records' time order; the record's edge index puts each back in its column
    // place.
    for (std::size_t i = 0; i < records.size(); ++i) midas[records[i].edge] = scores[i];
  }
  std::vector<std::int64_t> starts = start_times(times);
  const auto [ordered, total] = ordered_two_paths(d, starts);
  // Runs after the real order has been measured, because it consumes `starts`. The shuffle also
  // moves the missing-time markers to other edges, so the number of pairs can change; that is why
  // each share is divided by its own total.
  const auto [ordered_shuffled, total_shuffled] = ordered_two_paths(d, shuffled(std::move(starts), seed ^ kShuffleSalt));

  using result::EntityKind;
  auto res = result::AnalysisResult::make(
      "temporal", "time slices; Leiden per slice; overlap matching with subsample significance; PELT; MIDAS-R",
      s.approximate ? "edge times are observation times: reachability and orderings are upper bounds"
                    : "event times");
  res.add_column("midas", EntityKind::Edge, result::Numeric{}, "MIDAS-R anomaly score of the edge at its time (higher: burstier)",
                 std::move(midas));
  res.set_stat("slices", static_cast<double>(count));
  // The floor of 1 makes the share 0 when no node has a pair.
  res.set_stat("ordered_two_path_share", ordered / std::max(total, 1.0));
  res.set_stat("ordered_two_path_share_shuffled", ordered_shuffled / std::max(total_shuffled, 1.0));
  res.set_stat("events", static_cast<double>(events.size()));
  res.set_stat("approximate_times", s.approximate ? 1.0 : 0.0);
  for (std::uint64_t k = 0; k < count; ++k) {
    Membership& m = (*memberships)[k];
    // The highest label plus one, not the number of labels in use: labels 0 and 2 give 3. A slice
    // with no assigned node gives 0.
    std::uint64_t groups = 0;
    for (std::uint32_t c : m)
      if (c != leiden::kUnassigned) groups = std::max<std::uint64_t>(groups, std::uint64_t{c} + 1);
    res.add_column(fmt::format("slice{}", k), EntityKind::Node, result::Partition{groups, 0},
                   "community in this slice (-1: inactive)", std::move(m));
  }
  res.add_table(result::Table{"slices",
                              {"slice", "start", "edges", "active_nodes", "communities", "modularity", "inter_share",
                               "in_gini"},
                              std::move(slice_rows)});
  res.add_table(result::Table{"events", {"slice", "event", "from", "to", "significance"}, event_rows(events)});
  res.add_table(result::Table{"rising", {"slice", "node", "dz"}, std::move(rising)});
  // Origin and bucket width must be those the histogram was built with, or the listed times shift.
  res.add_table(
      result::Table{"change_points", {"bucket", "time"}, change_point_rows(points, s.origin, rate.bucket_width)});
  return res;
}

constexpr registry::GraphFeature kInterfaceFeatures[] = {registry::GraphFeature::TimeRole};
// constinit makes compilation fail unless the entry is built from constants, so it is ready before
// any dynamic initialiser runs.
constinit const registry::AnalysisInterface kInterface{
    .name = "temporal",
    .title = "Temporal analytics",
    .description =
        "Time slices (`slice=7d`): per-slice metrics and Leiden communities, community births, deaths, merges and splits with bootstrap significance, rising nodes, change points, MIDAS-R edge anomaly scores and a check of how much time order constrains paths",
    .param_list = &params,
    .required_features = kInterfaceFeatures,
    .run_fn = &run,
    .working_bytes_fn = &working_bytes,
};

}  // namespace zorva::analysis::temporal
