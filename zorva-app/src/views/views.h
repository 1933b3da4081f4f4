#pragma once
// The view windows beside the canvas. Each entry draws its contents into the current
// toolkit window for one frame; the main window's host owns the floating window around it
// (title, size, open flag).
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "zorva/base/geometry.h"

namespace zorva::workbench::window {
struct ViewArea;
struct UiRequests;
}
namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::analysis::diff {
struct RevisionDiff;
}

namespace zorva::app::ui {
struct CommunitiesMemory;
struct MarksMemory;
struct ScaleEditorMemory;
}

namespace zorva::app::views {

// Charts: distribution histogram and scatterplot of numeric node columns, brushed into
// the node set. Contents of the "Charts" window while its open flag is set.
void charts_window(workbench::state::WindowState& state);
// Communities: the Matrix, Sankey and Inside one tabs ("Communities", 680 x 620).
void communities_window(workbench::state::WindowState& state, ui::CommunitiesMemory& memory);
// The Marks section body of the controls panel (after Size, before Edges).
void marks_section(workbench::state::WindowState& state, ui::MarksMemory& memory);
// The legend's mark rows; commands are applied after drawing.
void legend_marks(workbench::state::WindowState& state);
// The colour-scale editor's chip with its popup; true when the classes changed (the
// caller restyles).
bool scale_editor(workbench::state::WindowState& state, ui::ScaleEditorMemory& memory);
// The same drawn from the view alone, the classes' command handed out in `out`.
bool scale_editor_body(const workbench::window::ViewArea& state, ui::ScaleEditorMemory& memory,
                       workbench::window::UiRequests& out);
// A class bound of the scale editor, 66 × 22: read-only `value`, or a drag field over the
// break `break_index` of `breaks`. While dragged its edit value is kept by break in `memory`,
// so both cells of that break show it; the break takes it when the drag ends or a value is
// typed or stepped (`changed` set). Whether it is hovered.
bool bound_cell(ui::ScaleEditorMemory& memory, bool editable, double value, std::size_t break_index, std::vector<double>& breaks, double drag_speed,
                bool& changed);
// The edit value of a break being dragged.
std::optional<double> bound_being_dragged(const ui::ScaleEditorMemory& memory, std::size_t break_index);
// Where the break handles are drawn: at their breaks' x (ascending), moved apart just enough
// that neighbours keep `gap` between their centres, inside [left, right] where it has room.
std::vector<float> spread_handles(std::vector<float> xs, float gap, float left, float right);
// The class count's icon buttons: one class fewer while there are at least 3, one more
// while there are fewer than 12.
void fewer_classes_button(std::uint32_t classes, std::uint32_t& count);
void more_classes_button(std::uint32_t classes, std::uint32_t& count);

// Arrangement: the node set, else the focus, else the communities, as a hive plot or a
// BioFabric ("Arrangement", 620 x 700).
void arrangement_window(workbench::state::WindowState& state);
// Communities over time: the slices of the stored `temporal` result as columns of bars
// with ribbons between them ("Communities over time", 900 x 480).
void alluvial_window(workbench::state::WindowState& state);
// What the window says before a `temporal` result exists: its `slice` is 7 days where the
// edges' time span (microseconds, when known) makes at most 64 slices of that, else the
// fewest whole days that do.
std::string temporal_first_hint(std::optional<std::int64_t> span_us);
// The Community profile window's contents ("Community profile", 380 x 560), and its
// member pages of 20 (at least one).
void profile_panel(workbench::state::WindowState& state);
std::uint32_t profile_pages(std::size_t listed);

// The inspector's "Similar and suggested" section body for the inspected node.
void similar_panel(workbench::state::WindowState& state, std::uint32_t node);
// The suggested links dashed into the canvas's draw list, clipped to its rectangle (x0, y0,
// x1, y1 in points); the last of the layers paint_canvas_layers paints.
void paint_suggested_links(const workbench::state::WindowState& state, ImDrawList& dl, const geometry::Rect& rect,
                           float ppp);

// The version comparison's summary grid ("vdiff": earlier, now, change).
void version_summary(const analysis::diff::RevisionDiff& diff);

// The welcome sheet's hero panel `width` points wide: the picture (none: left empty) over
// 9/16 of the width with its lower half fading into the card colour, then `tour_offer`
// drawn from 34 points above the picture's bottom, all on one card (premultiplied colour).
struct HeroLayout {
  geometry::Rect picture{}, card{};  // min x, min y, max x, max y
  float offer_top = 0.0f;
};
HeroLayout welcome_hero(float width, std::array<std::uint8_t, 4> card, ImTextureID picture,
                        const std::function<void()>& tour_offer);

}  // namespace zorva::app::views
