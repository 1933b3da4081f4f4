#pragma once
// Per-user folders and the small-file routines the agent files rely on. Nothing is
// cached: every call reads the environment anew. An environment variable counts when
// it is set and not empty.
//
//   data folder     $XDG_DATA_HOME/zorva, else $HOME/.local/share/zorva
//   log folder      $XDG_STATE_HOME/zorva, else $HOME/.local/state/zorva
//   agent folder    $ZORVA_AGENT_DIR, else data folder/agent
//   lock folder     $ZORVA_LOCK_DIR, else data folder/locks
//   presets folder  $XDG_CONFIG_HOME/zorva/presets, else $HOME/.config/zorva/presets
//   runtime folder  $ZORVA_AGENT_RUNTIME_DIR, else $XDG_RUNTIME_DIR/zorva,
//                   else /tmp/zorva-<uid>; always private to the user
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::paths {

std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> logs_dir();
std::optional<std::filesystem::path> agent_dir();
std::optional<std::filesystem::path> lock_dir();
std::optional<std::filesystem::path> presets_dir();

// The agent runtime folder, created with mode 0700 when missing. Refused unless it is
// a real folder (no symbolic link) owned by this user with no group or other access,
// since it holds the windows' sockets and discovery records.
Result<std::filesystem::path, IoError> runtime_dir();

// Creates `dir` with its missing parents; then it must be a folder and not a symbolic
// link, else the error "{dir} is not a directory".
Result<void, IoError> require_directory(const std::filesystem::path& dir);

// require_directory, with a new last folder made 0700, then the ownership and mode
// checks of runtime_dir.
Result<void, IoError> require_private_directory(const std::filesystem::path& dir);

// Writes the whole file through a temporary sibling and a rename (zorva::fs::write_atomic).
Result<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The free bytes for this user on the volume of `path` (see budget::free_disk_bytes).
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

// The canonical absolute form (links resolved); the path must exist. Call it qualified
// (paths::absolute): argument lookup also finds std::filesystem::absolute.
Result<std::filesystem::path, IoError> absolute(const std::filesystem::path& path);

}  // namespace zorva::paths
