// One group of a grouping described for the profile panel.
#include "jobs/profile.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "zorva/analysis/result.h"
#include "zorva/base/format.h"
#include "zorva/render/scene/columns.h"
#include "zorva/render/spatial/scene_index.h"
#include "zorva/store/csr.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "jobs/orders.h"
#include "kernels/range_kernels.h"

namespace zorva::workbench {

namespace profile {

// kNoGroup is tested first, or it would be printed as a number. Codes of an analysis result have
// no names to show, and a code past the end of the names gets the same form: with three names,
// code 2 gives names[2] and code 3 gives "#3".
std::string Grouping::name_of(std::uint32_t code) const {
  if (code == kNoGroup) return "(none)";
  if (source.starts_with("analysis:") || code >= names.size()) return fmt::format("#{}", code);
  return names[code];
}

// A failed resolution passes its own error on. A source that resolves to nothing, or to a column
// without categories, becomes a validation error. The codes and names are copied because the
// resolved column is let go when this function returns.
DatasetResult<Grouping> resolve_grouping(const store::dataset::Dataset& dataset, std::string_view source,
                                         const store::arrow::ipc::CopyBudget& memory) {
  auto resolved = render::columns::resolve(dataset, render::style::Source::parse(source), memory);
  if (!resolved) return fail(std::move(resolved.error()));
  const render::columns::Categories* categories = *resolved ? (*resolved)->categories() : nullptr;
  if (!categories)
    return fail(DatasetError::validation(fmt::format("`{}` is not a partition or categorical node column", source)));
  Grouping g;
  g.source = std::string(source);
  g.codes = categories->codes;
  g.names = categories->names;
  // Gives every node index a code. fold_edges looks up the codes of neighbours without a bounds
  // check and depends on this length. A column of 90 codes over 100 nodes leaves the last ten
  // nodes in kNoGroup.
  g.codes.resize(dataset.node_count(), kNoGroup);
  return g;
}

// Equal counts come out by smaller code, so the list does not depend on the map's iteration order:
// counts 5→9, 2→9, 7→4 give groups 2, 5, 7. Neighbours without a group are counted too and appear
// as "(none)".
std::vector<jobs::NamedCount> top_groups(const std::unordered_map<std::uint32_t, std::uint64_t>& counts,
                                         const Grouping& grouping) {
  constexpr std::size_t kTop = 8;
  const auto pairs = jobs::orders::sorted_by_count(counts);
  std::vector<jobs::NamedCount> out;
  for (std::size_t i = 0; i < pairs.size() && i < kTop; ++i)
    out.push_back({grouping.name_of(pairs[i].first), pairs[i].second});
  return out;
}

}  // namespace profile

namespace jobs {

namespace {

using profile::kNoGroup;
constexpr std::size_t kTopMembers = 1000;
// over_represented and profile_bytes both stop at this limit. They must agree, or the memory asked
// for would not match the columns that are resolved.
constexpr std::size_t kPropertiesLooked = 32;
// Marks an edge without a time. It is the smallest int64, so it has to be tested for before a
// minimum is taken, or one such edge would become the earliest.
constexpr std::int64_t kNullTime = std::numeric_limits<std::int64_t>::min();

// The edge fold of a slice of the members.
struct EdgeFold {
  std::uint64_t internal = 0, out = 0, in = 0;
  std::unordered_map<std::uint32_t, std::uint64_t> out_to, in_from;
  // The starting values of a minimum and a maximum: any real time replaces them, and joining an
  // untouched fold changes nothing. While earliest is above latest no timed edge has been seen,
  // which community_profile checks before it sets a time span.
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  std::int64_t latest = std::numeric_limits<std::int64_t>::min();

