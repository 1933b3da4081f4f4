#pragma once
// WindowState: the whole state of one workbench window, owned by its user-interface
// thread alone: the handles shared with background work, the open dataset and everything
// shown about it (OpenView), the view history, the notices, the queued script commands,
// the preferences and the settings and results of every panel. Background threads never
// touch it: what they compute arrives as messages on the job-result channel, applied by
// state::tick.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "zorva/analysis/result.h"
#include "zorva/layout/slots/meta.h"
#include "zorva/layout/driver/params.h"
#include "zorva/render/packet/packet.h"
#include "zorva/render/style/style.h"
#include "zorva/script/command.h"
#include "zorva/workbench/files/prefs.h"
#include "zorva/workbench/jobs/bodies.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/render/tab.h"
#include "zorva/workbench/session/log.h"
#include "zorva/workbench/state/fingerprints.h"
#include "zorva/workbench/state/snapshot.h"
#include "zorva/workbench/state/tour.h"

namespace zorva::gpu {
struct GpuContext;
}
namespace zorva::render::filter {
struct ActiveEdgeHistogram;
}

namespace zorva::workbench::state {

using Clock = std::chrono::steady_clock;
using analysis::view::BitSet;
using jobs::DatasetHandle;
using jobs::PositionsHandle;
using jobs::SceneHandle;
using jobs::SelectionHandle;

// A status line for the user; a window keeps the newest 8.
struct Notice {
  std::string text;
  Clock::time_point time;
  bool is_error = false;
};
inline constexpr std::size_t kMaxNotices = 8;

// The node set built by the view's set operations.
struct NodeSet {
  std::shared_ptr<const BitSet> members;
  std::uint64_t count = 0;
  std::uint64_t serial = 0;  // the view's node-set counter when it was installed
};

// A named group drawn as one node, made from the node set.
struct MetaNode {
  std::string name;
  std::vector<SetOp> ops;
  std::shared_ptr<const BitSet> members;
  std::uint64_t count = 0;
  std::array<float, 2> centroid{0.0f, 0.0f};
  float spread = 0.0f;
};

// The nodes singled out around one node, with the definition that rebuilds them.
struct FocusState {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // (node, hop distance or band)
  std::vector<std::uint32_t> edges;
  std::vector<std::uint32_t> ranked;  // the degree-of-interest ranking
  std::vector<std::uint64_t> hidden;  // per entry: neighbours left out (degree-of-interest focus)
  std::string description;
  Focus definition;
  std::optional<Direction> direction;  // of a neighbourhood focus
  bool truncated = false;
};

struct PathResult {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::vector<std::uint32_t>> nodes;  // none: no path
  std::vector<std::uint32_t> edges;
  std::optional<std::uint64_t> budget_visited = {};  // the visit budget ended the search after so many nodes
};

// A layout held in memory: its slot record and its indexed positions.
struct CachedLayout {
  layout::meta::LayoutMeta meta;
  PositionsHandle positions;
};

// A view result computed once per request key: the key in flight and the installed one.
template <class T>
struct KeyedResult {
  std::optional<std::string> in_flight;
  std::optional<std::string> key;
  std::shared_ptr<const T> data;
};

struct LoadedResult {
  std::string name;
  std::shared_ptr<const analysis::result::LoadedResult> result;
};

// Everything about the open dataset; absent while no dataset is open.
struct OpenView {
  DatasetHandle dataset;
  std::uint64_t opened = 0;  // the window's request number at its opening (see WindowState)
  std::vector<analysis::result::Meta> result_list;
  std::vector<LoadedResult> results;

  // The view's inputs (what a Snapshot captures).
  render::style::Style style;
  std::vector<Predicate> filters;          // the display filter as edited
  std::vector<Predicate> applied_filters;  // as the last filter job took it
  EdgeView edges;                          // the display edge view as edited
  EdgeView applied_edges;
  std::string search_text;
  std::string search_query;
  std::vector<std::uint32_t> search_hits;
  std::vector<std::string> search_matches;
  std::optional<Selection> selection;
  std::uint64_t neighbour_page = 0;
  std::optional<FocusState> focus;
  std::optional<NodeSet> node_set;
  std::uint64_t node_set_counter = 0;
  std::vector<SetOp> set_ops;
  std::vector<MetaNode> groups;
  Fingerprints fingerprint_cache;

