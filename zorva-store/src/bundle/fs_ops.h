#pragma once
// File-system steps of a folder commit: retried renames and removals, renames that
// never replace or that swap two folders atomically, and removal without following links.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "zorva/base/fs.h"
#include "zorva/core/error.h"

namespace zorva::store::bundle::fs_ops {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// True for the errors Linux returns while something holds a folder busy.
bool is_busy(int err);

// Runs op (0 or an errno) under the retry rule: on a busy error sleep 20 ms, doubling
// up to 500 ms, eight times, then one last attempt. Returns 0 or the last errno.
int retry_busy(const std::function<int()>& op, const Sleeper& sleep);
int retry_busy(const std::function<int()>& op);

// Each step in the folders of the places given (held ones stay the folders opened).
int rename_plain(const fs::Place& from, const fs::Place& to);
// Fails with EEXIST when `to` exists; EINVAL when the file system cannot do it.
int rename_noreplace(const fs::Place& from, const fs::Place& to);
// Swaps two existing entries atomically; EINVAL when the file system cannot do it.
int rename_exchange(const fs::Place& a, const fs::Place& b);

// Removes a file, a link or a folder tree; links are removed, never followed.
// Returns 0 (also when the path does not exist) or an errno.
int remove_tree(const fs::Place& at);

// The destination as an operable path: trailing separators dropped.
std::filesystem::path operable(const std::filesystem::path& dest);
// The operable path of a destination that has a final name; "invalid destination {}"
// (Validation) for one without ("", ".", "..", "a/..").
DatasetResult<std::filesystem::path> named_target(const std::filesystem::path& dest);
// The folder a destination is staged in: its parent, or "." for a bare name.
std::filesystem::path parent_of(const std::filesystem::path& target);
// ".{name}.staging-": how every staging folder name of `target` begins; the process ID,
// "-" and the clock's nanoseconds follow. A name too long for that is fitted
// (fs::fit_name), as in every name made from a destination's.
std::string staging_prefix(const std::filesystem::path& target);
// The process that made a staging folder of `target` named `name`, or none when the
// name is not one.
std::optional<std::uint32_t> staging_owner(std::string_view name, const std::filesystem::path& target);
// The process that made the staging folder `name` of any destination
// (".{any name}.staging-{pid}-{nanos}"), or none.
std::optional<std::uint32_t> staging_owner_any(std::string_view name);
// The process that made a replaced copy of `target` named `name` (old_copy_path).
std::optional<std::uint32_t> old_copy_owner(std::string_view name, const std::filesystem::path& target);

// Where a replaced destination is moved: its extension replaced by "old-{pid}", or
// that extension added when the name has none (graph.zorva -> graph.old-4120).
std::filesystem::path old_copy_path(const std::filesystem::path& target, std::uint32_t pid);

// Forces every folder in the tree to disk (best effort).
void sync_dirs(const std::filesystem::path& root);

// The text of a manifest file: a regular file (not a link) of at most 256 MiB; none
// otherwise or when it cannot be read.
std::optional<std::string> read_manifest(const std::filesystem::path& manifest);
// The "format" member of a manifest file's top-level object, or nothing when the file
// cannot be read or holds no such text member.
std::optional<std::string> manifest_format(const std::filesystem::path& manifest);
// The same over the text of a manifest.
std::optional<std::string> manifest_format_of(std::string_view json);

}  // namespace zorva::store::bundle::fs_ops
