#pragma once
// The panels' area of a window: the requests and results of its own views, the lens, the
// dialogs, the tour, the notices, the preferences and the shell's requests.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorva/workbench/jobs/handles.h"
#include "zorva/workbench/prefs/prefs.h"
#include "zorva/workbench/jobs/results.h"
#include "zorva/workbench/window/keyed_result.h"
#include "zorva/workbench/window/tour.h"

namespace zorva::workbench::window {

// A status line for the user; a window keeps the newest 8.
struct Notice {
  std::string text;
  std::chrono::steady_clock::time_point time;
  bool is_error = false;
};
inline constexpr std::size_t kMaxNotices = 8;

enum class LensMode : std::uint8_t { Off, Raw, Category, Fisheye };

// The Edit menu's actions on the focused text field, queued for the next frame.
enum class EditAction : std::uint8_t { Cut, Copy, Paste, SelectAll };
struct Lens {
  LensMode mode = LensMode::Off;
  std::optional<std::uint32_t> category;
  std::optional<std::array<float, 2>> position;  // fractions of the canvas
  float radius = 140.0f;                         // points
  float magnification = 3.0f;
};

// The Communities window's row order and the key of the inputs it was computed from.
struct MatrixOrder {
  std::string key;
  std::vector<std::uint64_t> order;
};

struct ChartPanel {
  std::array<std::string, 3> columns{"in-degree", "in-degree", "out-degree"};  // distribution, x, y
  std::array<bool, 3> log{true, true, true};
  std::vector<std::string> in_flight;
  std::vector<std::string> failed;  // request keys whose job failed: not started again
  std::shared_ptr<const jobs::ChartResult> histogram;
  std::shared_ptr<const jobs::ChartResult> scatter;
};

enum class CommunitiesTab : std::uint8_t { Matrix, Sankey, InsideOne };

// The panels' requests and results.
struct Panels {
  ChartPanel charts;
  KeyedResult<jobs::FlowsResult> flows;
  KeyedResult<jobs::ArrangementResult> arrangement;
  std::shared_ptr<const jobs::MatrixResult> matrix;
  bool matrix_busy = false;
  std::uint32_t matrix_shown = 30;
  CommunitiesTab communities_tab = CommunitiesTab::Matrix;
  MatrixOrder matrix_order;
  std::string flows_attribute;
  std::shared_ptr<const jobs::SimilarResult> similar;
  std::optional<std::uint32_t> suggested_node;
  std::shared_ptr<const jobs::SuggestedResult> suggested;
  bool likeness_busy = false;
  std::shared_ptr<const jobs::CommunityProfileResult> profile;
  bool profile_busy = false;
  bool profile_shown = false;
  std::uint32_t profile_page = 0;
  std::shared_ptr<const jobs::TracksResult> tracks;
  bool tracks_busy = false;
  // Advances with every new stored `temporal` result and dataset: tracks handed back for an
  // older one are dropped, and a failed generation is not asked for again.
  std::uint64_t tracks_generation = 0;
  std::optional<std::uint64_t> tracks_failed;
  // The display switches of the window's own views.
  bool charts_shown = false;
  bool communities_shown = false;
  bool arrangement_shown = false;
  bool alluvial_shown = false;
  bool comparison_shown = false;
  // The embedding index of the last similar-nodes search, with its dataset.
  std::string embedding_dataset;
  std::shared_ptr<const void> embedding_index;
};

struct ImportDialog {
  std::array<std::string, 10> inputs;
  std::optional<std::string> error;
  bool show = false;
};

struct Updates {
  bool prompt = false;
  bool manual = false;
  bool running = false;
  std::optional<files::Release> release;
};

struct PanelsArea {
  // Status.
  std::vector<Notice> notices;
  // While a script's command is applied, where it came from and the command ("s.zs, line 2:
  // color x"): an error notice posted meanwhile begins with it.
  std::string errors_from;

  // Preferences and resources.
  prefs::Prefs prefs;
  std::array<bool, 3> sample_available{false, false, false};
  std::optional<std::filesystem::path> acknowledgements_path;

  // Panels and the shell's requests.
  Panels panels;
  Lens lens;
  ImportDialog import_dialog;
  Updates updates;
  std::deque<EditAction> edit_actions;
  std::deque<double> frame_times;
  // The image the next frame exports, at its checked path.
  jobs::CheckedOutput pending_export;
  bool close_requested = false;
  bool render_when_ready = false;
  std::optional<jobs::ImportSummary> last_import;
  bool recent_changed = false;
  TourState tour;
};

}  // namespace zorva::workbench::window
