#pragma once
// The Style tab's sections over the window's style: colour mapping, size mapping, edges,
// labels and communities. Bodies write the style directly, raise `restyle` where the style
// must be resolved again, and queue script commands for changes that go through the
// dispatcher.
#include <string>
#include <utility>
#include <vector>

#include "zorva/render/style/source.h"

namespace zorva::render::style {
struct Style;
struct ColorMap;
}  // namespace zorva::render::style
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::panels {

using SourceChoices = std::vector<std::pair<std::string, render::style::Source>>;

struct StyleOutputs {
  bool restyle = false;
  std::vector<std::string> commands;  // script lines, applied after the tab's sections
};

void colour_body(const SourceChoices& sources, bool categorical, render::style::Style& style, StyleOutputs& out);
void size_body(const SourceChoices& sources, render::style::Style& style, StyleOutputs& out);
void edges_body(render::style::Style& style, StyleOutputs& out);
void labels_body();
void communities_body(bool categorical, render::style::Style& style);

// A full-width drop-down of sources; "?" when none is the current one. True when changed.
bool source_combo(const char* id, const SourceChoices& choices, render::style::Source& current);
// "#rrggbb" of a colour, each channel clamped and rounded.
std::string hex_colour(float r, float g, float b);

// The whole tab for the window's open dataset: the sections, then a style job when asked,
// then the queued commands. `lens` draws the lens section's body (the main window's).
void style_tab(workbench::state::WindowState& state);

// Applies script lines through the window's dispatcher; a failure becomes an error notice.
void apply_lines(workbench::state::WindowState& state, const std::vector<std::string>& lines);

}  // namespace zorva::app::panels
