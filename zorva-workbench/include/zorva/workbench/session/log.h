#pragma once
// The session log of one window: the undo and redo history of its view as whole
// snapshots, the steps (every script command recorded since the dataset was opened) and,
// while recording is on, the session script in the bundle's "derived/sessions" folder:
//
//   # Zorva session · {name} · dataset {id} ({bundle}) · started {unix} (unix) · zorva 1.4.0
//   # Replay with ZORVA_SCRIPT="$(cat <this file>)" or File ▸ Run script…
//   color leiden                                                 # +1.2s
//   # analysis `pagerank` completed · fingerprint 09f1fd9d03f0a9b4
//
// Lines are written as they happen, straight to the file, while the bundle is still the one
// recorded (another dataset copied over it, or swapped in, stops the recording). Nothing
// here is ever shown to the user: a recording that cannot start, write or go on logs a
// warning (zorva_app::session) and the window carries on without it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/script/command.h"
#include "zorva/store/folder.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::workbench::session {

using window::Snapshot;

// The undo stack keeps at most this many snapshots.
inline constexpr std::size_t kMaxUndo = 200;

struct SessionStep {
  double elapsed = 0.0;  // seconds since the script's header; 0 without a recording
  script::ScriptCommand command;
};

class SessionRecording {
 public:
  // Records into `bundle` (held as it was opened), whose dataset is `dataset_id`: lines go
  // into it only while it is still that bundle.
  SessionRecording(std::filesystem::path path, int fd, std::chrono::steady_clock::time_point started,
                   store::folder::Folder bundle, std::string dataset_id);
  SessionRecording(SessionRecording&& other) noexcept;
  SessionRecording& operator=(SessionRecording&& other) noexcept;
  SessionRecording(const SessionRecording&) = delete;
  SessionRecording& operator=(const SessionRecording&) = delete;
  ~SessionRecording();

  const std::filesystem::path& path() const { return path_; }
  std::chrono::steady_clock::time_point started() const { return started_; }
  const store::folder::Folder& bundle() const { return bundle_; }
  const std::string& dataset_id() const { return dataset_id_; }
  // Steps count from now (the header has been written).
  void restart_clock() { started_ = std::chrono::steady_clock::now(); }
  // Writes the line and a line feed; the system's error text on failure.
  std::optional<std::string> write_line(std::string_view line) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  store::folder::Folder bundle_;
  std::string dataset_id_;
};

struct SessionLog {
  std::optional<Snapshot> current;
  std::vector<Snapshot> undo_stack;  // oldest first
  std::vector<Snapshot> redo_stack;  // most recently undone last
  // The number each view above was recorded with (push_undo counts them; 0 is where the
  // history starts), kept in step with `current` and the stacks by push_undo, undo and redo:
  // whoever recorded a step finds it again after the user's undo and redo (place_of).
  std::uint64_t current_number = 0;
  std::vector<std::uint64_t> undo_numbers, redo_numbers;
  std::uint64_t recorded = 0;
  std::vector<SessionStep> steps;
  std::optional<SessionRecording> recording;
};

// Where the view recorded as step `number` stands now: the current view; undone (on the
// redo stack, or dropped from it by a step recorded after the undo); or under later steps
// (also once older than the undo stack keeps).
enum class StepPlace : std::uint8_t { Current, Undone, Under };
StepPlace place_of(const SessionLog& log, std::uint64_t number);

// Forgets history, steps and recording; then starts recording when `start` is set.
void reset(SessionLog& log, const store::dataset::Dataset& dataset, bool start);
// Starts recording unless a recording is open.
void start_log(SessionLog& log, const store::dataset::Dataset& dataset);
// Closes the session script; history and steps stay.
void stop_log(SessionLog& log);
// The new snapshot becomes current, the previous one goes onto the undo stack (the oldest
// dropped beyond 200), the redo stack is emptied and the commands are recorded.
void push_undo(SessionLog& log, Snapshot snapshot, std::vector<script::ScriptCommand> commands);
// Steps back: the snapshot to restore, or none when there is nothing to undo.
std::optional<Snapshot> undo(SessionLog& log);
// Steps forward: the snapshot to restore, or none when there is nothing to redo.
std::optional<Snapshot> redo(SessionLog& log);
// Records the commands as steps (one shared time) and, while recording, writes them.
void append(SessionLog& log, std::span<const script::ScriptCommand> commands);
void append(SessionLog& log, const script::ScriptCommand& command);
// While recording, writes the text as one comment line (line breaks of any kind become
// spaces); otherwise nothing.
void note(SessionLog& log, std::string_view text);
// The steps' commands, one per line.
std::string to_script_text(const SessionLog& log);

// The session script's file name for a start time and process: "{unix}-{pid}.zorva-script"
// (a clock before 1970 gives 0).
std::string script_file_name(std::int64_t unix_seconds, std::uint32_t pid);
// One step line: the command text padded to 60 characters, " # +", seconds with one
// decimal and "s".
std::string step_line(std::string_view command_text, double elapsed);

}  // namespace zorva::workbench::session
