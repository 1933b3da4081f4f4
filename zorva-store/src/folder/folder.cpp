/*
 * Gives access to the files of one bundle folder through a directory descriptor held open from
 * Folder::open. Names are resolved against that descriptor, so reads stay with the same directory
 * even if its path is later renamed or reused; without a handle, the full path is used instead.
 * Copies of a Folder share the descriptor, which closes with the last of them. Errors carry the
 * full path in either case.
 */
#include "zorva/store/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zorva::store::folder {

// Owns the descriptor. Copying is disabled because two owners would close the same number twice.
struct Folder::Handle {
  int fd = -1;
  explicit Handle(int f) : fd(f) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { ::close(fd); }
};

Folder::Folder(std::filesystem::path path) : path_(std::move(path)) {}

DatasetResult<Folder> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
  Folder f(path);
  f.handle_ = std::make_shared<const Handle>(fd);
  return f;
}

// On success the descriptor belongs to the caller, who must close it. Only regular files are
// accepted.
DatasetResult<int> Folder::open_file(std::string_view rel) const {
  const std::filesystem::path full_path = full(rel);
  // Non-blocking, so that a pipe planted in a bundle fails below instead of hanging.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const int fd = handle_ ? ::openat(handle_->fd, std::string(rel).c_str(), kFlags) : ::open(full_path.c_str(), kFlags);
  if (fd < 0) return fail(DatasetError::io(full_path, IoError::last()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // errno is saved before close can change it. A failed fstat leaves st_mode at zero and keeps
    // this error; otherwise the mode picks a clearer one.
    IoError e = IoError::last();
    if (S_ISDIR(st.st_mode)) e = IoError::from_errno(EISDIR);
    else if (st.st_mode != 0) e = IoError::other("not a regular file", EINVAL);
    ::close(fd);
    return fail(DatasetError::io(full_path, e));
  }
  return fd;
}

DatasetResult<struct stat> Folder::stat(std::string_view rel) const {
  struct stat st {};
  const int rc = handle_ ? ::fstatat(handle_->fd, std::string(rel).c_str(), &st, 0) : ::stat(full(rel).c_str(), &st);
  if (rc != 0) return fail(DatasetError::io(full(rel), IoError::last()));
  return st;
}

DatasetResult<std::vector<std::uint8_t>> Folder::read_file(std::string_view rel) const {
  auto fd = open_file(rel);
  if (!fd) return fail(std::move(fd.error()));
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size is only a hint for reserving memory. The loop reads until end of file, so a file that
  // changes length is still read to its actual end.
  if (::fstat(*fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(*fd, buf, sizeof buf);
    if (n > 0) {
      bytes.insert(bytes.end(), buf, buf + n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const IoError e = IoError::last();
    ::close(*fd);
    return fail(DatasetError::io(full(rel), e));
  }
  ::close(*fd);
  return bytes;
}

// Walks the tree with an explicit stack and returns everything that is not a folder, with names
// starting with `rel`. The order is not sorted.
DatasetResult<std::vector<std::string>> Folder::entries_below(std::string_view rel) const {
  std::vector<std::string> out;
  std::vector<std::string> pending{std::string(rel)};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    const int fd = handle_ ? ::openat(handle_->fd, dir.c_str(), kFlags) : ::open(full(dir).c_str(), kFlags);
    if (fd < 0) {
      // Only the starting folder may be absent; a subfolder that disappears during the walk is an
      // error.
      if (errno == ENOENT && dir == rel) return out;
      if (errno == ENOTDIR || errno == ELOOP) {  // a file or a link where a folder belongs
        out.push_back(dir);
        continue;
      }
      return fail(DatasetError::io(full(dir), IoError::last()));
    }
    // On success the stream owns fd and closedir closes it; on failure fd must be closed here.
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
      const IoError e = IoError::last();
      ::close(fd);
      return fail(DatasetError::io(full(dir), e));
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = dir + "/" + std::string(name);
      if (e->d_type == DT_DIR) {
        pending.push_back(std::move(child));
      } else if (e->d_type == DT_UNKNOWN) {
        // Some file systems do not report entry types, so the entry is examined without following
        // links.
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
          pending.push_back(std::move(child));
        else
          out.push_back(std::move(child));
      } else {
        out.push_back(std::move(child));
      }
    }
    ::closedir(d);
  }
  return out;
}

// Compares device and inode of the held directory with whatever the path names now. A deleted
// directory or an unreachable path counts as replaced; without a handle there is nothing to
// compare.
bool Folder::replaced() const {
  if (!handle_) return false;
  struct stat held {}, now {};
  if (::fstat(handle_->fd, &held) != 0 || held.st_nlink == 0) return true;
  if (::stat(path_.c_str(), &now) != 0) return true;
  return held.st_dev != now.st_dev || held.st_ino != now.st_ino;
}

}  // namespace zorva::store::folder
