/*
 * Edits two filters of the open dataset: conditions on nodes, and switches for edge types. The
 * conditions are a draft that the rows change in place; it takes effect only when "Apply" or
 * "Clear" sets `changed` and filter_tab passes a copy to apply_filter_set. The switches have no
 * draft: their flags are worked out from the edge view each frame, and a change is sent at once as
 * a command. The two paths have separate change flags, so one never triggers the other.
 */
#include "panels/filter.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit.h"
#include "kit/options.h"
#include "panels/statistics.h"
#include "ui/format.h"
#include "zorva/analysis/result.h"
#include "zorva/store/dataset.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/view/dataset.h"
#include "zorva/workbench/window/view/filter.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::panels {
namespace {

namespace rs = render::style;

// The position of each text must equal the numeric value of its rs::Op: op_text indexes by the
// operator, and the drop-down casts the picked position back to one.
constexpr std::array<const char*, 9> kOps{"=", "≠", "<", "≤", ">", "≥", "contains", "is null", "is not null"};

// Edits `p` in place but only notes a removal in `remove`, since erasing here would disturb the
// caller's loop over the conditions.
void condition_row(rs::Predicate& p, int index, const std::vector<rs::FilterField>& fields, bool directed,
                   std::optional<int>& remove) {
  // Each row uses the same widget names, so the index is what keeps their IDs apart.
  ImGui::PushID(index);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, ImGui::GetStyle().ItemSpacing.y));
  // The null tests take no operand, so the input is hidden. The text in `p.value` is kept and
  // shows again when another operator is picked.
  const bool no_value = p.op == rs::Op::IsNull || p.op == rs::Op::NotNull;
  const float value_w = no_value ? 0.0f : 64.0f;
  // The field list takes what the other widgets leave, but at least 60. With 300 available it gets
  // 146, or 210 when there is no value input.
  ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - 56.0f - value_w - 22.0f - 12.0f));
  kit::drop_down("ff", field_text(p.field, directed), 0.0f, [&] {
    std::vector<std::string> labels;
    // Stays empty when the condition's field is not among those offered; the row still shows that
    // field's text and keeps it until another is picked.
    std::optional<std::size_t> at;
    for (const rs::FilterField& f : fields) {
      if (f == p.field && !at) at = labels.size();
      labels.push_back(field_text(f, directed));
    }
    // `labels` has one entry per field in the same order, so the picked position also indexes
    // `fields`.
    if (const auto i = kit::option_list(labels, at)) p.field = fields[*i];
  });
  ImGui::SameLine();
  ImGui::SetNextItemWidth(52.0f);
  kit::drop_down("fo", op_text(p.op), 0.0f, [&] {
    // Built once and shared by all the rows.
    static const std::vector<std::string> ops(kOps.begin(), kOps.end());
    if (const auto i = kit::option_list(ops, static_cast<std::size_t>(p.op))) p.op = static_cast<rs::Op>(*i);
  });
  if (!no_value) {
    ImGui::SameLine();
    kit::text_input(p.value, "", 64.0f);
  }
  ImGui::SameLine();
  if (kit::icon_button(kit::IconKind::Close, false, "Remove this condition").clicked) remove = index;
  ImGui::PopStyleVar();
  ImGui::PopID();
}

}  // namespace

// The property and analysis cases come first, so what is left is a degree; on an undirected
// dataset both kinds read the same.
std::string field_text(const rs::FilterField& field, bool directed) {
  if (const auto* p = std::get_if<rs::PropName>(&field)) return p->name;
  if (const auto* a = std::get_if<rs::AnalysisRef>(&field)) return "analysis: " + a->reference;
  if (!directed) return "degree";
  if (std::holds_alternative<rs::InDegree>(field)) return "in-degree";
  return "out-degree";
}

const char* op_text(rs::Op op) {
  const auto i = static_cast<std::size_t>(op);
  // A value beyond the table gives "?" instead of reading past its end.
  return i < kOps.size() ? kOps[i] : "?";
}

