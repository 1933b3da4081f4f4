#include "agent/window.h"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>

#include "zorva/workbench/state/history.h"
#include "zorva/workbench/state/window.h"

namespace zorva::app::agent {

namespace ws = workbench::state;
namespace profiles = control::profiles;

void apply_profile(Access& access, ws::WindowState& state, profiles::Profile draft) {
  if (!access.service) return;
  auto applied = control::service::start_agent_access(*access.service, draft);
  if (!applied) {
    access.error = applied.error().text();
  } else {
    access.error.reset();
    ws::notify(state,
               draft.enabled ? fmt::format("agent access on ({} access)", profiles::level_text(draft.access))
                             : std::string("agent access off; the connection credential was revoked"),
               false);
  }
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
  std::string program = adapter ? adapter->string() : std::string("zorva-mcp");
  if (program.find(' ') != std::string::npos) program = fmt::format("\"{}\"", program);
  return {{"MCP server (stdio)", fmt::format("{} --profile desktop", program)},
          {"Check", fmt::format("{} doctor --profile desktop", program)}};
}

std::vector<std::string> activity_lines(const control::service::Service& service,
                                        control::service::Clock::time_point now) {
  std::vector<std::string> out;
  for (auto it = service.activity.rbegin(); it != service.activity.rend() && out.size() < 8; ++it) {
    const double age = std::chrono::duration<double>(now - it->at).count();
    out.push_back(fmt::format("{:>4} s ago  {}", static_cast<long long>(std::llround(std::max(age, 0.0))), it->text));
  }
  return out;
}

namespace {

const ImVec4 kNote{127 / 255.0f, 127 / 255.0f, 127 / 255.0f, 1.0f};
const ImVec4 kError{230 / 255.0f, 110 / 255.0f, 90 / 255.0f, 1.0f};

void note(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, kNote);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

}  // namespace

void window(Access& access, ws::WindowState& state) {
  if (!access.profile) {
    note("Agent access is not available in this build.");
    return;
  }
  ImGui::TextWrapped(
      "Let a local AI agent inspect this window's dataset, run analyses and edit the view while you watch. Every "
      "change is undoable.");
  note("Tool results travel to the agent's model provider: what the agent reads leaves this computer. Choose what "
       "it may do.");
  ImGui::Separator();
  profiles::Profile draft = *access.profile;
  ImGui::Checkbox("Allow agent access", &draft.enabled);
  if (!draft.enabled) ImGui::BeginDisabled();
  ImGui::TextUnformatted("Access");
  ImGui::SameLine();
  if (ImGui::RadioButton("Inspect", draft.access == profiles::Access::Inspect)) draft.access = profiles::Access::Inspect;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Read metadata, run bounded queries, render previews");
  ImGui::SameLine();
  if (ImGui::RadioButton("Assist", draft.access == profiles::Access::Assist)) draft.access = profiles::Access::Assist;
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Also run analyses, edit the view and save views");
  ImGui::Checkbox("Allow preview images", &draft.previews);
  if (!draft.enabled) ImGui::EndDisabled();
  if (draft != *access.profile && access.service) apply_profile(access, state, draft);
  if (access.error) ImGui::TextColored(kError, "%s", access.error->c_str());
  if (!access.service) return;
  control::service::Service& svc = *access.service;
  ImGui::Separator();
  note(listening_text(svc));
  if (auto s = session_text(svc, access.writer_lock)) note(*s);
  if (access.profile->enabled) {
    ImGui::Separator();
    ImGui::TextWrapped("Connect a client (run once in a terminal):");
    note("Register this command as a stdio MCP server in your agent program's settings.");
    const auto adapter = adapter_path();
    for (const auto& [name, line] : connect_commands(adapter)) {
      ImGui::PushID(name.c_str());
      ImGui::TextUnformatted(name.c_str());
      ImGui::SameLine();
      if (ImGui::SmallButton("Copy")) ImGui::SetClipboardText(line.c_str());
      ImGui::PopID();
      ImGui::TextWrapped("%s", line.c_str());
    }
    std::error_code ec;
    if (adapter && !std::filesystem::exists(*adapter, ec)) {
      note("zorva-mcp was not found next to this program; build it first (the zorva-mcp target).");
    }
  }
  const auto jobs = svc.jobs->unfinished();
  if (!jobs.empty()) {
    ImGui::Separator();
    ImGui::TextUnformatted("Agent jobs");
    for (const auto& [id, label] : jobs) {
      ImGui::PushID(id.c_str());
      ImGui::TextUnformatted(label.c_str());
      ImGui::SameLine();
      if (ImGui::SmallButton("Stop")) {
        (void)svc.jobs->cancel(id);
        svc.drop_pending(id);
      }
      ImGui::PopID();
    }
  }
  const auto lines = activity_lines(svc, control::service::Clock::now());
  if (!lines.empty()) {
    ImGui::Separator();
    ImGui::TextUnformatted("Recent agent activity");
    for (const auto& line : lines) note(line);
    if (ImGui::Button("Undo last change")) ws::undo(state);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Edit ▸ Undo: steps back over the latest view change, whoever made it");
  }
}

}  // namespace zorva::app::agent
