#include "zorva/base/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zorva/base/hash.h"
#include "zorva/base/hex.h"
#include "zorva/base/random_bytes.h"
#include "zorva/base/utf8.h"

namespace zorva::fs {

std::optional<std::uint64_t> size_if_known(const std::filesystem::path& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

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


// Reads `fd` to its end, or to `cap` bytes, into a buffer that starts at `first` bytes and
// doubles as it fills.
template <class Buffer>
Result<Buffer, IoError> read_fd(int fd, std::size_t first, std::size_t cap) {
  Buffer out;
  out.resize(std::min(first, cap));
  std::size_t used = 0;
  while (used < cap) {
    if (used == out.size()) out.resize(std::min(std::max<std::size_t>(out.size() * 2, 4096), cap));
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

// Reads into a growing buffer, sized from the file's length when it has one.
template <class Buffer>
Result<Buffer, IoError> read_into(const std::filesystem::path& path, std::size_t max_bytes) {
  auto opened = open_fd(path, O_RDONLY);
  if (!opened) return fail(opened.error());
  const int fd = *opened;
  Fd guard(fd);
  struct stat st {};
  // One byte past the known length, so that the end shows without growing the buffer.
  const bool sized = ::fstat(fd, &st) == 0 && st.st_size > 0;
  const std::size_t first = sized ? static_cast<std::size_t>(st.st_size) + 1 : std::size_t{1} << 16;
  return read_fd<Buffer>(fd, first, max_bytes);
}

}  // namespace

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

Result<std::string, IoError> read_whole(const std::filesystem::path& path, std::size_t max_bytes) {
  return read_into<std::string>(path, max_bytes);
}

namespace {

// Whether the pipe a descriptor holds has no name on disk: /proc names it "pipe:[inode]".
bool unnamed_pipe(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[64];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  return n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).starts_with("pipe:");
}

// What the file open at `fd` is, as a message names it.
const char* kind_of(int fd, mode_t mode) {
  if (S_ISFIFO(mode)) return unnamed_pipe(fd) ? "a pipe" : "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

IoError too_large(std::size_t max_bytes) {
  return IoError::other("larger than " + size_text(max_bytes) + ", the most such a file may hold", EFBIG);
}

}  // namespace

namespace {

// The content of the regular file open at `fd` (taken over), at most `max_bytes`, once
// `check` (when given) has passed what is open.
Result<std::string, IoError> read_user_fd(int fd, std::size_t max_bytes, const OpenedCheck& check = {}) {
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(IoError::last());
  if (check)
    if (auto ok = check(st); !ok) return fail(ok.error());
  if (S_ISDIR(st.st_mode)) return fail(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return fail(IoError::other(std::string(kind_of(fd, st.st_mode)) + " is not a regular file", EINVAL));
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large(max_bytes));
  // The length may change while it is read: read one byte past the limit to see growth.
  const std::size_t cap = max_bytes == SIZE_MAX ? SIZE_MAX : max_bytes + 1;
  auto out = read_fd<std::string>(fd, static_cast<std::size_t>(st.st_size) + 1, cap);
  if (out && out->size() > max_bytes) return fail(too_large(max_bytes));
  return out;
}

}  // namespace

Result<std::string, IoError> read_user_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // Non-blocking so that a named pipe with no writer cannot hold the open; no controlling
  // terminal is taken from a terminal device either.
  auto opened = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return fail(opened.error());
  return read_user_fd(*opened, max_bytes);
}

Result<std::vector<std::uint8_t>, IoError> read_whole_bytes(const std::filesystem::path& path) {
  return read_into<std::vector<std::uint8_t>>(path, SIZE_MAX);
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

std::string fit_name(std::string_view name, std::size_t extra) {
  if (name.size() + extra <= kNameMax) return std::string(name);
  const std::string mark = "~" + hash::hex16(hash::xxh3_64(name));
  const std::size_t room = kNameMax - std::min(kNameMax, extra + mark.size());
  std::size_t keep = 0;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t len = std::max<std::size_t>(utf8::sequence_at(name, i), 1);
    if (i + len > room) break;
    i += len;
    keep = i;
  }
  return std::string(name.substr(0, keep)) + mark;
}

std::string name_from(std::string_view before, std::string_view name, std::string_view after) {
  std::string out(before);
  out += fit_name(name, before.size() + after.size());
  out += after;
  return out;
}

std::string with_extension(std::string_view name, std::string_view extension) {
  const std::string stem = std::filesystem::path(name).stem().string();
  return name_from("", stem, "." + std::string(extension));
}

namespace {

// ".tmp<pid>-<16 hex digits>" after the stem.
constexpr std::size_t kTempTail = 4 + kPidDigits + 1 + 16;

// The start of every temporary sibling's name of the entry `name`.
std::string temp_prefix(std::string_view name) {
  return fit_name(std::filesystem::path(name).stem().string(), kTempTail) + ".tmp";
}

// A fresh temporary name for the entry `name`.
Result<std::string, IoError> temp_name(std::string_view name) {
  auto r = random_bytes::u64();
  if (!r) return fail(r.error());
  return temp_prefix(name) + std::to_string(::getpid()) + "-" + hash::hex16(*r);
}

}  // namespace

Result<std::filesystem::path, IoError> temp_sibling(const std::filesystem::path& target) {
  auto name = temp_name(target.filename().string());
  if (!name) return fail(name.error());
  return target.parent_path() / *name;
}

std::filesystem::path partial_sibling(const std::filesystem::path& target) {
  return target.parent_path() / name_from(".", target.filename().string(), ".partial");
}

// ---- folders and places ---------------------------------------------------------------

IoError proc_missing() {
  return IoError::other("/proc is not mounted, and a held folder is found through /proc/self/fd", ENOENT);
}

namespace {

constexpr std::string_view kFdLinks = "/proc/self/fd/";

// The names the folders held now are known by, by descriptor: what shown_in puts in place of
// the paths that reach them. Never destroyed, since folders are let go until the very end.
struct HeldNames {
  std::mutex mu;
  std::unordered_map<int, std::string> names;
};
HeldNames& held_names() {
  static auto* names = new HeldNames;
  return *names;
}
void name_held(int fd, const std::filesystem::path& name) {
  HeldNames& h = held_names();
  std::lock_guard lock(h.mu);
  h.names[fd] = name.string();
}

}  // namespace

struct Dir::Held {
  int fd = -1;
  Held(int f, const std::filesystem::path& name) : fd(f) { name_held(fd, name); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    {
      HeldNames& h = held_names();
      std::lock_guard lock(h.mu);
      h.names.erase(fd);
    }
    ::close(fd);
  }
};

std::string shown_in(std::string_view text) {
  if (text.find(kFdLinks) == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t done = 0;
  HeldNames& h = held_names();
  std::lock_guard lock(h.mu);
  for (std::size_t at = text.find(kFdLinks); at != std::string_view::npos; at = text.find(kFdLinks, at + 1)) {
    const std::size_t digits = at + kFdLinks.size();
    std::size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // The folder names nothing but descriptors, so what follows the number ends it.
    const auto fd = parse_pid(text.substr(digits, end - digits));
    if (!fd || *fd > INT_MAX) continue;
    const auto it = h.names.find(static_cast<int>(*fd));
    if (it == h.names.end()) continue;
    out.append(text.substr(done, at - done));
    if (!it->second.empty()) {
      out += it->second;
    } else if (end < text.size() && text[end] == '/') {
      ++end;  // the working folder: the names below it stand alone
    } else {
      out += '.';
    }
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

Result<Dir, IoError> Dir::open(const std::filesystem::path& path) {
  auto fd = open_fd(path.empty() ? std::filesystem::path(".") : path, O_RDONLY | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  Dir d(path);
  d.fd_ = std::make_shared<Held>(*fd, path);
  return d;
}

Dir Dir::named(std::filesystem::path path) const {
  if (fd_) name_held(fd_->fd, path);
  Dir d = *this;
  d.path_ = std::move(path);
  return d;
}

Result<Dir, IoError> Dir::sub(std::string_view name, bool make) const {
  const std::string at_name = at(name);
  if (make && ::mkdirat(fd(), at_name.c_str(), 0777) != 0 && errno != EEXIST) return fail(IoError::last());
  int fd_sub;
  do {
    fd_sub = ::openat(fd(), at_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd_sub < 0 && errno == EINTR);
  if (fd_sub < 0) return fail(IoError::last());
  Dir d(path_ / std::string(name));
  d.fd_ = std::make_shared<Held>(fd_sub, d.path_);
  return d;
}

int Dir::fd() const { return fd_ ? fd_->fd : AT_FDCWD; }

std::string Dir::at(std::string_view name) const {
  if (fd_ || path_.empty()) return std::string(name);
  return (path_ / std::string(name)).string();
}

std::filesystem::path Dir::reach(std::string_view name) const {
  std::filesystem::path base = fd_ ? std::filesystem::path(std::string(kFdLinks) + std::to_string(fd_->fd)) : path_;
  if (name.empty()) return base.empty() ? std::filesystem::path(".") : base;
  return base.empty() ? std::filesystem::path(std::string(name)) : base / std::string(name);
}

Result<std::filesystem::path, IoError> Dir::real_path() const {
  char buf[PATH_MAX];
  if (fd_) {
    const std::string link = std::string(kFdLinks) + std::to_string(fd_->fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return fail(proc_missing());
    if (n < 0) return fail(IoError::last());
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
  }
  const std::filesystem::path p = path_.empty() ? std::filesystem::path(".") : path_;
  if (::realpath(p.c_str(), buf) == nullptr) return fail(IoError::last());
  return std::filesystem::path(buf);
}

Result<std::vector<std::string>, IoError> Dir::names() const {
  int fd_list;
  do {
    fd_list = ::openat(fd(), fd_ ? "." : (path_.empty() ? "." : path_.c_str()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_list < 0 && errno == EINTR);
  if (fd_list < 0) return fail(IoError::last());
  DIR* dir = ::fdopendir(fd_list);
  if (dir == nullptr) {
    const IoError e = IoError::last();
    ::close(fd_list);
    return fail(e);
  }
  std::vector<std::string> out;
  while (dirent* ent = ::readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    out.emplace_back(ent->d_name);
  }
  ::closedir(dir);
  return out;
}

Result<void, IoError> Dir::sync() const {
  if (fd_) return fsync_fd(fd_->fd);
  return fsync_dir(path_);
}

Place::Place(const std::filesystem::path& p) : dir(p.parent_path()), name(p.filename().string()) {}

Place Place::partial() const { return sibling(name_from(".", name, ".partial")); }

Place Place::with_extension(std::string_view extension) const {
  return sibling(fs::with_extension(name, extension));
}

namespace {

Result<std::optional<struct stat>, IoError> stat_at(const Place& p, int flags) {
  struct stat st {};
  if (::fstatat(p.dir.fd(), p.dir.at(p.name).c_str(), &st, flags) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return fail(IoError::last());
}

}  // namespace

Result<std::optional<struct stat>, IoError> status_of(const Place& p) { return stat_at(p, AT_SYMLINK_NOFOLLOW); }

Result<std::optional<struct stat>, IoError> followed_status_of(const Place& p) { return stat_at(p, 0); }

namespace {

// The descriptors handed to the program (take_descriptors_at_start), each with the file it
// held then, so that a number the program closed and opened anew is not taken for it.
struct Handed {
  int fd;
  dev_t dev;
  ino_t ino;
};
struct HandedSet {
  std::atomic<bool> taken{false};
  std::vector<Handed> fds;
};
HandedSet& handed_set() {
  static auto* set = new HandedSet;
  return *set;
}

std::optional<Handed> handed_now(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Handed{fd, st.st_dev, st.st_ino};
}

bool handed(int fd) {
  const auto now = handed_now(fd);
  if (!now) return false;
  const HandedSet& set = handed_set();
  if (!set.taken.load(std::memory_order_acquire)) return true;
  return std::any_of(set.fds.begin(), set.fds.end(),
                     [&](const Handed& h) { return h.fd == fd && h.dev == now->dev && h.ino == now->ino; });
}

// The number N when `at` (resolved, absolute) is /proc/<this process>/fd/N, or the same of
// one of its threads, whether or not N is open.
std::optional<int> descriptor_name(const std::filesystem::path& at) {
  std::vector<std::string> parts;
  for (const std::filesystem::path& part : at.relative_path()) parts.push_back(part.string());
  const bool process = parts.size() == 4 && parts[2] == "fd";
  const bool thread = parts.size() == 6 && parts[2] == "task" && parts[4] == "fd";
  if (!(process || thread) || parts[0] != "proc" || parse_pid(parts[1]) != static_cast<std::uint32_t>(::getpid()))
    return std::nullopt;
  const auto fd = parse_pid(parts.back());
  if (!fd || *fd > INT_MAX) return std::nullopt;
  return static_cast<int>(*fd);
}

// What the links from `at` lead to through /proc's fd links, followed one link at a time
// (/dev/stdout -> /proc/self/fd/1 is one, and so is a link to /dev/stdout): a descriptor
// handed to this process, one that is not (closed, or the program's own), or none.
struct Reached {
  int descriptor = -1;
  bool unhanded = false;
};
Reached descriptor_reached(std::filesystem::path at) {
  // As many links as the system follows in one path.
  for (int links = 40; links > 0; --links) {
    if (auto fd = descriptor_name(at)) {
      if (handed(*fd)) return Reached{*fd, false};
      return Reached{-1, true};
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n < 0) return {};
    const std::filesystem::path to(std::string(target, static_cast<std::size_t>(n)));
    auto next = resolve_location(to.is_absolute() ? to : at.parent_path() / to, Last::Keep);
    if (!next) return {};
    at = std::move(*next);
  }
  return {};
}

}  // namespace

void take_descriptors_at_start() {
  // Opened in order, each takes the lowest free number: the one missing.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int opened;
    do {
      opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    // Without /dev/null the number stays free; the descriptors left are still all that is handed.
    if (opened >= 0 && opened != fd) {
      (void)::dup2(opened, fd);
      ::close(opened);
    }
  }
  HandedSet& set = handed_set();
  std::vector<Handed> fds;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (dirent* ent = ::readdir(dir)) {
      const auto fd = parse_pid(ent->d_name);
      if (!fd || *fd > INT_MAX || static_cast<int>(*fd) == own) continue;
      if (auto h = handed_now(static_cast<int>(*fd))) fds.push_back(*h);
    }
    ::closedir(dir);
  } else {
    // Without /proc, by number, as far as the limit on descriptors goes (at most 65536).
    const long most = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 0; fd < most; ++fd)
      if (auto h = handed_now(fd)) fds.push_back(*h);
  }
  set.fds = std::move(fds);
  set.taken.store(true, std::memory_order_release);
}

std::optional<std::filesystem::path> descriptor_location(int fd) {
  const std::string link = std::string(kFdLinks) + std::to_string(fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || buf[0] != '/') return std::nullopt;
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

Result<Standing, IoError> standing_at(const Place& p) {
  // An entry of this process's fd folder is a descriptor handed to it, or none to write to.
  auto folder = p.dir.real_path();
  const std::optional<std::filesystem::path> here =
      folder ? std::optional<std::filesystem::path>(*folder / p.name) : std::nullopt;
  if (here) {
    if (auto fd = descriptor_name(*here); fd && !handed(*fd)) return fail(IoError::from_errno(EBADF));
  }
  auto own = status_of(p);
  if (!own) return fail(own.error());
  Standing s;
  if (!*own) return s;
  struct stat st = **own;
  if (S_ISLNK(st.st_mode)) {
    s.link = true;
    const Reached reached = here ? descriptor_reached(*here) : Reached{};
    // A descriptor the program opened itself is, to a link, as if closed.
    if (reached.unhanded) return s;
    auto to = followed_status_of(p);
    // A link that leads nowhere, or in a loop, is only a link: what is written replaces it.
    if (!to || !*to) return s;
    st = **to;
    s.descriptor = reached.descriptor;
  }
  if (S_ISREG(st.st_mode)) s.what = Stands::File;
  else if (S_ISDIR(st.st_mode)) s.what = Stands::Folder;
  else if (S_ISCHR(st.st_mode)) s.what = Stands::Device;
  else if (S_ISFIFO(st.st_mode)) s.what = s.descriptor >= 0 && unnamed_pipe(s.descriptor) ? Stands::UnnamedPipe : Stands::Pipe;
  else if (S_ISSOCK(st.st_mode)) s.what = Stands::Socket;
  else if (S_ISBLK(st.st_mode)) s.what = Stands::BlockDevice;
  else s.what = Stands::Other;
  return s;
}

std::string_view words(Stands s) {
  switch (s) {
    case Stands::Nothing: return "nothing";
    case Stands::File: return "a file";
    case Stands::Folder: return "a folder";
    case Stands::Device: return "a device";
    case Stands::Pipe: return "a named pipe";
    case Stands::UnnamedPipe: return "a pipe";
    case Stands::Socket: return "a socket";
    case Stands::BlockDevice: return "a block device";
    case Stands::Other: break;
  }
  return "a special file";
}

Result<void, IoError> remove_entry(const Place& p) {
  if (::unlinkat(p.dir.fd(), p.dir.at(p.name).c_str(), 0) != 0) return fail(IoError::last());
  return {};
}

Result<void, IoError> make_folder(const Place& p, mode_t mode) {
  if (::mkdirat(p.dir.fd(), p.dir.at(p.name).c_str(), mode) != 0) return fail(IoError::last());
  return {};
}

Result<std::filesystem::path, IoError> resolve_parent(const std::filesystem::path& p) {
  const std::filesystem::path parent = p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
  char buf[PATH_MAX];
  if (::realpath(parent.c_str(), buf) == nullptr) return fail(IoError::last());
  return std::filesystem::path(buf) / p.filename();
}

Result<std::filesystem::path, IoError> resolve_location(const std::filesystem::path& p, Last last) {
  namespace sfs = std::filesystem;
  std::error_code ec;
  const sfs::path whole = sfs::absolute(p, ec);
  if (ec) return fail(IoError(ec));
  std::deque<sfs::path> rest;
  for (const sfs::path& c : whole.relative_path()) rest.push_back(c);
  while (!rest.empty() && (rest.back().empty() || rest.back() == ".")) rest.pop_back();  // "dir/" names "dir"
  sfs::path at = whole.root_path();
  // As many links as the system follows in one path.
  int links = 40;
  while (!rest.empty()) {
    const sfs::path name = std::move(rest.front());
    rest.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      at = at.parent_path();
      continue;
    }
    sfs::path next = at / name;
    struct stat st {};
    if ((rest.empty() && last == Last::Keep) || ::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      at = std::move(next);
      continue;
    }
    if (--links < 0) return fail(IoError::from_errno(ELOOP));
    // A descriptor of this process's is followed only when it was handed to it.
    if (auto fd = descriptor_name(next); fd && !handed(*fd)) return fail(IoError::from_errno(EBADF));
    char target[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
    if (n < 0) return fail(IoError::last());
    const sfs::path to(std::string(target, static_cast<std::size_t>(n)));
    if (to.is_absolute()) at = to.root_path();
    const sfs::path steps = to.relative_path();
    for (auto it = steps.end(); it != steps.begin();) rest.push_front(*--it);
  }
  return at;
}

bool lies_within(const std::filesystem::path& entry, const std::filesystem::path& folder) {
  auto root = resolve_location(folder, Last::Follow);
  auto resolved = resolve_location(entry, Last::Keep);
  if (!root || !resolved) return false;
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& c : p)
      if (!c.empty()) out.push_back(c);
    return out;
  };
  const auto r = parts(*root), e = parts(*resolved);
  return e.size() >= r.size() && std::equal(r.begin(), r.end(), e.begin());
}

std::optional<std::uint32_t> parse_pid(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (pid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

bool process_running(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A process killed but not yet reaped holds nothing any more, though it can be signalled.
  auto stat = read_whole("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return true;
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat->size()) return true;
  const char state = (*stat)[name_end + 2];
  return state != 'Z' && state != 'X';
}

namespace {

int remove_at(int dirfd, const char* name, int depth);

int remove_children(int fd, int depth) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int e = errno;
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
    const int e = remove_at(::dirfd(dir), ent->d_name, depth + 1);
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
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = remove_children(fd, depth);
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return err != 0 ? err : errno;
  return err;
}

int rename2(const Place& from, const Place& to, unsigned flags) {
  if (::syscall(SYS_renameat2, from.dir.fd(), from.dir.at(from.name).c_str(), to.dir.fd(), to.dir.at(to.name).c_str(),
                flags) == 0)
    return 0;
  return errno == ENOSYS ? EINVAL : errno;
}

Result<void, IoError> from_code(int err) {
  if (err == 0) return {};
  return fail(IoError::from_errno(err));
}

// "<stem>.tmp<pid>-<16 hex digits>" as temp_sibling names them: the pid, or none.
std::optional<std::uint32_t> temp_owner(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || name.size() != dash + 17) return std::nullopt;
  for (char c : name.substr(dash + 1)) {
    if (std::string_view(hex::kLower).find(c) == std::string_view::npos) return std::nullopt;  // as hex16 writes them
  }
  return parse_pid(name.substr(0, dash));
}

}  // namespace

void remove_stale_temps(const Place& target) {
  const std::string prefix = temp_prefix(target.name);
  auto names = target.dir.names();
  if (!names) return;
  for (const std::string& name : *names) {
    auto pid = temp_owner(name, prefix);
    if (!pid || *pid == static_cast<std::uint32_t>(::getpid()) || process_running(*pid)) continue;
    const Place stale = target.sibling(name);
    auto st = status_of(stale);
    if (!st || !*st) continue;
    // Only what a writer makes there: a file, or a folder it staged (links and the rest stay).
    if (S_ISREG((*st)->st_mode)) (void)remove_entry(stale);
    if (S_ISDIR((*st)->st_mode)) (void)remove_tree(stale);
  }
}

Result<Place, IoError> make_temp_folder(const Place& target) {
  remove_stale_temps(target);
  auto name = temp_name(target.name);
  if (!name) return fail(name.error());
  Place at = target.sibling(std::move(*name));
  if (auto made = make_folder(at); !made) return fail(made.error());
  return at;
}

Result<void, IoError> remove_tree(const Place& p) {
  return from_code(remove_at(p.dir.fd(), p.dir.at(p.name).c_str(), 0));
}
Result<void, IoError> remove_tree(const std::filesystem::path& path) { return from_code(remove_at(AT_FDCWD, path.c_str(), 0)); }

Result<void, IoError> rename_noreplace(const Place& from, const Place& to) {
  int err = rename2(from, to, RENAME_NOREPLACE);
  if (err == EINVAL) {
    auto st = status_of(from);
    if (!st) return fail(st.error());
    if (!*st) return from_code(ENOENT);
    if (S_ISDIR((*st)->st_mode)) return from_code(EINVAL);
    // A hard link never replaces; the old name goes once the new one exists.
    if (::linkat(from.dir.fd(), from.dir.at(from.name).c_str(), to.dir.fd(), to.dir.at(to.name).c_str(), 0) != 0)
      return fail(IoError::last());
    (void)remove_entry(from);
    return {};
  }
  return from_code(err);
}
Result<void, IoError> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_noreplace(Place(from), Place(to));
}

Result<void, IoError> rename_exchange(const Place& a, const Place& b) { return from_code(rename2(a, b, RENAME_EXCHANGE)); }
Result<void, IoError> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  return rename_exchange(Place(a), Place(b));
}

Result<void, IoError> rename_over(const Place& from, const Place& to) { return from_code(rename2(from, to, 0)); }

Result<std::string, IoError> read_entry(const Place& p, std::size_t max_bytes, const OpenedCheck& check) {
  int fd;
  do {
    fd = ::openat(p.dir.fd(), p.dir.at(p.name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last());
  return read_user_fd(fd, max_bytes, check);
}

namespace {
constexpr int kNewFile = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;

Result<int, IoError> create_entry(const Place& p, mode_t mode) {
  int fd;
  do {
    fd = ::openat(p.dir.fd(), p.dir.at(p.name).c_str(), kNewFile | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(IoError::last());
  return fd;
}

}  // namespace

AtomicFile::AtomicFile(Place target, Place temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd),
      cleanup_(temp_.dir.reach(temp_.name), interrupt::Remove::Tree) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

AtomicFile::AtomicFile(Place target, int fd) : target_(std::move(target)), fd_(fd), streamed_(true) {}

namespace {

// A stream socket's connection to the socket file open (O_PATH) at `fd`, reached through
// /proc, else by `path` when that is short enough for an address.
Result<int, IoError> connect_socket(int fd, const std::filesystem::path& path) {
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return fail(IoError::last());
  const auto attempt = [&](const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
    std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
    int r;
    do {
      r = ::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  };
  int err = attempt("/proc/self/fd/" + std::to_string(fd));
  if (err == ENOENT || err == ENAMETOOLONG) err = attempt(path.string());
  if (err == 0) return sock;
  ::close(sock);
  return fail(IoError::from_errno(err));
}

}  // namespace

Result<std::optional<AtomicFile>, IoError> AtomicFile::open_stream(const Place& target) {
  if (!target.streamed) return std::optional<AtomicFile>();
  auto standing = standing_at(target);
  if (!standing) return fail(standing.error());
  if (!fs::streamed(*standing)) return std::optional<AtomicFile>();
  int fd;
  if (standing->descriptor >= 0) {
    // Printed into the descriptor itself, at its offset (appended when it appends): opened
    // anew, a file it holds would be written from its start.
    fd = ::fcntl(standing->descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(IoError::last());
    return std::optional<AtomicFile>(AtomicFile(target, fd));
  }
  const std::string name = target.dir.at(target.name);
  if (standing->what == Stands::Socket) {
    do {
      fd = ::openat(target.dir.fd(), name.c_str(), O_PATH | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(IoError::last());
    Fd path_fd(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(IoError::last());
    if (!S_ISSOCK(st.st_mode)) return std::optional<AtomicFile>();
    auto sock = connect_socket(fd, target.dir.reach(target.name));
    if (!sock) return fail(sock.error());
    return std::optional<AtomicFile>(AtomicFile(target, *sock));
  }
  // A pipe's open waits for its reader, as any writer's does, and says so once when there is
  // none yet; a terminal is not taken over.
  const auto open_for_writing = [&](int extra) {
    int opened;
    do {
      opened = ::openat(target.dir.fd(), name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | extra);
    } while (opened < 0 && errno == EINTR);
    return opened;
  };
  fd = standing->what == Stands::Pipe ? open_for_writing(O_NONBLOCK) : open_for_writing(0);
  if (fd >= 0 && standing->what == Stands::Pipe) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      const IoError e = IoError::last();
      ::close(fd);
      return fail(e);
    }
  } else if (fd < 0 && errno == ENXIO && standing->what == Stands::Pipe) {
    const std::string said = shown(target.path()).string() + " is a named pipe: waiting for a reader\n";
    (void)write_all(STDERR_FILENO, std::as_bytes(std::span(said.data(), said.size())));
    fd = open_for_writing(0);
  }
  if (fd < 0) return fail(IoError::last());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    // Swapped for a file meanwhile: that one is replaced as any file is, never written through.
    ::close(fd);
    return std::optional<AtomicFile>();
  }
  return std::optional<AtomicFile>(AtomicFile(target, fd));
}

Result<AtomicFile, IoError> AtomicFile::create(const Place& target, mode_t mode) {
  auto stream = open_stream(target);
  if (!stream) return fail(stream.error());
  if (*stream) return std::move(**stream);
  remove_stale_temps(target);
  auto tmp = temp_name(target.name);
  if (!tmp) return fail(tmp.error());
  Place temp = target.sibling(std::move(*tmp));
  auto held = interrupt::hold();
  auto fd = create_entry(temp, mode);
  if (!fd) return fail(fd.error());
  return AtomicFile(target, std::move(temp), *fd);
}

Result<AtomicFile, IoError> AtomicFile::create_at(const Place& target, const Place& temp, mode_t mode) {
  auto stream = open_stream(target);
  if (!stream) return fail(stream.error());
  if (*stream) return std::move(**stream);
  auto held = interrupt::hold();
  auto fd = create_entry(temp, mode);
  if (!fd && fd.error().code() == std::errc::file_exists) {
    // What a killed run left, or another writer's: taken over, a link replaced and never
    // followed. The other writer still puts its own file in place from its descriptor.
    auto st = status_of(temp);
    if (st && *st && S_ISDIR((*st)->st_mode)) return fail(IoError::from_errno(EISDIR));
    if (auto gone = remove_entry(temp); !gone && gone.error().code() != std::errc::no_such_file_or_directory)
      return fail(gone.error());
    fd = create_entry(temp, mode);
  }
  if (!fd) return fail(fd.error());
  return AtomicFile(target, temp, *fd);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_),
      dev_(o.dev_),
      ino_(o.ino_),
      streamed_(o.streamed_),
      cleanup_(std::move(o.cleanup_)) {
  o.fd_ = -1;
  o.temp_ = Place();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& o) noexcept {
  if (this != &o) {
    discard();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    fd_ = o.fd_;
    dev_ = o.dev_;
    ino_ = o.ino_;
    streamed_ = o.streamed_;
    cleanup_ = std::move(o.cleanup_);
    o.fd_ = -1;
    o.temp_ = Place();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  // A random name is never reused, so a left-over would stay for good; a fixed one that
  // another writer has taken over is theirs.
  if (!temp_.name.empty() && owns_temp()) (void)remove_entry(temp_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  temp_ = Place();
  cleanup_.release();
}

bool AtomicFile::owns_temp() const {
  if (ino_ == 0) return true;
  auto st = status_of(temp_);
  return st && *st && (*st)->st_dev == dev_ && (*st)->st_ino == ino_;
}

Result<void, IoError> AtomicFile::publish(Replace replace) {
  // The file is linked from its descriptor, so what lands at the target is the file this
  // one wrote even when another writer has put its own at the temporary name meanwhile.
  const std::string from = "/proc/self/fd/" + std::to_string(fd_);
  const auto link_to = [&](const Place& to) {
    return ::linkat(AT_FDCWD, from.c_str(), to.dir.fd(), to.dir.at(to.name).c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  bool linked = false;
  if (replace == Replace::Never) {
    if (link_to(target_)) {
      linked = true;
    } else if (errno == EEXIST) {
      return fail(IoError::last());
    }
  } else {
    auto fresh = temp_name(target_.name);
    if (!fresh) return fail(fresh.error());
    const Place through = target_.sibling(std::move(*fresh));
    if (link_to(through)) {
      if (auto placed = rename_over(through, target_); !placed) {
        (void)remove_entry(through);
        return placed;
      }
      linked = true;
    }
  }
  if (linked) {
    if (owns_temp()) (void)remove_entry(temp_);
    return {};
  }
  // Without /proc, or on a file system without hard links: by name, once it is still ours.
  if (!owns_temp()) return fail(IoError::other("another writer replaced " + temp_.path().string(), EBUSY));
  if (replace == Replace::Never) return rename_noreplace(temp_, target_);
  return rename_over(temp_, target_);
}

Result<void, IoError> AtomicFile::sync() const {
  if (streamed_) return {};
  return fsync_fd(fd_);
}

Result<void, IoError> AtomicFile::commit(Replace replace) {
  if (fd_ < 0) return fail(IoError::from_errno(EBADF));
  if (streamed_) {
    // What was written is there already: nothing to put in place, nothing to force.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(IoError::last());
    return {};
  }
  auto placed = [&]() -> Result<void, IoError> {
    if (auto r = fsync_fd(fd_); !r) return r;
    if (auto r = publish(replace); !r) return r;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(IoError::last());
    return {};
  }();
  if (!placed) {
    discard();
    return placed;
  }
  temp_ = Place();
  cleanup_.release();
  return target_.dir.sync();
}

namespace {

Result<void, IoError> write_and_commit(Result<AtomicFile, IoError> file, std::span<const std::byte> bytes) {
  if (!file) return fail(file.error());
  if (auto r = write_all(file->fd(), bytes); !r) return r;
  return file->commit();
}

}  // namespace

Result<void, IoError> write_atomic(const Place& target, std::span<const std::byte> bytes, mode_t mode) {
  return write_and_commit(AtomicFile::create(target, mode), bytes);
}

Result<void, IoError> write_atomic_at(const Place& target, const Place& temp, std::string_view bytes, mode_t mode) {
  return write_and_commit(AtomicFile::create_at(target, temp, mode),
                          std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace zorva::fs
