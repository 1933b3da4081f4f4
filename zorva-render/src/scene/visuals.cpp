// The visual mapping: resolved colour and size columns to per-node positions, the
// palette, per-cell group colours and the legend.
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

#include "zorva/base/determinism.h"
#include "zorva/render/scene/scene.h"
#include "zorva/render/style/color.h"
#include "zorva/render/style/palette.h"
#include "zorva/render/style/scale.h"
#include "scene/ops.h"

namespace zorva::render::scene {

namespace {

using columns::Categories;
using columns::kNoCode;
using columns::Numbers;
using columns::ResolvedColumn;
using style::ScaleKind;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Nodes per parallel chunk: 16,384.
constexpr std::size_t kGrain = 1 << 14;
constexpr std::size_t kRest = 32;        // palette entry of the grey rest
constexpr std::size_t kFirstExtra = 33;  // entries 33..48: unranked custom colours
constexpr std::size_t kMaxExtras = 16;
// Ranks fill entries 0..31, so this must not exceed kRest, or the last rank would share the grey
// entry. The entries up to 48 are stored in a byte.
constexpr std::size_t kMaxShown = 32;

Rgba opaque(const style::Rgb& c) { return {c[0], c[1], c[2], 1.0f}; }

// The inputs the mapping reads of a scene index.
struct LayoutView {
  std::span<const geometry::Position> positions;
  // compute_visuals puts an empty index here when the scene has none, and the categorical and
  // numeric mappings dereference it unchecked.
  const spatial::SpatialIndex* index = nullptr;
};

// Auto would read as Linear, so numeric settles the scale before it asks for the word.
const char* scale_word(ScaleKind k) {
  switch (k) {
    case ScaleKind::Log: return "Log";
    case ScaleKind::Sqrt: return "Sqrt";
    case ScaleKind::Quantile: return "Quantile";
    default: return "Linear";
  }
}

std::string noun(bool partition, std::uint64_t count) {
  if (partition) return count == 1 ? "community" : "communities";
  return count == 1 ? "category" : "categories";
}

// ---- categorical ---------------------------------------------------------------------

// Each thread counts in a table of every code only while those tables together are no
// larger than a table per node; past that, the kept codes are sorted and counted in runs,
// so a partition of many singletons costs 4 bytes a node, not a table per thread.
constexpr std::uint64_t kSmallTables = 1u << 16;
// The extra 1 is the merged total. With 8 threads and 1,000,000 nodes, tables are used for up to
// 111,111 codes; in a graph under 65,536 nodes, for up to 7,281. categorical_bytes asks the same
// question for its estimate, so the two stay in step.
bool counts_by_table(std::uint64_t codes, std::uint64_t nodes) {
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  return (threads + 1) * codes <= std::max(nodes, kSmallTables);
}

// (code, count) of every code that occurs, by code.
std::vector<std::pair<std::uint32_t, std::uint64_t>> count_categories(std::span<const std::uint32_t> codes,
                                                                     const std::function<bool(std::size_t)>* keep) {
  // The missing code is left out, or it would set the table size. The filter is not applied here,
  // so the maximum may belong to a code that is later dropped. If no code occurs the maximum is 0,
  // and the one-entry table counts nothing.
  const std::uint32_t max_code = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, codes.size(), kGrain), std::uint32_t{0},
      [&](const auto& r, std::uint32_t m) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          if (codes[i] != kNoCode) m = std::max(m, codes[i]);
        return m;
      },
      [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  if (counts_by_table(std::uint64_t{max_code} + 1, codes.size())) {
    // Each thread fills its own zeroed table, so the counting loop needs no atomics; the tables
    // are added up serially afterwards. Sums of integers do not depend on which thread counted
    // what.
    tbb::enumerable_thread_specific<std::vector<std::uint64_t>> local(
        [&] { return std::vector<std::uint64_t>(std::size_t{max_code} + 1, 0); });
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), kGrain), [&](const auto& r) {
      auto& c = local.local();
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        if (codes[i] != kNoCode && (!keep || (*keep)(i))) ++c[codes[i]];
    });
    std::vector<std::uint64_t> total(std::size_t{max_code} + 1, 0);
    for (const auto& c : local)
      for (std::size_t k = 0; k < c.size(); ++k) total[k] += c[k];
    for (std::size_t k = 0; k < total.size(); ++k)
      if (total[k]) out.emplace_back(static_cast<std::uint32_t>(k), total[k]);
  } else {
    std::vector<std::uint32_t> kept(codes.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), kGrain), [&](const auto& r) {
      // A filtered node is turned into the missing code, so the sort moves it out of the way
      // together with the nodes that had no code.
      for (std::size_t i = r.begin(); i != r.end(); ++i) kept[i] = !keep || (*keep)(i) ? codes[i] : kNoCode;
    });
    tbb::parallel_sort(kept.begin(), kept.end());
    // Stops at the first missing code, which relies on kNoCode sorting after every real code.
    // Codes 7, 3, 7 and one missing sort to 3, 7, 7, missing and give (3, 1) and (7, 2). Output is
    // in code order, as in the table branch.
    for (std::size_t i = 0; i < kept.size() && kept[i] != kNoCode;) {
      std::size_t j = i;
      while (j < kept.size() && kept[j] == kept[i]) ++j;
      out.emplace_back(kept[i], j - i);
      i = j;
    }
  }
  return out;
}

