/*
 * Draws the agent access controls anew each frame from the shared Access and its service, with the
 * longer texts built by functions that draw nothing. Edits go into a copy of the stored profile;
 * when the copy differs, apply_profile hands it to the service and stores it, so the sections
 * drawn after it already follow the new choice. Without a profile only a caption appears, and
 * without a service the drawing ends after the controls and any error.
 */
#include "agent/window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <cmath>

#include "kit/kit.h"
#include "views/agent_rows.h"

#include "zorva/control/service/service.h"
#include "zorva/script/command.h"
#include "zorva/workbench/state/apply.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/state/notices.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::app::agent {

namespace ws = workbench::state;
namespace profiles = control::profiles;

void apply_profile(Access& access, ws::WindowState& state, profiles::Profile draft) {
  workbench::window::PanelsArea& panels = ws::panels_area(state);
  // Without a service nothing changes: the stored profile and the last error both stay as they
  // were.
  if (!access.service) return;
  auto applied = control::service::start_agent_access(*access.service, draft);
  if (!applied) {
    access.error = applied.error().text();
  } else {
    access.error.reset();
    ws::notify(panels,
               draft.enabled ? fmt::format("agent access on ({} access)", profiles::level_text(draft.access))
                             : std::string("agent access off; the connection credential was revoked"),
               false);
  }
  // Stored after a failure too, so the controls keep showing the choice beside the error, and the
  // next frame's draft equals it and starts nothing again. The move comes last because the notice
  // above still reads the draft.
  access.profile = std::move(draft);
}

std::string listening_text(const control::service::Service& service) {
  if (!service.server) return "Not listening.";
  std::string client;
  if (service.last_client) client = fmt::format(" · last client: {} (as reported)", *service.last_client);
  return fmt::format("Listening (user-local socket) · {} connection(s){}", service.server->connection_count(), client);
}

std::optional<std::string> session_text(const control::service::Service& service, const WriterLockSlot& lock) {
  if (!service.session) return std::nullopt;
  return fmt::format("Session {} · view revision {} · writer lock: {}", service.session->session_id,
                     service.session->view_revision, writer_lock_text(lock));
}

std::vector<std::pair<std::string, std::string>> connect_commands(const std::optional<std::filesystem::path>& adapter) {
  // Without a known adapter path the bare program name is used, which leaves the shell to find it
  // on its search path.
  std::string program = adapter ? adapter->string() : std::string("zorva-mcp");
  // A path such as /opt/my tools/zorva-mcp would otherwise be split into two arguments when the
  // line is pasted into a shell.
  if (program.find(' ') != std::string::npos) program = fmt::format("\"{}\"", program);
  return {{"Claude Code", fmt::format("claude mcp add --transport stdio --scope user zorva -- {} --profile desktop", program)},
          {"Codex", fmt::format("codex mcp add zorva -- {} --profile desktop", program)},
          {"Check", fmt::format("{} doctor --profile desktop", program)}};
}

std::vector<std::string> activity_lines(const control::service::Service& service,
                                        control::service::Clock::time_point now) {
  std::vector<std::string> out;
  // Walks from the back, where the newest entries are, and stops at eight lines however long the
  // list is.
  for (auto it = service.activity.rbegin(); it != service.activity.rend() && out.size() < 8; ++it) {
    // An entry stamped later than now counts as 0 s old instead of negative. Ages round to the
    // nearest second, so 12.6 s reads "  13 s ago  ".
    const double age = std::chrono::duration<double>(now - it->at).count();
    out.push_back(fmt::format("{:>4} s ago  {}", static_cast<long long>(std::llround(std::max(age, 0.0))), it->text));
  }
  return out;
}

namespace {

constexpr kit::Rgba kErrorInk{230, 110, 90, 255};

// A text in the given face wrapped to the window's width.
void wrapped(const kit::StyledText& text) {
  // In ImGui a wrap position of 0 means the right edge of the content region, so the text follows
  // the window as it is resized. The pop keeps the setting from reaching later widgets.
  ImGui::PushTextWrapPos(0.0f);
  kit::label(text);
  ImGui::PopTextWrapPos();
}
kit::Button button(std::string label, kit::ButtonSize size = kit::ButtonSize::Regular) {
  kit::Button b;
  b.label = std::move(label);
  b.size = size;
  return b;
}

void plain(std::string_view text) { wrapped({std::string(text), kit::Family::Proportional, 12, kit::ink::bright}); }

}  // namespace