void display_filter_body(std::vector<rs::Predicate>& conditions, const std::vector<rs::FilterField>& fields,
                         bool& changed, bool directed) {
  if (conditions.empty()) kit::caption("No conditions. Add one to show only the nodes that pass all of them.");
  std::optional<int> remove;
  for (std::size_t i = 0; i < conditions.size(); ++i) condition_row(conditions[i], static_cast<int>(i), fields, directed, remove);
  // Erased after the loop, so the rows drawn this frame kept their indices. `changed` is not set:
  // the removal waits for "Apply".
  if (remove) conditions.erase(conditions.begin() + *remove);

  if (kit::button({"Add condition", kit::ButtonSize::Regular, false, kit::ButtonKind::Quiet, kit::IconKind::Plus})
          .clicked) {
    // Out-degree is offered for directed and undirected datasets alike, so the new condition
    // starts on a field that the list contains. Adding it does not apply it.
    conditions.push_back({rs::FilterField(rs::OutDegree{}), rs::Op::Ge, "1"});
  }
  // From the row's right end leftwards: "Apply", then "Clear". Clear applies the empty filter at once.
  const auto width = [](const char* label) {
    return kit::button_width(kit::ButtonSize::Regular, kit::text_size(kit::Family::Proportional, 12, label).x, false);
  };
  const float apply_w = width("Apply"), clear_w = width("Clear");
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine();
  const float x = right - apply_w - clear_w - ImGui::GetStyle().ItemSpacing.x;
  // Moves right only. With the row ending at 300, button widths of 50 and 48 and a spacing of 8,
  // "Clear" goes to 194; if "Add condition" already reaches beyond that, it follows directly
  // instead of overlapping.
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

// `on` runs parallel to `types`, one flag per type. The caller owns it and stores it back when
// `changed` is set.
void edge_types_body(std::string_view column, const std::vector<std::string>& types,
                     const std::vector<std::uint64_t>& counts, std::uint64_t untyped, std::vector<bool>& on,
                     bool& changed) {
  kit::muted("by " + std::string(column));
  ImGui::SameLine();
  // "All" stands left of "None", the row's end.
  if (kit::button({"All", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}).clicked) {
    std::fill(on.begin(), on.end(), true);
    changed = true;
  }
  ImGui::SameLine();
  if (kit::button({"None", kit::ButtonSize::Compact, false, kit::ButtonKind::Quiet, {}}).clicked) {
    std::fill(on.begin(), on.end(), false);
    changed = true;
  }
  const float rows = static_cast<float>(types.size()) * (24.0f + ImGui::GetStyle().ItemSpacing.y);
  // The list grows with its rows up to 260 and then scrolls. With a spacing of 4, five types give
  // 142. The extra 2 also keeps the height above zero, which Dear ImGui would take as all the
  // remaining space.
  ImGui::BeginChild("edge_types", {0.0f, std::min(260.0f, rows + 2.0f)}, false);
  for (std::size_t i = 0; i < types.size() && i < on.size(); ++i) {
    // std::vector<bool> packs its flags and cannot give a bool&, so the switch edits a copy that
    // is written back on change.
    bool flag = on[i];
    const std::string label = types[i] + "  (" + display::count(i < counts.size() ? counts[i] : 0) + ")";
    if (kit::switch_row(flag, label).changed) {
      on[i] = flag;
      changed = true;
    }
  }
  // Needed whatever BeginChild returned, or the window stack would be unbalanced.
  ImGui::EndChild();
  if (untyped > 0) {
    kit::caption(display::count(untyped) + " edges have no type; they are hidden while any type is off.");
  }
}

// A missing filter and an empty one differ: without `types` every flag is on, with an empty list
// every flag is off.
std::vector<bool> type_flags(const rs::EdgeView& view, const std::vector<std::string>& types) {
  std::vector<bool> on(types.size(), true);
  if (!view.types) return on;
  for (std::size_t i = 0; i < types.size(); ++i) {
    on[i] = std::find(view.types->begin(), view.types->end(), types[i]) != view.types->end();
  }
  return on;
}

// For types a, b, c with flags on, off, on it stores {a, c}. With all flags off it stores an empty
// list, which hides every type, and with all on it removes the filter. Names in the old filter
// that are not in `types` are lost.
void store_type_flags(rs::EdgeView& view, const std::vector<std::string>& types, const std::vector<bool>& on) {
  if (std::all_of(on.begin(), on.end(), [](bool b) { return b; })) {
    view.types.reset();
    return;
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < types.size() && i < on.size(); ++i) {
    if (on[i]) names.push_back(types[i]);
  }
  view.types = std::move(names);
}

std::string types_subtitle(const std::vector<bool>& on) {
  const auto shown = std::count(on.begin(), on.end(), true);
  return std::to_string(shown) + " of " + std::to_string(on.size());
}

// Without an open dataset only the two degrees are returned. The order here is the order of the
// field list in each condition row.
std::vector<rs::FilterField> filter_fields(const workbench::state::WindowState& state) {
  const workbench::window::ViewArea& va = workbench::state::view_area(state);
  std::vector<rs::FilterField> out{rs::FilterField(rs::InDegree{}), rs::FilterField(rs::OutDegree{})};
  if (!va.view) return out;
  const workbench::window::ViewDataset& data = workbench::window::view_dataset(*va.view);
  // The two degrees of an undirected dataset are one field.
  if (!data.dataset->directed()) out.erase(out.begin());
  for (const auto& f : data.dataset->node_props.fields) out.emplace_back(rs::PropName{f.name});
  for (const auto& ref : analysis::result::node_column_refs(data.result_list)) {
    out.emplace_back(rs::AnalysisRef{ref.reference});
  }
  return out;
}

std::optional<EdgeTypes> dataset_edge_types(const store::manifest::Manifest& manifest) {
  const auto& role = manifest.edge_semantics.type;
  if (!role) return std::nullopt;
  return EdgeTypes{role->field, role->names, role->counts, role->nulls};
}

void filter_tab(workbench::state::WindowState& state) {
  workbench::window::ViewArea& va = workbench::state::view_area(state);
  // The accessors below need a view, so the tab stays blank without one.
  if (!va.view) return;
  workbench::window::ViewFilter& filter = workbench::window::view_filter(*va.view);
  const std::optional<EdgeTypes> edge_types = dataset_edge_types(workbench::window::view_dataset(*va.view).dataset->manifest);
  const EdgeTypes* types = edge_types ? &*edge_types : nullptr;
  const auto fields = filter_fields(state);
  bool changed = false;
  const bool directed = workbench::window::view_dataset(*va.view).dataset->directed();
  kit::Section("Display filter").show([&] { display_filter_body(filter.filters, fields, changed, directed); });
  if (types != nullptr) {
    // Worked on as a local copy: if the command is not carried out, the next frame reads the flags
    // from the unchanged edge view again.
    std::vector<bool> on = type_flags(filter.edges, types->names);
    bool types_changed = false;
    kit::Section("Edge types").subtitle(types_subtitle(on)).last().show([&] {
      edge_types_body(types->column, types->names, types->counts, types->untyped, on, types_changed);
    });
    if (types_changed) {
      // The new filter is built in a copy and sent as a command, so this function does not write
      // to the view's own edge filter.
      rs::EdgeView edges = filter.edges;
      store_type_flags(edges, types->names, on);
      workbench::state::apply_or_notify(state, script::cmd::EdgeTypes{edges.types});
    }
  }
  // "Apply" and "Clear" put the draft in force in one step: one filter job, and the canvas
  // keeps the filter in force until its result arrives.
  if (changed) workbench::state::apply_filter_set(state, std::vector<rs::Predicate>(filter.filters));
}

}  // namespace zorva::app::panels
