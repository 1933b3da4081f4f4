#pragma once
// Low-level file helpers: read a whole file, force data to disk, and replace small
// files so that a reader sees either the old or the complete new content.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::fs {

// The bytes of a file, read to its end but at most `max_bytes` of them (a caller with a
// size limit passes limit + 1 and refuses a longer result). A folder fails with EISDIR.
Result<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);

// fsync an open descriptor.
Result<void, IoError> fsync_fd(int fd);
// Opens the file, fsyncs it and closes it.
Result<void, IoError> fsync_file(const std::filesystem::path& file);
// fsyncs a folder, making a rename or a new entry in it durable.
Result<void, IoError> fsync_dir(const std::filesystem::path& dir);

// The temporary sibling used for `target`: its extension replaced by
// "tmp<pid>-<16 random hex digits>" (x.json -> x.tmp4321-0123456789abcdef).
Result<std::filesystem::path, IoError> temp_sibling(const std::filesystem::path& target);

// Writes `bytes` to a new temporary sibling (created exclusively, never through a
// link, with `mode` before the umask), fsyncs it, renames it over `target` and fsyncs
// the folder. On failure the target is untouched and the temporary file is removed.
Result<void, IoError> write_atomic(const std::filesystem::path& target,
                                   std::span<const std::byte> bytes, mode_t mode = 0666);
inline Result<void, IoError> write_atomic(const std::filesystem::path& target,
                                          std::string_view bytes, mode_t mode = 0666) {
  return write_atomic(target, std::as_bytes(std::span(bytes.data(), bytes.size())), mode);
}

}  // namespace zorva::fs
