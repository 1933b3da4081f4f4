#pragma once
// The guided tour on the Social Media sample: 17 steps in four chapters, each shown on a
// card beside the window area it talks about, with a task the window ticks off and a
// "Show me" script that does it; the areas the panels record each frame; and the one-time
// offer of the tour on an empty welcome screen.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/kit.h"
#include "zorva/base/result.h"

namespace zorva::workbench::window {
struct TourState;
}
namespace zorva::workbench::state {
struct WindowState;
}  // namespace zorva::workbench::state

namespace zorva::app::ui {
struct WindowUi;
struct WelcomeMemory;
}  // namespace zorva::app::ui

namespace zorva::app::tour {

using workbench::state::WindowState;

inline constexpr std::uint32_t kLastStep = 16;
inline constexpr std::string_view kSampleFolder = "SocialMedia.zorva";
// The sample's scenario: the account whose video the tour follows, and another account of
// the coordinated network.
inline constexpr std::string_view kAccountId = "tt:lena_varga_official";
inline constexpr std::string_view kSecondId = "x:arv_patriot_4417";
inline constexpr std::string_view kDisplayName = "Lena Varga";
inline constexpr std::string_view kFirstName = "Lena";

// The window areas a step can point at; the panels record theirs every frame they draw.
namespace area {
enum : std::uint8_t {
  TopBar = 0,
  WorkspaceSwitch = 1,
  SearchBox = 2,
  Controls = 3,
  Inspector = 4,
  BottomPanel = 5,
  StatusBar = 6,
  Canvas = 7,
};
}  // namespace area

// What a step may do to the window: prepare it when entered, or do its task.
struct StepContext {
  WindowState& state;
  ui::WindowUi& ui;
};

struct Step {
  std::string_view title;
  // Paragraphs; "{first}" stands for the account's first name, "{name}" for its display name.
  std::array<std::string_view, 2> body;
  std::uint8_t chapter = 0;
  std::optional<std::uint8_t> anchor;
  void (*enter)(StepContext&) = nullptr;
  std::string_view action;  // empty: no task
  bool (*check)(const WindowState&) = nullptr;
  void (*show_me)(StepContext&) = nullptr;
};

const std::array<Step, 17>& steps();
std::string_view chapter_name(std::uint8_t chapter);
// The first step of a chapter.
std::uint32_t chapter_start(std::uint8_t chapter);
// The step's paragraphs and task label with the account's names filled in.
std::vector<std::string> paragraphs(const Step& step);
std::string action_label(const Step& step);

// Starts (or restarts) the tour on the shipped Social Media sample; "the tour needs the
// Social Media sample: {}" when it cannot be put in place.
void start(WindowState& state);
// The same with the sample's place already resolved.
void start_with(WindowState& state, const Result<std::filesystem::path, std::string>& sample);

// One frame of the tour: waits for the sample, enters steps, ticks tasks, draws the card and
// acts on its controls. `focused`: some widget holds the keyboard focus (Enter is its own).
void card(WindowState& state, ui::WindowUi& ui, bool focused);
// Moves to step `n` at interface time `now`; past the last step the tour is finished.
void go_to(WindowState& state, std::uint32_t n, double now);

// Records the rectangle (points) of window area `area` for this frame.
void record_anchor(std::uint8_t area, const kit::Rect& rect);
// The area's rectangle when it was recorded in this frame.
std::optional<kit::Rect> anchor(std::uint8_t area);

// ---- the card ----------------------------------------------------------------------------

// Cubic ease-in-out of t clamped to 0..1.
float ease(float t);
// The spotlight's target for a step: the anchor grown by 4 (shrunk by 4 on the canvas
// steps 1 and 9) and kept 2 inside the screen; none without a recorded anchor.
std::optional<kit::Rect> spotlight_target(std::uint32_t step, const kit::Rect& screen,
                                          const std::optional<kit::Rect>& anchor);
// The card's top-left corner: centred without a spotlight, else beside it on the first side
// where it fits (below first for wide areas, right first otherwise), else inside its top
// right corner.
ImVec2 place_card(ImVec2 size, const kit::Rect& screen, const std::optional<kit::Rect>& spotlight);

// What the card's controls asked for in one frame.
struct Controls {
  bool show_me = false;
  bool end = false;
  bool open_bundle = false;
  bool import_data = false;
  std::optional<std::uint32_t> jump;  // a chapter's first step
  bool back = false;
  bool next = false;
};

// The card's content, 308 points wide, in the current area: header, title, paragraphs,
// the task row and the navigation.
Controls card_body(std::uint32_t step, std::uint64_t done);
// The darkening, the ring and the card for the current step, at the interface clock; what
// its controls (and Enter, when `focused` is false) asked for.
Controls card_frame(WindowState& state, bool focused);

// ---- the offer ---------------------------------------------------------------------------

// Whether the offer is due this frame (interface clock `now`).
bool offer_due(const WindowState& state, double now);
// Shows the offer's modal sheet when due and applies the answer; while `window_open` (a
// dialog the user opened, such as the import dialog, holds them) it waits, and a sheet
// already shown goes. Called every frame in which no dataset is open.
void offer_sheet(WindowState& state, ui::WelcomeMemory& memory, bool window_open = false);

}  // namespace zorva::app::tour
