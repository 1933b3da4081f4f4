// The Communities over time window: per time slice of the stored `temporal` result a
// column of its largest communities, ribbons for the members moving between consecutive
// slices, colours that follow a community while most of its members stay together.
#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kit/kit.h"
#include "ui/format.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/render/filter/filter.h"
#include "zorva/render/style/palette.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/views/flows.h"
#include "zorva/workbench/views/texts.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace ws = workbench::state;
namespace wf = workbench::flows;

namespace {

constexpr std::string_view kTracksCaption =
    "Bars: the 12 largest communities of each slice (grey: the rest). Ribbons: members moving between consecutive "
    "slices. Colour follows a community while most of its members stay together; events and their significance are "
    "in the `temporal` result's events table.";
constexpr float kSliceLabelGap = 6.0f;

}  // namespace

std::string temporal_first_hint(std::optional<std::int64_t> span_us) {
  constexpr std::int64_t kDayUs = 86'400'000'000;
  // The analysis makes span ÷ width + 1 slices and takes at most 64.
  std::int64_t days = 7;
  // A span of 700 days would make 700 / 7 + 1 = 101 weekly slices, so the width becomes 700 / 64 +
  // 1 = 11 days, which gives 700 / 11 + 1 = 64 slices. With no known span the hint keeps 7 days.
  if (span_us && *span_us / (7 * kDayUs) + 1 > 64) days = *span_us / (64 * kDayUs) + 1;
  return fmt::format("Run the `temporal` analysis first (Analysis panel or `analyze temporal slice={}d`).", days);
}

