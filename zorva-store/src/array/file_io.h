#pragma once
// Small POSIX file layer under the array and bundle writers: owned descriptors,
// complete writes, buffered sequential output and forced flushes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "zorva/core/error.h"

namespace zorva::store::file_io {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes and reports the close error, which can carry a delayed write failure.
  int close();

 private:
  int fd_ = -1;
};

// Opens for writing, creating and truncating; Io error with the path on failure.
DatasetResult<Fd> create_file(const std::filesystem::path& path, bool read_too = false);
// Writes every byte, retrying short and interrupted writes.
DatasetResult<void> write_all(int fd, const std::filesystem::path& path, std::span<const std::byte> bytes);
DatasetResult<void> pwrite_all(int fd, const std::filesystem::path& path, std::span<const std::byte> bytes,
                               std::uint64_t offset);
DatasetResult<void> sync_fd(int fd, const std::filesystem::path& path);
// fsync and close; both failures are Io errors with the path.
DatasetResult<void> sync_and_close(Fd& fd, const std::filesystem::path& path);

}  // namespace zorva::store::file_io
