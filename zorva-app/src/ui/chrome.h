#pragma once
// The chrome each docked panel draws behind its content, and the sizes the user gives the
// resizable panels by dragging their inner edge.
#include <cstdint>
#include <optional>
#include <string_view>

#include "kit/kit.h"

namespace zorva::workbench::window {
struct ViewArea;
}

namespace zorva::app::ui {

enum class Chrome : std::uint8_t { TopBar, StatusBar, Card };

// Paints the panel's backdrop over `rect` on the current window's background: the bars
// flat with a hairline on their inner edge, the cards rounded with a shadow and outline.
void paint_chrome(Chrome chrome, const kit::Rect& rect);

// The inspector's subtitle by what is selected: "nothing selected", "node", "edge" or
// "overview group"; none while no dataset is open.
std::optional<std::string_view> inspector_subtitle(const workbench::window::ViewArea& state);

struct PanelSize {
  float initial, minimum, maximum;
};
// A panel's size after its edge moved by `delta` points towards the panel's outside
// (positive grows it), kept within the panel's range.
float resized(const PanelSize& range, float size, float delta);

}  // namespace zorva::app::ui
