#pragma once
// The window's writes into its bundle. Each one holds the bundle's writer lock while it
// writes (a job for its whole run, the window for one file), so the command line can
// write between them; one refused is remembered as the busy writer, which the tick tries
// again until the lock is free.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/store/writer_lock.h"

namespace zorva::workbench::jobs {

// The holder label the window writes into the lock record.
inline constexpr std::string_view kWriterProgram = "Zorva (desktop app)";

// A hold for one write of `bundle`; WriterBusy, naming the holder, when another process
// writes it. Any thread.
DatasetResult<store::dataset::WriteHold> hold_for_write(const std::filesystem::path& bundle);
// The same for a write into the open dataset's bundle, refused when the bundle at its path
// is no longer the one opened (an import replaced it): what the window computed from the
// old data never lands in the new bundle under the old identity.
DatasetResult<store::dataset::WriteHold> hold_for_write(const store::dataset::Dataset& ds);
// The last refusal's text while no write has got the lock since.
std::optional<std::string> busy_writer();
// Takes and drops the lock once while a writer is known busy; true when it was free (the
// busy writer is then forgotten).
bool retry_busy_writer(const std::filesystem::path& bundle);

}  // namespace zorva::workbench::jobs