// Palette slot of a code: rank, extra slot, or the rest; none for the missing code.
struct SlotTable {
  std::unordered_map<std::uint32_t, std::uint8_t> slots;  // ranked and extra codes
  std::vector<std::uint8_t> dense;                        // by code, once frozen
  // A per-code table for the per-node loops when the codes are small enough.
  void freeze(std::uint32_t max_code) {
    // Above this the table would pass 4 MiB, so lookups stay with the hash map.
    if (max_code >= (1u << 22)) return;
    // Codes without a slot of their own start as the rest, so table and map lookups give the same
    // answer.
    dense.assign(std::size_t{max_code} + 1, static_cast<std::uint8_t>(kRest));
    for (const auto& [code, slot] : slots)
      if (code <= max_code) dense[code] = slot;
  }
  std::optional<std::size_t> operator()(std::uint32_t code) const {
    if (code == kNoCode) return std::nullopt;
    // A code past the table falls through to the map. That happens when counting was limited to
    // the view: a code seen only outside it can exceed the largest counted one, is not found, and
    // lands in the rest.
    if (code < dense.size()) return dense[code];
    const auto it = slots.find(code);
    return it == slots.end() ? kRest : it->second;
  }
};

// Counts the codes and ranks them by size, gives palette entries to the ranked and custom-coloured
// ones, then derives node values, legend, lookup and cell colours from that one slot table. The
// table must be complete before any of these read it, or nodes, cells and legend would disagree.
void categorical(Scene& s, const Categories& col, const std::string& label, const style::ColorMap& map,
                 const LayoutView& layout, std::uint64_t n) {
  style::Legend& legend = s.legend;
  legend.title = label;
  legend.scale = "categorical";
  legend.partition = col.partition;
  // A column longer than the node count is cut; nodes past the end of a shorter one keep NaN and
  // no code.
  const std::span<const std::uint32_t> codes(col.codes.data(), std::min<std::size_t>(col.codes.size(), n));

  std::optional<std::uint32_t> k;
  // Brings the request into 1..12: 0 becomes 1 and 15 becomes 12.
  if (map.top_k) k = *map.top_k == 0 ? 1u : std::min<std::uint32_t>(*map.top_k, 12);

  // The view limits the counting only together with top_k. Ranks, legend counts and lookup counts
  // then cover just the nodes in the rectangle, while every node is still coloured.
  std::function<bool(std::size_t)> in_view;
  if (k && map.view) {
    const Rect& r = *map.view;
    // A node without a position counts as out of view.
    in_view = [&, r](std::size_t i) {
      return i < layout.positions.size() && in_rect(layout.positions[i][0], layout.positions[i][1], r);
    };
  }
  auto pairs = count_categories(codes, in_view ? &in_view : nullptr);
  // Equal counts are ordered by code, so ranks, and with them colours, are the same on every run;
  // std::sort alone promises nothing for ties.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });

  std::size_t limit = kMaxShown;
  std::uint64_t min_count = 1;
  if (!col.partition || k) {
    limit = k ? *k : kMaxShown;
  } else {
    // Communities need a minimum size that grows with the graph, within 2..100: 250,000 nodes give
    // 2, 1,000,000 give 10 and 20,000,000 give 100. Plain categories and top_k requests keep the
    // minimum of 1.
    const std::uint64_t scaled = n / 100000;
    min_count = std::min<std::uint64_t>(scaled >= 3 ? scaled : 2, 100);
  }
  // Counts are in descending order, so the first one that is too small ends the ranking.
  std::size_t shown = 0;
  while (shown < pairs.size() && shown < limit && pairs[shown].second >= min_count) ++shown;

  SlotTable slot;
  for (std::size_t r = 0; r < shown; ++r) slot.slots[pairs[r].first] = static_cast<std::uint8_t>(r);
  s.palette = style::palette_table(style::Palette::Categorical);

  std::vector<std::size_t> extra_of_pair(pairs.size(), 0);  // 0: none
  std::size_t extras = 0;
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    const std::uint32_t code = pairs[p].first;
    // Custom colours are looked up by name, so a code without a name cannot have one.
    if (code >= col.names.size()) continue;
    const auto it = map.category_colors.find(col.names[code]);
    if (it == map.category_colors.end()) continue;
    // A ranked code recolours the entry it already has. An unranked one gets an entry of its own
    // from 33 on, largest first, until 16 are used; after that it stays in the grey rest despite
    // its custom colour.
    if (p < shown) {
      s.palette[p] = opaque(it->second);
    } else if (extras < kMaxExtras) {
      const std::size_t e = kFirstExtra + extras++;
      s.palette[e] = opaque(it->second);
      slot.slots[code] = static_cast<std::uint8_t>(e);
      extra_of_pair[p] = e;
    }
  }

  // Has to come after the extra slots are assigned: the dense table is a copy, and a slot added
  // later would be missed for every code it covers.
  slot.freeze(pairs.empty() ? 0 : std::max_element(pairs.begin(), pairs.end())->first);
  auto values = std::make_shared<std::vector<float>>(n, kNaNf);
  // The palette entry is stored as a fraction of 255, the 0 to 1 form numeric columns use, so both
  // kinds share one node lookup. Entry 33 becomes about 0.129. The missing code writes nothing and
  // leaves NaN.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, codes.size(), kGrain), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      if (auto e = slot(codes[i])) (*values)[i] = static_cast<float>(static_cast<double>(*e) / 255.0);
  });

  // legend
  legend.nulls = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, codes.size(), kGrain), std::uint64_t{n - codes.size()},
      [&](const auto& r, std::uint64_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) acc += codes[i] == kNoCode;
        return acc;
      },
      std::plus<>());
  if (k) legend.notes.push_back("the " + std::to_string(*k) + " largest " + (map.view ? "in view" : "overall") +
                                "; the rest grey");
  auto name_of = [&](std::uint32_t code) {
    return code < col.names.size() ? col.names[code] : "#" + std::to_string(code);
  };
  // The rank is also the palette entry. The custom colours are already in the palette, so the
  // legend shows them as well.
  for (std::size_t r = 0; r < shown; ++r) {
    legend.categories.push_back({name_of(pairs[r].first), s.palette[r], pairs[r].second});
    legend.category_codes.push_back(pairs[r].first);
  }
  std::uint64_t other_count = 0, other_sum = 0;
  // Unranked codes with an extra entry are listed by name after the ranked ones; the others are
  // only summed up for the Other line.
  for (std::size_t p = shown; p < pairs.size(); ++p) {
    if (extra_of_pair[p]) {
      legend.categories.push_back({name_of(pairs[p].first), s.palette[extra_of_pair[p]], pairs[p].second});
      legend.category_codes.push_back(pairs[p].first);
    } else {
      ++other_count;
      other_sum += pairs[p].second;
    }
  }
  if (other_count) {
    // Taken before Other is appended, so the note does not count that line as a coloured category.
    const std::uint64_t listed = legend.categories.size();
    legend.categories.push_back(
        {"Other (" + std::to_string(other_count) + " " + noun(col.partition, other_count) + ")", s.palette[kRest],
         other_sum});
    // Other stands for many codes, so it has none; the empty entry keeps the two legend lists
    // aligned by index.
    legend.category_codes.push_back(std::nullopt);
    // The minimum is 1 for plain categories and top_k, so in those cases the note leaves out the
    // reason about small communities.
    legend.notes.push_back(grouping_note(col.partition, static_cast<std::uint32_t>(min_count), pairs.size(), listed,
                                         other_count));
  }
  legend.aggregate_rule =
      "group color = dominant category; share of dominant category shown on inspection (not uniform membership)";

  auto lookup = std::make_shared<CategoryLookup>();
  lookup->codes = col.codes;
  // Padded or cut to one code per node, so the lookup can be indexed by any node below n.
  lookup->codes.resize(n, kNoCode);
  lookup->labels = col.names;
  for (const auto& [code, count] : pairs) {
    // The slot always holds a value here, because count_categories never returns the missing code.
    // Codes in the rest get its grey.
    lookup->colors[code] = style::pack_rgba(s.palette[*slot(code)]);
    lookup->counts[code] = count;
  }

  // cells by dominant palette entry
  const auto& index = *layout.index;
  // Without extras, entries 0..32 are enough; with them the row grows to 49, which covers every
  // slot the table can return.
  const std::size_t bins = extras ? kFirstExtra + kMaxExtras : kRest + 1;
  const std::size_t cells = index.cells.size();
  std::vector<std::uint32_t> hist(cells * bins, 0);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 256), [&](const auto& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c) {
      const auto& cell = index.cells[c];
      // Only leaves are counted from their node ranges; inner cells get their numbers from their
      // children below. Counting both would add nodes twice. Each task writes only the rows of its
      // own cells.
      if (!cell.is_leaf()) continue;
      std::uint32_t* h = &hist[c * bins];
      for (std::uint32_t m = cell.node_start; m < cell.node_end; ++m) {
        const std::uint32_t v = index.order[m];
        // The codes may be shorter than the node list, so nodes past their end are left out, as
        // are nodes with the missing code.
        if (v >= codes.size()) continue;
        if (auto e = slot(codes[v])) ++h[*e];
      }
    }
  });
  // Runs from the last cell to the first because it relies on children being stored after their
  // parent: each child's row is then complete when it is added. The dependency also keeps this
  // loop serial.
  for (std::size_t c = cells; c-- > 0;)
    for (const std::uint32_t child : index.cells[c].children)
      if (child != spatial::kNoCell)
        for (std::size_t b = 0; b < bins; ++b) hist[c * bins + b] += hist[child * bins + b];
  s.cell_colors.resize(cells);
  s.cell_shares.resize(cells);
  std::vector<std::uint32_t> packed(bins);
  for (std::size_t b = 0; b < bins; ++b) packed[b] = style::pack_rgba(s.palette[b]);
  for (std::size_t c = 0; c < cells; ++c) {
    const std::uint32_t* h = &hist[c * bins];
    std::uint64_t total = 0;
    std::size_t best = 0;
    for (std::size_t b = 0; b < bins; ++b) {
      total += h[b];
      // Strictly greater, so a tie goes to the lower entry, the better-ranked category. Counts 5,
      // 5, 2 pick entry 0 with a share of 5 / 12, about 0.42.
      if (h[b] > h[best]) best = b;
    }
    // A cell without any coded member has no dominant category, and its share would divide by
    // zero.
    if (total == 0) {
      s.cell_colors[c] = style::pack_rgba(style::kNoValueColor);
      s.cell_shares[c] = 0.0f;
    } else {
      s.cell_colors[c] = packed[best];
      s.cell_shares[c] = static_cast<float>(static_cast<double>(h[best]) / static_cast<double>(total));
    }
  }
  s.color_values = std::move(values);
  s.categories = std::move(lookup);
  s.glow = 0.6f;
  s.categorical = true;
}

