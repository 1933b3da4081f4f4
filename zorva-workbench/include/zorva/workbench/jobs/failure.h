#pragma once
// What the job framework does with an internal failure that a job or worker thread did not
// catch (an exception other than a shortage of memory or a system error): besides failing
// that job, it tells the program's reporter, on that thread, with the failure's message (an
// exception's own text, else "unknown panic"). The window writes a crash report and goes on.
#include <string_view>

namespace zorva::workbench::jobs {

// None by default; the program sets it once at start.
using FailureReporter = void (*)(std::string_view message);
void set_failure_reporter(FailureReporter reporter);

}  // namespace zorva::workbench::jobs
