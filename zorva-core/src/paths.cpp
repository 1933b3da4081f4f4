/*
 * Works out where the program keeps its data, logs, agent files, locks and presets, and creates
 * and checks folders before use. The folder lookups only read the environment and return nullopt
 * when nothing usable is set. The require functions create missing folders first and inspect the
 * result afterwards, because creation accepts any entry that already exists. runtime_dir() joins
 * both halves: it picks a path and returns it only once the private-folder checks have passed.
 */
#include "zorva/core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/core.h>

#include "zorva/base/fs.h"
#include "zorva/core/budget.h"

namespace zorva::paths {

namespace stdfs = std::filesystem;

namespace {

// An empty variable counts as unset, so callers fall through to their next choice instead of
// building a path from "".
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// An XDG base folder counts only when absolute; otherwise HOME + fallback.
std::optional<stdfs::path> xdg_dir(const char* name, const char* home_relative) {
  if (auto v = env(name); v && stdfs::path(*v).is_absolute()) return stdfs::path(*v);
  if (auto home = env("HOME")) return stdfs::path(*home) / home_relative;
  return std::nullopt;
}

// mkdir -p; the last folder gets `last_mode`. Existing entries are left to the caller's
// check.
Result<void, IoError> make_dirs(const stdfs::path& dir, mode_t last_mode) {
  stdfs::path prefix;
  std::vector<stdfs::path> parts(dir.begin(), dir.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // trailing slash
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix /= parts[i];
    // The root, "." and ".." name folders that are already there, so they only extend the prefix.
    if (parts[i] == prefix.root_path() || parts[i] == "." || parts[i] == "..") continue;
    // Only the final folder gets the caller's mode. For a/b/c with 0700, a and b are requested
    // with 0777, less the umask, and c with 0700.
    const mode_t mode = i + 1 == parts.size() ? last_mode : 0777;
    // EEXIST also covers a plain file. In the middle of a path the next mkdir then fails with
    // ENOTDIR; at the end, check_directory() has to catch it.
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return fail(IoError::last());
  }
  return {};
}

Result<struct stat, IoError> check_directory(const stdfs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused here even when it points to a
  // directory.
  if (::lstat(dir.c_str(), &st) != 0) return fail(IoError::last());
  if (!S_ISDIR(st.st_mode)) {
    return fail(IoError::other(fmt::format("{} is not a directory", dir.string()), ENOTDIR));
  }
  return st;
}

}  // namespace

std::optional<stdfs::path> data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / "zorva";
}

std::optional<stdfs::path> logs_dir() {
  auto base = xdg_dir("XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / "zorva";
}

std::optional<stdfs::path> agent_dir() {
  // The program's own variable is taken as given, even when relative, unlike the XDG ones.
  if (auto v = env("ZORVA_AGENT_DIR")) return stdfs::path(*v);
  if (auto d = data_dir()) return *d / "agent";
  return std::nullopt;
}

std::optional<stdfs::path> lock_dir() {
  if (auto v = env("ZORVA_LOCK_DIR")) return stdfs::path(*v);
  if (auto d = data_dir()) return *d / "locks";
  return std::nullopt;
}

std::optional<stdfs::path> presets_dir() {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return std::nullopt;
  return *base / "zorva/presets";
}

Result<void, IoError> require_directory(const stdfs::path& dir) {
  if (auto r = make_dirs(dir, 0777); !r) return r;
  if (auto st = check_directory(dir); !st) return fail(st.error());
  return {};
}

Result<void, IoError> require_private_directory(const stdfs::path& dir) {
  // An existing folder keeps its mode, since mkdir does not touch it. That is why owner and mode
  // are tested below even though 0700 is asked for here.
  if (auto r = make_dirs(dir, 0700); !r) return r;
  auto st = check_directory(dir);
  if (!st) return fail(st.error());
  if (st->st_uid != ::geteuid()) {
    return fail(IoError::other(
        fmt::format("{} is owned by another user (uid {}); refusing to use it for agent files",
                    dir.string(), st->st_uid),
        EACCES));
  }
  // Any group or other permission bit is enough to refuse: 0755 & 077 leaves 055, while 0700
  // leaves 0.
  if ((st->st_mode & 077) != 0) {
    return fail(IoError::other(
        fmt::format("{} can be used by other users (mode {:04o}); refusing to use it for agent "
                    "files until it is made private (chmod 700)",
                    dir.string(), st->st_mode & 07777),
        EACCES));
  }
  return {};
}

Result<stdfs::path, IoError> runtime_dir() {
  stdfs::path dir;
  // The first usable choice is final. If its folder fails the checks, the error is returned and no
  // later choice is tried.
  if (auto v = env("ZORVA_AGENT_RUNTIME_DIR")) {
    dir = *v;
  } else if (auto x = env("XDG_RUNTIME_DIR"); x && stdfs::path(*x).is_absolute()) {
    dir = stdfs::path(*x) / "zorva";
  } else {
    // /tmp is shared, so the effective uid in the name keeps users apart: uid 1000 gets
    // /tmp/zorva-1000.
    dir = fmt::format("/tmp/zorva-{}", ::geteuid());
  }
  if (auto r = require_private_directory(dir); !r) return fail(r.error());
  return dir;
}

Result<void, IoError> write_atomic(const stdfs::path& target, std::string_view bytes) {
  return fs::write_atomic(target, bytes);
}

std::optional<std::uint64_t> free_disk_bytes(const stdfs::path& path) {
  return budget::free_disk_bytes(path);
}

Result<stdfs::path, IoError> absolute(const stdfs::path& path) {
  char buf[PATH_MAX];
  // realpath resolves links, ".." and relative paths against the current folder, and fails when
  // the path does not exist.
  if (::realpath(path.c_str(), buf) == nullptr) return fail(IoError::last());
  return stdfs::path(buf);
}

}  // namespace zorva::paths
