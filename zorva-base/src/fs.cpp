#include "zorva/base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "zorva/base/hash.h"
#include "zorva/base/random.h"

namespace zorva::fs {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred close would swallow.
  Result<void, IoError> close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(IoError::last());
    return {};
  }

 private:
  int fd_;
};

// open(2) with O_CLOEXEC, retried when a signal interrupts it.
Result<int, IoError> open_fd(const std::filesystem::path& p, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last());
  return fd;
}

Result<void, IoError> fsync_path(const std::filesystem::path& p, int flags) {
  auto opened = open_fd(p, flags);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  Fd guard(fd);
  if (auto r = fsync_fd(fd); !r) return r;
  return guard.close();
}

Result<void, IoError> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads into a growing buffer, sized from the file's length when it has one.
template <class Buffer>
Result<Buffer, IoError> read_into(const std::filesystem::path& path) {
  auto opened = open_fd(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  Fd guard(fd);
  Buffer out;
  struct stat st {};
  // One byte past the known length, so that the end shows without growing the buffer.
  const bool sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
  out.resize(sized ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last());
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return out;
}

}  // namespace

Result<std::string, IoError> read_whole(const std::filesystem::path& path) { return read_into<std::string>(path); }

Result<std::vector<std::uint8_t>, IoError> read_whole_bytes(const std::filesystem::path& path) {
  return read_into<std::vector<std::uint8_t>>(path);
}

Result<void, IoError> fsync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(IoError::last());
  }
  return {};
}

Result<void, IoError> fsync_file(const std::filesystem::path& file) {
  return fsync_path(file, O_RDONLY);
}

Result<void, IoError> fsync_dir(const std::filesystem::path& dir) {
  return fsync_path(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY);
}

Result<std::filesystem::path, IoError> temp_sibling(const std::filesystem::path& target) {
  auto r = random::u64();
  if (!r) return fail(r.error());
  std::filesystem::path tmp = target;
  tmp.replace_extension("tmp" + std::to_string(::getpid()) + "-" + hash::hex16(*r));
  return tmp;
}

Result<void, IoError> write_atomic(const std::filesystem::path& target,
                                   std::span<const std::byte> bytes, mode_t mode) {
  auto tmp = temp_sibling(target);
  if (!tmp) return fail(tmp.error());
  auto opened = open_fd(*tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  Fd guard(fd);
  auto result = [&]() -> Result<void, IoError> {
    if (auto r = write_all(fd, bytes); !r) return r;
    if (auto r = fsync_fd(fd); !r) return r;
    if (auto r = guard.close(); !r) return r;
    if (::rename(tmp->c_str(), target.c_str()) != 0) return fail(IoError::last());
    return {};
  }();
  if (!result) {
    // A random name is never reused, so a left-over would stay for good.
    ::unlink(tmp->c_str());
    return result;
  }
  return fsync_dir(target.parent_path());
}

}  // namespace zorva::fs
