#pragma once
// The Render workspace's state in one window: the edited composition and its last saved
// copy, the keyframe script, the prepared scene, the preview workers with what they were
// asked for, the shown frames and the running render. Main thread only; the workers and
// jobs answer through the window's job-result channel.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorva/compose/timeline.h"
#include "zorva/workbench/jobs/render_jobs.h"

namespace zorva::workbench::render_tab {

using Clock = std::chrono::steady_clock;
using compose::Composition;

enum class Workspace : std::uint8_t { Workbench, Render };
enum class ControlsTab : std::uint8_t { Scene, Look, Output };

struct PreparedState {
  std::uint64_t key = 0;
  std::shared_ptr<const jobs::RenderScene> scene;
};
struct FailedPrepare {
  std::uint64_t key = 0;
  std::string text;
};
struct RequestedPreview {
  std::uint64_t frame_key = 0;
  std::array<std::uint32_t, 2> size{0, 0};
};
struct PendingCheck {
  std::uint64_t number = 0;
  std::uint64_t frame_key = 0;
};
struct Playback {
  Clock::time_point started;
  double playhead = 0.0;  // seconds, when it started
};

struct RenderTab {
  Workspace workspace = Workspace::Workbench;  // survives a reset
  std::optional<Composition> composition;
  std::optional<Composition> baseline;     // as last applied or saved
  // The composition's file as this window last read or wrote it: another window's save since
  // shows as a change, and is never written over.
  std::optional<std::string> file_text;
  std::optional<Composition> source_undo;  // before its source was last taken from the view
  std::vector<std::string> names;
  std::string script_text;
  std::optional<compose::timeline::TimelineError> script_error;
  compose::timeline::AnimationTimeline timeline;
  std::optional<render::style::Camera> preview_camera;

  std::optional<std::uint64_t> prepare_pending;
  std::optional<PreparedState> prepared;
  std::optional<FailedPrepare> prepare_failed;

  std::optional<jobs::PreviewWorker> draft_worker, check_worker;
  std::optional<std::uint64_t> preview_pending;
  std::optional<RequestedPreview> preview_requested;
  std::optional<PendingCheck> check_pending;
  std::vector<std::shared_ptr<const jobs::PreviewFrame>> incoming_frames;
  std::shared_ptr<const jobs::PreviewFrame> preview_frame, check_frame;
  // Raised whenever a shown frame is replaced, so the window uploads its texture once.
  std::uint64_t shown_serial = 0;
  // The dataset and composition a frame belongs to: raised by every reset and apply, and
  // kept across resets, so a frame asked for before is never shown.
  std::uint64_t epoch = 1;

  std::optional<jobs::JobHandle> render_job;            // survives a reset
  std::filesystem::path render_target;                  // the running render's output
  std::string render_of;                                // the composition it renders
  std::optional<std::filesystem::path> last_output;     // survives a reset

  std::optional<std::string> rename_text;
  bool delete_confirm = false;
  std::optional<Clock::time_point> saved_at;
  std::optional<Playback> playing;
  ControlsTab controls_tab = ControlsTab::Scene;
  bool editor_open = false;      // the script editor is shown
  bool replace_confirm = false;  // the source section asks before replacing
  // The layout a reload found no composition for: drawing retries once the layout changes.
  std::optional<std::string> reload_tried;

  jobs::EngineHandle engine = jobs::compose_engine();  // survives a reset
};

}  // namespace zorva::workbench::render_tab
