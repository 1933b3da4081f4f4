#pragma once
// File-system steps of a folder commit: retried renames and removals, renames that
// never replace or that swap two folders atomically, and removal without following links.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zorva::store::bundle::fs_ops {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// True for the errors Linux returns while something holds a folder busy.
bool is_busy(int err);

// Runs op (0 or an errno) under the retry rule: on a busy error sleep 20 ms, doubling
// up to 500 ms, eight times, then one last attempt. Returns 0 or the last errno.
int retry_busy(const std::function<int()>& op, const Sleeper& sleep);
int retry_busy(const std::function<int()>& op);

int rename_plain(const std::filesystem::path& from, const std::filesystem::path& to);
// Fails with EEXIST when `to` exists; EINVAL when the file system cannot do it.
int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Swaps two existing entries atomically; EINVAL when the file system cannot do it.
int rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes a file, a link or a folder tree; links are removed, never followed.
// Returns 0 (also when the path does not exist) or an errno.
int remove_tree(const std::filesystem::path& path);

// Where a replaced destination is moved: its extension replaced by "old-{pid}", or
// that extension added when the name has none (graph.zorva -> graph.old-4120).
std::filesystem::path old_copy_path(const std::filesystem::path& target, std::uint32_t pid);

// Forces every folder in the tree to disk (best effort).
void sync_dirs(const std::filesystem::path& root);

// The "format" member of a manifest file's top-level object, or nothing when the file
// cannot be read or holds no such text member.
std::optional<std::string> manifest_format(const std::filesystem::path& manifest);
// The same over the text of a manifest.
std::optional<std::string> manifest_format_of(std::string_view json);

}  // namespace zorva::store::bundle::fs_ops
