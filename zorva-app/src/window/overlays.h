#pragma once
// What the canvas draws over the graph picture besides labels, the lens and its cards: the
// hover card, the node-set rings on drawn groups and the focus badges ("+k" more
// neighbours). The geometry is kept apart from the drawing so that it can be checked alone.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/look.h"
#include "ui/camera.h"
#include "zorva/base/geometry.h"

struct ImDrawList;
namespace zorva::workbench::window {
struct ViewArea;
}
namespace zorva::workbench::state {
struct PickHit;
}  // namespace zorva::workbench::state
namespace zorva::workbench::labels {
class LabelPass;
}

namespace zorva::app::ui {

// The canvas's mapping for this frame (the canvas rectangle in points).
CanvasFrame frame_of(const workbench::window::ViewArea& state, const geometry::Rect& rect);

// The hover card's text of a hit: a node's display name and degrees, an edge's ID and ends,
// or a drawn group's size.
std::string hover_text(const workbench::window::ViewArea& state, const workbench::state::PickHit& hit);

// A ring's opacity: min(√(members / nodes)·175 + 80, 255), truncated; an empty range counts
// as one node.
std::uint8_t ring_alpha(std::uint64_t members, std::uint64_t nodes);
// A ring's radius in points around a group of world radius r.
float ring_radius(double zoom, float world_radius, float base_node_px, float ppp);

struct BadgeCandidate {
  std::uint32_t node = 0;
  std::uint64_t hidden = 0;
  std::array<float, 2> point{0, 0};  // the node's screen point
};
struct Badge {
  std::uint32_t node = 0;
  std::uint64_t hidden = 0;
  std::string text;                // "+k"
  std::array<float, 2> text_at{};  // the text's top-left corner
  geometry::Rect box{};      // x0, y0, x1, y1
};
// The badges to draw, from the focus's entries in list order: the 60 with the most hidden
// neighbours (ties in list order), each whose text corner lies on the canvas and whose box
// touches no badge placed before. `measure` gives a text's width and height.
std::vector<Badge> place_badges(std::span<const BadgeCandidate> candidates, const geometry::Rect& canvas,
                                const std::function<std::array<float, 2>(std::string_view)>& measure);

// Where the canvas's two cards go: the legend card at the lower-left corner and the toolbar
// card at the lower-right. On a canvas too narrow for both side by side the legend's body
// narrows to the canvas (at most kLegendBodyWidth) and the toolbar moves to the upper-right
// corner (no lower than the lower one), the legend's card then ending 8 points below it;
// `legend_max_height` bounds the legend's card (its rows scroll), never below its header.
// `toolbar` is the toolbar card's width and height.
struct CanvasCards {
  float legend_width = 0.0f;            // the legend body's width
  float legend_max_height = 0.0f;       // of the legend's card
  std::array<float, 2> toolbar_corner{};  // the toolbar card's lower-right corner
};
CanvasCards place_canvas_cards(const geometry::Rect& canvas, std::array<float, 2> toolbar, bool legend_shown);

// One disc of a hub's leaves as the layout placed them (a group of the placed layout's group
// index, built from its hub list), in world units.
struct LeafDisc {
  std::uint32_t hub = 0;
  float cx = 0.0f, cy = 0.0f;
  float radius = 0.0f;
  std::uint32_t members = 0;
};

// One leaf disc as drawn: in points, its colours premultiplied from the hub's colour.
struct LeafDiscMark {
  std::array<float, 2> centre{0, 0};
  float radius = 0.0f;    // max(r·z/s, 2)
  float world_px = 0.0f;  // r·z/s
  bool connector = false;  // the hub lies outside the disc
  std::array<float, 4> line{};  // hub point to the nearest rim point: x0, y0, x1, y1
  kit::Rgba fill, outline, line_color;
  std::uint32_t members = 0;
};
// The discs to draw, from the packet's list (its hidden groups) in list order: the 5000
// with the most members, smallest first (ties in list order), so larger discs lie over
// smaller ones. `base` gives a hub's colour; `positions` the hubs' world points.
std::vector<LeafDiscMark> leaf_disc_marks(std::span<const LeafDisc> listed, const CanvasFrame& frame,
                                          const CameraView& camera, std::span<const std::array<float, 2>> positions,
                                          const std::function<std::array<std::uint8_t, 3>(std::uint32_t)>& base);

struct DiscCount {
  std::string text;  // "+k"
  float size = 0.0f;  // points
  std::array<float, 2> text_at{};
  geometry::Rect box{};
};
// The member counts, from the largest drawn disc down: at most 300, none on a disc under 7
// points across its radius, none whose box touches one placed before. `measure` gives a
// text's width and height at a size.
std::vector<DiscCount> leaf_disc_counts(std::span<const LeafDiscMark> marks,
                                        const std::function<std::array<float, 2>(float, std::string_view)>& measure);

// Drawing, inside the canvas's frame (the canvas rectangle in points).
void hover_card(const workbench::window::ViewArea& state, const geometry::Rect& rect);
// The discs' counts are placed in `labels`, after the overlays' labels.
void leaf_discs(const workbench::window::ViewArea& state, const geometry::Rect& rect, ImDrawList& dl,
                workbench::labels::LabelPass& labels);
void node_set_rings(workbench::window::ViewArea& state, const geometry::Rect& rect, ImDrawList& dl);
// The focus badges of this frame, at the camera as it is now.
std::vector<Badge> focus_badges(const workbench::window::ViewArea& state, const geometry::Rect& rect);
void paint_badges(const std::vector<Badge>& badges, ImDrawList& dl);

}  // namespace zorva::app::ui
