/*
 * Draws the facts of the open dataset, its layout and import repairs, and the progress of the
 * window's jobs. data_tab picks the sections and hands each body only the data it shows; the
 * bodies read it afresh each frame and store nothing. The one action is cancelling a job, which
 * goes straight to that job's state. The jobs section does not depend on a dataset, so jobs can be
 * followed while none is open.
 */
#include "panels/data.h"

#include <imgui.h>

#include <cmath>

#include "kit/kit.h"
#include "kit/text.h"
#include "kit/theme.h"
#include "panels/layout.h"
#include "panels/statistics.h"
#include "ui/format.h"
#include "zorva/analysis/progress.h"
#include "zorva/base/format.h"
#include "zorva/base/utf8.h"
#include "zorva/core/progress.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/layout.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::panels {
namespace {


// Draws a header row 24 high for the job and, while it is active, a progress bar with a stage line
// below. An optional detail line follows in either case.
void job_block(const analysis::progress::JobHandle& job) {
  // One snapshot serves the whole block, so the icon, time and bar agree with each other even if
  // the job moves on meanwhile.
  const progress::ProgressSnapshot snap = job.state->snapshot();
  const bool active = progress::is_active(snap.phase);
  // The handle's address is the ID, which keeps the cancel buttons of jobs with equal labels
  // apart.
  ImGui::PushID(&job);
  const float top = ImGui::GetCursorScreenPos().y, left = ImGui::GetCursorScreenPos().x;
  const float cy = top + 12.0f;
  ImGui::SetCursorScreenPos({left, cy - 6.0f});
  if (active) {
    kit::spinner(12.0f);
  } else {
    ImGui::Dummy({12.0f, 12.0f});
    // An inactive job in a phase other than Done gets the cross in the error colour.
    const bool done = snap.phase == progress::JobPhase::Done;
    kit::paint_icon(kit::painter(), kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                    done ? kit::IconKind::Check : kit::IconKind::Close, done ? kit::ink::dim : theme::visuals().error);
  }
  const std::string label = text::capitalize_first(snap.label);
  const ImVec2 ls = kit::text_size(kit::Family::Proportional, 12, label);
  kit::paint_text(kit::painter(), kit::Family::Proportional, 12, {left + 20.0f, cy - ls.y * 0.5f},
                  active ? kit::ink::bright : kit::ink::dim, label);
  // From the right end: the cancel button while active, then the state and time.
  const float row_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  // `right` is the edge the time text ends at. With the row ending at 300, an active job's button
  // starts at 278 and its text ends at 274; without a button the text ends at 300.
  float right = row_right;
  if (active) {
    ImGui::SetCursorScreenPos({right - 22.0f, cy - 11.0f});
    // This only asks for the cancellation; the block keeps its active look until a later snapshot
    // reports an inactive phase.
    if (kit::icon_button(kit::IconKind::Close, false, "Cancel").clicked) job.state->request_cancel(*job.cancel);
    right -= 22.0f + 4.0f;
  }
  const std::string time = job_time_text(progress::phase_word(snap.phase), snap.elapsed_seconds);
  const ImVec2 ts = kit::text_size(kit::Family::Proportional, 11, time);
  kit::paint_text(kit::painter(), kit::Family::Proportional, 11, {right - ts.x, cy - ts.y * 0.5f}, kit::ink::caption,
                  time);
  ImGui::SetCursorScreenPos({left, top});
  ImGui::Dummy({1.0f, 24.0f});
  kit::current().note(label, {left, top, row_right, top + 24.0f});
  if (active) {
    // A missing or zero total counts as unknown, which also avoids a division by zero. With 30 of
    // 120 done the bar gets 0.25; with no known total it gets no fraction.
    const bool known = snap.total && *snap.total != 0;
    kit::progress_bar(known ? std::optional(static_cast<float>(snap.done) / static_cast<float>(*snap.total))
                            : std::nullopt,
                      ImGui::GetContentRegionAvail().x);
    // The count is added only when the bar cannot show it: the total is unknown and something has
    // been done.
    if (known || snap.done == 0) {
      if (!snap.stage.empty()) kit::muted(snap.stage);
    } else {
      kit::muted(snap.stage + " " + display::count(snap.done));
    }
  }
  if (snap.detail) kit::caption(*snap.detail);
  ImGui::PopID();
}

}  // namespace

