#include "zorva/store/writer_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "bundle/fs_ops.h"
#include "zorva/store/bundle.h"
#include "zorva/base/format.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/json.h"
#include "zorva/base/time.h"
#include "zorva/base/utf8.h"
#include "zorva/store/dataset.h"

namespace zorva::store::dataset {

namespace stdfs = std::filesystem;

namespace {

constexpr off_t kLockOffset = off_t{1} << 62;
constexpr std::string_view kLockSuffix = ".writer-lock";
// The lock inside the bundle's folder, for a writer that may write the bundle but not the
// folder it lies in (a shared data folder only an administrator may write).
constexpr std::string_view kInsideName = ".writer-lock";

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

// Whether `path` still names the file open as `fd`.
bool names_file(const stdfs::path& path, int fd) {
  struct stat at {}, held {};
  return ::lstat(path.c_str(), &at) == 0 && ::fstat(fd, &held) == 0 && at.st_dev == held.st_dev &&
         at.st_ino == held.st_ino;
}

}  // namespace

WriterLock::WriterLock(WriterLock&& other) noexcept
    : path_(std::move(other.path_)),
      owner_(std::move(other.owner_)),
      fd_(other.fd_),
      cleanup_(std::move(other.cleanup_)) {
  other.fd_ = -1;
}

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    owner_ = std::move(other.owner_);
    fd_ = other.fd_;
    cleanup_ = std::move(other.cleanup_);
    other.fd_ = -1;
  }
  return *this;
}

WriterLock::~WriterLock() { release(); }

void WriterLock::release() {
  if (fd_ < 0) return;
  // The file goes while the lock is still held: whoever opened it meanwhile finds, once
  // the lock is theirs, that the path no longer names it and starts again.
  if (names_file(path_, fd_)) (void)::unlink(path_.c_str());
  (void)::ftruncate(fd_, 0);
  set_lock(fd_, F_UNLCK);
  ::close(fd_);
  fd_ = -1;
  cleanup_.release();
}

namespace {

// ".{name}.writer-lock", the lock file beside the folder `name`.
DatasetResult<std::string> lock_name(const stdfs::path& name, const stdfs::path& shown) {
  if (name.empty() || name == "." || name == "..")
    return fail(DatasetError::validation(fmt::format("invalid destination {}", shown.string())));
  return fmt::format(".{}{}", fs::fit_name(name.string(), 1 + kLockSuffix.size()), kLockSuffix);
}

// The lock file beside the folder whose real path is `real`.
DatasetResult<stdfs::path> lock_beside(const stdfs::path& real, const stdfs::path& shown) {
  auto name = lock_name(real.filename(), shown);
  if (!name) return fail(std::move(name.error()));
  return real.parent_path() / *name;
}


DatasetResult<stdfs::path> real_path(const stdfs::path& bundle) {
  char buf[PATH_MAX];
  if (::realpath(bundle.c_str(), buf) == nullptr) return fail(DatasetError::io(bundle, IoError::last()));
  return stdfs::path(buf);
}

}  // namespace

DatasetResult<stdfs::path> lock_path(const stdfs::path& bundle) {
  auto real = real_path(bundle);
  if (!real) return fail(std::move(real.error()));
  return lock_beside(*real, bundle);
}

DatasetResult<stdfs::path> destination_lock_path(const stdfs::path& dest) {
  auto target = bundle::fs_ops::named_target(dest);
  if (!target) return fail(std::move(target.error()));
  // Once there, the bundle is found by its real path, as lock_path finds it.
  struct stat st {};
  char buf[PATH_MAX];
  if (::lstat(target->c_str(), &st) == 0 && ::realpath(target->c_str(), buf) != nullptr) return lock_beside(buf, dest);
  auto canonical = fs::resolve_parent(*target);
  if (!canonical) return fail(DatasetError::io(bundle::fs_ops::parent_of(*target), canonical.error()));
  return lock_beside(*canonical, dest);
}

class LockAccess {
 public:
  static WriterLock make(stdfs::path path, LockOwner owner, int fd, interrupt::Cleanup cleanup) {
    WriterLock lock(std::move(path), std::move(owner), fd);
    lock.cleanup_ = std::move(cleanup);
    return lock;
  }
};

