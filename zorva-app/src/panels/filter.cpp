#include "panels/filter.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>

#include "kit/kit.h"
#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/starters.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::panels {
namespace {

namespace rs = render::style;

constexpr std::array<const char*, 9> kOps{"=", "≠", "<", "≤", ">", "≥", "contains", "is null", "is not null"};

void condition_row(rs::Predicate& p, int index, const std::vector<rs::FilterField>& fields,
                   std::optional<int>& remove) {
  ImGui::PushID(index);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  const bool no_value = p.op == rs::Op::IsNull || p.op == rs::Op::NotNull;
  const float value_w = no_value ? 0.0f : 64.0f;
  ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - 56.0f - value_w - 22.0f - 12.0f));
  if (ImGui::BeginCombo("##ff", field_text(p.field).c_str(), ImGuiComboFlags_HeightLarge)) {
    for (const rs::FilterField& f : fields) {
      if (ImGui::Selectable(field_text(f).c_str(), f == p.field)) p.field = f;
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  ImGui::SetNextItemWidth(52.0f);
  if (ImGui::BeginCombo("##fo", op_text(p.op))) {
    for (std::size_t i = 0; i < kOps.size(); ++i) {
      if (ImGui::Selectable(kOps[i], static_cast<std::size_t>(p.op) == i)) p.op = static_cast<rs::Op>(i);
    }
    ImGui::EndCombo();
  }
  if (!no_value) {
    ImGui::SameLine();
    kit::text_input(p.value, "", 64.0f);
  }
  ImGui::SameLine();
  if (kit::icon_button(14, false, "Remove this condition").clicked) remove = index;
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace

std::string field_text(const rs::FilterField& field) {
  if (const auto* p = std::get_if<rs::PropName>(&field)) return p->name;
  if (const auto* a = std::get_if<rs::AnalysisRef>(&field)) return "analysis: " + a->reference;
  if (std::holds_alternative<rs::InDegree>(field)) return "in-degree";
  return "out-degree";
}

const char* op_text(rs::Op op) {
  const auto i = static_cast<std::size_t>(op);
  return i < kOps.size() ? kOps[i] : "?";
}

void display_filter_body(std::vector<rs::Predicate>& conditions, const std::vector<rs::FilterField>& fields,
                         bool& changed) {
  if (conditions.empty()) kit::caption("No conditions. Add one to show only the nodes that pass all of them.");
  std::optional<int> remove;
  for (std::size_t i = 0; i < conditions.size(); ++i) condition_row(conditions[i], static_cast<int>(i), fields, remove);
  if (remove) conditions.erase(conditions.begin() + *remove);

  if (kit::button({"Add condition", kit::ButtonSize::Regular, false, kit::ButtonKind::Quiet, std::uint8_t{12}})
          .clicked) {
    conditions.push_back({rs::FilterField(rs::OutDegree{}), rs::Op::Ge, "1"});
  }
  // From the right: "Apply", then "Clear".
  const auto width = [](const char* label) {
    return kit::button_width(kit::ButtonSize::Regular, kit::text_size(kit::Family::Proportional, 12, label).x, false);
  };
  const float apply_w = width("Apply"), clear_w = width("Clear");
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine();
  const float x = right - apply_w - clear_w - ImGui::GetStyle().ItemSpacing.x;
  if (x > ImGui::GetCursorScreenPos().x) ImGui::SetCursorScreenPos({x, ImGui::GetCursorScreenPos().y});
  if (kit::button({"Clear", kit::ButtonSize::Regular, false, kit::ButtonKind::Secondary, {}}).clicked) {
    conditions.clear();
    changed = true;
  }
  ImGui::SameLine();
  if (kit::button({"Apply", kit::ButtonSize::Regular, false, kit::ButtonKind::Primary, {}}).clicked) changed = true;
  kit::caption(
      "Node-induced: edges show when both endpoints pass. Comparisons with null are unknown and hidden. Analyses and "
      "layout are unaffected.");
}

std::vector<rs::FilterField> filter_fields(const workbench::state::WindowState& state) {
  std::vector<rs::FilterField> out{rs::FilterField(rs::InDegree{}), rs::FilterField(rs::OutDegree{})};
  if (!state.view) return out;
  for (const auto& f : state.view->dataset->node_props.fields) out.emplace_back(rs::PropName{f.name});
  for (const auto& ref : analysis::result::node_column_refs(state.view->result_list)) {
    out.emplace_back(rs::AnalysisRef{ref.reference});
  }
  return out;
}

void filter_tab(workbench::state::WindowState& state) {
  if (!state.view) return;
  const auto fields = filter_fields(state);
  bool changed = false;
  kit::Section("Display filter").show([&] { display_filter_body(state.view->filters, fields, changed); });
  if (changed) workbench::state::start_filter_job(state);
}

}  // namespace zorva::app::panels