// ---- numeric -----------------------------------------------------------------------------

style::ValueStats value_stats(std::span<const double> v, bool& any) {
  struct Acc {
    // Starting from opposite infinities means a chunk without finite values changes nothing when
    // it is merged.
    double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
    double pos_min = std::numeric_limits<double>::infinity();
    std::uint64_t count = 0, non_positive = 0;
  };
  const Acc a = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, v.size(), kGrain), Acc{},
      [&](const auto& r, Acc acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const double x = v[i];
          if (!std::isfinite(x)) continue;
          acc.min = std::min(acc.min, x);
          acc.max = std::max(acc.max, x);
          ++acc.count;
          if (x > 0)
            acc.pos_min = std::min(acc.pos_min, x);
          else
            ++acc.non_positive;
        }
        return acc;
      },
      [](Acc a, const Acc& b) {
        a.min = std::min(a.min, b.min);
        a.max = std::max(a.max, b.max);
        a.count += b.count;
        a.pos_min = std::min(a.pos_min, b.pos_min);
        a.non_positive += b.non_positive;
        return a;
      });
  style::ValueStats s;
  any = a.count > 0;
  if (!any) return s;
  s.min = a.min;
  s.max = a.max;
  s.count = a.count;
  // The sum over fixed blocks, so the mean does not depend on the number of threads.
  const double sum = determinism::fixed_chunk_sum(v.size(), [&](std::size_t i) { return std::isfinite(v[i]) ? v[i] : 0.0; });
  s.mean = sum / static_cast<double>(a.count);
  s.pos_min = a.pos_min;
  s.non_positive = a.non_positive;
  constexpr std::size_t kBins = 48;
  // When all values are equal the range is 0; the tiny floor avoids 0 / 0 and puts everything in
  // the first bin.
  const double w = std::max(s.max - s.min, 1e-300);
  // The smallest positive value is still infinite when no value is above 0; there is then no log
  // histogram to fill.
  const bool log = std::isfinite(s.pos_min);
  const double llo = log ? std::log(s.pos_min) : 0.0;
  const double lw = log ? std::max(std::log(s.max) - llo, 1e-300) : 1.0;
  using Hist = std::array<std::uint64_t, 2 * kBins>;
  // Both histograms share one array, 48 linear bins followed by 48 log bins, so a single pass
  // fills them and one merge adds them.
  const Hist h = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, v.size(), kGrain), Hist{},
      [&](const auto& r, Hist acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const double x = v[i];
          if (!std::isfinite(x)) continue;
          // The maximum itself would land one past the end, hence the cap: over 0..10, 2.5 goes to
          // bin 12, and 10 gives 48 and is moved to bin 47.
          ++acc[std::min<std::size_t>(static_cast<std::size_t>((x - s.min) / w * kBins), kBins - 1)];
          // Values at or below 0 have no logarithm and appear in the linear half only. The lower
          // bound of 0 matters because casting a negative double to an unsigned type is undefined.
          if (log && x > 0)
            ++acc[kBins + std::min<std::size_t>(static_cast<std::size_t>(std::max(0.0, (std::log(x) - llo) / lw * kBins)),
                                                kBins - 1)];
        }
        return acc;
      },
      [](Hist a, const Hist& b) {
        for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
        return a;
      });
  s.hist.assign(h.begin(), h.begin() + kBins);
  s.hist_log.assign(h.begin() + kBins, h.end());
  return s;
}