namespace {

// A lock is taken in one of two files, beside the bundle or inside it, and a writer that
// holds one then looks at the other (`other`), so two writers never both go on, whichever
// file each could take.
DatasetResult<WriterLock> acquire_at(DatasetResult<stdfs::path> path, const stdfs::path& bundle,
                                     std::string_view program, const stdfs::path& other,
                                     const stdfs::path& shown = {});

// Whether the lock file could not be made or opened for want of rights (its folder may not
// be written, or another user's writer made it).
bool not_permitted(const DatasetError& e) {
  const int code = e.io_error().code().value();
  return e.kind() == DatasetError::Kind::Io && (code == EACCES || code == EPERM || code == EROFS);
}

}  // namespace

DatasetResult<WriterLock> acquire_writer_lock(const stdfs::path& bundle, std::string_view program) {
  // Whoever takes the lock is about to write: a linked folder is refused before its work.
  if (auto ok = bundle::check_own_folders(bundle); !ok) return fail(std::move(ok.error()));
  auto real = real_path(bundle);
  if (!real) return fail(std::move(real.error()));
  auto beside = lock_beside(*real, bundle);
  if (!beside) return fail(std::move(beside.error()));
  const stdfs::path inside = *real / kInsideName;
  auto lock = acquire_at(*beside, bundle, program, inside);
  if (lock || !not_permitted(lock.error())) return lock;
  // Whoever may write the bundle takes its lock inside it when the folder it lies in may
  // not be written.
  auto within = acquire_at(inside, bundle, program, *beside);
  if (!within && not_permitted(within.error())) return lock;
  return within;
}

DatasetResult<WriterLock> acquire_destination_lock(const stdfs::path& dest, std::string_view program) {
  return acquire_at(destination_lock_path(dest), dest, program, dest / kInsideName);
}

DatasetResult<WriterLock> acquire_destination_lock(const fs::Place& at, const stdfs::path& dest,
                                                   std::string_view program) {
  auto name = lock_name(at.name, dest);
  if (!name) return fail(std::move(name.error()));
  return acquire_at(at.dir.reach(*name), dest, program, at.dir.reach(at.name) / kInsideName,
                    bundle::fs_ops::parent_of(bundle::fs_ops::operable(dest)) / *name);
}

DatasetResult<WriterLock> acquire_lock_file(const fs::Place& file, const stdfs::path& dest, std::string_view program) {
  return acquire_at(file.dir.reach(file.name), dest, program, dest / kInsideName, file.path());
}

namespace {

// The bundle's folder, when it is there (a destination may not be yet).
std::optional<struct stat> bundle_folder(const stdfs::path& bundle) {
  struct stat st {};
  if (::stat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st;
}

// Who may open the lock file, and so write a record into it: whoever may write the bundle,
// and no one else. Of a bundle folder, its owner and the classes with write permission on
// it (in its group); of a bundle not made yet, what the file mode mask leaves, as it will
// for the bundle's own folders.
mode_t lock_mode(const std::optional<struct stat>& bundle) {
  if (!bundle) return 0666;  // less the mask
  mode_t mode = S_IRUSR | S_IWUSR;
  if (bundle->st_mode & S_IWGRP) mode |= S_IRGRP | S_IWGRP;
  if (bundle->st_mode & S_IWOTH) mode |= S_IROTH | S_IWOTH;
  return mode;
}

// Once the lock is ours: a file made, or left by an earlier holder with other permissions,
// is shared as the bundle is (only its owner may change that).
void share_like_bundle(int fd, const std::optional<struct stat>& bundle) {
  struct stat st {};
  if (!bundle || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  if ((bundle->st_mode & S_IWGRP) && st.st_gid != bundle->st_gid) (void)::fchown(fd, static_cast<uid_t>(-1), bundle->st_gid);
  const mode_t mode = lock_mode(bundle);
  if ((st.st_mode & 07777) != mode) (void)::fchmod(fd, mode);
}

std::string owner_name(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return format::shown(found->pw_name);
  return fmt::format("user {}", uid);
}

// Something else than a lock file at the lock's name (a link another user put there in a
// shared folder, a folder, a pipe, a second name of another file, which a release would
// empty): never opened for writing through, and named with what to do.
std::optional<DatasetError> not_a_lock_file(const stdfs::path& path, const stdfs::path& shown,
                                            const stdfs::path& bundle) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_nlink <= 1)) return std::nullopt;
  const char* kind = S_ISREG(st.st_mode)    ? "a hard link"
                     : S_ISLNK(st.st_mode)  ? "a symbolic link"
                     : S_ISDIR(st.st_mode)  ? "a folder"
                     : S_ISFIFO(st.st_mode) ? "a named pipe"
                     : S_ISSOCK(st.st_mode) ? "a socket"
                                            : "a device";
  return DatasetError::validation(
      fmt::format("{} is {} made by {}, not a writer lock: nothing is written through it, and no one can write to {} "
                  "until it is removed (by its owner or an administrator)",
                  format::shown(shown.native()), kind, owner_name(st.st_uid), format::shown(bundle.native())));
}

