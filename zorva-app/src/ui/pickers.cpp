/*
 * Builds the texts of the result, lens and layout pickers and draws them through the kit and
 * ImGui. Nothing is remembered here: the interactive functions take the caller's current choice by
 * reference and write it only after a click. The two list functions also report whether that click
 * changed the choice, so picking the current entry again counts as no change.
 */
#include "ui/pickers.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <vector>

#include "kit/kit.h"
#include "kit/options.h"
#include "zorva/analysis/result.h"
#include "zorva/analysis/selector.h"
#include "zorva/base/json/codec.h"

namespace zorva::app::ui {

namespace {

constexpr std::size_t kLensEntries = 40;

}  // namespace

std::string color_by_source(const analysis::result::Meta& meta, std::size_t position) {
  // A position past the last column falls back to the bare name instead of indexing out of range.
  // For a result "rank" whose column 1 is "score", position 1 gives "rank/score".
  if (position == 0 || position >= meta.columns.size()) return meta.name;
  return meta.name + "/" + meta.columns[position].name;
}

std::array<std::string, 4> provenance_lines(const analysis::result::Meta& m) {
  return {fmt::format("{} \u00B7 zorva {}", m.algorithm, m.zorva_version),
          fmt::format("scope {} \u00B7 edges {} \u00B7 direction {}", m.scope,
                      analysis::query::describe_edge_selector(m.edges), m.direction),
          fmt::format("parameters {}", json::to_compact(m.parameters)),
          fmt::format("wall time {:.2f} s", m.wall_seconds)};
}

void result_column_row(std::optional<std::string>& color_source, std::size_t position,
                       const analysis::result::Meta& meta, const analysis::result::ColumnMeta& column) {
  // The buttons of all rows share one caption, so the row's position keeps their ImGui ids apart.
  ImGui::PushID(static_cast<int>(position));
  const kit::Response b = kit::button({"Color by", kit::ButtonSize::Compact, false, kit::ButtonKind::Secondary, {}});
  b.hover_text("map node colour to this column");
  if (b.clicked) color_source = color_by_source(meta, position);
  ImGui::SameLine();
  kit::label({column.name, kit::Family::Proportional, 12, kit::ink::bright}).hover_text(column.description);
  ImGui::PopID();
}

void result_provenance(const analysis::result::Meta& meta) {
  // The box is painted first, sized by the captions it will hold.
  const auto lines = provenance_lines(meta);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Leaves 8 points free on each side; the floor of 1 keeps the wrap width positive in a very
  // narrow panel.
  const float width = ImGui::GetContentRegionAvail().x, inner = std::max(width - 16.0f, 1.0f);
  // Margins of 8 above and below plus 2 between lines: four lines start at 16 + 6 = 22 before
  // their text is added. The item spacing and cursor offset below must stay equal to these
  // numbers, or the captions no longer fit the box.
  float height = 16.0f + 2.0f * static_cast<float>(lines.size() - 1);
  for (const std::string& line : lines) height += kit::text_size(kit::Family::Proportional, 11, line, inner).y;
  kit::painter().AddRectFilled(at, {at.x + width, at.y + height}, kit::straight(kit::veil(9)), 3.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  ImGui::SetCursorScreenPos({at.x + 8.0f, at.y + 8.0f});
  ImGui::BeginGroup();
  // Wrap positions are relative to the window, hence the local cursor and not the screen position
  // used for the box.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
  for (const std::string& line : lines) kit::caption(line);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  // Going back to the corner and reserving the whole box puts the next item below it, wherever the
  // captions ended.
  ImGui::SetCursorScreenPos(at);
  ImGui::Dummy({width, height});
}

std::string lens_entry_text(std::uint32_t index, std::uint64_t count, std::span<const std::string> names) {
  const std::string name = index < names.size() && !names[index].empty() ? names[index] : fmt::format("#{}", index);
  return fmt::format("{} ({})", name, count);
}

bool lens_category_list(std::span<const std::pair<std::uint32_t, std::uint64_t>> entries,
                        std::span<const std::string> names, std::optional<std::uint32_t>& lens_category) {
  const std::size_t n = std::min(entries.size(), kLensEntries);
  std::vector<std::string> labels;
  // Stays empty when no category is set or when the set one lies beyond the entries shown; the
  // list then marks none.
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < n; ++i) {
    labels.push_back(lens_entry_text(entries[i].first, entries[i].second, names));
    if (lens_category == entries[i].first) at = i;
  }
  const auto clicked = kit::option_list(labels, at);
  if (!clicked || clicked == at) return false;
  lens_category = entries[*clicked].first;
  return true;
}

bool layout_algorithm_options(std::uint8_t& chosen) {
  static const std::vector<std::string> kNames = {"Multilevel force-directed", "SNAP-tFDP", "Graph neighbour embedding",
                                                  "Community-first"};
  // A stored index past the list marks nothing, so any click then counts as a change.
  const auto clicked = kit::option_list(kNames, chosen < kNames.size() ? std::optional<std::size_t>(chosen) : std::nullopt);
  if (!clicked || *clicked == chosen) return false;
  chosen = static_cast<std::uint8_t>(*clicked);
  return true;
}

}  // namespace zorva::app::ui
