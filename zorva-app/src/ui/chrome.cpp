/*
 * Draws panel backdrops and works out two small panel facts, the inspector's subtitle and a
 * dragged size. The paint function writes straight into the current ImGui window's draw list, so
 * it has to be called between that window's Begin and End.
 */
#include "ui/chrome.h"

#include <imgui.h>

#include <algorithm>

#include "kit/detail.h"
#include "kit/theme.h"
#include "zorva/workbench/window/view/selection.h"
#include "zorva/workbench/window/view_area.h"

namespace zorva::app::ui {

void paint_chrome(Chrome chrome, const kit::Rect& rect) {
  ImDrawList& dl = *ImGui::GetWindowDrawList();
  switch (chrome) {
    case Chrome::TopBar:
      glass::fill(dl, rect, 0.0f);
      // Half a unit inside the edge, so that a stroke one unit wide stays within the rectangle.
      dl.AddLine({rect.min_x, rect.max_y - 0.5f}, {rect.max_x, rect.max_y - 0.5f}, kit::straight(kit::veil(13)), 1.0f);
      break;
    case Chrome::StatusBar:
      glass::fill(dl, rect, 0.0f);
      dl.AddLine({rect.min_x, rect.min_y + 0.5f}, {rect.max_x, rect.min_y + 0.5f}, kit::straight(kit::veil(13)), 1.0f);
      break;
    case Chrome::Card: {
      // A soft shadow 18 px below, spread over about 44 px, in a few widening layers.
      ImDrawList& under = *ImGui::GetBackgroundDrawList();
      // Widest and faintest first: i = 4 grows the rectangle by 22 on each side at alpha 7, i = 1
      // by 5.5 at alpha 23, and the overlap darkens towards the middle.
      for (int i = 4; i >= 1; --i) {
        const float grow = 11.0f * static_cast<float>(i);
        const kit::Rect s{rect.min_x - grow * 0.5f, rect.min_y + 18.0f - grow * 0.5f, rect.max_x + grow * 0.5f,
                          rect.max_y + 18.0f + grow * 0.5f};
        kit::detail::fill(under, s, 4.0f + grow, {0, 0, 0, static_cast<std::uint8_t>(140 / (4 * i + 2))});
      }
      // The glass brings its own highlight along the top edge.
      glass::fill(dl, rect, 4.0f);
      kit::detail::outline_inside(dl, rect, 4.0f, kit::veil(20));
      break;
    }
  }
}

std::optional<std::string_view> inspector_subtitle(const workbench::window::ViewArea& s) {
  namespace sel = workbench::window::selection;
  if (!s.view) return std::nullopt;
  const std::optional<workbench::window::Selection>& selected = workbench::window::view_selection(*s.view).selection;
  if (!selected) return "nothing selected";
  if (std::holds_alternative<sel::Node>(*selected)) return "node";
  if (std::holds_alternative<sel::Edge>(*selected)) return "edge";
  // Reached by whatever is neither node nor edge, so a new selection kind would also read as a
  // group.
  return "overview group";
}

float resized(const PanelSize& range, float size, float delta) {
  return std::clamp(size + delta, range.minimum, range.maximum);
}

}  // namespace zorva::app::ui
