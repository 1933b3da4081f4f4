#include "zorva/control-api/credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "zorva/base/fs.h"
#include "zorva/base/hex.h"
#include "zorva/base/random_bytes.h"
#include "zorva/core/paths.h"
#include "zorva/base/utf8.h"

namespace zorva::credentials {

namespace stdfs = std::filesystem;

namespace {

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool valid_profile_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<stdfs::path, IoError> key_path(std::string_view profile) {
  if (!valid_profile_name(profile)) {
    return fail(IoError::other("a profile name is 1–32 letters, digits, `-` or `_`", EINVAL));
  }
  auto agent = paths::agent_dir();
  if (!agent) return fail(IoError::other("no per-user data directory"));
  const stdfs::path dir = *agent / "credentials";
  // Keys are secrets: the folder is private to the user.
  if (auto r = paths::require_private_directory(dir); !r) return fail(r.error());
  return dir / (std::string(profile) + ".key");
}

namespace {

IoError folder_at(const stdfs::path& path) {
  return IoError::other(fmt::format("{} is a folder where agent access keeps its key file; move the folder away or "
                                    "remove it, then turn agent access on again (File ▸ Agent Access)",
                                    path.string()),
                        EISDIR);
}

IoError link_at(const stdfs::path& path) {
  return IoError::other(fmt::format("{} is a symbolic link; a key is read only from the file Zorva wrote", path.string()),
                        ELOOP);
}

// Why what stands at the key's name (its own status) is not a key as create leaves it.
Result<void, IoError> judge(const stdfs::path& path, const struct stat& st) {
  const std::string shown = path.string();
  const mode_t mode = st.st_mode;
  if (S_ISLNK(mode)) return fail(link_at(path));
  if (S_ISDIR(mode)) return fail(folder_at(path));
  if (!S_ISREG(mode)) return fail(IoError::other(fmt::format("{} is not a regular file", shown), EINVAL));
  if (st.st_uid != ::geteuid()) {
    return fail(IoError::other(fmt::format("{} belongs to another user (uid {})", shown, st.st_uid), EACCES));
  }
  if ((mode & 07777) != 0600) {
    return fail(IoError::other(
        fmt::format("{} has mode {:04o}; a key file is private to its user (0600)", shown, mode & 07777), EACCES));
  }
  // A second name makes another file the key: create's file has only its own.
  if (st.st_nlink != 1) {
    return fail(IoError::other(
        fmt::format("{} has {} names (hard links); a key is read only from the file Zorva wrote", shown, st.st_nlink),
        EMLINK));
  }
  return {};
}

}  // namespace

Result<std::string, IoError> create(std::string_view profile) {
  std::uint8_t raw[32];
  if (auto r = random_bytes::fill(raw); !r) return fail(r.error());
  std::string key = hex::of_bytes(raw);
  auto path = key_path(profile);
  if (!path) return fail(path.error());
  // Anything else at the name is replaced; a folder may hold the user's files.
  if (auto st = fs::status_of(*path); st && *st && S_ISDIR((*st)->st_mode)) return fail(folder_at(*path));
  if (auto r = fs::write_atomic(*path, key, 0600); !r) {
    if (r.error().code() == std::errc::is_a_directory) return fail(folder_at(*path));
    return fail(r.error());
  }
  return key;
}

Result<stdfs::path, IoError> stored_key_path(std::string_view profile) {
  auto path = key_path(profile);
  if (!path) return fail(path.error());
  auto st = fs::status_of(*path);
  if (!st) return fail(st.error());
  if (!*st) return fail(IoError::from_errno(ENOENT));
  if (auto ok = judge(*path, **st); !ok) return fail(ok.error());
  return std::move(*path);
}

Result<std::string, IoError> read(std::string_view profile) {
  auto path = key_path(profile);
  if (!path) return fail(path.error());
  // Judged by what was opened, never through a link at the name: whatever is swapped in
  // after a look at the name is judged itself.
  auto text = fs::read_entry(*path, fs::kUserFileBytes, [&](const struct stat& st) { return judge(*path, st); });
  if (!text) {
    if (text.error().code() == std::errc::too_many_symbolic_link_levels) return fail(link_at(*path));
    return fail(text.error());
  }
  if (!utf8::valid(*text)) return fail(IoError::other("stream did not contain valid UTF-8", EILSEQ));
  std::string_view s = *text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace zorva::credentials