  // Sums, minima and maxima of integers come out the same however the members were split among
  // threads.
  void join(const EdgeFold& o) {
    internal += o.internal;
    out += o.out;
    in += o.in;
    for (const auto& [c, n] : o.out_to) out_to[c] += n;
    for (const auto& [c, n] : o.in_from) in_from[c] += n;
    earliest = std::min(earliest, o.earliest);
    latest = std::max(latest, o.latest);
  }
};

// Both time columns are optional. A missing one leaves its span empty, and the length checks in
// visit then treat its edges as having no time.
class EdgeTimes {
 public:
  explicit EdgeTimes(const store::dataset::Dataset& ds) {
    if (ds.t0) start_ = ds.t0->values();
    if (ds.t1) end_ = ds.t1->values();
  }
  void visit(std::uint32_t e, EdgeFold& f) const {
    if (e >= start_.size() || start_[e] == kNullTime) return;
    const std::int64_t start = start_[e];
    // An edge with a start but no end counts as a single moment: start 50 with a null end puts 50
    // into both earliest and latest.
    const std::int64_t end = e < end_.size() && end_[e] != kNullTime ? end_[e] : start;
    f.earliest = std::min(f.earliest, start);
    f.latest = std::max(f.latest, end);
  }

 private:
  std::span<const std::int64_t> start_, end_;
};

// Each slice gathers its own members, and parallel_reduce joins neighbouring slices from left to
// right, so appending b after a keeps the slices in node order whichever thread finishes first.
std::vector<std::uint32_t> collect_group(std::span<const std::uint32_t> codes, std::uint32_t g) {
  using Members = std::vector<std::uint32_t>;
  const auto n = static_cast<std::uint32_t>(codes.size());
  return tbb::parallel_reduce(
      tbb::blocked_range<std::uint32_t>(0, n, 16384), Members{},
      [&](const tbb::blocked_range<std::uint32_t>& r, Members acc) {
        kernels::collect_members(r.begin(), r.end(), codes, g, acc);
        return acc;
      },
      [](Members a, const Members& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
      });
}

// Counts the edges inside group g and those crossing its boundary, with the crossing ones tallied
// by the group at the other end. `members` must be the nodes whose code is g, and `codes` must
// cover every node. Edge times are folded along the way, for inner and crossing edges alike.
EdgeFold fold_edges(const store::dataset::Dataset& ds, std::span<const std::uint32_t> codes,
                    std::span<const std::uint32_t> members, std::uint32_t g) {
  const EdgeTimes times(ds);
  // The same length test as in TotalDegree: a dataset without its in-direction has an in-offset
  // list of another length.
  const bool has_in = ds.in_index.offsets.values().size() == ds.out_index.offsets.values().size();
  EdgeFold total = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, members.size(), 4096), EdgeFold{},
      [&](const tbb::blocked_range<std::size_t>& r, EdgeFold f) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          const std::uint32_t v = members[i];
          const auto out_row = ds.out_index.row(v);
          const auto& targets = out_row.nodes;
          const auto& out_edges = out_row.edges;
          for (std::size_t k = 0; k < targets.size(); ++k) {
            const std::uint32_t c = codes[targets[k]];
            // An inner edge is counted here, in the out-row of its source. The in-rows below skip
            // sources of the same group, or it would be counted twice. With g = 4, an edge between
            // two members adds 1 to internal, and an edge to a node of group 7 adds 1 to out and
            // to out_to[7].
            if (c == g) {
              ++f.internal;
            } else {
              ++f.out;
              ++f.out_to[c];
            }
            times.visit(out_edges[k], f);
          }
          if (!has_in) continue;
          const auto in_row = ds.in_index.row(v);
          const auto& sources = in_row.nodes;
          const auto& in_edges = in_row.edges;
          for (std::size_t k = 0; k < sources.size(); ++k) {
            const std::uint32_t c = codes[sources[k]];
            if (c == g) continue;
            ++f.in;
            ++f.in_from[c];
            times.visit(in_edges[k], f);
          }
        }
        return f;
      },
      [](EdgeFold a, const EdgeFold& b) {
        a.join(b);
        return a;
      });
  if (!has_in) {
    // Without the in-direction the incoming edges are found through the edge list.
    const auto src = ds.src.values();
    const auto dst = ds.dst.values();
    const std::uint64_t n = ds.node_count();
    // Takes just the edges that enter g from another group, since the pass over the out-rows has
    // already counted inner and outgoing ones. Here the position in the edge list is itself the
    // edge index for the times.
    for (std::size_t e = 0; e < dst.size() && e < src.size(); ++e) {
      const std::uint32_t s = codes[store::csr::index_below(src[e], n)];
      if (codes[store::csr::index_below(dst[e], n)] != g || s == g) continue;
      ++total.in;
      ++total.in_from[s];
      times.visit(static_cast<std::uint32_t>(e), total);
    }
  }
  return total;
}