// Settles scale, then domain, then quantile sample and class breaks, each needing the ones before,
// and only then places the nodes. Legend and cell values are taken from those node positions, so
// they follow the same scale.
void numeric(Scene& s, const Numbers& col, const std::string& label, const style::ColorMap& map,
             const LayoutView& layout, std::uint64_t n) {
  style::Legend& legend = s.legend;
  const std::span<const double> values(col.values.data(), std::min<std::size_t>(col.values.size(), n));
  ScaleKind scale = map.scale;
  if (scale == ScaleKind::Auto) {
    scale = style::auto_scale(values);
    legend.notes.push_back(std::string("scale chosen automatically: ") +
                           (scale == ScaleKind::Log    ? "log (heavy-tailed values)"
                            : scale == ScaleKind::Sqrt ? "sqrt (skewed values)"
                                                       : "linear"));
  }
  std::pair<double, double> domain;
  // A domain given by the style is used as it stands; otherwise it is measured from the values.
  if (map.domain) {
    domain = {(*map.domain)[0], (*map.domain)[1]};
  } else {
    domain = value_domain(values, scale);
    // With no usable value, for instance only zeros on a log scale, value_domain returns infinity
    // first, and 0..1 stands in for it.
    if (!std::isfinite(domain.first)) domain = {0.0, 1.0};
  }
  if (scale == ScaleKind::Log) {
    const std::uint64_t low = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, values.size(), kGrain), std::uint64_t{0},
        [&](const auto& r, std::uint64_t acc) {
          for (std::size_t i = r.begin(); i != r.end(); ++i) acc += values[i] <= 0;
          return acc;
        },
        std::plus<>());
    if (low) legend.notes.push_back(std::to_string(low) + " values ≤ 0 drawn at the low end (outside the log domain)");
  }
  std::optional<std::vector<double>> sample;
  // The sample is needed by scale_value below, so it is built before the node loop; the legend
  // gets its own copy.
  if (scale == ScaleKind::Quantile) {
    auto q = style::quantile_table(values);
    sample = std::move(q.points);
    legend.quantiles = sample;
    if (q.sampled) legend.approximate = "quantiles computed from a systematic 1-in-k sample";
  }
  legend.title = label;
  legend.domain = domain;
  legend.scale = scale_word(scale);
  bool any = false;
  style::ValueStats stats = value_stats(values, any);
  if (any) legend.stats = stats;

  std::optional<std::vector<double>> breaks;
  if (map.classes) breaks = style::class_breaks(values, scale, {domain.first, domain.second}, *map.classes);
  auto out = std::make_shared<std::vector<float>>(n, kNaNf);
  const std::span<const double> sample_span = sample ? std::span<const double>(*sample) : std::span<const double>();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), kGrain), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) {
      const double x = values[i];
      // Classes are spread evenly over 0..1: 3 breaks make 4 classes at 0, 1/3, 2/3 and 1. An
      // empty break list is a single class, placed at 0.5 because the division would be by zero.
      if (breaks) {
        if (!std::isfinite(x)) continue;
        (*out)[i] = breaks->empty() ? 0.5f
                                    : static_cast<float>(static_cast<double>(class_of(*breaks, x)) /
                                                         static_cast<double>(breaks->size()));
      } else if (auto t = scale_value(x, scale, {domain.first, domain.second}, sample_span)) {
        (*out)[i] = *t;
      }
    }
  });
  // Counted from the result and not from the input, so it also covers nodes past the end of the
  // column and values the scale could not place.
  legend.nulls = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, out->size(), kGrain), std::uint64_t{0},
      [&](const auto& r, std::uint64_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) acc += std::isnan((*out)[i]);
        return acc;
      },
      std::plus<>());

  s.palette = style::palette_table(map.palette);
  const std::size_t b = breaks ? breaks->size() : 0;
  // Class numbers run from 0 to b, so colours for classes that do not exist are ignored. This has
  // to precede the legend classes, which read the palette.
  if (breaks)
    for (const auto& [c, rgb] : map.class_colors)
      if (c <= b) s.palette[style::class_entry(c, b + 1)] = opaque(rgb);
  legend.aggregate_rule = map.group_rule == style::GroupRule::Max
                              ? "group color = the member with the highest value (max roll-up); nulls excluded"
                              : "group color = mean of members' scaled values (sum/count roll-up); nulls excluded";
  if (breaks && legend.stats) {
    const std::size_t classes = b + 1;
    std::vector<std::uint64_t> counts(classes, 0);
    for (const double x : values)
      if (std::isfinite(x)) ++counts[class_of(*breaks, x)];
    // The outer classes end at the measured minimum and maximum. Breaks 10 and 20 over values
    // 1..50 give 1 to 10, 10 to 20 and 20 to 50; a value of exactly 10 counts in the second, as
    // class_of decides.
    for (std::size_t i = 0; i < classes; ++i) {
      style::ClassEntry e;
      e.lo = i == 0 ? stats.min : (*breaks)[i - 1];
      e.hi = i + 1 == classes ? stats.max : (*breaks)[i];
      e.color = s.palette[style::class_entry(i, b + 1)];
      e.count = counts[i];
      legend.classes.push_back(e);
    }
  }

  // cell values by the group rule
  const auto& index = *layout.index;
  const std::size_t cells = index.cells.size();
  // Holds one entry per node and is read without a check below, so the cell order may only name
  // nodes below n.
  const std::vector<float>& cv = *out;
  std::vector<std::optional<double>> cell_value(cells);
  if (map.group_rule == style::GroupRule::Max) {
    std::vector<double> mx(cells, -std::numeric_limits<double>::infinity());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 256), [&](const auto& r) {
      for (std::size_t c = r.begin(); c != r.end(); ++c) {
        const auto& cell = index.cells[c];
        if (!cell.is_leaf()) continue;
        for (std::uint32_t m = cell.node_start; m < cell.node_end; ++m) {
          const float t = cv[index.order[m]];
          if (!std::isnan(t)) mx[c] = std::max(mx[c], static_cast<double>(t));
        }
      }
    });
    // Children come after their parent, so going backwards finds each child's maximum complete. A
    // cell that is still at minus infinity had no member with a value and stays empty.
    for (std::size_t c = cells; c-- > 0;) {
      for (const std::uint32_t child : index.cells[c].children)
        if (child != spatial::kNoCell && !std::isnan(mx[child])) mx[c] = std::max(mx[c], mx[child]);
      if (std::isfinite(mx[c])) cell_value[c] = mx[c];
    }
  } else {
    // Sums and counts are carried up separately, so each member weighs the same: one node at 1 and
    // three at 0 in two child cells give 0.25, where a mean of the two means would give 0.5.
    std::vector<double> sum(cells, 0.0);
    std::vector<std::uint64_t> count(cells, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, cells, 256), [&](const auto& r) {
      for (std::size_t c = r.begin(); c != r.end(); ++c) {
        const auto& cell = index.cells[c];
        if (!cell.is_leaf()) continue;
        for (std::uint32_t m = cell.node_start; m < cell.node_end; ++m) {
          const float t = cv[index.order[m]];
          if (std::isfinite(t)) {
            sum[c] += t;
            ++count[c];
          }
        }
      }
    });
    for (std::size_t c = cells; c-- > 0;)
      for (const std::uint32_t child : index.cells[c].children)
        if (child != spatial::kNoCell) {
          // Needs the backward order as well: a child has to hold its whole subtree before it is
          // added to its parent.
          sum[c] += sum[child];
          count[c] += count[child];
        }
    const auto means = group_means(count, sum);
    for (std::size_t c = 0; c < cells; ++c)
      if (means[c]) cell_value[c] = *means[c];
  }
  // A mean can fall between classes, so it is snapped to the nearest class position: with 3
  // breaks, 0.4 becomes round(1.2) / 3 = 1/3. The group then has a colour that its legend also
  // shows.
  if (b > 0)
    for (auto& v : cell_value)
      if (v) *v = std::round(*v * static_cast<double>(b)) / static_cast<double>(b);
  std::vector<std::optional<float>> cell_t(cells);
  for (std::size_t c = 0; c < cells; ++c)
    if (cell_value[c]) cell_t[c] = static_cast<float>(*cell_value[c]);
  s.cell_colors = style::pack_value_colors(s.palette, cell_t);
  s.cell_shares.assign(cells, 1.0f);
  s.color_values = std::move(out);
  s.glow = 0.25f;
}