// From a minute up the fraction of a second is dropped and the seconds are padded to two digits:
// 125.7 becomes 125, then "2:05 min", while 42.31 gives "42.3 s".
std::string job_time_text(std::string_view state, double seconds) {
  std::string out(state);
  out += " · ";
  if (seconds < 60.0) return out + format::fixed(seconds, 1) + " s";
  const auto whole = static_cast<std::uint64_t>(seconds);
  const std::uint64_t secs = whole % 60;
  return out + std::to_string(whole / 60) + ":" + (secs < 10 ? "0" : "") + std::to_string(secs) + " min";
}

void dataset_body(const store::dataset::Dataset& ds) {
  const auto& m = ds.manifest;
  kit::value_row("Name", m.name);
  // The row shows at most the first 12 characters, and a shorter ID whole; the tooltip has the
  // full ID.
  kit::value_row("Dataset ID", std::string_view(m.dataset_id).substr(0, 12)).hover_text(m.dataset_id);
  const std::string folder = ds.path.native();
  // A file name need not be valid UTF-8, so both the name and the full path are converted before
  // they are drawn.
  kit::value_row("Location", utf8::lossy(ds.path.filename().native())).hover_text(utf8::lossy(folder));
  kit::value_row("Nodes", display::count(m.node_count));
  kit::value_row("Edges", display::count(m.edge_count));
  kit::value_row("Node properties", std::to_string(ds.node_props.fields.size()));
}

// A layout on screen outranks a pending one, so its details stay while another is computed. With
// neither, nothing is drawn.
void layout_status_body(const layout::meta::LayoutMeta* shown, bool first_layout_running) {
  if (shown != nullptr) {
    kit::value_row("Algorithm", algorithm_display_name(static_cast<std::uint8_t>(shown->algorithm_id)));
    kit::value_row("Status", shown->status);
    kit::value_row("Time", format::fixed(shown->wall_seconds, 1) + " s on " + shown->backend);
    kit::value_row("Components", display::count(shown->components));
    kit::caption("Projection: weak and symmetric, loops excluded.");
    if (shown->stochastic) kit::caption("Stochastic: recomputing gives a different drawing of the same graph.");
    kit::caption(
        "Spatial proximity is a navigational drawing on a symmetric projection, not evidence of flow, community or "
        "reachability.");
  } else if (first_layout_running) {
    kit::muted("Computing layout…");
  }
}

void repairs_body(const std::map<std::string, std::uint64_t>& repairs) {
  // The map is ordered by key, so the rows come sorted by repair name.
  for (const auto& [name, count] : repairs) kit::value_row(name, std::to_string(count));
}

void jobs_body(std::span<const analysis::progress::JobHandle> jobs) {
  // Walks the list backwards, since the jobs are expected oldest first.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) job_block(*it);
}

void data_tab(const workbench::window::ViewArea& area, const workbench::window::JobsArea& work) {
  if (area.view) {
    const store::dataset::Dataset& ds = *workbench::window::view_dataset(*area.view).dataset;
    const workbench::window::ViewLayout& layout = workbench::window::view_layout(*area.view);
    kit::Section("Dataset").show([&] { dataset_body(ds); });
    kit::Section("Layout").show([&] {
      // The record is optional; a null pointer tells the body that there is none to describe.
      layout_status_body(layout.layout_record ? &*layout.layout_record : nullptr, layout.layout_pending);
    });
    // An import without repairs gets no section at all, rather than an empty one.
    if (!ds.manifest.provenance.repairs.empty()) {
      kit::Section("Import repairs").default_open(false).show([&] {
        repairs_body(ds.manifest.provenance.repairs);
      });
    }
  }
  if (!work.jobs.handles.empty()) {
    kit::Section("Jobs").last().show([&] { jobs_body(work.jobs.handles); });
  }
}

}  // namespace zorva::app::panels