// Per categorical property among the first 32, its value most over-represented among the
// members; sorted by that ratio.
std::vector<OverRepresented> over_represented(const store::dataset::Dataset& ds, std::span<const std::uint32_t> members,
                                              const store::arrow::ipc::CopyBudget& memory) {
  std::vector<OverRepresented> out;
  const auto& fields = ds.node_props.fields;
  const double s = static_cast<double>(members.size());
  const double n = static_cast<double>(ds.node_count());
  for (std::size_t p = 0; p < fields.size() && p < kPropertiesLooked; ++p) {
    if (fields[p].type.kind() != store::schema::PropType::Kind::Categorical) continue;
    auto resolved = render::columns::resolve(ds, render::style::Source::property(fields[p].name), memory);
    // A property that cannot be resolved is left out of the list and does not fail the profile.
    if (!resolved || !*resolved || !(*resolved)->categories()) continue;
    const render::columns::Categories& cat = *(*resolved)->categories();
    std::unordered_map<std::uint32_t, std::uint64_t> overall, here;
    // Both tallies read the same codes, so any value found among the members has an overall count
    // of at least 1 and the ratios below never divide by zero.
    for (const std::uint32_t c : cat.codes) ++overall[c];
    for (const std::uint32_t v : members)
      if (v < cat.codes.size()) ++here[cat.codes[v]];
    std::vector<std::uint32_t> present;
    for (const auto& [c, count] : here)
      if (c != kNoGroup) present.push_back(c);
    if (present.empty()) continue;
    // The map's iteration order is unspecified. Going through the codes in ascending order, and
    // replacing the best on a strictly larger ratio alone, makes the smallest code win a tie.
    std::sort(present.begin(), present.end());
    std::uint32_t best = present.front();
    double best_ratio = static_cast<double>(here[best]) / static_cast<double>(overall[best]);
    for (const std::uint32_t c : present) {
      // The part of a value's nodes that lies in the group. A value held by 30 members and 40
      // nodes overall scores 0.75 and loses to one held by 5 members and 5 nodes, which scores 1.
      const double ratio = static_cast<double>(here[c]) / static_cast<double>(overall[c]);
      if (orders::total_less(best_ratio, ratio)) {
        best = c;
        best_ratio = ratio;
      }
    }
    // Stored as shares of all members and of all nodes, including those without a value. Dividing
    // here by overall gives the ratio above times n / s, a factor common to all properties, so
    // sorting by it keeps the same ranking.
    out.push_back({fields[p].name, best < cat.names.size() ? cat.names[best] : std::string(),
                   static_cast<double>(here[best]) / s, static_cast<double>(overall[best]) / n});
  }
  std::stable_sort(out.begin(), out.end(), orders::by_share_ratio<OverRepresented>);
  return out;
}

// The first stored result with a "stability" column, and that column.
std::optional<std::pair<analysis::result::Meta, analysis::result::ColumnMeta>> stability_column(
    const store::dataset::Dataset& ds) {
  // The returned pair holds copies, because the list exists just for the length of this loop.
  for (auto& meta : analysis::result::list(ds.path, ds.manifest.dataset_id))
    for (const auto& c : meta.columns)
      if (c.name == "stability") return std::pair{meta, c};
  return std::nullopt;
}

// What the profile holds besides its grouping, for `members` members: their list as it is
// gathered, the list sorted by degree with its keys, and the larger of what a categorical
// property's resolution or the stability column's copy and doubles hold.
std::uint64_t profile_bytes(const store::dataset::Dataset& ds, std::uint64_t members) {
  // A maximum, not a sum: the property columns are resolved one at a time and released at the end
  // of each turn, and the stability column is opened after them.
  std::uint64_t looked = 0;
  const auto& fields = ds.node_props.fields;
  for (std::size_t p = 0; p < fields.size() && p < kPropertiesLooked; ++p)
    if (fields[p].type.kind() == store::schema::PropType::Kind::Categorical)
      looked = std::max(looked, render::columns::resolved_bytes(ds, render::style::Source::property(fields[p].name)));
  if (const auto found = stability_column(ds))
    looked = std::max(looked, analysis::result::opened_bytes(found->second) + ds.node_count() * sizeof(double));
  // The three 32-bit entries are the list while it is gathered, the finished list and the copy
  // sorted by degree; the pair is that sort's key. With a 16-byte pair that is 28 bytes a member,
  // or 28,000 for 1,000 members.
  return members * (3 * sizeof(std::uint32_t) + sizeof(std::pair<std::uint64_t, std::uint32_t>)) + looked;
}

