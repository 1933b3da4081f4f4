#pragma once
// Starting update checks from the window: at start-up (after the launch was counted) and by
// hand from the Help menu. The fetch runs as a job; the tick takes its result.
#include <cstdint>

namespace zorva::workbench::state {
struct WindowState;
}

namespace zorva::workbench::updates {

// Starts one check unless one is in flight (then nothing changes). The check's start time
// is saved in the preferences before the fetch, so a failed check counts too.
void start_check(state::WindowState& state, bool manual);

// The decision at start: off does nothing; undecided asks from the second launch on; on
// checks when a day (86,400 s) has passed since the last check, a last check in the
// future counting as none passed. `now_unix` is negative when the clock reads before 1970.
void at_start(state::WindowState& state, std::int64_t now_unix);

}  // namespace zorva::workbench::updates