  // The layout.
  PositionsHandle positions;
  std::optional<std::string> layout_name;
  std::optional<layout::meta::LayoutMeta> layout_record;
  std::optional<std::string> loading_slot;
  std::vector<layout::meta::LayoutMeta> slots;
  std::vector<CachedLayout> recent_layouts;  // newest first, at most two
  std::uint64_t layout_generation = 0;
  std::uint64_t positions_version = 0;
  // The newest layout request, shared with the layout jobs: an overtaken job saves its
  // slot without taking the active pointer from the layout the window shows.
  std::shared_ptr<jobs::LayoutOrder> layout_order = std::make_shared<jobs::LayoutOrder>();
  bool refit_camera = true;
  bool layout_pending = false;
  layout::LayoutParams layout_controls;  // the layout panel's algorithm and parameters

  std::shared_ptr<const std::vector<float>> node_degrees;
  std::shared_ptr<const render::filter::ActiveEdgeHistogram> time_histogram;

  // The style result.
  SceneHandle style_result;
  std::uint64_t style_generation = 0;
  bool style_pending = false;
  std::optional<Camera> style_camera;  // the camera a top-k style was resolved for
  // Why the view falls back (a saved layout or a stored result the style needs could not be
  // read): kept in the status bar while the dataset is open.
  std::optional<std::string> fallback_error;

  // The camera.
  std::array<double, 2> camera_center{0.0, 0.0};
  double zoom = 1.0;
  bool camera_framed = false;
  // The canvas size of the last automatic fit, kept while the camera stays where that fit
  // put it: the canvas can still change size (panels appearing) before the user touches it.
  std::optional<std::array<float, 2>> fitted_canvas;

  // The render packet and what must reach the GPU.
  std::shared_ptr<const render::scene::Packet> packet;
  geometry::Rect packet_region;
  double packet_zoom = 0.0;
  bool force_packet = true;
  // What the last requested packet was built from besides the camera: a change of any of
  // these asks for a new packet wherever the camera is.
  struct PacketInputs {
    bool show_edges = false;
    std::uint32_t label_count = 0;
    float node_px = 0.0f, hide_px = 0.0f;
    std::uint64_t style_generation = 0, selection_generation = 0;
    const void* label_key = nullptr;
    bool operator==(const PacketInputs&) const = default;
  };
  std::optional<PacketInputs> packet_inputs;
  bool positions_dirty = false;
  bool colors_dirty = false;
  bool draw_list_dirty = false;
  bool packet_dirty = false;
  bool overlay_dirty = true;

  // Labels.
  std::unordered_map<std::uint32_t, std::optional<std::string>> label_cache;
  std::unordered_set<std::uint32_t> labels_pending;

  // Results of the view's jobs.
  std::uint64_t filter_generation = 0;
  std::uint64_t meta_edges_generation = 0;
  SelectionHandle filter_result;
  std::shared_ptr<const jobs::MetaEdgeCounts> meta_edges;
  KeyedResult<render::community::RegionGrid> regions;
  KeyedResult<render::community::MetaGraph> meta_graph;
  std::shared_ptr<const jobs::ComparisonResult> comparison;
  std::optional<PathResult> last_path;
  // The running counts of node-set members in the positions' own order, and the positions
  // version they were counted for.
  std::shared_ptr<const std::vector<std::uint32_t>> prefix_counts;
  std::uint64_t prefix_counts_version = 0;
  std::uint64_t prefix_counts_serial = 0;
};

// The snapshot seen first at `since` and not yet recorded.
struct PendingView {
  Snapshot snapshot;
  Clock::time_point since;
};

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

// A script that would write files, waiting for the user's answer before any of it runs.
struct ScriptConfirmation {
  std::string source;  // the file's name, or what the script came from
  std::vector<script::ScriptCommand> commands;
  std::vector<std::string> writes;  // the commands that write files, as script lines
  std::string running;               // fills "running {}" once it is queued; empty: not said
};

// Where a script comes from: the name its question gives, and what fills the notice
// "running {}" once it is queued (a file's path; empty: its start is not said).
struct ScriptOrigin {
  std::string name = "this script";
  std::string running;
};

// The canvas side of packet installation: the renderer's uploads (implemented by the
// window's canvas; tests record them).
class CanvasUploads {
 public:
  virtual ~CanvasUploads() = default;
  virtual void positions(std::span<const geometry::Position> xy, std::uint64_t identity) = 0;
  virtual void inverse_out_degrees(std::span<const float> values) = 0;
  virtual void colors(const render::scene::Scene& scene) = 0;
  virtual void draw_list(std::span<const std::uint32_t> nodes) = 0;
  virtual void packet(const render::scene::Packet& packet, std::span<const std::uint32_t> sources,
                      std::span<const std::uint32_t> targets) = 0;
  virtual void overlay(std::span<const std::uint32_t> highlighted_nodes,
                       std::span<const std::pair<std::uint32_t, std::uint32_t>> highlighted_edges,
                       std::span<const std::uint32_t> selected_nodes) = 0;
};

struct WindowState {
  WindowState();
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // Shared engine handles.
  std::shared_ptr<const gpu::GpuContext> gpu;
  bool gpu_layouts = true;

