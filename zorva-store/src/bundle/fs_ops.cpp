/*
 * Gives the commit of a bundle folder its file-system steps and the names it uses on disk. The
 * rename and removal wrappers turn a Result into 0 or an errno, the form retry_busy takes from its
 * op, so a caller can wrap one in the other. Staging folders and replaced copies carry a process
 * ID in their names; the owner functions parse it back out with the same prefix builders that made
 * the name, so both sides must change together. The manifest readers answer with an empty optional
 * instead of an error.
 */
#include "bundle/fs_ops.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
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

// `op` must return the errno itself: a bare -1 would count as a final error and end the retries.
// The pauses are 20, 40, 80, 160, 320, 500, 500 and 500 ms, so a folder that stays busy costs nine
// attempts and 2120 ms of sleep.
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

namespace {
int code_of(const Result<void, IoError>& r) { return r ? 0 : r.error().code().value(); }
}  // namespace

int rename_plain(const fs::Place& from, const fs::Place& to) { return code_of(fs::rename_over(from, to)); }

int rename_noreplace(const fs::Place& from, const fs::Place& to) { return code_of(fs::rename_noreplace(from, to)); }

int rename_exchange(const fs::Place& a, const fs::Place& b) { return code_of(fs::rename_exchange(a, b)); }

int remove_tree(const fs::Place& at) { return code_of(fs::remove_tree(at)); }

std::filesystem::path operable(const std::filesystem::path& dest) {
  // "out///" becomes "out", while "/" keeps its one character, so the root does not turn into an
  // empty path.
  std::string s = dest.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

DatasetResult<std::filesystem::path> named_target(const std::filesystem::path& dest) {
  std::filesystem::path target = operable(dest);
  // The trimming has to come first: the filename of "out/" is empty, and that valid destination
  // would be refused here. "/" is still refused, as it has no filename.
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail(DatasetError::validation(fmt::format("invalid destination {}", dest.string())));
  }
  return target;
}

std::filesystem::path parent_of(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

namespace {

// ".staging-{pid}-{nanos}" at its widest, and the dot before the name.
constexpr std::size_t kStagingExtra = 1 + 9 + fs::kPidDigits + 1 + 9;
// ".old-{pid}" at its widest.
constexpr std::size_t kOldCopyTail = 5 + fs::kPidDigits;

// The tail's widest length is set aside before the stem is fitted, so the prefix is the same
// whatever the process ID, and old_copy_owner can match it.
std::string old_copy_prefix(const std::filesystem::path& target) {
  return fs::fit_name(target.stem().string(), kOldCopyTail) + ".old-";
}

}  // namespace

std::string staging_prefix(const std::filesystem::path& target) {
  return fmt::format(".{}.staging-", fs::fit_name(target.filename().string(), kStagingExtra));
}

namespace {

// "{pid}-{nanos}", the end of every staging folder's name.
std::optional<std::uint32_t> staging_suffix_owner(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  // The nanoseconds: 0 to 999999999 without leading zeros.
  const std::string_view nanos = name.substr(dash + 1);
  // "0" and "77" pass; "07" and any text of ten characters do not.
  if (nanos.empty() || nanos.size() > 9 || (nanos.size() > 1 && nanos[0] == '0') ||
      nanos.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return fs::parse_pid(name.substr(0, dash));
}

}  // namespace

std::optional<std::uint32_t> staging_owner(std::string_view name, const std::filesystem::path& target) {
  const std::string prefix = staging_prefix(target);
  // A name shorter than the prefix compares unequal here, so the substr below never starts past
  // its end.
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return staging_suffix_owner(name.substr(prefix.size()));
}

std::optional<std::uint32_t> staging_owner_any(std::string_view name) {
  constexpr std::string_view kMark = ".staging-";
  // The last mark counts, because a destination's own name may contain one:
  // ".a.staging-b.staging-12-5" yields "12-5". Requiring `at` to be 2 or more leaves at least one
  // character between the leading dot and the mark, so ".staging-12-5" is no staging folder.
  const auto at = name.rfind(kMark);
  if (name.size() < 2 || name.front() != '.' || at == std::string_view::npos || at < 2) return std::nullopt;
  return staging_suffix_owner(name.substr(at + kMark.size()));
}

std::optional<std::uint32_t> old_copy_owner(std::string_view name, const std::filesystem::path& target) {
  const std::string prefix = old_copy_prefix(target);
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return fs::parse_pid(name.substr(prefix.size()));
}

std::filesystem::path old_copy_path(const std::filesystem::path& target, std::uint32_t pid) {
  return target.parent_path() / (old_copy_prefix(target) + std::to_string(pid));
}

void sync_dirs(const std::filesystem::path& root) {
  std::error_code ec;
  // The iterator does not follow links into other trees by default.
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so without the second test a link to a folder would have its
    // target synced, even outside the tree.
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

std::optional<std::string> read_manifest(const std::filesystem::path& manifest) {
  // O_NOFOLLOW makes the open fail when the last component is a link. O_NONBLOCK keeps a FIFO of
  // this name from blocking the open until a writer comes; the S_ISREG test below then refuses it.
  int fd = ::open(manifest.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A manifest lists every file of a bundle; anything far larger is not one.
  constexpr off_t kMaxManifest = off_t{256} << 20;
  // The checks are made on the open descriptor, so they hold for the very file that is read, even
  // if the path is replaced meanwhile.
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
  // A file that became shorter after fstat ends the loop early; this drops the zero bytes left
  // from sizing the string.
  text.resize(got);
  return text;
}

std::optional<std::string> manifest_format(const std::filesystem::path& manifest) {
  auto text = read_manifest(manifest);
  if (!text) return std::nullopt;
  return manifest_format_of(*text);
}

}  // namespace zorva::store::bundle::fs_ops