// Every node gets the value 0 and not NaN, which would draw it in the null colour. For a style
// without a colour source, apply_marks later replaces this grey with the style's node colour.
void uniform(Scene& s, const LayoutView& layout, std::uint64_t n) {
  const float g = style::kDefaultGrey;
  s.palette.assign(256, Rgba{g, g, g, 1.0f});
  s.color_values = std::make_shared<const std::vector<float>>(n, 0.0f);
  const std::size_t cells = layout.index ? layout.index->cells.size() : 0;
  s.cell_colors.assign(cells, style::pack_rgba(Rgba{g, g, g, 1.0f}));
  s.cell_shares.assign(cells, 1.0f);
  s.legend.title = "uniform";
  s.glow = 1.0f;
}

// Nodes left at NaN are drawn by node_size at the null size. That is the result for all nodes when
// there is no size column or it holds categories.
std::shared_ptr<const std::vector<float>> size_positions(const ResolvedColumn* size, const style::SizeMap& map,
                                                         std::uint64_t n) {
  auto out = std::make_shared<std::vector<float>>(n, kNaNf);
  const Numbers* nums = size ? size->numbers() : nullptr;
  if (!nums) return out;
  const std::span<const double> values(nums->values.data(), std::min<std::size_t>(nums->values.size(), n));
  const ScaleKind scale = map.scale == ScaleKind::Auto ? style::auto_scale(values) : map.scale;
  auto domain = value_domain(values, scale);
  if (!std::isfinite(domain.first)) domain = {0.0, 1.0};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, values.size(), kGrain), [&](const auto& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i)
      if (auto t = scale_value(values[i], scale, {domain.first, domain.second})) (*out)[i] = *t;
  });
  return out;
}