void alluvial_window(ws::WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const workbench::window::Panels& p = ws::panels_area(s).panels;
  // Called on every draw and ahead of the reads of `p`, which is a reference, so a state changed
  // here already shows in this frame.
  ws::start_community_tracking_job(s);
  if (!p.tracks) {
    if (p.tracks_busy) {
      kit::text_wrapped("tracking communities…");
      return;
    }
    std::optional<std::int64_t> span;
    if (v.view) {
      if (const auto& h = workbench::window::view_dataset(*v.view).time_histogram) {
        std::int64_t bins_span = 0;
        // The span is bin count times bin width. If the product does not fit, the largest value
        // stands in for it, so the hint still suggests a very wide slice and not one computed from
        // a wrapped number.
        const bool overflow =
            __builtin_mul_overflow(static_cast<std::int64_t>(h->edge_counts.size()), h->width_us, &bins_span);
        span = overflow ? INT64_MAX : bins_span;
      }
    }
    kit::text_wrapped(temporal_first_hint(span));
    return;
  }
  // Held by a copy of its own for the rest of the call: the click below applies a command while
  // `t` still refers into the result.
  const auto held = p.tracks;
  const workbench::jobs::TracksResult& t = *held;
  if (t.bars.empty()) return;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The caption below keeps its lines: the area takes the height they leave.
  const float below =
      kit::text_size(kit::Family::Proportional, 11, kTracksCaption, avail.x).y + ImGui::GetStyle().ItemSpacing.y;
  // The plot keeps at least 400 x 300 pixels, so in a smaller window it reaches past the visible
  // area instead of collapsing.
  const ImVec2 size{std::max(avail.x, 400.0f), std::max(avail.y - below, 300.0f)};
  ImGui::InvisibleButton("alluvial", size);
  note_item("alluvial plot");
  // These ask about the last item submitted, so they have to be read before another widget is
  // added.
  const bool hovered = ImGui::IsItemHovered(), clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  const wf::Alluvial a = wf::alluvial(t, at.x, at.y, size.x, size.y);
  static const auto categorical = render::style::palette_table(render::style::Palette::Categorical);
  // A bar without an entry in `t.tracks` counts as track 0. Only the tracks are bounds-checked;
  // `slice` and `bar` must be valid indexes into `a.bars`.
  const auto color_of = [&](std::size_t slice, std::size_t bar) {
    const std::uint64_t track = slice < t.tracks.size() && bar < t.tracks[slice].size() ? t.tracks[slice][bar] : 0;
    return wf::track_color(categorical, track, a.bars[slice][bar].rest);
  };
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Ribbons go first so that the bars are painted over their ends. A ribbon takes the colour of a
  // bar in slice `pair`, the index its band is stored under.
  for (std::size_t pair = 0; pair < a.bands.size(); ++pair)
    for (const auto& band : a.bands[pair]) paint_ribbon(dl, band, pm(wf::ribbon_color(color_of(pair, band.color_row), 0.35, 89)));

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  for (std::size_t slice = 0; slice < a.bars.size(); ++slice) {
    for (std::size_t i = 0; i < a.bars[slice].size(); ++i) {
      const auto& b = a.bars[slice][i];
      // A bar is drawn at least 1 pixel high, and the hover zone adds 2 pixels on every side: a
      // bar from 100 to 100.2 is painted down to 101 and reacts from 98 to 103.
      dl->AddRectFilled({b.x0, b.y0}, {b.x1, std::max(b.y1, b.y0 + 1.0f)}, pm(color_of(slice, i)), 2.0f);
      if (!hovered || mouse.x < b.x0 - 2.0f || mouse.x > b.x1 + 2.0f || mouse.y < b.y0 - 2.0f ||
          mouse.y > std::max(b.y1, b.y0 + 1.0f) + 2.0f)
        continue;
      // The result's bars are read with the layout's indexes, so both must list a slice's bars in
      // the same order.
      const auto& bar = t.bars[slice][i];
      // The grey bar sums up several communities and has no single code to select, so it gets a
      // tooltip but no click.
      if (b.rest) {
        kit::tooltip(fmt::format("slice {}: smaller communities, {} nodes", slice, display::count(bar.members)));
        continue;
      }
      kit::tooltip(fmt::format("slice {}: community {}, {} nodes\nclick: node set = its members", slice, bar.code,
                               display::count(bar.members)));
      if (clicked) {
        const store::dataset::Dataset& ds = *workbench::window::view_dataset(*v.view).dataset;
        // For slice 3 the term names the category column `analysis:temporal/slice3` and this bar's
        // code; Replace drops the node set held before.
        script::cmd::Set op{script::SetOp::Replace,
                            ws::category_term(ds, fmt::format("analysis:temporal/slice{}", slice), bar.code)};
        ws::apply_or_notify(s, std::move(op));
      }
    }
  }
  // Under each column its slice's label, those that would meet another left out.
  std::vector<std::string> labels;
  // The widest label decides the spacing for the whole row. A label is cut to 10 characters, and a
  // slice without one shows its index.
  float widest = 0.0f;
  for (std::size_t slice = 0; slice < a.bars.size(); ++slice) {
    labels.push_back(slice < t.labels.size() ? workbench::text::take_chars(t.labels[slice], 10) : std::to_string(slice));
    widest = std::max(widest, text_size(10.0f, labels.back()).x);
  }
  for (const std::size_t slice : wf::spaced_labels(labels.size(), a.step, widest, kSliceLabelGap)) {
    const ImVec2 ts = text_size(10.0f, labels[slice]);
    // The label is centred 38 pixels plus `slice` steps from the left edge: with a step of 100,
    // slice 2 is centred at at.x + 238. The 30 and 8 have to agree with where the layout puts its
    // columns.
    const ImVec2 p{at.x + 30.0f + static_cast<float>(slice) * a.step + 8.0f - ts.x / 2, at.y + size.y - 4.0f - ts.y};
    text_at(dl, p, 10.0f, pm(200, 200, 200, 255), labels[slice]);
    kit::current().note("slice label", {p.x, p.y, p.x + ts.x, p.y + ts.y});
  }
  kit::current().note("alluvial caption", kit::caption(kTracksCaption).rect);
}

}  // namespace zorva::app::views
