#pragma once
// The header rows of the docked panels: the inspector, the charts window and the bottom
// panel under the canvas (title or view chips, a grey hint, a close button).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "kit/kit.h"

namespace zorva::app::ui {

struct BottomPanelView {
  std::uint8_t value = 0;
  std::string_view label;
};

// The bottom panel's search part: whether the search has results, and the request to
// clear them that "Clear search" sets.
struct SearchPart {
  bool has_results = false;
  bool* clear_request = nullptr;
};

// Closing stores false under ("flag", "inspector").
void inspector_frame(std::string_view title, std::optional<std::string_view> hint);
void charts_frame(std::string_view title, std::optional<std::string_view> hint, bool& close_request);
// Closing stores false under ("flag", "table"); the response is changed when a chip
// changed the view.
kit::Response bottom_panel(std::uint8_t& selection, std::span<const BottomPanelView> views,
                           std::optional<std::string_view> hint, std::optional<SearchPart> search);

}  // namespace zorva::app::ui
