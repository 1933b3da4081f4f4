#include "zorva/base/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

Result<void, IoError> fsync_path(const std::filesystem::path& p, int flags) {
  int fd;
  do {
    fd = ::open(p.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last());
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

}  // namespace

Result<std::string, IoError> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(IoError::last());
  Fd fd(raw);
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes - out.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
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
  int fd;
  do {
    fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last());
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
