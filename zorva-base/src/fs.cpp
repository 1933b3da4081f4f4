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

Result<StagedFile, IoError> StagedFile::create(const std::filesystem::path& target, mode_t mode) {
  auto tmp = temp_sibling(target);
  if (!tmp) return fail(tmp.error());
  int fd;
  do {
    fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last());
  return StagedFile(target, std::move(*tmp), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(other.fd_),
      committed_(other.committed_),
      buffer_(std::move(other.buffer_)) {
  other.fd_ = -1;
  other.committed_ = true;
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = other.fd_;
    committed_ = other.committed_;
    buffer_ = std::move(other.buffer_);
    other.fd_ = -1;
    other.committed_ = true;
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A random name is never reused, so a left-over would stay for good.
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  committed_ = true;
}

Result<void, IoError> StagedFile::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= kBufferBytes) {
    buffer_.append(bytes);
    return {};
  }
  if (auto r = write_all(fd_, std::as_bytes(std::span(buffer_.data(), buffer_.size()))); !r) return r;
  buffer_.clear();
  if (bytes.size() >= kBufferBytes) return write_all(fd_, std::as_bytes(std::span(bytes.data(), bytes.size())));
  buffer_.append(bytes);
  return {};
}

Result<void, IoError> StagedFile::close() {
  if (auto r = write_all(fd_, std::as_bytes(std::span(buffer_.data(), buffer_.size()))); !r) return r;
  buffer_.clear();
  if (auto r = fsync_fd(fd_); !r) return r;
  Fd guard(fd_);
  fd_ = -1;
  return guard.close();
}

Result<void, IoError> StagedFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(IoError::last());
  committed_ = true;
  return {};
}

Result<void, IoError> write_atomic(const std::filesystem::path& target,
                                   std::span<const std::byte> bytes, mode_t mode) {
  auto file = StagedFile::create(target, mode);
  if (!file) return fail(file.error());
  if (auto r = file->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !r) return r;
  if (auto r = file->close(); !r) return r;
  if (auto r = file->commit(); !r) return r;
  return fsync_dir(target.parent_path());
}

}  // namespace zorva::fs
