#pragma once
// The update check's two windows (the consent question and the new-version notice) and its
// Help-menu entries; the check itself is the workbench's.
#include <string>
#include <string_view>

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::app::updates {

// The consent text, naming the host the feed is read from.
std::string consent_text(std::string_view host);
// Whether the notice's "Download" may open `url`: an https address only.
bool openable(std::string_view url);

// Draws the consent question while it waits and is the question asked (ui/questions.h),
// and the notice while a newer release waits.
// Call every frame, before the other floating windows.
void prompt(workbench::state::WindowState& state, bool asked = true);
// "Check for updates now" and "Check automatically", inside the open Help menu.
void menu(workbench::state::WindowState& state);

}  // namespace zorva::app::updates
