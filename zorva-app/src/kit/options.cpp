#include "kit/options.h"

#include <imgui.h>

#include <cfloat>
#include <string>

#include "kit/detail.h"
#include "zorva/render/style/source.h"

namespace zorva::app::kit {

namespace {

constexpr std::string_view kNone = "\xE2\x80\x94";  // —

}  // namespace

bool drop_down(std::string_view id, std::string_view shown, float width, const std::function<void()>& entries) {
  const std::string key = "##" + std::string(id);
  const std::string preview(shown);
  if (width < 0.0f) ImGui::SetNextItemWidth(-FLT_MIN);
  if (width > 0.0f) ImGui::SetNextItemWidth(width);
  // The list scrolls beyond 360 px.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, 360.0f));
  // Noted before: once open, the toolkit's last item is the list's window.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  current().note(id, {at, {at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()}});
  const bool open = ImGui::BeginCombo(key.c_str(), preview.c_str(), ImGuiComboFlags_HeightLargest);
  if (open) {
    entries();
    ImGui::EndCombo();
  }
  return open;
}

std::optional<std::size_t> option_list(std::span<const std::string> labels, std::optional<std::size_t> selected) {
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(labels[i].c_str(), selected == i)) clicked = i;
    current().note(labels[i], {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
    ImGui::PopID();
  }
  return clicked;
}

bool text_options(std::span<const std::string> texts, std::string& chosen) {
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < texts.size() && !at; ++i)
    if (texts[i] == chosen) at = i;
  const auto clicked = option_list(texts, at);
  if (!clicked || clicked == at) return false;
  chosen = texts[*clicked];
  return true;
}

std::optional<std::size_t> matching_source(std::span<const SourceOption> options,
                                           const render::style::Source& current_source) {
  for (std::size_t i = 0; i < options.size(); ++i)
    if (options[i].second == current_source) return i;
  return std::nullopt;
}

void combo_options(std::span<const SourceOption> options, render::style::Source& current_source, bool& changed) {
  std::vector<std::string> labels;
  labels.reserve(options.size());
  for (const auto& o : options) labels.push_back(o.first);
  if (const auto clicked = option_list(labels, matching_source(options, current_source))) {
    current_source = options[*clicked].second;
    changed = true;
  }
}

bool combo(std::string_view id, std::span<const SourceOption> options, render::style::Source& current_source) {
  const auto at = matching_source(options, current_source);
  const std::string_view shown = at ? std::string_view(options[*at].first) : std::string_view("?");
  bool changed = false;
  drop_down(id, shown, -1.0f, [&] { combo_options(options, current_source, changed); });
  return changed;
}

bool column_combo_list(bool allow_none, std::span<const std::string> columns, std::string& chosen) {
  std::vector<std::string> labels;
  if (allow_none) labels.emplace_back(kNone);
  labels.insert(labels.end(), columns.begin(), columns.end());
  std::optional<std::size_t> at;
  if (allow_none && chosen.empty()) at = 0;
  for (std::size_t i = 0; i < columns.size() && !at; ++i)
    if (columns[i] == chosen) at = i + (allow_none ? 1 : 0);
  const auto clicked = option_list(labels, at);
  if (!clicked || clicked == at) return false;
  chosen = allow_none && *clicked == 0 ? std::string() : labels[*clicked];
  return true;
}

bool column_combo(std::string_view id, std::span<const std::string> columns, std::string& chosen, bool allow_none) {
  bool changed = false;
  drop_down(id, chosen.empty() ? kNone : std::string_view(chosen), 0.0f,
            [&] { changed = column_combo_list(allow_none, columns, chosen); });
  return changed;
}

void swatch_caption(Rgba colour_of_swatch, std::string_view caption_text) {
  const Response square = detail::allocate({10.0f, 10.0f}, detail::Sense::Hover);
  detail::fill(painter(), square.rect, 2.0f, colour_of_swatch);
  ImGui::SameLine();
  caption(caption_text);
}

}  // namespace zorva::app::kit