// Means of the first stored "stability" column over the members and over all nodes.
std::optional<MeanPair> stability(const store::dataset::Dataset& ds, std::span<const std::uint32_t> members) {
  if (const auto found = stability_column(ds)) {
    const analysis::result::Meta& meta = found->first;
    auto column = analysis::result::open_column(ds, meta.name, "stability");
    // A column that is listed but does not open gives a profile without stability, not an error.
    if (!column) return std::nullopt;
    const std::vector<double> values = analysis::column::to_f64_vec(column->data);
    // Dividing by at least 1 makes the mean of no values 0 instead of NaN.
    const auto mean = [](double sum, std::uint64_t count) { return sum / static_cast<double>(std::max<std::uint64_t>(1, count)); };
    double sum_here = 0.0, sum_all = 0.0;
    std::uint64_t count_here = 0, count_all = 0;
    // Values that are not finite are left out of both sum and count, so 0.8, NaN and 0.6 average
    // 0.7.
    for (const std::uint32_t v : members)
      if (v < values.size() && std::isfinite(values[v])) {
        sum_here += values[v];
        ++count_here;
      }
    for (const double x : values)
      if (std::isfinite(x)) {
        sum_all += x;
        ++count_all;
      }
    return MeanPair{mean(sum_here, count_here), mean(sum_all, count_all)};
  }
  return std::nullopt;
}

// The bounding box of the members' positions, or nothing when there is no layout. Members past the
// end of the positions are skipped.
std::optional<Extent> extent(const PositionsHandle& positions, std::span<const std::uint32_t> members) {
  if (!positions || !positions->positions) return std::nullopt;
  const auto& pos = *positions->positions;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Starts inverted so that the first coordinate sets both ends. Points (1, 5) and (3, 2) give min
  // (1, 2) and max (3, 5); with no usable coordinate the box stays inverted.
  Extent e{{kInf, kInf}, {-kInf, -kInf}};
  for (const std::uint32_t v : members) {
    if (v >= pos.size()) continue;
    for (int axis = 0; axis < 2; ++axis) {
      const float x = pos[v][axis];
      // The axes are handled separately, so a NaN in x still lets the same node's y count.
      if (std::isnan(x)) continue;
      e.min[axis] = std::min(e.min[axis], x);
      e.max[axis] = std::max(e.max[axis], x);
    }
  }
  return e;
}

// Takes a fraction, so 0.25 is formatted as 25; the sentences add the percent sign themselves.
std::string percent(double share, int decimals) { return format::fixed(share * 100.0, decimals); }