void window(Access& access, ws::WindowState& state) {
  if (!access.profile) {
    kit::caption("Agent access is not available in this build.");
    return;
  }
  plain("Let a local AI agent (Codex, Claude Code) inspect this window's dataset, run analyses and edit the view while you watch. Every "
        "change is undoable.");
  kit::caption("Tool results travel to the agent's model provider: what the agent reads leaves this computer. Choose "
               "what it may do.");
  kit::separator();
  // The widgets write into this copy, never into the stored profile, so the comparison further
  // down can tell whether the user changed something in this frame.
  profiles::Profile draft = *access.profile;
  kit::switch_row(draft.enabled, "Allow agent access");
  // Greys out the controls below while access is off. The matching EndDisabled tests the same
  // flag, so nothing between the two may change draft.enabled, or the begin and end calls would no
  // longer pair up.
  if (!draft.enabled) ImGui::BeginDisabled();
  kit::field_label("Access");
  const std::array<kit::SegmentOption<profiles::Access>, 2> levels{{
      {"Inspect", profiles::Access::Inspect, "Read metadata, run bounded queries, render previews"},
      {"Assist", profiles::Access::Assist, "Also run analyses, edit the view and save views"},
  }};
  kit::segmented(draft.access, levels);
  kit::switch_row(draft.previews, "Allow preview images");
  if (!draft.enabled) ImGui::EndDisabled();
  // Runs only on a real change; applying in each frame would start access again and post a notice
  // every time.
  if (draft != *access.profile && access.service) apply_profile(access, state, draft);
  if (access.error) wrapped({*access.error, kit::Family::Proportional, 12, kErrorInk});
  if (!access.service) return;
  control::service::Service& svc = *access.service;
  kit::separator();
  kit::caption(listening_text(svc));
  if (auto s = session_text(svc, access.writer_lock)) kit::caption(*s);
  // Reads the stored profile rather than the draft, which by now includes a change applied just
  // above.
  if (access.profile->enabled) {
    kit::separator();
    plain("Connect a client (run once in a terminal):");
    const auto adapter = adapter_path();
    for (const auto& [name, line] : connect_commands(adapter)) {
      // The rows hold the same kind of widgets, so each needs its own ID scope to keep ImGui from
      // confusing them.
      ImGui::PushID(name.c_str());
      views::command_row(name, line);
      ImGui::PopID();
      plain(line);
    }
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be checked counts as not found
    // and also shows the hint.
    if (adapter && !std::filesystem::exists(*adapter, ec)) {
      kit::caption("zorva-mcp was not found next to this program; build it first (the zorva-mcp target).");
    }
  }
  const auto jobs = svc.jobs->unfinished();
  if (!jobs.empty()) {
    kit::separator();
    plain("Agent jobs");
    // Filled by a row whose job is to stop. Acting on it waits until the rows are drawn, and the
    // service's pending entry for that id is dropped whatever the cancel returned.
    std::optional<std::string> stop;
    for (const auto& [id, label] : jobs) {
      ImGui::PushID(id.c_str());
      views::job_row(label, id, stop);
      ImGui::PopID();
    }
    if (stop) {
      (void)svc.jobs->cancel(*stop);
      svc.drop_pending(*stop);
    }
  }
  const auto lines = activity_lines(svc, control::service::Clock::now());
  if (!lines.empty()) {
    kit::separator();
    plain("Recent agent activity");
    for (const auto& line : lines) kit::caption(line);
    // Offered only while there is activity to list, but it steps the window's shared history, so
    // it can also undo a change the user made.
    if (kit::button(button("Undo last change"))
            .hover_text("Edit ▸ Undo: steps back over the latest view change, whoever made it")
            .clicked)
      ws::step_history(state, true);
  }
}

}  // namespace zorva::app::agent