  // Background work.
  jobs::JobReceiver job_rx;
  jobs::JobSender job_tx;
  jobs::JobList jobs;
  jobs::Sender<jobs::PacketJob> packet_tx;
  std::shared_ptr<std::atomic<std::uint64_t>> packets_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> interacting = std::make_shared<std::atomic<bool>>(false);
  // The label reader's requests, and how many it has not yet read or passed over (the idle
  // hook keeps waking while there are).
  jobs::Sender<jobs::LabelRequest> label_tx;
  std::shared_ptr<std::atomic<std::uint64_t>> labels_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);

  // The open dataset.
  std::optional<OpenView> view;
  // The last request number handed out. The views' request numbers (layout, positions,
  // style, filter, meta-node edges) and the keys built from them come from this one count,
  // so a result computed for a dataset open before never matches a request of this one.
  std::uint64_t requests = 0;

  // When the tick next tries the writer lock while another process is known to hold it.
  Clock::time_point writer_retry_at{};

  // History.
  session::SessionLog session;
  std::optional<PendingView> pending_view;

  // Status.
  std::vector<Notice> notices;

  // Script commands.
  std::optional<std::string> pending_color_source;
  std::deque<script::ScriptCommand> command_queue;
  // Commands run from the queue since it was last empty: the progress of a long script.
  std::size_t script_done = 0;
  std::optional<ScriptConfirmation> script_confirmation;
  // The bundle the queued script (or the question) was given for: the open one, else the
  // one being opened; an empty path when none was. Another dataset opening drops it.
  std::optional<std::filesystem::path> script_bundle;
  // The bundle the last open request names, until a dataset opens.
  std::optional<std::filesystem::path> opening;

  // Preferences and resources.
  prefs::Prefs prefs;
  std::array<bool, 3> sample_available{false, false, false};
  std::optional<std::filesystem::path> acknowledgements_path;

  // Canvas geometry (physical pixels). The graph is drawn over the whole window, under the
  // panels; `canvas_size` and `visible_size` are the part no panel covers, whose centre shows
  // `camera_center` and lies `visible_offset` (y down) from the window's centre.
  std::array<float, 2> canvas_size{1.0f, 1.0f};
  std::array<float, 2> visible_size{1.0f, 1.0f};
  std::array<float, 2> visible_offset{0.0f, 0.0f};
  float pixels_per_point = 1.0f;
  Clock::time_point interaction_until = Clock::now();

  // Panels and the shell's requests.
  Panels panels;
  Lens lens;
  ImportDialog import_dialog;
  render_tab::RenderTab render_tab;
  Updates updates;
  std::deque<EditAction> edit_actions;
  std::deque<double> frame_times;
  std::optional<std::filesystem::path> pending_export;
  bool close_requested = false;
  bool render_when_ready = false;
  std::optional<jobs::ImportSummary> last_import;
  bool recent_changed = false;
  TourState tour;
};

// Builds a window's state: the channels, the packet builder, the preferences and the
// resource flags. `gpu` may be empty (layouts then run on the processor).
std::unique_ptr<WindowState> make_window_state(std::shared_ptr<const gpu::GpuContext> gpu = nullptr);

// Starts the job "open dataset"; the result arrives through the tick.
void open_dataset(WindowState& state, jobs::OpenRequest request);

// Posts a notice (an error one is also logged under zorva_app::state); keeps the newest 8.
void notify(WindowState& state, std::string text, bool is_error);
void notify_str(WindowState& state, std::string_view text, bool is_error);

// A file shipped beside the program: the first that exists of "../Resources/{name}",
// "resources/{name}" and "../share/zorva/{name}" relative to the executable's folder.
std::optional<std::filesystem::path> find_resource(std::string_view name);

// The zoom at which a layout's bounds fill the canvas (1 without bounds).
double fit_zoom(const std::optional<std::array<float, 4>>& bounds, const std::array<float, 2>& canvas_size);

// The world point drawn at the window's centre: `camera_center` moved by `visible_offset`.
std::array<double, 2> drawn_centre(const WindowState& state);

// Fits again after a canvas resize when the camera is still the automatic fit's; any other
// camera ends that. Returns whether the camera changed.
bool keep_fitted(WindowState& state);

}  // namespace zorva::workbench::state
