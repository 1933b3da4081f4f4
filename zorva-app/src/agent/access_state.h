#pragma once
// The window's agent members: the control service it owns and the state of the bundle's
// writer lock taken on behalf of agents. The host reads and keeps them; access.h runs them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zorva/analysis/progress.h"
#include "zorva/control/profiles.h"
#include "zorva/script/command.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/jobs/writer.h"
#include "zorva/workbench/window/snapshot.h"

namespace zorva::control::service {
class Service;
}
namespace zorva::app::ui {
struct WindowUi;
}


namespace zorva::app::agent {

// The holder name written into the bundle's lock record.
inline constexpr std::string_view kLockHolder = workbench::jobs::kWriterProgram;

// Another process holds the lock: the refusal's text, which names it.
struct LockFailed {
  std::string message;
};
// A write of this window holds the lock (it holds it only while it writes).
struct LockHeld {};
// None (no write now and nobody else writing), the refusal naming the holder, or held.
using WriterLockSlot = std::variant<std::monostate, LockFailed, LockHeld>;

// An agent's step that stays open while jobs it started (a path search, a layout load)
// land their effect on the view; closed by the host's finish_edit.
struct OpenEdit {
  const void* dataset = nullptr;                          // the dataset it was made on
  std::optional<workbench::window::Snapshot> before;      // the view it started from
  std::vector<script::ScriptCommand> commands;
  // One origin per command, holding its script line: the jobs a command starts descend
  // from it, and so do those that applying their results starts in turn (a loaded
  // layout's style, say). Jobs of anything else (the user's, the window's own) do not.
  std::vector<std::shared_ptr<const std::string>> origins;
  // Those jobs, recorded as they start (a root per command, in order).
  std::shared_ptr<workbench::jobs::Lineage> jobs = std::make_shared<workbench::jobs::Lineage>();
  // The job channel's count of sent messages by which everything the step said is among
  // them: what it sent itself (a layout held in memory arrives as a message of its own), and
  // once its jobs have all ended, what they sent. The window has applied all of it once it
  // has taken that many, whatever other workers say meanwhile.
  std::uint64_t said = 0;
  std::size_t jobs_counted = 0;  // how many of its jobs `said` counts
  std::string description;  // the session note's, written when an applied step closes
  bool record = true;  // an applied patch closes as one undo step; an undo has moved the history itself
};

// The window's agent members.
struct Access {
  std::optional<control::profiles::Profile> profile;
  std::optional<std::string> error;
  std::unique_ptr<control::service::Service> service;
  WriterLockSlot writer_lock;
  const void* writer_lock_dataset = nullptr;  // identity of the dataset the slot was filled for
  // The view the host last reported, for view_changed.
  std::optional<workbench::window::Snapshot> seen_view;
  // Whether the Agent access window is shown.
  bool window_open = false;
  // The main window's between-frame state: its lasso and camera hold-off tell the host
  // that the user is changing the view.
  const ui::WindowUi* ui = nullptr;
  // The service's view revision when the window last presented a frame (none before the
  // first frame with a session).
  std::optional<std::uint64_t> presented_revision;
  // The agent's step still landing; meanwhile the window's idle step records nothing, and
  // the user's commands are steps of the user's own (the window state's agent step).
  std::optional<OpenEdit> edit;
  // The window's input counts (platform::Window::input_arrived, input_taken; none without a
  // window) and, once an agent's step has closed, the count of input events by then: its
  // answer goes out once frames have taken them all, so that a Ctrl-Z pressed before is
  // applied before the answer says what can be undone.
  std::function<std::uint64_t()> input_arrived, input_taken;
  std::optional<std::uint64_t> answer_after_input;

  ~Access();  // out of line: the service is only declared here
};

}  // namespace zorva::app::agent
