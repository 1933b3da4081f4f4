#include "views/widgets.h"

#include <algorithm>
#include <cmath>

#include "zorva/workbench/views/helpers.h"

namespace zorva::app::views {

bool segmented(const char* id, std::span<const Segment> options, int& chosen, float width) {
  ImGui::PushID(id);
  const float w = width / static_cast<float>(options.size());
  const int before = chosen;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0.0f, 0.0f});
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const bool on = chosen == static_cast<int>(i);
    ImGui::PushStyleColor(ImGuiCol_Button, on ? pm(40, 40, 40, 40) : pm(9, 9, 9, 9));
    ImGui::PushStyleColor(ImGuiCol_Text, on ? pm(kText) : pm(kCaption));
    if (ImGui::Button(options[i].label, {w, 24.0f})) chosen = static_cast<int>(i);
    ImGui::PopStyleColor(2);
    if (options[i].help && *options[i].help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", options[i].help);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return chosen != before;
}

void spinner(float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({size, size});
  const float start = static_cast<float>(5.0 * ImGui::GetTime());
  const auto points = workbench::kit::spinner_arc_points(0, 16, start, {at.x + size / 2, at.y + size / 2}, size * 0.5f - 1.2f);
  std::array<ImVec2, 17> pts{};
  for (std::size_t i = 0; i < points.size() && i < pts.size(); ++i) pts[i] = {points[i][0], points[i][1]};
  ImGui::GetWindowDrawList()->AddPolyline(pts.data(), static_cast<int>(points.size()), pm(kCaption), 0, 1.5f);
}

bool info_icon(float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy({size, size});
  paint_icon(ImGui::GetWindowDrawList(), {at.x, at.y, at.x + size, at.y + size}, kIconInfo, pm(kCaption));
  return ImGui::IsItemHovered();
}

void paint_icon(ImDrawList* dl, const Rect& r, int icon, ImU32 colour) {
  const ImVec2 c{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  const float s = std::min(r.width(), r.height()) / 2;
  switch (icon) {
    case kIconInfo:
      dl->AddCircle(c, s * 0.9f, colour, 16, 1.2f);
      dl->AddLine({c.x, c.y - s * 0.1f}, {c.x, c.y + s * 0.5f}, colour, 1.5f);
      dl->AddCircleFilled({c.x, c.y - s * 0.45f}, 1.0f, colour);
      break;
    case kIconChevronClosed:
      dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{c.x - s * 0.25f, c.y - s * 0.5f}, ImVec2{c.x + s * 0.25f, c.y},
                                            ImVec2{c.x - s * 0.25f, c.y + s * 0.5f}}.data(), 3, colour, 0, 1.5f);
      break;
    case kIconChevronOpen:
      dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{c.x - s * 0.5f, c.y - s * 0.25f}, ImVec2{c.x, c.y + s * 0.25f},
                                            ImVec2{c.x + s * 0.5f, c.y - s * 0.25f}}.data(), 3, colour, 0, 1.5f);
      break;
    case kIconSwap:
      dl->AddLine({r.x0, c.y - s * 0.4f}, {r.x1, c.y - s * 0.4f}, colour, 1.2f);
      dl->AddLine({r.x1 - s * 0.4f, c.y - s * 0.8f}, {r.x1, c.y - s * 0.4f}, colour, 1.2f);
      dl->AddLine({r.x0, c.y + s * 0.4f}, {r.x1, c.y + s * 0.4f}, colour, 1.2f);
      dl->AddLine({r.x0 + s * 0.4f, c.y + s * 0.8f}, {r.x0, c.y + s * 0.4f}, colour, 1.2f);
      break;
    case kIconVisible:
      dl->AddCircle(c, s * 0.35f, colour, 12, 1.2f);
      dl->AddBezierQuadratic({r.x0, c.y}, {c.x, c.y - s * 1.2f}, {r.x1, c.y}, colour, 1.2f);
      dl->AddBezierQuadratic({r.x0, c.y}, {c.x, c.y + s * 1.2f}, {r.x1, c.y}, colour, 1.2f);
      break;
    case kIconHidden:
      dl->AddBezierQuadratic({r.x0, c.y}, {c.x, c.y + s * 1.2f}, {r.x1, c.y}, colour, 1.2f);
      dl->AddLine({r.x0 + s * 0.2f, r.y0 + s * 0.2f}, {r.x1 - s * 0.2f, r.y1 - s * 0.2f}, colour, 1.2f);
      break;
    default: dl->AddRect({r.x0, r.y0}, {r.x1, r.y1}, colour); break;
  }
}

bool icon_button(const char* id, int icon, const char* hover, bool enabled) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(id, {22.0f, 22.0f}) && enabled;
  const bool hovered = ImGui::IsItemHovered();
  const ImU32 colour = !enabled ? pm(60, 60, 60, 120) : hovered ? pm(kText) : pm(kCaption);
  if (hovered && enabled) ImGui::GetWindowDrawList()->AddRectFilled(at, {at.x + 22, at.y + 22}, grey(13), 3.0f);
  paint_icon(ImGui::GetWindowDrawList(), {at.x + 5, at.y + 5, at.x + 17, at.y + 17}, icon, colour);
  if (hovered && hover) ImGui::SetTooltip("%s", hover);
  return clicked;
}

void paint_swatch(ImDrawList* dl, const Rect& r, const std::optional<std::array<std::uint8_t, 3>>& colour, bool highlighted) {
  if (colour) {
    dl->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, IM_COL32((*colour)[0], (*colour)[1], (*colour)[2], 255), 2.0f);
    dl->AddRect({r.x0, r.y0}, {r.x1, r.y1}, highlighted ? grey(90) : grey(30), 2.0f, 0, 1.0f);
    return;
  }
  dl->AddRect({r.x0, r.y0}, {r.x1, r.y1}, highlighted ? grey(110) : grey(70), 2.0f, 0, 1.0f);
  dl->AddLine({r.x0 + 2.5f, r.y1 - 2.5f}, {r.x1 - 2.5f, r.y0 + 2.5f}, grey(90), 1.0f);
}

bool section(const char* title, const char* id, std::string_view subtitle) {
  ImGui::PushID(id);
  const bool open = ImGui::CollapsingHeader(title, ImGuiTreeNodeFlags_DefaultOpen);
  if (!subtitle.empty()) {
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    const ImVec2 ts = text_size(11.0f, subtitle);
    const float left = std::max(lo.x + text_size(ImGui::GetFontSize(), title).x + 40.0f, hi.x - ts.x - 8.0f);
    text_at(ImGui::GetWindowDrawList(), {left, (lo.y + hi.y - ts.y) / 2}, 11.0f, pm(kCaption), subtitle);
  }
  ImGui::PopID();
  return open;
}

bool window_frame(const char* title, const std::optional<std::string>& subtitle, const char* close_hover) {
  ImGui::TextUnformatted(title);
  if (subtitle) {
    ImGui::SameLine(0.0f, 8.0f);
    caption(*subtitle);
  }
  ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - 22.0f, 0.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool closed = ImGui::InvisibleButton("##close", {22.0f, 22.0f});
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 c = hovered ? pm(kText) : pm(kCaption);
  dl->AddLine({at.x + 7, at.y + 7}, {at.x + 15, at.y + 15}, c, 1.5f);
  dl->AddLine({at.x + 15, at.y + 7}, {at.x + 7, at.y + 15}, c, 1.5f);
  if (hovered) ImGui::SetTooltip("%s", close_hover);
  return closed;
}

}  // namespace zorva::app::views
