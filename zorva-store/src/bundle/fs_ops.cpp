#include "bundle/fs_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "zorva/base/fs.h"
#include "zorva/base/json.h"

namespace zorva::store::bundle::fs_ops {

bool is_busy(int err) { return err == EBUSY; }

int retry_busy(const std::function<int()>& op, const Sleeper& sleep) {
  auto pause = std::chrono::milliseconds(20);
  for (int sleeps = 0; sleeps < 8; ++sleeps) {
    int err = op();
    if (err == 0 || !is_busy(err)) return err;
    sleep(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(500));
  }
  return op();
}

int retry_busy(const std::function<int()>& op) {
  return retry_busy(op, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

int rename_plain(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {
int renameat2_call(const std::filesystem::path& a, const std::filesystem::path& b, unsigned flags) {
  long rc = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), flags);
  if (rc == 0) return 0;
  return errno == ENOSYS ? EINVAL : errno;
}

int remove_at(int dirfd, const char* name, int depth);

int remove_children(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int e = errno;
    ::close(fd);
    return e;
  }
  int first_err = 0;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (ent == nullptr) {
      if (errno != 0 && first_err == 0) first_err = errno;
      break;
    }
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    int e = remove_at(::dirfd(dir), ent->d_name, depth + 1);
    if (e != 0 && first_err == 0) first_err = e;
  }
  ::closedir(dir);
  return first_err;
}

int remove_at(int dirfd, const char* name, int depth) {
  if (depth > 256) return ELOOP;
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return errno;
    return 0;
  }
  int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = remove_children(fd, depth);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return err != 0 ? err : errno;
  return err;
}
}  // namespace

int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return renameat2_call(from, to, RENAME_NOREPLACE);
}

int rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return renameat2_call(a, b, RENAME_EXCHANGE);
}

int remove_tree(const std::filesystem::path& path) { return remove_at(AT_FDCWD, path.c_str(), 0); }

std::filesystem::path old_copy_path(const std::filesystem::path& target, std::uint32_t pid) {
  std::filesystem::path p = target;
  p.replace_extension("old-" + std::to_string(pid));
  return p;
}

void sync_dirs(const std::filesystem::path& root) {
  std::error_code ec;
  // The iterator does not follow links into other trees by default.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) (void)fs::fsync_dir(it->path());
  }
  (void)fs::fsync_dir(root);
}

namespace {

// Only the bundle format's name; every other member of the manifest is skipped.
struct FormatOnly {
  std::string format;
};
constexpr auto describe(json::Tag<FormatOnly>) {
  return json::record<FormatOnly>("FormatOnly", json::field("format", &FormatOnly::format, "bundle format name"));
}

}  // namespace

std::optional<std::string> manifest_format_of(std::string_view text) {
  // Bundles are written as objects; the array form of a record is not taken as one here.
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  auto r = json::from_text<FormatOnly>(text);
  if (!r) return std::nullopt;
  return std::move(r->format);
}

std::optional<std::string> manifest_format(const std::filesystem::path& manifest) {
  int fd = ::open(manifest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A manifest lists every file of a bundle; anything far larger is not one.
  constexpr off_t kMaxManifest = off_t{256} << 20;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxManifest) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return manifest_format_of(text);
}

}  // namespace zorva::store::bundle::fs_ops