// Turns the finished numbers into text. The first sentence is always given, the others when their
// threshold is met. It reads the densities, edge lists, over-represented values and stability, so
// these must be filled in before the call.
std::vector<std::string> sentences(const CommunityProfileResult& p) {
  std::vector<std::string> out;
  const double s = static_cast<double>(p.members);
  out.push_back(fmt::format("{} nodes, {}% of the graph.", p.members,
                            format::fixed(100.0 * s / static_cast<double>(p.nodes), 2)));
  // The tiny floor avoids dividing by zero in a graph without edges, where 0 / 1e-300 is 0 and no
  // sentence follows.
  const double ratio = p.internal_density / std::max(p.graph_density, 1e-300);
  if (ratio >= 5.0)
    out.push_back(fmt::format("Internal density is {}× the graph's ({} vs {}).", format::fixed(ratio, 0),
                              format::fixed(p.internal_density, 2), format::fixed(p.graph_density, 2)));
  // A conductance from 0.2 to 0.6 is unremarkable and gets no sentence.
  if (p.conductance < 0.2)
    out.push_back(fmt::format("Well separated: {}% of its edge volume crosses its boundary.", percent(p.conductance, 0)));
  else if (p.conductance > 0.6)
    out.push_back(
        fmt::format("Weakly separated: {}% of its edge volume crosses its boundary.", percent(p.conductance, 0)));
  const std::uint64_t out_e = p.edges_out, in_e = p.edges_in;
  // True when the largest neighbour group holds over 30% of at least 30 edges. The lists arrive
  // sorted by count, so the front is the largest. Of 40 edges, 13 to one group are enough and 11
  // are not.
  const auto leading = [](const std::vector<NamedCount>& list, std::uint64_t total) {
    return !list.empty() && total >= 30 && static_cast<double>(list.front().edges) > 0.3 * static_cast<double>(total);
  };
  // For an undirected graph community_profile has moved the whole boundary into edges_out and
  // out_to, so there is one list to report and no source or sink to name.
  if (!p.directed) {
    if (leading(p.out_to, out_e))
      out.push_back(fmt::format("{}% of its boundary edges lead to {}.",
                                percent(static_cast<double>(p.out_to.front().edges) / static_cast<double>(out_e), 0),
                                p.out_to.front().name));
  } else if (out_e >= 30 && out_e > 3 * std::max<std::uint64_t>(1, in_e)) {
    // More than three times as many edges must leave as arrive: 40 against 10 qualifies, 30
    // against 10 does not. Counting no arrivals as one keeps the comparison meaningful at zero.
    out.push_back(fmt::format("Mostly a source: {} edges leave, {} arrive.", out_e, in_e));
  } else if (in_e >= 30 && in_e > 3 * std::max<std::uint64_t>(1, out_e)) {
    out.push_back(fmt::format("Mostly a sink: {} edges arrive, {} leave.", in_e, out_e));
  }
  if (p.directed && leading(p.out_to, out_e))
    out.push_back(fmt::format("{}% of outgoing edges go to {}.",
                              percent(static_cast<double>(p.out_to.front().edges) / static_cast<double>(out_e), 0),
                              p.out_to.front().name));
  if (p.directed && leading(p.in_from, in_e))
    out.push_back(fmt::format("{}% of incoming edges come from {}.",
                              percent(static_cast<double>(p.in_from.front().edges) / static_cast<double>(in_e), 0),
                              p.in_from.front().name));
  // Looks at the two strongest entries and does not replace one that fails with the third. A value
  // needs a fifth of at least 20 members and twice its overall share: 40% here against 15% overall
  // passes.
  for (std::size_t i = 0; i < p.over_represented.size() && i < 2; ++i) {
    const auto& o = p.over_represented[i];
    if (o.here >= 0.2 && p.members >= 20 && o.here / o.overall >= 2.0)
      out.push_back(fmt::format("{} = {}: {}% here vs {}% overall.", o.property, o.value, percent(o.here, 0),
                                percent(o.overall, 1)));
  }
  // Needs a gap of more than 0.1: 0.60 against 0.75 is reported, 0.70 against 0.75 is not.
  if (p.stability && p.stability->here < p.stability->overall - 0.1)
    out.push_back(fmt::format("Less stable than average ({} vs {}): its membership changes between runs.",
                              format::fixed(p.stability->here, 2), format::fixed(p.stability->overall, 2)));
  return out;
}

}  // namespace

