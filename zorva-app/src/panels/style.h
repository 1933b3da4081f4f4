#pragma once
// The Style tab's sections over a style: colour mapping, size mapping, edges, labels and
// communities. Bodies edit the style they are given and queue the colour commands; the tab
// gives them a copy of the view's and hands on what changed as commands.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zorva/render/style/source.h"
#include "zorva/script/command.h"

namespace zorva::render::style {
struct Style;
struct ColorMap;
enum class Palette : std::uint8_t;
}  // namespace zorva::render::style
namespace zorva::workbench::window {
struct ViewArea;
struct UiRequests;
}
namespace zorva::analysis::result {
struct Meta;
}

namespace zorva::app::panels {

using SourceChoices = std::vector<std::pair<std::string, render::style::Source>>;

struct StyleOutputs {
  std::vector<script::ScriptCommand> commands;  // handed on after the tab's sections
};

// What the colour section takes from its host besides the style: the colour-scale editor's
// chip (which applies its own changes as undoable commands) and the resolved colouring's
// class count.
struct ColorContext {
  std::function<void()> scale_editor;
  std::optional<std::uint32_t> class_count;
};
void color_body(const SourceChoices& sources, bool categorical, render::style::Style& style, StyleOutputs& out,
                 const ColorContext& context = {});
void size_body(const SourceChoices& sources, render::style::Style& style);
// `directed`: of the open dataset; an undirected one's texts name no edge direction.
void edges_body(render::style::Style& style, StyleOutputs& out, bool directed = true);
void labels_body();
void communities_body(bool categorical, render::style::Style& style, bool directed = true);

// "#rrggbb" of a colour, each channel clamped and rounded.
std::string hex_color(float r, float g, float b);

// The choices with the current source among them however it was written (by an agent, a
// script or a saved view): a result's first column given as "name/column" takes over the
// result's own entry, any other source not offered gets an entry of its own.
SourceChoices offered_sources(SourceChoices sources, const render::style::Source& current,
                              std::span<const analysis::result::Meta> results);

// The parts of the tab drawn by views that work on the whole window: the colour-scale
// editor's chip, the "Marks" section and the lens panel. The host binds them to its window.
struct StyleViews {
  std::function<void()> scale_editor;
  std::function<void()> marks;
  std::function<void()> lens;
};

// The tab's sections for the window's open dataset, then the commands for what they changed
// and the queued ones in `out`. False when there is no dataset, or it closed while the
// sections were drawn: nothing is asked then and the tab ends.
bool style_tab(const workbench::window::ViewArea& view, const StyleViews& views, workbench::window::UiRequests& out);
// The tab's end, once its commands are carried out: "Applying style…" while the style job
// runs, then "Lens".
void style_tab_end(const workbench::window::ViewArea& view, const StyleViews& views);

}  // namespace zorva::app::panels
