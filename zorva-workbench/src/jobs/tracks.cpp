// Communities followed across the time slices of the stored "temporal" result: the
// largest communities of each slice as bars, the members flowing between bars of
// consecutive slices, a track identity per bar and a label per slice.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "zorva/analysis/result.h"
#include "zorva/base/utf8.h"
#include "zorva/core/budget.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/jobs/bodies.h"
#include "jobs/orders.h"

namespace zorva::workbench::jobs {

namespace {

// Marks both a node without a community and the extra bar that gathers the smaller communities, so
// code that meets it has to tell the two apart.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Communities with a bar of their own; the extra bar comes on top, so a slice has at most 13.
constexpr std::size_t kBars = 12;
constexpr std::size_t kLabelChars = 10;
constexpr std::string_view kResult = "temporal";

std::string slice_column(std::uint64_t i) { return fmt::format("slice{}", i); }

// The number of slice columns the temporal analysis wrote: its "slices" statistic, else
// the run of node columns slice0, slice1, ... Other columns whose names begin with
// "slice" are not slices.
std::uint64_t slice_count(const analysis::result::Meta& meta) {
  const auto named = [&](std::uint64_t i) {
    const std::string name = slice_column(i);
    return std::any_of(meta.columns.begin(), meta.columns.end(), [&](const analysis::result::ColumnMeta& c) {
      return c.name == name && c.entity == analysis::result::EntityKind::Node;
    });
  };
  if (const auto it = meta.stats.find("slices"); it != meta.stats.end()) {
    const double k = it->second.value;
    // A statistic that is negative, fractional or not finite is passed over, and the columns are
    // counted instead.
    if (std::isfinite(k) && k >= 0.0 && k == std::trunc(k)) return static_cast<std::uint64_t>(k);
  }
  std::uint64_t k = 0;
  while (named(k)) ++k;
  return k;
}

// One time slice: the community code of each node and the bars made from them. make_bars fills
// bars and bar_of together, and an extra bar, if there is one, is the last.
struct Slice {
  std::vector<std::uint32_t> codes;
  std::vector<TrackBar> bars;
  std::unordered_map<std::uint32_t, std::uint64_t> bar_of;  // the extra bar under kNone
  bool has_extra() const { return !bars.empty() && bars.back().code == kNone; }

  // Nodes past the end count as having no community, so a slice whose codes stayed empty needs no
  // special case.
  std::uint32_t code(std::uint32_t v) const { return v < codes.size() ? codes[v] : kNone; }
  // The bar of node v's community, or none.
  std::optional<std::uint64_t> bar(std::uint32_t v) const {
    const std::uint32_t c = code(v);
    // This has to come before the lookup: bar_of holds the extra bar under kNone, so a node
    // without a community would otherwise be counted into it.
    if (c == kNone || bars.empty()) return std::nullopt;
    const auto it = bar_of.find(c);
    if (it != bar_of.end()) return it->second;
    // A community without an entry was too small for its own bar, so its members belong to the
    // extra one.
    return has_extra() ? std::optional<std::uint64_t>(bars.size() - 1) : std::nullopt;
  }
};

// Counts the members of each community and gives the first kBars in count order a bar each. With
// 14 communities, bars 0 to 11 stand for one each, and bar 12 has code kNone and the members of
// the last two added up.
void make_bars(Slice& s) {
  std::unordered_map<std::uint32_t, std::uint64_t> counts;
  for (const std::uint32_t c : s.codes)
    if (c != kNone) ++counts[c];
  const auto pairs = orders::sorted_by_count(counts);
  std::uint64_t rest = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i < kBars) {
      s.bar_of[pairs[i].first] = s.bars.size();
      s.bars.push_back({pairs[i].first, pairs[i].second});
    } else {
      rest += pairs[i].second;
    }
  }
  if (pairs.size() > kBars) {
    s.bar_of[kNone] = s.bars.size();
    s.bars.push_back({kNone, rest});
  }
}

// Counts the nodes for each pair of bars they pass between. A node without a community in either
// slice is left out, so the flows into a bar can add up to less than its members.
std::vector<TrackFlow> flows_between(const Slice& a, const Slice& b, std::uint64_t n) {
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> counts;
  for (std::uint64_t v = 0; v < n; ++v) {
    const auto from = a.bar(static_cast<std::uint32_t>(v));
    if (!from) continue;
    const auto to = b.bar(static_cast<std::uint32_t>(v));
    if (!to) continue;
    ++counts[{*from, *to}];
  }
  std::vector<TrackFlow> out;
  for (const auto& [key, members] : counts) out.push_back({key.first, key.second, members});
  std::sort(out.begin(), out.end(), [](const TrackFlow& x, const TrackFlow& y) {
    return std::tie(x.from, x.to, x.members) < std::tie(y.from, y.to, y.members);
  });
  return out;
}