// The lock file, opened for reading and writing; made (for those `bundle` says) when missing.
DatasetResult<int> open_lock_file(const stdfs::path& path, const stdfs::path& shown, const stdfs::path& bundle,
                                  const std::optional<struct stat>& folder) {
  const mode_t made = lock_mode(folder);
  for (;;) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, made);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST) return fail(DatasetError::io(shown, IoError::last()));
    // O_NONBLOCK: a pipe put there must not stall the open.
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && (errno == EINTR || errno == ENOENT)) continue;  // released meanwhile
    if (fd < 0) {
      const IoError e = IoError::last();
      if (auto other = not_a_lock_file(path, shown, bundle)) return fail(std::move(*other));
      return fail(DatasetError::io(shown, e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
      ::close(fd);
      if (auto other = not_a_lock_file(path, shown, bundle)) return fail(std::move(*other));
      if (S_ISREG(st.st_mode) && st.st_nlink == 0) continue;  // released meanwhile
      return fail(DatasetError::io(shown, IoError::from_errno(EINVAL)));
    }
    return fd;
  }
}

// The refusal of a writer that finds the lock held, naming the holder its record names.
DatasetError busy(const std::optional<LockOwner>& owner, const std::string& bundle_text) {
  // The record is whatever the file holds: quoted so that no control character in it
  // reaches a terminal.
  if (owner) {
    return DatasetError::writer_busy(fmt::format("{} (pid {}) is writing to {}; close it there or wait for it to finish",
                                                 format::shown(owner->program), owner->pid,
                                                 format::shown(owner->bundle)));
  }
  return DatasetError::writer_busy(fmt::format("another process is writing to {}", format::shown(bundle_text)));
}

// The refusal when the lock in the file at `path`, if one is there, is held by another
// handle (only looked at). Something else than a lock file there (a link, which is not
// followed) is named as such; a file this writer may not open is taken to be held: it was
// made by a writer of another user, who removes it when done.
std::optional<DatasetError> held_elsewhere(const stdfs::path& path, const std::string& bundle_text,
                                           const stdfs::path& bundle) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    if (auto other = not_a_lock_file(path, path, bundle)) return other;
    return busy(std::nullopt, bundle_text);
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
    ::close(fd);
    if (auto other = not_a_lock_file(path, path, bundle)) return other;
    return busy(std::nullopt, bundle_text);
  }
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockOffset;
  fl.l_len = 1;
  std::optional<DatasetError> out;
  if (::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) {
    std::optional<LockOwner> owner;
    if (auto text = read_from_start(fd)) owner = parse_lock_owner(*text);
    out = busy(owner, bundle_text);
  }
  ::close(fd);
  return out;
}

