#include "zorva/store/writer_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "bundle/fs_ops.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/json.h"
#include "zorva/base/time.h"
#include "zorva/control-api/paths.h"
#include "zorva/base/utf8.h"

namespace zorva::store::dataset {

namespace stdfs = std::filesystem;

namespace {

constexpr off_t kLockOffset = off_t{1} << 62;

bool set_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

std::optional<std::string> read_from_start(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

bool write_all_at(int fd, std::string_view bytes) {
  off_t at = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  return true;
}

}  // namespace

WriterLock::WriterLock(WriterLock&& other) noexcept
    : path_(std::move(other.path_)), owner_(std::move(other.owner_)), fd_(other.fd_) {
  other.fd_ = -1;
}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    owner_ = std::move(other.owner_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WriterLock::~WriterLock() { release(); }

void WriterLock::release() {
  if (fd_ < 0) return;
  // Empty the record before unlocking, so the next owner never finds ours.
  (void)::ftruncate(fd_, 0);
  set_lock(fd_, F_UNLCK);
  ::close(fd_);
  fd_ = -1;
}

namespace {

// The lock file of a canonical bundle path.
DatasetResult<stdfs::path> lock_file_of(std::string_view canonical) {
  auto dir = paths::lock_dir();
  if (!dir) return fail(DatasetError::unsupported("no per-user data directory for locks"));
  return *dir / (hash::hex16(hash::xxh3_64(canonical)) + ".lock");
}

}  // namespace

DatasetResult<stdfs::path> lock_path(const stdfs::path& bundle) {
  char buf[PATH_MAX];
  if (::realpath(bundle.c_str(), buf) == nullptr) {
    return fail(DatasetError::io(bundle, IoError::last()));
  }
  return lock_file_of(buf);
}

DatasetResult<stdfs::path> destination_lock_path(const stdfs::path& dest) {
  auto target = bundle::fs_ops::named_target(dest);
  if (!target) return fail(std::move(target.error()));
  auto canonical = fs::resolve_parent(*target);
  if (!canonical) return fail(DatasetError::io(bundle::fs_ops::parent_of(*target), canonical.error()));
  return lock_file_of(canonical->string());
}

class LockAccess {
 public:
  static WriterLock make(stdfs::path path, LockOwner owner, int fd) {
    return WriterLock(std::move(path), std::move(owner), fd);
  }
};

namespace {

DatasetResult<WriterLock> acquire_at(DatasetResult<stdfs::path> path, const stdfs::path& bundle,
                                     std::string_view program);

}  // namespace

DatasetResult<WriterLock> acquire_writer_lock(const stdfs::path& bundle, std::string_view program) {
  return acquire_at(lock_path(bundle), bundle, program);
}

DatasetResult<WriterLock> acquire_destination_lock(const stdfs::path& dest, std::string_view program) {
  return acquire_at(destination_lock_path(dest), dest, program);
}

namespace {

DatasetResult<WriterLock> acquire_at(DatasetResult<stdfs::path> path, const stdfs::path& bundle,
                                     std::string_view program) {
  if (!path) return fail(path.error());
  const stdfs::path dir = path->parent_path();
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(DatasetError::io(dir, IoError(ec)));

  int fd;
  do {
    fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(DatasetError::io(*path, IoError::last()));

  const std::string bundle_text = utf8::lossy(bundle.native());
  if (!set_lock(fd, F_WRLCK)) {
    const int err = errno;
    if (err != EAGAIN && err != EACCES) {
      ::close(fd);
      return fail(DatasetError::io_bare(IoError::from_errno(err)));
    }
    std::optional<LockOwner> owner;
    if (auto text = read_from_start(fd)) owner = parse_lock_owner(*text);
    ::close(fd);
    if (owner) {
      return fail(DatasetError::writer_busy(
          fmt::format("{} (pid {}) is writing to {}; close it there or wait for it to finish",
                      owner->program, owner->pid, owner->bundle)));
    }
    return fail(DatasetError::writer_busy(fmt::format("another process is writing to {}",
                                                      bundle_text)));
  }

  LockOwner owner{static_cast<std::uint32_t>(::getpid()), std::string(program), bundle_text,
                  time::unix_seconds()};
  const std::string record = lock_owner_json(owner);
  if (::ftruncate(fd, 0) != 0 || !write_all_at(fd, record)) {
    auto e = IoError::last();
    ::close(fd);  // gives the lock up
    return fail(DatasetError::io(*path, e));
  }
  return LockAccess::make(std::move(*path), std::move(owner), fd);
}

}  // namespace

}  // namespace zorva::store::dataset

namespace zorva::store::dataset {

std::string lock_owner_json(const LockOwner& owner) { return json::to_compact(owner); }

std::optional<LockOwner> parse_lock_owner(std::string_view text) {
  auto r = json::from_text<LockOwner>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace zorva::store::dataset