// Gives each bar the track of the bar that most of its members came from, if that flow makes up at
// least half of it; otherwise a new number. A bar of 10 continues a track with a flow of 5 but not
// with 4. When a bar of 10 splits into 5 and 5, both parts inherit its track, so a track can occur
// twice in a slice.
std::vector<std::vector<std::uint64_t>> track_ids(const std::vector<Slice>& slices,
                                                 const std::vector<std::vector<TrackFlow>>& flows) {
  std::vector<std::vector<std::uint64_t>> tracks(slices.size());
  std::uint64_t next = 0;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    const Slice& s = slices[i];
    for (std::size_t j = 0; j < s.bars.size(); ++j) {
      // The extra bar mixes unrelated communities, so it neither inherits a track nor, by the test
      // below, passes one on.
      const bool extra = s.bars[j].code == kNone;
      const TrackFlow* best = nullptr;
      if (i > 0 && !extra) {
        const Slice& prev = slices[i - 1];
        for (const TrackFlow& f : flows[i - 1]) {
          if (f.to != j || (prev.has_extra() && f.from == prev.bars.size() - 1)) continue;
          if (!best || f.members >= best->members) best = &f;  // a later equal count wins
        }
      }
      if (best && 2 * best->members >= s.bars[j].members) {
        // Reads the previous slice's tracks, so slices must be handled in order.
        tracks[i].push_back(tracks[i - 1][best->from]);
      } else {
        tracks[i].push_back(next++);
      }
    }
  }
  return tracks;
}

// Labels are optional: without a readable "slices" table the list is empty. A row lacking text in
// its second cell still adds an empty label, which keeps labels in step with the rows.
std::vector<std::string> slice_labels(const store::dataset::Dataset& ds, const analysis::result::Meta& meta) {
  std::vector<std::string> labels;
  if (std::find(meta.tables.begin(), meta.tables.end(), "slices") == meta.tables.end()) return labels;
  auto tables = analysis::result::load_tables(ds, kResult);
  if (!tables) return labels;
  const auto table = std::find_if(tables->begin(), tables->end(), [](const auto& t) { return t.name == "slices"; });
  if (table == tables->end()) return labels;
  for (const auto& row : table->rows) {
    std::string label;
    if (row.size() >= 2 && row[1].is_string()) {
      const std::string& text = row[1].as_string();
      // Cuts after kLabelChars UTF-8 sequences, not bytes, so no character is split. The step of
      // at least 1 keeps the loop moving where no valid sequence starts.
      std::size_t at = 0;
      for (std::size_t chars = 0; chars < kLabelChars && at < text.size(); ++chars)
        at += std::max<std::size_t>(1, utf8::sequence_at(text, at));
      label = text.substr(0, at);
    }
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace

DatasetResult<JobMessage> track_communities(const TracksInput& input, const JobHandle& job) {
  analysis::progress::set_stage(job, "track communities across slices");
  const store::dataset::Dataset& ds = *input.dataset;
  auto meta = analysis::result::open_meta(ds, kResult);
  if (!meta) return fail(std::move(meta.error()));
  const std::uint64_t k = slice_count(*meta);
  // Every slice's codes are kept; each column is copied out as its codes are made.
  std::uint64_t copy = 0;
  // Columns are opened one at a time, so the largest copy is counted, not the sum.
  for (std::uint64_t i = 0; i < k; ++i)
    if (const auto* c = analysis::result::find_column(*meta, slice_column(i)))
      copy = std::max(copy, analysis::result::opened_bytes(*c));
  std::string label = fmt::format("the communities of {} slices over {} nodes", k, ds.node_count());
  // Four bytes per node and slice: 5 slices over 1,000,000 nodes need 20,000,000 bytes, plus the
  // copy.
  auto codes = budget::checked_bytes(k, ds.node_count() * sizeof(std::uint32_t), label);
  if (!codes) return fail(std::move(codes.error()));
  auto held = admit_job_memory(input.budget, *codes + copy, std::move(label));
  if (!held) return fail(std::move(held.error()));
  std::vector<Slice> slices(k);
  // Each slice is a pass over every node: the cancel flag is looked at between them.
  for (std::uint64_t i = 0; i < k; ++i) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    auto column = analysis::result::open_column(ds, kResult, slice_column(i));
    if (!column) return fail(std::move(column.error()));
    // A column that gives no codes is no error; its slice simply ends up without bars.
    if (auto codes = analysis::column::to_u32_codes(column->data)) slices[i].codes = std::move(*codes);
    make_bars(slices[i]);
  }
  auto result = std::make_shared<TracksResult>();
  for (std::uint64_t i = 0; i + 1 < k; ++i) {
    if (job.cancelled()) return fail(DatasetError::cancelled());
    result->flows.push_back(flows_between(slices[i], slices[i + 1], ds.node_count()));
  }
  result->tracks = track_ids(slices, result->flows);
  // The bars are moved out, so this must follow track_ids, which still reads them.
  for (auto& s : slices) result->bars.push_back(std::move(s.bars));
  result->labels = slice_labels(ds, *meta);
  return JobMessage{msg::CommunitiesOverTime{std::move(result), input.generation, input.dataset}};
}

}  // namespace zorva::workbench::jobs
