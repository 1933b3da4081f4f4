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

Result<std::string, IoError> create(std::string_view profile) {
  std::uint8_t raw[32];
  if (auto r = random_bytes::fill(raw); !r) return fail(r.error());
  std::string key = hex::of_bytes(raw);
  auto path = key_path(profile);
  if (!path) return fail(path.error());
  if (auto r = fs::write_atomic(*path, key, 0600); !r) return fail(r.error());
  return key;
}

Result<stdfs::path, IoError> stored_key_path(std::string_view profile) {
  auto path = key_path(profile);
  if (!path) return fail(path.error());
  auto st = fs::status_of(*path);
  if (!st) return fail(st.error());
  if (!*st) return fail(IoError::from_errno(ENOENT));
  const std::string shown = path->string();
  const mode_t mode = (*st)->st_mode;
  if (S_ISLNK(mode)) {
    return fail(IoError::other(fmt::format("{} is a symbolic link; a key is read only from the file Zorva wrote", shown),
                               ELOOP));
  }
  if (!S_ISREG(mode)) return fail(IoError::other(fmt::format("{} is not a regular file", shown), EINVAL));
  if ((*st)->st_uid != ::geteuid()) {
    return fail(IoError::other(fmt::format("{} belongs to another user (uid {})", shown, (*st)->st_uid), EACCES));
  }
  if ((mode & 07777) != 0600) {
    return fail(IoError::other(
        fmt::format("{} has mode {:04o}; a key file is private to its user (0600)", shown, mode & 07777), EACCES));
  }
  return std::move(*path);
}

Result<std::string, IoError> read(std::string_view profile) {
  auto path = stored_key_path(profile);
  if (!path) return fail(path.error());
  // Never through a link planted after the check.
  auto text = fs::read_entry(*path);
  if (!text) return fail(text.error());
  if (!utf8::valid(*text)) return fail(IoError::other("stream did not contain valid UTF-8", EILSEQ));
  std::string_view s = *text;
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace zorva::credentials
