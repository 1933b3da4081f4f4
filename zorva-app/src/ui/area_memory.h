#pragma once
// What the window's areas keep between frames beside the toolkit's memory: the pictures
// they uploaded and what they asked for. WindowUi holds them, so each window (and
// each test) has its own, and their pictures are freed when the window's interface goes.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "painter/textures.h"
#include "zorva/base/geometry.h"
#include "zorva/workbench/render_tab/pick.h"

namespace zorva::app::ui {

// The welcome card's sample stills, decoded once: a still that failed to decode, or a
// shipped one that was not found, is remembered as none; and each sample's counts line.
struct WelcomeMemory {
  std::map<std::string, views::KeyedTexture, std::less<>> stills;
  std::map<std::string, bool, std::less<>> failed;
  std::map<std::string, bool, std::less<>> missing;
  std::map<std::string, std::optional<std::string>> counts;
  // The toolkit darkens behind a modal with the style's colour as it stands when the frame
  // is rendered, after the tour offer's sheet: the sheet sets its darker backdrop for its
  // frames and keeps the window's own here, put back on the next call.
  std::optional<ImVec4> backdrop_before_offer;
};

// The loading card's bar: the stage it eases through and how far it is drawn.
struct LoadingBar {
  std::string key;
  double started = 0.0, last = 0.0;
  float shown = 0.0f;
};

// The Render tab's preview frame on show, and the path it asks for in the window where
// there is no desktop chooser (the render starts again with the typed path).
struct RenderTabMemory {
  views::KeyedTexture shown;
  std::optional<workbench::render_tab::PickRequest> prompt;
  std::string prompt_text;
};

// The canvas layers' pictures and placements: the region grid in use and the bundling of the
// meta-graph in use, each made again only when its key changes.
struct CanvasLayerMemory {
  views::KeyedTexture fill, mix;
  std::string spots_key;
  std::vector<std::vector<geometry::Position>> spots;  // per labelled region, its other label places
  std::string bundle_key;
  std::vector<std::uint64_t> supers;
  std::vector<geometry::Position> super_centres;
};

// The square of the member matrix on show: `span` cells from (row0, col0); the whole
// matrix until the wheel zooms in.
struct MatrixZoom {
  std::string key;
  std::uint32_t span = 0, row0 = 0, col0 = 0;
};

// The Communities window's member matrix: its picture and the zoomed or minified view of it,
// each made again only when its key changes, the square on show, and the community whose
// matrix was last asked for (one the drill-down refuses for its size is named in the tab,
// since the job's notice fades).
struct CommunitiesMemory {
  views::KeyedTexture member, member_view;
  MatrixZoom zoom;
  std::optional<std::uint32_t> asked;
};

// The colour-scale editor: the edit values of the class bounds being dragged, by break (both
// cells that show a break follow its drag), and whether ZORVA_OPEN was looked at.
struct ScaleEditorMemory {
  std::map<std::size_t, double> dragged_bounds;
  bool environment_read = false;
};

// The Marks editors' names being typed, by mark name: a draft lives until focus leaves.
struct MarksMemory {
  std::map<std::string, std::string> name_drafts;
};

// The Style tab's editors.
struct StyleMemory {
  ScaleEditorMemory scale_editor;
  MarksMemory marks;
};

}  // namespace zorva::app::ui
