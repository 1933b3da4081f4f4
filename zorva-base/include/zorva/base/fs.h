#pragma once
// Low-level file helpers: read a whole file, force data to disk, and replace small files
// so that a reader sees either the old or the complete new content.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::fs {

// The whole content of a file (following links), read until its end.
Result<std::string, IoError> read_whole(const std::filesystem::path& path);
// The same as bytes, for readers that keep the buffer.
Result<std::vector<std::uint8_t>, IoError> read_whole_bytes(const std::filesystem::path& path);

// fsync an open descriptor.
Result<void, IoError> fsync_fd(int fd);
// Opens the file, fsyncs it and closes it.
Result<void, IoError> fsync_file(const std::filesystem::path& file);
// fsyncs a folder, making a rename or a new entry in it durable.
Result<void, IoError> fsync_dir(const std::filesystem::path& dir);

// The temporary sibling used for `target`: its extension replaced by
// "tmp<pid>-<16 random hex digits>" (x.json -> x.tmp4321-0123456789abcdef).
Result<std::filesystem::path, IoError> temp_sibling(const std::filesystem::path& target);

// A file written under its temporary sibling and renamed over its target only by
// commit, for output too large to hold whole. Writes are buffered. Dropped before commit
// (or after a failure), it removes the temporary file and the target keeps what it had.
class StagedFile {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  static Result<StagedFile, IoError> create(const std::filesystem::path& target, mode_t mode = 0666);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  Result<void, IoError> write(std::string_view bytes);
  // Flushes the buffer, forces the data to disk and closes the temporary file.
  Result<void, IoError> close();
  // Renames the closed temporary file over the target (the caller fsyncs the folder).
  Result<void, IoError> commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
  bool committed_ = false;
  std::string buffer_;
};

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
