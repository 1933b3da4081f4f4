/*
 * Wraps POSIX file calls so that a transfer either completes or returns an error carrying the
 * path. Writers start with create_file, send bytes through write_all or pwrite_all, and end with
 * sync_and_close, since the destructor drops close errors.
 */
#include "array/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorva::store::file_io {

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test, self-assignment would close the very descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close() {
  if (fd_ < 0) return 0;
  // release() clears fd_ before the close, so the destructor cannot close the same number again,
  // even after a failure.
  int rc = ::close(release());
  return rc;
}

DatasetResult<Fd> create_file(const std::filesystem::path& path, bool read_too) {
  int flags = (read_too ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
  return Fd(fd);
}

DatasetResult<void> write_all(int fd, const std::filesystem::path& path, std::span<const std::byte> bytes) {
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // Linux moves at most about 2 GiB per call.
    std::size_t piece = left < (std::size_t{1} << 30) ? left : (std::size_t{1} << 30);
    ssize_t n = ::write(fd, p, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(DatasetError::io(path, IoError::last()));
    }
    // No progress on a nonempty request would otherwise loop forever.
    if (n == 0) return fail(DatasetError::io(path, IoError::from_errno(EIO)));
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

DatasetResult<void> pwrite_all(int fd, const std::filesystem::path& path, std::span<const std::byte> bytes,
                               std::uint64_t offset) {
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // pwrite leaves the file position alone, so offset is advanced by hand after a short write.
    ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(DatasetError::io(path, IoError::last()));
    }
    if (n == 0) return fail(DatasetError::io(path, IoError::from_errno(EIO)));
    p += n;
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

DatasetResult<void> sync_fd(int fd, const std::filesystem::path& path) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(DatasetError::io(path, IoError::last()));
  }
  return {};
}

DatasetResult<void> sync_and_close(Fd& fd, const std::filesystem::path& path) {
  if (auto r = sync_fd(fd.get(), path); !r) return r;
  // On Linux an interrupted close has already released the descriptor, and fsync has succeeded by
  // then, so EINTR is not an error.
  if (fd.close() != 0 && errno != EINTR) return fail(DatasetError::io(path, IoError::last()));
  return {};
}

}  // namespace zorva::store::file_io
