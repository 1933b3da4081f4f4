// The Community profile window: one group of a partition or category described by the
// profile job's result, with its findings, statistics, neighbouring groups, over-represented
// values and its members by degree, a page of 20 at a time.
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "kit/kit.h"
#include "ui/format.h"
#include "views/paint.h"
#include "views/views.h"
#include "views/widgets.h"
#include "zorva/script/words.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/state/focus.h"
#include "zorva/workbench/kernels/graph_reads.h"
#include "zorva/workbench/state/labels.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/views/framing.h"
#include "zorva/workbench/views/texts.h"
#include "zorva/workbench/window/panels.h"
#include "zorva/workbench/window/view/camera.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::views {

namespace {

namespace ws = workbench::state;
using workbench::jobs::CommunityProfileResult;
using workbench::jobs::NamedCount;

// Used both for the page count and for the rows drawn, so the two cannot disagree.
constexpr std::uint32_t kPageRows = 20;

// One row of the statistics grid: the label and its value, both plain labels. A value wider
// than its cell breaks at its spaces (a time span keeps both of its ends); one without a
// space ends in "…".
void stat_row(const char* label, const std::string& value) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  kit::plain(label);
  ImGui::TableNextColumn();
  const kit::Fitted fitted = kit::fit_line(value, ImGui::GetContentRegionAvail().x);
  if (fitted.cut && value.find(' ') != std::string::npos) {
    kit::text_wrapped(value);
    return;
  }
  kit::plain(fitted.text);
  // The hover test refers to the label just submitted. Only a shortened value gets the tooltip, as
  // a full one has nothing more to show.
  if (fitted.cut && ImGui::IsItemHovered()) kit::tooltip(value);
}

void stats_table(const CommunityProfileResult& p) {
  // When BeginTable returns false the table is not open, and EndTable must not be called.
  if (!ImGui::BeginTable("profile_stats", 2)) return;
  // The labels take what the longest of them needs, the values the rest.
  ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
  ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
  stat_row("members", display::count(p.members));
  stat_row("internal edges", display::count(p.internal_edges));
  if (p.directed)
    stat_row("edges out / in", fmt::format("{} / {}", display::count(p.edges_out), display::count(p.edges_in)));
  else
    stat_row("boundary edges", display::count(p.edges_out));
  stat_row("density (graph)", fmt::format("{:.3f} ({:.3f})", p.internal_density, p.graph_density));
  stat_row("conductance", fmt::format("{:.3f}", p.conductance));
  if (p.stability) stat_row("stability (all)", fmt::format("{:.3f} ({:.3f})", p.stability->here, p.stability->overall));
  if (p.time_span)
    stat_row("active", fmt::format("{} – {}", script::format_time(p.time_span->earliest),
                                   script::format_time(p.time_span->latest)));
  ImGui::EndTable();
}

// Shows nothing, not even the heading, for an empty list. A `total` of 0 is raised to 1 so that
// the share never divides by zero.
void share_list(const char* heading, const std::vector<NamedCount>& entries, std::uint64_t total) {
  if (entries.empty()) return;
  kit::label(kit::sized_text(heading, 12));
  for (const auto& e : entries)
    caption(fmt::format("{}: {} ({})", e.name, display::count(e.edges),
                        workbench::text::percent(static_cast<double>(e.edges), static_cast<double>(std::max<std::uint64_t>(total, 1)), 0) + "%"));
}

}  // namespace

// Rounds up and never returns 0: no members give 1 page, 20 give 1 and 21 give 2. The panel
// subtracts 1 from the result, which would wrap around at 0.
std::uint32_t profile_pages(std::size_t listed) {
  return std::max<std::uint32_t>(static_cast<std::uint32_t>((listed + kPageRows - 1) / kPageRows), 1);
}