// Rewrites colours that are already final, so it has to run after the mapping and just once; a
// second run would simulate the simulated colours.
void simulate(Scene& s, style::Cvd cvd) {
  auto sim_packed = [cvd](std::uint32_t p) { return style::pack_rgba(style::simulate_cvd(style::unpack_rgba(p), cvd)); };
  if (s.categories) {
    // The lookup is shared as const, so a changed copy takes its place.
    auto lookup = std::make_shared<CategoryLookup>(*s.categories);
    for (auto& [code, p] : lookup->colors) p = sim_packed(p);
    s.categories = std::move(lookup);
  }
  for (auto& c : s.legend.categories) c.color = style::simulate_cvd(c.color, cvd);
  for (auto& c : s.palette) c = style::simulate_cvd(c, cvd);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, s.cell_colors.size(), 1024), [&](const auto& r) {
    for (std::size_t c = r.begin(); c != r.end(); ++c) s.cell_colors[c] = sim_packed(s.cell_colors[c]);
  });
}

}  // namespace

// Smallest and largest finite value, positive ones only on a log scale. If none qualifies the
// result is (infinity, -infinity), which callers recognise by testing the first for being finite.
std::pair<double, double> value_domain(std::span<const double> values, ScaleKind scale) {
  const bool log = scale == ScaleKind::Log;
  using P = std::pair<double, double>;
  const double inf = std::numeric_limits<double>::infinity();
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, values.size(), kGrain), P{inf, -inf},
      [&](const auto& r, P acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          const double x = values[i];
          if (!std::isfinite(x) || (log && x <= 0)) continue;
          acc.first = std::min(acc.first, x);
          acc.second = std::max(acc.second, x);
        }
        return acc;
      },
      [](P a, const P& b) { return P{std::min(a.first, b.first), std::max(a.second, b.second)}; });
}

