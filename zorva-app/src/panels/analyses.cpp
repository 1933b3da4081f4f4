/*
 * Draws one row per registered analysis that is not experimental, and one section per stored
 * result. Nothing is started here: a click leaves the analysis name in the caller's `run_request`.
 * The labels gathered by pending_results are meant to come back as `pending`, where analyses_body
 * compares them with the analysis names to decide which rows are running. The functions keep no
 * state of their own, so each frame follows from the arguments.
 */
#include "panels/analyses.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include "kit/kit.h"
#include "zorva/analysis/registry.h"
#include "zorva/analysis/result.h"
#include "zorva/base/json/debug.h"
#include "zorva/core/progress.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/base/utf8.h"

namespace zorva::app::panels {
namespace {

// Places its parts by absolute position in a row 24 high, all centred on `cy`, 12 below the top.
// `not_applying` holds the reason the analysis cannot run and is empty when it can. `run_request`
// is written only on a click, so one variable can serve all the rows.
void analysis_row(bool running, bool has_result, const std::optional<std::string>& not_applying,
                  const analysis::registry::AnalysisInterface& a, std::optional<std::string>& run_request) {
  // The name is passed as a begin and end pair, so it needs no terminating null.
  ImGui::PushID(a.name.data(), a.name.data() + a.name.size());
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, ImGui::GetStyle().ItemSpacing.y));
  const float top = ImGui::GetCursorScreenPos().y;
  const float cy = top + 12.0f;
  const float left = ImGui::GetCursorScreenPos().x;
  ImGui::SetCursorScreenPos({left, cy - 6.0f});
  if (running) {
    kit::spinner(12.0f);
  } else {
    // Takes the same 12 x 12 space as the spinner, so the title does not shift when a run starts
    // or ends.
    ImGui::Dummy({12.0f, 12.0f});
    if (has_result) {
      kit::paint_icon(kit::painter(), kit::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()),
                      kit::IconKind::Check, kit::ink::bright);
    }
  }
  // A stored result outranks a reason not to run: such a row stays bright although its button is
  // disabled.
  const kit::Rgba ink = has_result ? kit::ink::bright : not_applying ? kit::ink::caption : kit::ink::dim;
  ImGui::SameLine();
  ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, cy - ImGui::GetTextLineHeight() * 0.5f});
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(kit::color(ink)));
  kit::plain(a.title);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    std::string help = std::string(a.name) + ": " + std::string(a.description);
    if (not_applying) help += " (" + *not_applying + ")";
    kit::tooltip(help);
  }
  // The controls at the right end.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (running) {
    const float w = kit::text_size(kit::Family::Proportional, 11, "Running").x;
    ImGui::SetCursorScreenPos({right - w, cy - 7.0f});
    kit::muted("Running");
  } else {
    const kit::Button b{has_result ? "Rerun" : "Run", kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary,
                        has_result ? kit::IconKind::Refresh : kit::IconKind::Play};
    const float w = kit::button_width(b.size, kit::text_size(kit::Family::Proportional, 11, b.label).x, true);
    ImGui::SetCursorScreenPos({right - w, cy - 10.0f});
    ImGui::BeginDisabled(not_applying.has_value());
    const kit::Response r = kit::button(b);
    ImGui::EndDisabled();
    // Dear ImGui does not report a disabled item as hovered by default, so the reason is shown by
    // testing the mouse against the button's rectangle.
    if (not_applying) {
      if (ImGui::IsMouseHoveringRect(kit::top_left(r.rect), kit::bottom_right(r.rect)))
        kit::tooltip("Does not apply: " + *not_applying);
    } else {
      r.hover_text(a.description);
      if (r.clicked) run_request = std::string(a.name);
    }
  }
  // The parts above moved the cursor about. Going back to the top and reserving 24 makes the next
  // row start at the same distance whatever was drawn.
  ImGui::SetCursorScreenPos({left, top});
  ImGui::Dummy({1.0f, 24.0f});
  kit::current().note(a.title, {left, top, right, top + 24.0f});
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace

// Takes the label of each active job without asking its kind; a label that equals no analysis name
// has no effect in analyses_body.
std::vector<std::string> pending_results(const workbench::window::JobsArea& area) {
  std::vector<std::string> out;
  for (const auto& h : area.jobs.handles) {
    const auto snap = h.state->snapshot();
    if (progress::is_active(snap.phase)) out.push_back(snap.label);
  }
  return out;
}

void analyses_body(const store::dataset::Dataset& dataset, const std::vector<analysis::result::Meta>& results,
                   const std::vector<std::string>& pending, std::optional<std::string>& run_request) {
  for (const analysis::registry::AnalysisInterface* a : analysis::registry::all()) {
    if (a->experimental) continue;
    const bool running = std::find(pending.begin(), pending.end(), a->name) != pending.end();
    // Compares the result's name, not its `analysis` field, so a result stored under another name
    // does not count.
    const bool has_result =
        std::any_of(results.begin(), results.end(), [&](const auto& m) { return m.name == a->name; });
    // The tab runs with defaults alone: a parameter that needs a value keeps Run disabled too.
    std::optional<std::string> reason = analysis::registry::missing_features(*a, dataset);
    // Asked only when no feature is missing, so a row gives one reason at a time.
    if (!reason) reason = analysis::registry::missing_values(*a);
    analysis_row(running, has_result, reason, *a, run_request);
  }
}

std::string status_text(const analysis::result::Meta& result) {
  if (std::holds_alternative<analysis::result::Completed>(result.status)) return "completed";
  std::string text;
  if (const auto* n = std::get_if<analysis::result::NotConverged>(&result.status)) text = json::debug_text(*n);
  if (const auto* p = std::get_if<analysis::result::Partial>(&result.status)) text = json::debug_text(*p);
  return utf8::ascii_lower(text);
}

void results_body(const std::vector<analysis::result::Meta>& results,
                  const std::function<void(const analysis::result::Meta&)>& card) {
  for (const analysis::result::Meta& m : results) {
    kit::Section section(m.name);
    // The key is built from the result's name, while the section starts open according to the
    // analysis that made it.
    section.id_key("analysis\x1f" + m.name).default_open(m.analysis == "dist").subtitle(status_text(m));
    section.show([&] {
      // Calling an empty std::function would throw, so without `card` the section just has no
      // content.
      if (card) card(m);
    });
  }
}

}  // namespace zorva::app::panels