// Draws the whole panel first and only notes what was clicked; the state is changed at the very
// end. Applying a command midway could alter the data the remaining rows still read.
void profile_panel(ws::WindowState& s) {
  const workbench::window::ViewArea& v = ws::view_area(s);
  workbench::window::PanelsArea& area = ws::panels_area(s);
  auto& panels = area.panels;
  if (!panels.profile || !v.view) {
    caption(panels.profile_busy ? "computing…"
                                : "Select a node while colouring by a partition or category, then Profile.",
            true);
    return;
  }
  const auto held = panels.profile;  // what is drawn stays valid while a newer one arrives
  const CommunityProfileResult& p = *held;
  kit::label(kit::sized_text(p.name, 13));
  ImGui::SameLine();
  kit::caption(p.field);
  for (const auto& note : p.sentences) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(158, 158, 158, 255));
    kit::text_wrapped("·  " + note);
    ImGui::PopStyleColor();
  }

  // Actions.
  bool make_set = false, zoom = false;
  make_set = plain_button("Make members the node set").clicked;
  // The zoom button exists only when the result has an extent, so `zoom` stays false without one.
  if (p.extent) {
    ImGui::SameLine();
    zoom = plain_button("Zoom to it").clicked;
  }

  ImGui::Separator();
  stats_table(p);
  ImGui::Separator();
  share_list(p.directed ? "Edges out to" : "Boundary edges to", p.out_to, p.edges_out);
  share_list("Edges in from", p.in_from, p.edges_in);
  if (!p.over_represented.empty()) {
    ImGui::Separator();
    kit::label(kit::sized_text("Most over-represented values", 12));
    for (const auto& o : p.over_represented)
      caption(fmt::format("{} = {}: {:.1f}% here, {:.1f}% overall", o.property, o.value, 100.0 * o.here, 100.0 * o.overall));
  }

  ImGui::Separator();
  kit::label(kit::sized_text("Members by degree", 12));
  const std::uint32_t pages = profile_pages(p.top_members.size());
  // The page number outlives a result, and a newer one may list fewer members. On index 4 with 30
  // members now listed there are 2 pages, so the index falls to 1.
  panels.profile_page = std::min(panels.profile_page, pages - 1);
  // The condition passed in disables the button on the first page, which keeps the unsigned index
  // from going below 0. The page changes at once, so the caption and the rows below already use
  // the new one.
  if (icon_button(kit::IconKind::ChevronLeft, "Previous page", panels.profile_page > 0)) --panels.profile_page;
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  caption(fmt::format("page {} of {}", panels.profile_page + 1, pages));
  ImGui::SameLine();
  if (icon_button(kit::IconKind::ChevronRight, "Next page", panels.profile_page + 1 < pages)) ++panels.profile_page;

  const auto& ds = *workbench::window::view_dataset(*v.view).dataset;
  std::optional<std::uint32_t> clicked;
  // Widened before multiplying, so the product is not limited to 32 bits. With 30 members, page
  // index 1 covers rows 20 to 29; with none, the loop does not run.
  const std::size_t first = std::size_t{panels.profile_page} * kPageRows;
  for (std::size_t i = first; i < std::min(first + kPageRows, p.top_members.size()); ++i) {
    const std::uint32_t node = p.top_members[i];
    // The indices come from the profile result, the nodes from the view's present dataset. One
    // beyond its node count is skipped before anything is looked up by it.
    if (node >= ds.node_count()) continue;
    float degree = 0.0f;
    // Asks for the range of one node and receives its degree in a single float. It runs per row,
    // so at most 20 times a frame.
    workbench::kernels::total_degrees(ds, node, node + 1, {&degree, 1});
    const std::string id = store::ids::node_id_text(ds, node);
    const std::string deg = "degree " + display::count(static_cast<std::uint64_t>(degree));
    if (kit::list_row(false, [&](const kit::Rect& inner) {
          const float y = inner.center()[1];
          kit::paint_text(kit::painter(), kit::Family::Proportional, 12, {inner.min_x, y - 7.0f}, kit::ink::bright, id);
          const ImVec2 ds_size = kit::text_size(kit::Family::Proportional, 11, deg);
          kit::paint_text(kit::painter(), kit::Family::Proportional, 11, {inner.max_x - ds_size.x, y - ds_size.y / 2},
                          kit::ink::caption, deg);
        }).clicked)
      clicked = node;
  }

  // Replaces the node set by a term for the group's field and value instead of listing members, so
  // it is not limited to those in `top_members`.
  if (make_set) {
    script::cmd::Set op{script::SetOp::Replace, ws::category_term(ds, p.field, p.group)};
    ws::apply_or_notify(s, std::move(op));
  }
  if (zoom && p.extent) {
    // Fits the group's bounding box to the canvas; the current zoom goes in as well, and the
    // result supplies the new centre and zoom.
    const auto f = workbench::profile::frame_box({p.extent->min[0], p.extent->min[1], p.extent->max[0], p.extent->max[1]},
                                                 {v.canvas_size[0], v.canvas_size[1]}, workbench::window::view_camera(*v.view).camera.zoom);
    ws::apply_or_notify(s, ws::look_at(s, {f.centre, f.zoom}));
  }
  // The clicked row was only remembered in the loop. Labels are requested after the selection has
  // been applied, so the request meets the new state.
  if (clicked) {
    ws::apply_or_notify(s, ws::select_node(s, *clicked));
    ws::request_labels(s);
  }
}

}  // namespace zorva::app::views
