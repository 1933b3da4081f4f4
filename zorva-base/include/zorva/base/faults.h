#pragma once
// The process's one handler for the signals of faulting accesses (SIGBUS, SIGSEGV and the
// like), so that whoever answers them is asked in one order, whatever order they were set
// up in: first the menders, each of which may make a faulting access good (a read of a file
// mapping whose file shrank); then the last resort (the window's crash report); and without
// one, the handler the process had before (the default action, or a sanitizer's report).
// What runs in the handler is async-signal-safe: a mender must be too.
#include <signal.h>

namespace zorva::faults {

// True when it made the faulting access good: the access then runs again.
using Mender = bool (*)(int sig, const siginfo_t* info);
// What no mender made good goes here; it usually ends the process.
using LastResort = void (*)(int sig, siginfo_t* info, void* context);

// From now on `mend` is asked about every fault that raises `sig` (not a signal a process
// sends) before anything else. False when the
// handler could not be installed or `sig` has all the menders it can take.
bool add_mender(int sig, Mender mend);
// Answers what no mender makes good, in place of the handler the process had before.
bool set_last_resort(int sig, LastResort last);

}  // namespace zorva::faults
