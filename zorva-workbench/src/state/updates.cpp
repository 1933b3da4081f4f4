/*
 * Starts update checks as background jobs, either by hand or at launch once a day has passed since
 * the last one. at_start decides from the preferences and hands over to start_check, and the
 * running flag in the panels area keeps a second check from starting beside the first.
 */
#include "zorva/workbench/state/updates.h"

#include <chrono>

#include "zorva/workbench/jobs/updates.h"
#include "zorva/workbench/state/areas.h"
#include "zorva/workbench/window/jobs.h"
#include "zorva/workbench/window/panels.h"

namespace zorva::workbench::updates {

namespace {
constexpr std::uint64_t kDay = 86400;

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() > 0 ? static_cast<std::uint64_t>(s.count()) : 0;
}
}  // namespace

void start_check(state::WindowState& state, bool manual) {
  window::PanelsArea& panels = state::panels_area(state);
  if (panels.updates.running) return;
  panels.updates.running = true;
  panels.updates.manual = manual;
  // Stamped and saved before the job is spawned, so the day counts from the start of a check,
  // whatever its outcome.
  panels.prefs.last_update_check = unix_now();
  panels.prefs.save();
  jobs::UpdateCheckInput input{feed_address(), client_identification()};
  jobs::spawn(
      state::jobs_area(state).jobs, std::string(jobs::fixed_label(jobs::JobKind::CheckUpdates)),
      [input = std::move(input)](const jobs::JobHandle& h, const jobs::JobSender&) { return jobs::check_updates(input, h); },
      jobs::HandBack{jobs::JobKind::CheckUpdates, 0, {}});
}

void at_start(state::WindowState& state, std::int64_t now_unix) {
  window::PanelsArea& panels = state::panels_area(state);
  const auto& prefs = panels.prefs;
  if (!prefs.update_checks) {
    if (prefs.launches >= 2) panels.updates.prompt = true;
    return;
  }
  if (!*prefs.update_checks || now_unix < 0) return;
  const auto now = static_cast<std::uint64_t>(now_unix);
  // A stored time later than now counts as zero elapsed, because the unsigned subtraction would
  // wrap to a huge number and start a check.
  const std::uint64_t elapsed = prefs.last_update_check > now ? 0 : now - prefs.last_update_check;
  if (elapsed >= kDay) start_check(state, false);
}

}  // namespace zorva::workbench::updates