// The number of breaks at or below the value, so a value on a break belongs to the upper class:
// with breaks 10 and 20, 5 gives 0, 10 gives 1 and 25 gives 2. The breaks must be ascending for
// the binary search.
std::uint32_t class_of(std::span<const double> breaks, double v) {
  return static_cast<std::uint32_t>(std::upper_bound(breaks.begin(), breaks.end(), v) - breaks.begin());
}

Scene compute_visuals(std::uint64_t n, const ResolvedColumn* color, const style::ColorMap& color_map,
                      const ResolvedColumn* size, const style::SizeMap& size_map, const SceneIndex& index,
                      std::uint64_t style_generation) {
  // Stands in for a missing spatial index, so the mappings run over no cells and need no null
  // checks of their own.
  static const spatial::SpatialIndex kNoIndex;
  LayoutView view;
  if (index.positions) view.positions = *index.positions;
  view.index = index.spatial ? index.spatial.get() : &kNoIndex;
  Scene s;
  s.style_generation = style_generation;
  s.layout_key = index.layout_key;
  // The mark arrays start empty but not null, so a scene that never goes through apply_marks can
  // still be read.
  s.mark_bytes = std::make_shared<const std::vector<std::uint8_t>>();
  s.marked_nodes = std::make_shared<const std::vector<std::uint32_t>>();
  if (!color) {
    uniform(s, view, n);
  } else if (const Categories* cats = color->categories()) {
    categorical(s, *cats, color->label, color_map, view, n);
  } else {
    // A column without categories must hold numbers, as the pointer is dereferenced unchecked.
    numeric(s, *color->numbers(), color->label, color_map, view, n);
  }
  s.legend.population = n;
  s.size_values = size_positions(size, size_map, n);
  // A categorical column cannot give sizes; its label is kept on the scene while every size stays
  // at NaN.
  if (size && !size->numbers()) s.size_categories = size->label;
  // Last, because it works on the colours the mapping has produced. Without a colour column it is
  // skipped, and apply_marks simulates the node colour itself.
  if (color && color_map.cvd_sim) simulate(s, *color_map.cvd_sim);
  return s;
}