DatasetResult<WriterLock> acquire_at(DatasetResult<stdfs::path> path, const stdfs::path& bundle,
                                     std::string_view program, const stdfs::path& other,
                                     const stdfs::path& shown_path) {
  if (!path) return fail(path.error());
  // What messages name: the lock file as the writer would name it.
  const stdfs::path& shown = shown_path.empty() ? *path : shown_path;
  const std::string bundle_text = utf8::lossy(bundle.native());
  const auto folder = bundle_folder(bundle);
  // A holder that released while we opened removed the file we hold: start again on the
  // file now at the path. Each round needs another writer to come and go.
  constexpr int kRounds = 1000;
  // A holder writes its record just after it takes the lock, so a record not yet readable
  // is waited for a moment (the holder may also release meanwhile): then the refusal can
  // name who writes.
  constexpr auto kRecordWait = std::chrono::seconds(2);
  std::optional<std::chrono::steady_clock::time_point> record_wait_end;
  for (int round = 0;; ++round) {
    // An interrupt waits until the file is ours and registered for removal, or never
    // touches it: a file another process holds is never removed here. It is held from
    // before the open, which may make the file: one arriving between the two left it behind.
    auto held = interrupt::hold();
    auto fd = open_lock_file(*path, shown, bundle, folder);
    if (!fd) return fail(std::move(fd.error()));
    if (!set_lock(*fd, F_WRLCK)) {
      const int err = errno;
      if (err != EAGAIN && err != EACCES) {
        ::close(*fd);
        return fail(DatasetError::io_bare(IoError::from_errno(err)));
      }
      std::optional<LockOwner> owner;
      if (auto text = read_from_start(*fd)) owner = parse_lock_owner(*text);
      ::close(*fd);
      if (!owner) {
        const auto now = std::chrono::steady_clock::now();
        if (!record_wait_end) record_wait_end = now + kRecordWait;
        if (now < *record_wait_end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
      }
      return fail(busy(owner, bundle_text));
    }
    if (!names_file(*path, *fd)) {
      set_lock(*fd, F_UNLCK);
      ::close(*fd);
      if (round < kRounds) continue;
      return fail(busy(std::nullopt, bundle_text));
    }
    share_like_bundle(*fd, folder);

    interrupt::Cleanup cleanup(*path, interrupt::Remove::Tree);
    LockOwner owner{static_cast<std::uint32_t>(::getpid()), std::string(program), bundle_text,
                    time::unix_seconds()};
    const std::string record = lock_owner_json(owner);
    if (::ftruncate(*fd, 0) != 0 || !write_all_at(*fd, record)) {
      auto e = IoError::last();
      (void)::unlink(path->c_str());
      ::close(*fd);  // gives the lock up
      return fail(DatasetError::io(shown, e));
    }
    auto lock = LockAccess::make(std::move(*path), std::move(owner), *fd, std::move(cleanup));
    // Dropping the lock taken releases it again.
    if (auto other_busy = held_elsewhere(other, bundle_text, bundle)) return fail(std::move(*other_busy));
    return lock;
  }
}

}  // namespace

}  // namespace zorva::store::dataset

namespace zorva::store::dataset {

class HoldAccess {
 public:
  static WriteHold make(std::shared_ptr<const WriterLock> lock) { return WriteHold(std::move(lock)); }
};

namespace {

// The locks this process holds for its holds, by lock file. A lock is released under
// the same mutex, so a hold taken just after the last one went never finds it still held.
std::mutex& holds_mutex() {
  static std::mutex m;
  return m;
}

std::map<stdfs::path, std::weak_ptr<const WriterLock>>& held_locks() {
  static std::map<stdfs::path, std::weak_ptr<const WriterLock>> held;
  return held;
}

}  // namespace

DatasetResult<WriteHold> hold_writer_lock(const stdfs::path& bundle, std::string_view program) {
  auto path = lock_path(bundle);
  if (!path) return fail(std::move(path.error()));
  std::lock_guard guard(holds_mutex());
  auto& held = held_locks();
  if (auto it = held.find(*path); it != held.end()) {
    if (auto alive = it->second.lock()) return HoldAccess::make(std::move(alive));
    held.erase(it);
  }
  auto lock = acquire_writer_lock(bundle, program);
  if (!lock) return fail(std::move(lock.error()));
  std::shared_ptr<const WriterLock> shared(new WriterLock(std::move(*lock)), [](const WriterLock* l) {
    std::lock_guard release_guard(holds_mutex());
    delete l;
  });
  held[*path] = shared;
  return HoldAccess::make(std::move(shared));
}

bool writer_lock_held(const stdfs::path& bundle) {
  auto path = lock_path(bundle);
  if (!path) return false;
  std::lock_guard guard(holds_mutex());
  const auto& held = held_locks();
  const auto it = held.find(*path);
  return it != held.end() && !it->second.expired();
}

DatasetResult<WriteHold> hold_writer_lock(const Dataset& ds, std::string_view program) {
  auto hold = hold_writer_lock(ds.path, program);
  if (!hold) return hold;
  // Asked under the lock: a writer that replaces the bundle holds it for the whole swap.
  if (!same_bundle(ds)) return fail(no_longer_opened(ds.path, ", so nothing was written to it"));
  // What is written was computed from the mapped files, and a writing job reads them next.
  if (auto ok = check_mapped_files(ds); !ok) return fail(std::move(ok.error()));
  return hold;
}

std::string lock_owner_json(const LockOwner& owner) { return json::to_compact(owner); }

std::optional<LockOwner> parse_lock_owner(std::string_view text) {
  auto r = json::from_text<LockOwner>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace zorva::store::dataset
