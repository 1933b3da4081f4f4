/*
 * Keeps a window's undo history and, while recording, writes each command to a script file inside
 * the dataset bundle. push_undo makes a new snapshot current and moves the former one to the undo
 * stack; undo and redo shift snapshots between the two stacks, with a parallel list of step
 * numbers. These three pass their commands to append, which stores them in memory and, if
 * still_recording agrees, writes them to the file. SessionRecording owns the file descriptor, so
 * resetting log.recording closes the file. Failures to open or write the log end in a warning and
 * do not stop the session.
 */
#include "zorva/workbench/session/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/log.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/store/bundle.h"
#include "zorva/store/dataset.h"

namespace zorva::workbench::session {

namespace {

constexpr std::string_view kTarget = "zorva_app::session";
constexpr std::size_t kCommandColumn = 60;

// Counts characters and not bytes, so that the padding in step_line lines up for non-ASCII text.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    const std::size_t len = utf8::sequence_at(s, i);
    // A length of 0 still moves on by one byte; otherwise the loop would not end at such a
    // position.
    i += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

double seconds_since(std::chrono::steady_clock::time_point started) {
  const auto d = std::chrono::steady_clock::now() - started;
  if (d.count() < 0) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Whole seconds and the remainder are converted separately: 2,500,000,000 ns becomes 2 + 0.5.
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

// Whether lines may go into the recorded bundle: nothing is written once another dataset's
// files were copied over it or another folder took its place (the recording stops).
bool still_recording(SessionLog& log) {
  if (!log.recording) return false;
  // The reference points into log.recording, so the warning has to be built before the reset
  // below. Callers must likewise not use the recording after this function returns false.
  const SessionRecording& r = *log.recording;
  if (store::dataset::same_bundle(r.bundle(), r.dataset_id())) return true;
  log::warn(kTarget, "session log stopped: {}",
            store::dataset::no_longer_opened(r.bundle().path(), ", so nothing more is written to it").text());
  log.recording.reset();
  return false;
}

}  // namespace

SessionRecording::SessionRecording(std::filesystem::path path, int fd, std::chrono::steady_clock::time_point started,
                                   store::folder::Folder bundle, std::string dataset_id)
    : path_(std::move(path)), fd_(fd), started_(started), bundle_(std::move(bundle)), dataset_id_(std::move(dataset_id)) {}

SessionRecording::SessionRecording(SessionRecording&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      started_(other.started_),
      bundle_(std::move(other.bundle_)),
      dataset_id_(std::move(other.dataset_id_)) {}

SessionRecording& SessionRecording::operator=(SessionRecording&& other) noexcept {
  // Without this test, self-assignment would close the very file it means to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    started_ = other.started_;
    bundle_ = std::move(other.bundle_);
    dataset_id_ = std::move(other.dataset_id_);
  }
  return *this;
}

SessionRecording::~SessionRecording() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> SessionRecording::write_line(std::string_view line) const {
  std::string bytes(line);
  // The newline joins the text in one buffer, so a line and its end go out in a single write_all
  // call. The result is the error text, or empty on success.
  bytes.push_back('\n');
  if (auto ok = fs::write_all(fd_, std::as_bytes(std::span(bytes.data(), bytes.size()))); !ok)
    return ok.error().text();
  return std::nullopt;
}

// The start time and process id together keep apart two processes that start in the same second:
// 100 and 42 give "100-42.zorva-script". A negative time is written as 0.
std::string script_file_name(std::int64_t unix_seconds, std::uint32_t pid) {
  std::string out;
  format::append_int(out, static_cast<std::uint64_t>(unix_seconds < 0 ? 0 : unix_seconds));
  out.push_back('-');
  format::append_int(out, pid);
  out += ".zorva-script";
  return out;
}

std::string step_line(std::string_view command_text, double elapsed) {
  std::string line(command_text);
  const std::size_t n = char_count(command_text);
  // Pads short commands to column 60 so that the times line up: a 5-character command gets 55
  // spaces before " # +1.5s". Longer commands are not cut, and their time follows directly. The #
  // makes the time a comment in the script.
  if (n < kCommandColumn) line.append(kCommandColumn - n, ' ');
  line += " # +";
  line += format::fixed(elapsed, 1);
  line.push_back('s');
  return line;
}

void start_log(SessionLog& log, const store::dataset::Dataset& dataset) {
  // Calling this while a recording runs changes nothing. Each failure below returns before
  // log.recording is set, so a recording exists only once both header lines were written.
  if (log.recording) return;
  auto made = store::bundle::writable_folder(dataset.path, "derived/sessions");
  if (!made) {
    log::warn(kTarget, "session log disabled: {}", made.error().text());
    return;
  }
  const std::filesystem::path folder = std::move(*made);
  const std::uint64_t started_unix = time::unix_seconds();
  const std::filesystem::path path =
      folder / script_file_name(static_cast<std::int64_t>(started_unix), static_cast<std::uint32_t>(::getpid()));
  // O_APPEND sends each write to the end of the file, and O_CLOEXEC keeps the descriptor from
  // leaking into programs this process starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    log::warn(kTarget, "session log disabled: {}", std::strerror(errno));
    return;
  }
  // The recording owns the file from here: dropping it on a failure closes it.
  SessionRecording rec(path, fd, std::chrono::steady_clock::now(), dataset.folder, dataset.manifest.dataset_id);
  std::string header = "# Zorva session · " + dataset.manifest.name + " · dataset " + dataset.manifest.dataset_id +
                       " (" + utf8::lossy(dataset.path.string()) + ") · started ";
  format::append_int(header, started_unix);
  header += " (unix) · zorva 1.4.0";
  const std::string_view hint = "# Replay with ZORVA_SCRIPT=\"$(cat <this file>)\" or File ▸ Run script…";
  for (std::string_view line : {std::string_view(header), hint}) {
    if (auto err = rec.write_line(line)) {
      log::warn(kTarget, "session log disabled: {}", *err);
      return;
    }
  }
  // Step times count from the end of the header, not from the opening of the file.
  rec.restart_clock();
  log.recording.emplace(std::move(rec));
}

void stop_log(SessionLog& log) { log.recording.reset(); }

void reset(SessionLog& log, const store::dataset::Dataset& dataset, bool start) {
  // Clears history and steps and closes the old recording before a new one may start; start_log
  // would return at once if the old one were still in place.
  log.current.reset();
  log.undo_stack.clear();
  log.redo_stack.clear();
  // The count goes on: a number is never given to two steps of one window.
  log.current_number = 0;
  log.undo_numbers.clear();
  log.redo_numbers.clear();
  log.steps.clear();
  log.recording.reset();
  if (start) start_log(log, dataset);
}

void append(SessionLog& log, std::span<const script::ScriptCommand> commands) {
  // The time is read before still_recording, which may drop the recording and its start time with
  // it. Commands of one call share this value; without a recording it is 0.
  const double elapsed = log.recording ? seconds_since(log.recording->started()) : 0.0;
  const bool writing = still_recording(log);
  for (const auto& c : commands) {
    // The step is kept in memory even when nothing is written, so to_script_text does not depend
    // on the file.
    log.steps.push_back({elapsed, c});
    if (!writing) continue;
    if (auto err = log.recording->write_line(step_line(script::format_command(c), elapsed)))
      log::warn(kTarget, "session log: {}", *err);
  }
}

void append(SessionLog& log, const script::ScriptCommand& command) { append(log, std::span(&command, 1)); }

// Records a finished change. After three calls on an empty log the current number is 3 and the
// undo numbers are 1 and 2; the first call has no earlier snapshot to store, so it adds no undo
// entry.
void push_undo(SessionLog& log, window::Snapshot snapshot, std::vector<script::ScriptCommand> commands) {
  std::optional<window::Snapshot> previous = std::exchange(log.current, std::move(snapshot));
  const std::uint64_t previous_number = std::exchange(log.current_number, ++log.recorded);
  if (previous) {
    log.undo_stack.push_back(std::move(*previous));
    log.undo_numbers.push_back(previous_number);
    // Both lists lose their oldest entry at the same limit, so that position i in one still
    // belongs to position i in the other.
    if (log.undo_stack.size() > kMaxUndo) log.undo_stack.erase(log.undo_stack.begin());
    if (log.undo_numbers.size() > kMaxUndo) log.undo_numbers.erase(log.undo_numbers.begin());
  }
  // A new change starts a new branch, so the steps undone before it can no longer be redone.
  log.redo_stack.clear();
  log.redo_numbers.clear();
  append(log, commands);
}

// Tells where a numbered step stands relative to the current state. With undo numbers 5 and 6 and
// current 7, step 3 is older than the oldest kept and counts as Under, while a missing number of 5
// or more counts as Undone.
StepPlace place_of(const SessionLog& log, std::uint64_t number) {
  if (number == log.current_number) return StepPlace::Current;
  if (std::find(log.redo_numbers.begin(), log.redo_numbers.end(), number) != log.redo_numbers.end())
    return StepPlace::Undone;
  if (std::find(log.undo_numbers.begin(), log.undo_numbers.end(), number) != log.undo_numbers.end())
    return StepPlace::Under;
  // Not kept: older than the undo stack's oldest, or undone and its redo dropped since.
  return !log.undo_numbers.empty() && number < log.undo_numbers.front() ? StepPlace::Under : StepPlace::Undone;
}

// Makes the newest undo entry current and moves the former current state to the redo stack. With
// numbers 1 and 2 under current 3, the result is 1 under current 2, with 3 to redo. An empty stack
// returns nothing and logs nothing.
std::optional<window::Snapshot> undo(SessionLog& log) {
  if (log.undo_stack.empty()) return std::nullopt;
  window::Snapshot s = std::move(log.undo_stack.back());
  log.undo_stack.pop_back();
  if (log.current) log.redo_stack.push_back(std::move(*log.current));
  log.current = s;
  log.redo_numbers.push_back(log.current_number);
  log.current_number = log.undo_numbers.empty() ? 0 : log.undo_numbers.back();
  if (!log.undo_numbers.empty()) log.undo_numbers.pop_back();
  // The undo is logged as a command of its own through append and not push_undo, which would clear
  // the redo stack just filled.
  append(log, script::ScriptCommand{script::cmd::Undo{}});
  return s;
}

// Mirrors undo. No trimming is needed here: undo and redo pass entries back and forth, so the undo
// stack cannot outgrow the limit push_undo set.
std::optional<window::Snapshot> redo(SessionLog& log) {
  if (log.redo_stack.empty()) return std::nullopt;
  window::Snapshot s = std::move(log.redo_stack.back());
  log.redo_stack.pop_back();
  if (log.current) log.undo_stack.push_back(std::move(*log.current));
  log.current = s;
  log.undo_numbers.push_back(log.current_number);
  log.current_number = log.redo_numbers.empty() ? 0 : log.redo_numbers.back();
  if (!log.redo_numbers.empty()) log.redo_numbers.pop_back();
  append(log, script::ScriptCommand{script::cmd::Redo{}});
  return s;
}

// Writes a remark into the file as a comment. Line breaks become spaces, since text after a break
// would otherwise stand on a line without # and be read as a command: "a", CR LF, "b" gives "# a
// b". Notes are not added to the steps.
void note(SessionLog& log, std::string_view text) {
  if (!still_recording(log)) return;
  std::string line = "# ";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // A CR LF pair is one line break; a lone CR is one too.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line.push_back(' ');
    } else {
      line.push_back(c == '\n' ? ' ' : c);
    }
  }
  (void)log.recording->write_line(line);
}

// Gives the commands one per line without times, including the logged undo and redo steps, so that
// a replay passes through the same states.
std::string to_script_text(const SessionLog& log) {
  std::string out;
  for (const auto& step : log.steps) {
    script::format_command(out, step.command);
    out.push_back('\n');
  }
  return out;
}

}  // namespace zorva::workbench::session