// Estimates the peak memory of the categorical mapping, so it has to follow categorical and
// count_categories when their buffers change. With 8 threads and 1,000,000 nodes, 1,000 codes
// count in 9 tables of 8,000 bytes, 72,000 in all; 500,000 codes are past the table limit and are
// charged 8,000,000. Each cell adds 49 * 4 = 196 bytes.
std::uint64_t categorical_bytes(std::uint64_t codes, std::uint64_t nodes, std::uint64_t cells) {
  // No more codes can occur than there are nodes, however many the column declares.
  const std::uint64_t present = std::min(codes, nodes);
  const auto threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  // A tree node's links and colour, its value and the allocator's header, rounded up.
  constexpr std::uint64_t kMapEntry = 64;
  // Counting: each thread's table of every code and their total. Past that, codes that turn
  // out fewer than `codes` may still be counted in tables, which stay within a table per
  // node (or the small tables), more than the sorted codes take.
  const std::uint64_t counting =
      counts_by_table(codes, nodes) ? (threads + 1) * codes * 8 : std::max(nodes, kSmallTables) * 8;
  // The present codes with their counts while they grow, each one's extra slot, the dense
  // slot table, the lookup's colours and counts, and each cell's histogram of palette slots.
  return counting + present * (2 * 16 + 8 + 2 * kMapEntry) + std::min<std::uint64_t>(codes, 1u << 22) +
         cells * (kFirstExtra + kMaxExtras) * 4;
}

}  // namespace zorva::render::scene
