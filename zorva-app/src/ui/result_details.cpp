/*
 * Draws one analysis result from top to bottom: node columns, statistics, distribution plots,
 * summary and provenance. For the plots, data runs from the table cache through
 * distribution_series, which joins and filters the tables, to plot_marks, which turns points into
 * coordinates without drawing, and then to the local plot function, which paints them. Only the
 * cache outlives a call, and the caller owns it.
 */
#include "ui/result_details.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "kit/kit.h"
#include "kit/text.h"
#include "ui/format.h"
#include "ui/pickers.h"
#include "zorva/analysis/result.h"
#include "zorva/base/json/writer.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/views/texts.h"

namespace zorva::app::ui {

namespace ar = analysis::result;

namespace {

constexpr float kPlotHeight = 132.0f;
// White at about 3.5 % opacity.
const ImU32 kFaint = IM_COL32(255, 255, 255, 9);

// The first match wins. The pointer refers into the given vector, so it holds only while that
// vector is alive and unchanged.
const ar::Table* table_named(const std::vector<ar::Table>& tables, std::string_view name) {
  for (const ar::Table& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

std::optional<std::size_t> column_of(const ar::Table& t, std::string_view name) {
  const auto it = std::find(t.columns.begin(), t.columns.end(), name);
  if (it == t.columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - t.columns.begin());
}

void plot(const DistributionSeries& series) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // Reserves the area in the layout first; the draw list calls after it do not move the cursor.
  ImGui::Dummy(ImVec2(w, kPlotHeight));
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  dl.AddRectFilled(at, ImVec2(at.x + w, at.y + kPlotHeight), kFaint, 3.0f);
  const ImVec2 o(at.x + 8.0f, at.y + 8.0f);
  // The marks get 8 points of margin left, right and above. In height 132 - 24 = 108 points remain
  // for them, which leaves a strip of 16 at the bottom for the caption.
  const PlotMarks m = plot_marks(series, w - 16.0f, kPlotHeight - 24.0f);
  for (const auto& d : m.dots) dl.AddCircleFilled(ImVec2(o.x + d[0], o.y + d[1]), 1.5f, IM_COL32(190, 190, 190, 255));
  if (m.fit)
    dl.AddLine(ImVec2(o.x + (*m.fit)[0], o.y + (*m.fit)[1]), ImVec2(o.x + (*m.fit)[2], o.y + (*m.fit)[3]),
               IM_COL32(240, 154, 64, 255), 1.5f);
  const ImVec2 ts = kit::text_size(kit::Family::Proportional, 10.0f, m.caption);
  kit::paint_text(dl, kit::Family::Proportional, 10.0f, ImVec2(at.x + 8.0f, at.y + kPlotHeight - 5.0f - ts.y),
                  {127, 127, 127, 255}, m.caption);
}

}  // namespace

std::shared_ptr<const std::vector<ar::Table>> result_tables(ResultTableCache& cache,
                                                            const store::dataset::Dataset& dataset, const ar::Meta& meta) {
  const auto it = cache.entries.find(meta.name);
  // The wall time serves as the stamp of a run: an exactly equal value means the stored tables are
  // still current, any other value reloads them.
  if (it != cache.entries.end() && it->second.wall_seconds == meta.wall_seconds) return it->second.tables;
  auto loaded = ar::load_tables(dataset, meta.name);
  // A failed load is stored as an empty list, so it is not tried again on each call. Callers share
  // ownership, so tables already handed out survive the replacement of their entry.
  auto tables = std::make_shared<const std::vector<ar::Table>>(loaded ? std::move(*loaded) : std::vector<ar::Table>{});
  cache.entries.insert_or_assign(meta.name, ResultTableCache::Entry{meta.wall_seconds, tables});
  return tables;
}

std::string stat_label(std::string_view key) {
  std::string s(key);
  std::replace(s.begin(), s.end(), '_', ' ');
  return text::capitalize_first(s);
}

std::string stat_text(const ar::Stat& st) {
  if (!st.null) return display::number(st.value);
  return fmt::format("{} (null {} ± {}, z {:.1f}, {} replicas)", display::number(st.value), display::number(st.null->mean),
                     display::number(st.null->sd), st.null->z, st.null->replicas);
}

std::vector<DistributionSeries> distribution_series(const std::vector<ar::Table>& tables) {
  std::vector<DistributionSeries> out;
  const ar::Table* fits = table_named(tables, "fits");
  if (!fits) return out;
  const auto cs = column_of(*fits, "series"), cx = column_of(*fits, "xmin"), ca = column_of(*fits, "alpha"),
             cv = column_of(*fits, "verdict");
  if (!cs || !cx || !ca || !cv) return out;
  // One past the highest column used: columns 0, 2, 3 and 5 need rows of at least 6 cells. Shorter
  // rows are skipped, which makes the indexing below valid.
  const std::size_t need = std::max({*cs, *cx, *ca, *cv}) + 1;
  for (const auto& row : fits->rows) {
    if (row.size() < need) continue;
    const std::string name = row[*cs].is_string() ? row[*cs].as_string() : std::string();
    // Each fit row finds its points by name: the series "in_degree" reads the table
    // "ccdf_in_degree" and gets the title "In degree". A cell that is no string looks for "ccdf_".
    const ar::Table* ccdf = table_named(tables, "ccdf_" + name);
    if (!ccdf) continue;
    DistributionSeries s;
    for (const auto& r : ccdf->rows) {
      if (r.size() < 2 || !r[0].is_number() || !r[1].is_number()) continue;
      const double x = r[0].number_as_f64(), y = r[1].number_as_f64();
      // Both axes are logarithmic, so zero and negative values have no place on them.
      if (x > 0.0 && y > 0.0) s.points.push_back({x, y});
    }
    if (s.points.size() < 2) continue;
    s.title = stat_label(name);
    s.xmin = row[*cx].is_number() ? row[*cx].number_as_f64() : 1.0;
    s.alpha = row[*ca].is_number() ? row[*ca].number_as_f64() : 2.0;
    s.verdict = row[*cv].is_string() ? row[*cv].as_string() : std::string();
    out.push_back(std::move(s));
  }
  return out;
}

// Maps the points to log-log coordinates with y growing downwards. With x from 1 to 100 and the
// lowest y at 0.001, a = 0, b = 2 and f = -3, so the point (10, 0.1) lands at half the width and a
// third of the height. A probability of 1 lies on the top edge. The ends of the x range come from
// the first and last point, so the points must be in ascending order.
PlotMarks plot_marks(const DistributionSeries& s, float width, float height) {
  PlotMarks m;
  if (s.points.empty()) return m;
  const double a = std::log10(s.points.front()[0]);
  // The tiny gap avoids a division by zero when all points share one x.
  const double b = std::max(std::log10(s.points.back()[0]), a + 1e-9);
  // Starts just below zero so that the division by f stays defined when every y is 1.
  double f = -1e-9;
  for (const auto& p : s.points) f = std::min(f, std::log10(p[1]));
  const auto map = [&](double x, double y) {
    return std::array<float, 2>{static_cast<float>((std::log10(x) - a) / (b - a) * width),
                                static_cast<float>(std::log10(y) / f * height)};
  };
  for (const auto& p : s.points) m.dots.push_back(map(p[0], p[1]));
  // The line is anchored at the height of the first point at or above xmin; if no point reaches
  // xmin, there is no line.
  const auto first = std::find_if(s.points.begin(), s.points.end(), [&](const auto& p) { return p[0] >= s.xmin; });
  if (first != s.points.end()) {
    const double y0 = (*first)[1], x1 = s.points.back()[0];
    // A density falling with exponent alpha has a cumulative tail falling with alpha - 1. With
    // alpha 2.5, xmin 10, x1 1000 and y0 0.1 the end is 0.1 * 100^-1.5 = 0.0001. The lower bound
    // keeps the end from dropping below the lowest point.
    const double y1 = std::max(y0 * std::pow(x1 / s.xmin, 1.0 - s.alpha), std::pow(10.0, f));
    const auto p0 = map(s.xmin, y0), p1 = map(x1, y1);
    m.fit = std::array{p0[0], p0[1], p1[0], p1[1]};
  }
  // The range's ends as the points hold them: 10 to the power of their logarithm is off in
  // the last bits (25 came back as 25.000000000000004 and read "25.00" beside "10").
  const double lo = s.points.front()[0], hi = std::max(s.points.back()[0], lo);
  m.caption = fmt::format("x {} … {} · P(X ≥ x) to 1e{:.0f} · log–log", display::number(lo), display::number(hi), f);
  return m;
}

void result_details(const store::dataset::Dataset& dataset, ResultTableCache& cache, const ar::Meta& meta,
                    std::optional<std::string>& color_choice) {
  for (std::size_t i = 0; i < meta.columns.size(); ++i)
    if (meta.columns[i].entity == ar::EntityKind::Node) result_column_row(color_choice, i, meta, meta.columns[i]);
  for (const auto& [key, stat] : meta.stats) kit::value_row(stat_label(key), stat_text(stat));
  // Other analyses never load their tables here.
  if (meta.analysis == "dist") {
    const auto tables = result_tables(cache, dataset, meta);
    for (const DistributionSeries& s : distribution_series(*tables)) {
      kit::label({s.title, kit::Family::Proportional, 11.0f, {158, 158, 158, 255}});
      plot(s);
      kit::caption(s.verdict);
    }
  }
  if (meta.summary.is_object()) {
    for (const auto& [key, value] : meta.summary.as_object()) kit::value_row(stat_label(key), display::value_list(value));
  } else if (!meta.summary.is_null()) {
    // A summary that is no object has no keys for rows, so its JSON text is shown, cut to 300
    // characters.
    kit::caption(workbench::text::take_chars(json::to_text(meta.summary), 300));
  }
  // The provenance in a faint framed box with an 8-point margin.
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  ImDrawListSplitter layers;  // a splitter of its own: the section around may split too
  layers.Split(&dl, 2);
  // The frame's height is known only after its content is laid out. The content therefore goes to
  // channel 1 and the background later to channel 0, which Merge places underneath.
  layers.SetCurrentChannel(&dl, 1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::SetCursorScreenPos(ImVec2(start.x + 8.0f, start.y + 8.0f));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(w - 16.0f);
  result_provenance(meta);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  // After EndGroup the last item is the whole group, so this is the lower edge of all the
  // provenance.
  const float bottom = ImGui::GetItemRectMax().y + 8.0f;
  layers.SetCurrentChannel(&dl, 0);
  dl.AddRectFilled(start, ImVec2(start.x + w, bottom), kFaint, 3.0f);
  layers.Merge(&dl);
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom));
  // Submits an item at the moved cursor, so the layout takes in the bottom margin.
  ImGui::Dummy(ImVec2(w, 0.0f));
}

}  // namespace zorva::app::ui
