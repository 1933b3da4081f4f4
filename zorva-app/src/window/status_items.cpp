/*
 * Draws the window's status bar and the loading display of the canvas, both fed by snapshots of
 * the running jobs. status_bar paints the level-of-detail legend on the left, then measures its
 * other items before drawing them, so that they end at the right edge. loading_card asks
 * loading_stage what is going on, lets advance_bar ease the shown value towards it, and paints the
 * bar or, with nothing to load and no view, the welcome panel. The bar's state lives in WindowUi
 * between frames, while the texts and stages are derived anew.
 */
#include "window/status_items.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "brand/brand.h"
#include "kit/detail.h"
#include "kit/kit.h"
#include "kit/theme.h"
#include "shell/frame_time.h"
#include "tour/tour.h"
#include "ui/format.h"
#include "ui/window_ui.h"
#include "welcome/welcome.h"
#include "window/controls_host.h"
#include "zorva/core/progress.h"
#include "zorva/render/packet/packet.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/agent.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view.h"

namespace zorva::app::ui {

namespace ws = workbench::state;

namespace {

// Depends on the numeric order of the phases: values 0 to 3 count as active, so a phase added or
// moved in the enum can change the result.
bool active(const progress::ProgressSnapshot& s) { return static_cast<std::uint8_t>(s.phase) <= 3; }

std::vector<progress::ProgressSnapshot> active_jobs(const workbench::window::JobsArea& j) {
  std::vector<progress::ProgressSnapshot> out;
  for (const auto& h : j.jobs.handles)
    if (h.state) {
      // One snapshot is both tested and kept, so the phase and the figures shown belong to the
      // same moment. The order of the handles is kept too, which makes front() the first active
      // job in the list.
      auto snap = h.state->snapshot();
      if (active(snap)) out.push_back(std::move(snap));
    }
  return out;
}

std::optional<float> fraction_of(const progress::ProgressSnapshot& s) {
  // A missing or zero total means the progress is unknown, and the test avoids dividing by zero.
  // The result can exceed 1 when done passes total; advance_bar clamps it.
  if (!s.total || *s.total == 0) return std::nullopt;
  return static_cast<float>(static_cast<double>(s.done) / static_cast<double>(*s.total));
}

}  // namespace

std::string capitalize_first(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative char values, hence the cast. Only the first byte is touched.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// A first job "import" at 1 of 4 with two more behind it gives "Import  25%  +2"; without a usable
// total the percentage is left out.
std::string jobs_line(const std::vector<progress::ProgressSnapshot>& jobs) {
  if (jobs.empty()) return {};
  const auto& first = jobs.front();
  std::string out = capitalize_first(first.label);
  if (first.total && *first.total != 0) {
    const float pct = 100.0f * static_cast<float>(first.done) / static_cast<float>(*first.total);
    // With the default rounding mode a half goes to the even number: 1 of 8 is 12.5 and shows 12%.
    out += "  " + std::to_string(static_cast<long long>(std::nearbyint(pct))) + "%";
  }
  if (jobs.size() > 1) out += "  +" + std::to_string(jobs.size() - 1);
  return out;
}

// Used both by notice_fresh and for the frame that status_bar requests, so a notice is redrawn
// away just when it expires.
constexpr std::chrono::seconds kNoticeShown{12};

bool notice_fresh(std::chrono::steady_clock::time_point posted, std::chrono::steady_clock::time_point now) {
  // A notice stamped later than `now` counts as fresh; one exactly 12 seconds old does not.
  return now < posted || now - posted < kNoticeShown;
}

std::vector<LegendItem> lod_legend_items(const render::scene::Packet* packet, bool show_edges,
                                         std::optional<std::uint64_t> filter_shown) {
  using L = LegendItem::Look;
  std::vector<LegendItem> out;
  const std::string dot = "\u00b7  ";
  // Without a packet the list stays empty, and even an active filter is not mentioned.
  if (packet) {
    const auto& st = packet->stats;
    if (packet->has_groups) {
      out.push_back({L::Tag, "Overview", {}});
      out.push_back({L::Grey,
                     display::count(st.nodes_drawn) + " nodes + " + display::count(st.groups_drawn) + " groups of " +
                         display::count(st.nodes_represented) + " nodes",
                     "Dense areas are drawn as spatial cells over their members' footprint, lighter where more nodes "
                     "overlap (log scale). Zoom in to resolve them."});
    } else {
      out.push_back({L::Tag, "Detail", "every node in view is drawn individually"});
      out.push_back({L::Grey, display::count(st.nodes_drawn) + " nodes", {}});
    }
    // Edges are reported in one of three ways: counted singly, not drawn at all, or merged into
    // connections between cells. The lines about omissions appear only when something was left
    // out.
    if (packet->edge_kind == render::scene::EdgeKind::Original) {
      out.push_back({L::Grey, dot + display::count(st.edges_drawn) + " edges", {}});
      if (st.edges_omitted_density > 0)
        out.push_back({L::Omitted, display::count(st.edges_omitted_density) + " long overlapping edges omitted",
                       "fill budget reached; zoom in to see them"});
      if (st.edge_budget_hit) out.push_back({L::Omitted, "edge budget reached", "some visible edges are omitted"});
    } else if (packet->edge_kind == render::scene::EdgeKind::None) {
      // Pending work is announced only while edges are switched on; otherwise the legend says
      // nothing about them.
      if (show_edges && st.agg_edges_pending) out.push_back({L::Grey, dot + "aggregate edges computing\u2026", {}});
    } else {
      out.push_back({L::Grey,
                     dot + display::count(st.edges_represented) + " edges as " + display::count(packet->aggs.size()) +
                         " cell-to-cell connections",
                     "Edges between the same two spatial cells are drawn as one connection carrying their count "
                     "(depth " + std::to_string(packet->agg_depth) + "). Overlapping edges add up on a log scale."});
      if (st.agg_edges_pending)
        out.push_back({L::Grey, "refining to depth " + std::to_string(st.agg_depth_wanted) + "\u2026", {}});
      if (st.agg_edges_omitted > 0)
        out.push_back({L::Omitted, display::count(st.agg_edges_omitted) + " weakest connections omitted", {}});
    }
    if (filter_shown) out.push_back({L::Filter, dot + "filter: " + display::count(*filter_shown) + " shown", {}});
  }
  return out;
}

namespace {

// The mode tag: 11-point grey text centred in a small outlined box 16 points high.
kit::Response mode_tag(std::string_view text) {
  const ImVec2 size = kit::text_size(kit::Family::Proportional, 11, text);
  // Five points of room on each side, at least 30 in all: a text 50 wide gives a box of 60, one 12
  // wide gives 30.
  const kit::Response r = kit::detail::allocate({std::max(size.x + 10.0f, 30.0f), 16.0f}, kit::detail::Sense::Hover);
  ImDrawList& dl = kit::painter();
  kit::detail::outline_inside(dl, r.rect, 3.0f, kit::veil(41));
  kit::paint_text(dl, kit::Family::Proportional, 11,
                  {r.rect.center()[0] - size.x / 2.0f, r.rect.center()[1] - size.y / 2.0f}, kit::ink::dim, text);
  kit::current().note(text, r.rect);
  return r;
}

void lod_legend(const workbench::window::ViewArea& area) {
  const workbench::window::OpenView* v = area.view ? &*area.view : nullptr;
  const auto items = lod_legend_items(v ? v->packet.get() : nullptr, v && v->style.show_edges,
                                      v && v->filter_result ? std::optional(v->filter_result->selected) : std::nullopt);
  // Must be matched by the PopStyleVar below, so nothing in between may return early.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y));
  bool first = true;
  for (const LegendItem& item : items) {
    if (!first) ImGui::SameLine();
    first = false;
    using L = LegendItem::Look;
    kit::Response r;
    if (item.look == L::Tag) {
      r = mode_tag(item.text);
    } else {
      const kit::Rgba ink = item.look == L::Omitted ? theme::visuals().warning
                            : item.look == L::Filter ? kit::ink::dim
                                                     : kit::ink::caption;
      r = kit::label({item.text, kit::Family::Proportional, 11, ink});
    }
    // Applies to the item just drawn, whether tag or label.
    if (!item.hover.empty()) r.hover_text(item.hover);
  }
  ImGui::PopStyleVar();
  // Keeps what status_bar draws next on this line. It follows the pop so that the gap uses the
  // bar's own spacing, and is skipped when no item was drawn that could be continued.
  if (!first) ImGui::SameLine();
}

}  // namespace

void status_bar(ws::WindowState& s, WindowUi& ui) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const workbench::window::PanelsArea& p = ws::panels_area(s);
  const workbench::window::AgentArea& a = ws::agent_area(s);
  const workbench::window::JobsArea& j = ws::jobs_area(s);
  lod_legend(v);
  // Right-aligned, right to left: the frame time, the newest notice while fresh, then the
  // jobs indicator and its spinner.
  const std::string line = jobs_line(active_jobs(j));
  std::optional<kit::StyledText> notice;
  const auto now = std::chrono::steady_clock::now();
  // Only the newest notice is considered; an older one does not come back when a newer one
  // expires.
  if (!p.notices.empty() && notice_fresh(p.notices.back().time, now)) {
    const workbench::window::Notice& n = p.notices.back();
    notice = kit::StyledText{n.text, kit::Family::Proportional, 11,
                             n.is_error ? theme::visuals().error : kit::ink::dim};
    // It goes when its time is up, also from a window that has nothing else to draw.
    kit::current().request_frame_in(std::chrono::duration<double>(n.time + kNoticeShown - now).count());
  } else if (v.view && v.view->fallback_error) {
    // What the view fell back from stays said once the notice has gone.
    notice = kit::StyledText{*v.view->fallback_error, kit::Family::Proportional, 11, theme::visuals().error};
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Adds up the right-hand items before any is drawn, since the cursor has to be set first. An
  // item added below must be added here too, or the group runs past the right edge.
  float width = 0.0f;
  // A script of more than one command says how far it has got, with a way to stop it.
  const std::size_t script_total = a.script_done + a.command_queue.size();
  std::string script_line;
  if (!a.command_queue.empty() && script_total > 1)
    script_line = fmt::format("script {} of {}", a.script_done, script_total);
  if (!script_line.empty())
    width += kit::text_size(kit::Family::Proportional, 11, script_line).x + spacing +
             kit::text_size(kit::Family::Proportional, 11, "Cancel").x + 4 * spacing;
  // Takes the full text, before the notice is shortened below, and is emptied when no notice is
  // shown.
  ui.status_notice = notice ? notice->text : std::string();
  // The 11 is the size of the spinner drawn after the line.
  if (!line.empty()) width += kit::text_size(kit::Family::Proportional, 11, line).x + spacing + 11.0f + spacing;
  width += frame_time_width(p.frame_times);
  // The notice takes what the other items leave: a longer one is cut with "…" on one line
  // and shown whole at the pointer, so the frame time keeps its place on the bar.
  std::string whole_notice;
  if (notice) {
    // At this point width holds everything but the notice. A right edge of 1000, a cursor at 400,
    // a width of 150 and a spacing of 8 leave 442.
    const float room = ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX() - width - spacing;
    std::string one_line = notice->text;
    std::replace(one_line.begin(), one_line.end(), '\n', ' ');
    const kit::Fitted fitted = kit::fit_line(notice->family, 11, one_line, std::max(room, 0.0f));
    // A text changed only by the replaced line breaks also gets its hover text, so its original
    // lines can be read.
    if (fitted.cut || one_line != notice->text) whole_notice = notice->text;
    notice->text = fitted.text;
    width += fitted.width + spacing;
  }
  // Never moves left of the cursor: on a narrow window the items start right after the legend
  // instead of covering it.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  if (!script_line.empty()) {
    kit::label({script_line, kit::Family::Proportional, 11, kit::ink::dim});
    ImGui::SameLine();
    if (kit::button({"Cancel", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}).clicked)
      ws::cancel_script(s);
    ImGui::SameLine();
  }
  if (!line.empty()) {
    const kit::Response r = kit::label({line, kit::Family::Proportional, 11, kit::ink::dim});
    r.hover_text("running jobs: click to see them in the Data tab");
    // ImGui tests the item submitted last, so this must come before the spinner.
    if (ImGui::IsItemClicked(0)) ui.controls_tab = ControlsTab::Data;
    ImGui::SameLine();
    kit::spinner(11);
    ImGui::SameLine();
  }
  if (notice) {
    const kit::Response r = kit::label(*notice);
    if (!whole_notice.empty()) r.hover_text(whole_notice);
    kit::current().note("status notice", r.rect);
    ImGui::SameLine();
  }
  frame_time(p.frame_times);
}

// Returns none when there is nothing to report as loading. Without a view only the "import" and
// "open dataset" jobs count; with one, the first active job speaks for the others.
std::optional<LoadingStage> loading_stage(const ws::WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const auto jobs = active_jobs(ws::jobs_area(s));
  if (!v.view) {
    for (const auto& j : jobs) {
      // Not monotonic, so the bar covers 0 to 1 for each stage and starts again when the stage's
      // text changes.
      if (j.label == "import") return LoadingStage{"Importing", capitalize_first(j.stage), fraction_of(j), 0, 1, false};
      // Opening shares one rising bar: the bundle takes 0 to 0.1, the positions 0.1 to 0.18 and
      // the spatial index the rest. Keep the ranges adjoining here and below.
      if (j.label == "open dataset")
        return LoadingStage{"Opening dataset", j.stage.starts_with("open ") ? "Reading the bundle" : capitalize_first(j.stage),
                            std::nullopt, 0.0f, 0.1f, true};
    }
    return std::nullopt;
  }
  const std::string title = v.view->dataset ? v.view->dataset->manifest.name : std::string();
  // A layout that could not be read, or was cancelled, leaves the canvas empty, not loading.
  if (jobs.empty() && (v.view->fallback_error || v.view->layout_cancelled) && !v.view->positions) return std::nullopt;
  // Covers the time when no job is active although a view is open. Existing positions are not
  // looked at here; they matter only in the test above.
  if (jobs.empty()) return LoadingStage{title, "Reading positions", std::nullopt, 0.1f, 0.18f, true};
  const auto& j = jobs.front();
  if (j.label == "load layout") {
    // A known total marks the indexing part: halfway through it the target is 0.18 + 0.82·0.5 =
    // 0.59.
    if (auto f = fraction_of(j)) return LoadingStage{title, "Building the spatial index", f, 0.18f, 1.0f, true};
    return LoadingStage{title, "Reading positions", std::nullopt, 0.1f, 0.18f, true};
  }
  return LoadingStage{title, capitalize_first(j.stage), fraction_of(j), 0.0f, 1.0f, false};
}

float advance_bar(std::optional<LoadingBar>& bar, const LoadingStage& st, double now) {
  // Monotonic stages share one key, so going from the bundle to the positions does not count as a
  // new bar.
  const std::string key = st.monotonic ? "open" : st.stage;
  // A gap of half a second or more between calls means the display was away, and the old value
  // must not carry over.
  if (bar && now - bar->last >= 0.5) bar.reset();
  if (!bar) {
    // With last equal to now the easing step below is zero, so a new bar shows 0 on its first
    // frame.
    bar = LoadingBar{key, now, now, 0.0f};
  } else if (bar->key != key) {
    bar->started = now;
    if (!st.monotonic) bar->shown = 0.0f;
    // The clock restarts with every new key, while the shown value is cleared only for stages that
    // are not monotonic.
    bar->key = key;
  } else if (st.monotonic && st.low > bar->shown) {
    // While the bar is still below the stage's range the clock is held at zero, so without a known
    // fraction the target stays at `low` until the bar has caught up.
    bar->started = now;
  }
  // Without a fraction the bar creeps towards 85% of its range and never claims to be done: after
  // 1.5 seconds f is 0.85·(1 − 1/e) ≈ 0.54.
  double f = st.fraction ? *st.fraction : 0.85 * (1.0 - std::exp(-(now - bar->started) / 1.5));
  f = std::clamp(f, 0.0, 1.0);
  const double target = st.low + (st.high - st.low) * f;
  // The step depends on the time passed, not on the number of frames: at 60 frames a second each
  // covers about 18% of the remaining distance.
  float next = static_cast<float>(bar->shown + (target - bar->shown) * (1.0 - std::exp(-12.0 * (now - bar->last))));
  // Keeps the bar from falling back when a new target is lower, and keeps a NaN out of the stored
  // value.
  if (st.monotonic) next = std::isnan(next) ? bar->shown : std::max(bar->shown, next);
  bar->shown = next;
  bar->last = now;
  return next;
}

void loading_card(ws::WindowState& s, WindowUi& ui, const geometry::Rect& rect) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  const auto st = loading_stage(s);
  if (!st) {
    // Dropped at once, so the next load starts from zero.
    ui.loading_bar.reset();
    if (!v.view) {
      // The card's import button asks for the Import graph window through the state.
      welcome::Actions actions;
      actions.import_data = [](ws::WindowState& st) { ws::panels_area(st).import_dialog.show = true; };
      actions.start_tour = tour::start;
      welcome::panel(s, ui.welcome, rect.min_x, rect.min_y, rect.width(), rect.height(), actions);
    }
    return;
  }
  const double now = ImGui::GetTime();
  const float shown = std::clamp(advance_bar(ui.loading_bar, *st, now), 0.0f, 1.0f);
  kit::current().request_frame();  // the mark turns and the bar eases without input
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  const float cx = (rect.min_x + rect.max_x) / 2, cy = (rect.min_y + rect.max_y) / 2;
  const float x0 = cx - 130.0f;
  brand::paint_mark(dl, {cx - 32.0f, cy - 76.0f, cx + 32.0f, cy - 12.0f}, kit::ink::bright, now);
  // A dataset's name keeps within the canvas, the stage within the bar, clear of the percentage.
  const kit::Fitted title = kit::fit_line(kit::Family::Proportional, 13, st->title, rect.width() - 24.0f);
  const ImVec2 title_size = kit::text_size(kit::Family::Proportional, 13, title.text);
  kit::paint_text(dl, kit::Family::Proportional, 13, {cx - title_size.x / 2, cy + 14 - title_size.y / 2},
                  kit::ink::bright, title.text);
  dl.AddRectFilled({x0, cy + 37}, {cx + 130, cy + 39}, kit::color(kit::veil(31)), 1.0f);
  float stage_room = 260.0f;
  // A percentage is shown only where the value means something. In the other case advance_bar has
  // still run, so a fraction that appears later in the same stage goes on from the eased value.
  if (st->monotonic || st->fraction) {
    // The track is 260 points wide and centred on cx, so a value of 0.5 ends exactly at cx.
    const float end = x0 + 260.0f * shown;
    dl.AddRectFilled({x0, cy + 37}, {end, cy + 39}, kit::color(kit::ink::bright), 1.0f);
    dl.AddCircleFilled({end, cy + 38}, 3.0f, kit::color(kit::veil(40)));
    const std::string pct = loading_percent(shown);
    const ImVec2 size = kit::text_size(kit::Family::Mono, 11, pct);
    kit::paint_text(dl, kit::Family::Mono, 11, {cx + 130 - size.x, cy + 49}, kit::ink::dim, pct);
    // The percentage shares the line with the stage text: one 24 points wide leaves the text 260 −
    // 32 = 228.
    stage_room -= size.x + 8.0f;
  } else {
    const auto span = loading_sweep(now);
    dl.AddRectFilled({x0 + 260.0f * span[0], cy + 37}, {x0 + 260.0f * span[1], cy + 39}, kit::color(kit::ink::bright),
                     1.0f);
  }
  kit::paint_text(dl, kit::Family::Proportional, 11, {x0, cy + 49}, kit::ink::caption,
                  kit::fit_line(kit::Family::Proportional, 11, st->stage, stage_room).text);
}

std::string loading_percent(float shown) {
  // Whole percents, a value midway between two going to the even one.
  return std::to_string(static_cast<long long>(std::nearbyint(100.0 * static_cast<double>(shown)))) + "%";
}

std::array<float, 2> loading_sweep(double now) {
  // Runs from 0 to 1 and starts again about every 1.43 seconds.
  const double p = 0.7 * now - std::floor(0.7 * now);
  // The segment is 0.3 of the bar long and its front runs on to 1.3, so it slides out fully before
  // the restart. At p = 0.1 it covers 0 to 0.13, at 0.5 it covers 0.35 to 0.65, and at 0.9 it
  // covers 0.87 to 1.
  const double x1 = 1.3 * p;
  return {static_cast<float>(std::max(x1 - 0.3, 0.0)), static_cast<float>(std::min(x1, 1.0))};
}

}  // namespace zorva::app::ui