// Builds the profile in two memory steps: room for the grouping is admitted first, then, once the
// group's size is known, the admission is grown to cover the member lists. A refused admission, an
// unusable field, a node without a group or an empty group ends the job with an error before any
// edge is read.
DatasetResult<JobMessage> community_profile(const ProfileInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, fmt::format("profile {}", input.field));
  const store::dataset::Dataset& ds = *input.dataset;
  // The grouping resolved and its copy, then what the group's members make it hold.
  const render::style::Source source = render::style::Source::parse(input.field);
  const std::uint64_t grouping_bytes = render::columns::resolved_bytes(ds, source) +
                                       ds.node_count() * sizeof(std::uint32_t) +
                                       render::columns::extent(ds, source).names_bytes;
  // Has to come before the grouping is resolved, as the resolution draws on this admission through
  // copies(). It is held until the function returns because over_represented draws on it too.
  auto held = admit_job_memory(input.budget, grouping_bytes,
                               fmt::format("the profile of `{}` over {} nodes", input.field, ds.node_count()));
  if (!held) return fail(std::move(held.error()));
  auto grouping = profile::resolve_grouping(ds, input.field, held->copies());
  if (!grouping) return fail(std::move(grouping.error()));
  const std::vector<std::uint32_t>& codes = grouping->codes;
  std::uint32_t g = 0;
  // The target is either a node, whose group is looked up, or a group code used as it is. A node
  // index past the codes is treated like a node without a value.
  if (const auto* node = std::get_if<ProfileNode>(&input.target)) {
    g = node->node < codes.size() ? codes[node->node] : kNoGroup;
    if (g == kNoGroup)
      return fail(DatasetError::validation(fmt::format("the node has no value in `{}`", input.field)));
  } else {
    g = std::get<std::uint32_t>(input.target);
  }
  // The members are counted before they are gathered, so that the lists are not allocated until
  // their memory is admitted.
  const auto size = static_cast<std::uint64_t>(std::count(codes.begin(), codes.end(), g));
  if (size == 0) return fail(DatasetError::validation(fmt::format("`{}` has no group {}", input.field, g)));
  // Passes the new total, not the increase, so the grouping's bytes are included again.
  if (auto grown = held->grow_to(grouping_bytes + profile_bytes(ds, size)); !grown)
    return fail(std::move(grown.error()));
  const std::vector<std::uint32_t> members = collect_group(codes, g);

  auto p = std::make_shared<CommunityProfileResult>();
  p->field = input.field;
  p->group = g;
  p->name = grouping->name_of(g);
  p->members = members.size();
  p->nodes = ds.node_count();
  EdgeFold fold = fold_edges(ds, codes, members, g);
  const double s = static_cast<double>(p->members), n = static_cast<double>(p->nodes);
  const double m = static_cast<double>(ds.edge_count());
  // The sum of the members' degrees: an inner edge has both ends in the group and counts twice, a
  // crossing edge once.
  const double volume = static_cast<double>(fold.out + fold.in + 2 * fold.internal);
  // The crossing edges over the smaller of the group's volume and the rest's. With out 10, in 5,
  // internal 20 and 100 edges the volume is 55, the rest has 145, and the result is 15 / 55, about
  // 0.27. The floor of 1 covers a group that holds every edge, where the rest is 0.
  p->conductance = static_cast<double>(fold.out + fold.in) / std::max(1.0, std::min(volume, 2.0 * m - volume));
  p->internal_edges = fold.internal;
  p->directed = ds.directed();
  // An undirected edge joins a pair of nodes once, whichever end its file wrote first: the
  // boundary is one count and one list, and the densities count unordered pairs.
  const double pairs_per_edge = p->directed ? 1.0 : 2.0;
  if (!p->directed) {
    // Moves the incoming count and tallies into the outgoing ones and empties the former: out 7
    // and in 5 become 12 and 0. It must run before edges_out and the top groups are taken from the
    // fold.
    fold.out += std::exchange(fold.in, 0);
    for (const auto& [c, k] : fold.in_from) fold.out_to[c] += k;
    fold.in_from.clear();
  }
  p->edges_out = fold.out;
  p->edges_in = fold.in;
  // Five members with 10 inner edges have density 10 / 20 = 0.5 when directed and 20 / 20 = 1 when
  // undirected. The floor of 1 keeps a single member, with no pairs, from dividing by zero.
  p->internal_density = pairs_per_edge * static_cast<double>(fold.internal) / std::max(1.0, s * (s - 1.0));
  p->graph_density = pairs_per_edge * m / std::max(1.0, n * (n - 1.0));
  p->out_to = profile::top_groups(fold.out_to, *grouping);
  p->in_from = profile::top_groups(fold.in_from, *grouping);
  p->over_represented = over_represented(ds, members, held->copies());
  p->stability = stability(ds, members);
  // Left unset when no edge of the group has a start time.
  if (fold.earliest <= fold.latest) p->time_span = TimeSpan{fold.earliest, fold.latest};
  // The whole list is sorted before it is cut to kTopMembers, so the nodes kept are those of
  // highest degree. Sorting a copy leaves `members` complete for the extent below.
  std::vector<std::uint32_t> by_degree = members;
  orders::sort_by_total_degree(by_degree, ds, true);
  by_degree.resize(std::min(kTopMembers, by_degree.size()));
  p->top_members = std::move(by_degree);
  p->extent = extent(input.positions, members);
  // Comes last because it reads the fields set above.
  p->sentences = sentences(*p);
  return JobMessage{msg::CommunityProfile{std::move(p), input.dataset}};
}

}  // namespace jobs

}  // namespace zorva::workbench
