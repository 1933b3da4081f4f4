#include "zorva/store/bundle.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "array/file_io.h"
#include "bundle/fs_ops.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/log.h"

namespace zorva::store::bundle {

namespace {

constexpr std::string_view kBundleFormat = "zorva-dataset";
constexpr std::string_view kBusyHint =
    " (a file inside is open in another program, or in Zorva itself; close it and try again)";

constexpr std::string_view kLogTarget = "zorva_store::bundle";

// The destination as an operable path: trailing separators dropped.
std::filesystem::path operable(const std::filesystem::path& dest) {
  std::string s = dest.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

std::uint64_t clock_nanos() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return static_cast<std::uint64_t>(ns % 1'000'000'000);
}

DatasetError replace_error(const std::filesystem::path& dest, int err) {
  std::error_code code(err, std::generic_category());
  if (fs_ops::is_busy(err)) return DatasetError::io(dest, IoError(code, code.message() + std::string(kBusyHint)));
  return DatasetError::io(dest, IoError(code));
}

bool is_empty_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  return !ec && it == std::filesystem::directory_iterator();
}

bool is_regular_nofollow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether an existing destination may be swapped out: an empty folder, a dataset
// bundle, or a layout slot or analysis result under a bundle's "derived" folder.
bool replaceable(const std::filesystem::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (is_empty_dir(target)) return true;
  if (fs_ops::manifest_format(target / "manifest.json") == kBundleFormat) return true;
  std::error_code ec;
  auto abs = std::filesystem::absolute(target, ec).lexically_normal();
  if (ec) return false;
  return is_regular_nofollow(target / "meta.json") && abs.parent_path().parent_path().filename() == "derived";
}

}  // namespace

DatasetResult<StagedDir> StagedDir::begin(const std::filesystem::path& dest) {
  std::filesystem::path target = operable(dest);
  std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    return fail(DatasetError::validation(fmt::format("invalid destination {}", dest.string())));
  }
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(DatasetError::io(parent, IoError(ec)));

  StagedDir s;
  s.dest_ = dest;
  // Two runs in one process could read the same nanoseconds; never share a folder.
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path staging = parent / fmt::format(".{}.staging-{}-{}", name.string(), ::getpid(), clock_nanos());
    if (::mkdir(staging.c_str(), 0755) == 0) {
      s.staging_ = std::move(staging);
      break;
    }
    if (errno != EEXIST || attempt >= 64) return fail(DatasetError::io(staging, IoError::last()));
  }
  s.live_ = true;
  return s;
}

StagedDir::StagedDir(StagedDir&& o) noexcept
    : dest_(std::move(o.dest_)),
      staging_(std::move(o.staging_)),
      files_(std::move(o.files_)),
      committed_(o.committed_),
      live_(o.live_) {
  o.live_ = false;
}

StagedDir& StagedDir::operator=(StagedDir&& o) noexcept {
  if (this != &o) {
    discard();
    dest_ = std::move(o.dest_);
    staging_ = std::move(o.staging_);
    files_ = std::move(o.files_);
    committed_ = o.committed_;
    live_ = o.live_;
    o.live_ = false;
  }
  return *this;
}

StagedDir::~StagedDir() { discard(); }

void StagedDir::discard() {
  if (live_ && !committed_) (void)fs_ops::remove_tree(staging_);
  live_ = false;
}

DatasetResult<std::filesystem::path> StagedDir::file_path(std::string_view rel) {
  std::filesystem::path full = staging_ / std::filesystem::path(rel);
  std::filesystem::path parent = full.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(DatasetError::io(parent, IoError(ec)));
  }
  return full;
}

DatasetResult<void> StagedDir::record_file(std::string_view rel, std::uint64_t checksum) {
  std::filesystem::path full = staging_ / std::filesystem::path(rel);
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) return fail(DatasetError::io(full, IoError::last()));
  files_.insert_or_assign(std::string(rel), FileEntry{static_cast<std::uint64_t>(st.st_size), checksum});
  return {};
}

DatasetResult<void> StagedDir::record_existing_file(std::string_view rel) {
  auto sum = hash_file(staging_ / std::filesystem::path(rel));
  if (!sum) return fail(std::move(sum.error()));
  return record_file(rel, *sum);
}

DatasetResult<std::filesystem::path> StagedDir::commit() {
  if (!live_ || committed_) {
    return fail(DatasetError::other(fmt::format("{}: staged folder already committed or discarded", dest_.string())));
  }
  const std::filesystem::path target = operable(dest_);
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  fs_ops::sync_dirs(staging_);

  // The new folder is in place: make the rename durable before any cleanup.
  auto placed = [&] {
    (void)fs::fsync_dir(parent);
    committed_ = true;
    live_ = false;
  };
  auto failed = [&](DatasetError e) -> DatasetResult<std::filesystem::path> {
    discard();
    return fail(std::move(e));
  };

  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    // Never replace what appeared meanwhile; that goes through the checks below.
    int err = fs_ops::retry_busy([&] { return fs_ops::rename_noreplace(staging_, target); });
    if (err == EINVAL) err = fs_ops::retry_busy([&] { return fs_ops::rename_plain(staging_, target); });
    if (err == 0) {
      placed();
      return dest_;
    }
    if (err != EEXIST && err != ENOTEMPTY) return failed(DatasetError::io(dest_, IoError::from_errno(err)));
  }

  if (!replaceable(target)) {
    return failed(DatasetError::validation(
        fmt::format("{}: not a Zorva dataset bundle or a folder Zorva made; it was left untouched "
                    "(choose another destination or move it away)",
                    dest_.string())));
  }

  // One atomic swap: the destination always holds a complete version.
  int err = fs_ops::retry_busy([&] { return fs_ops::rename_exchange(staging_, target); });
  const std::filesystem::path old = fs_ops::old_copy_path(target, static_cast<std::uint32_t>(::getpid()));
  if (err == 0) {
    placed();
    std::filesystem::path leftover = staging_;
    int moved = fs_ops::retry_busy([&] { return fs_ops::rename_noreplace(staging_, old); });
    if (moved == 0) leftover = old;
    int removed = fs_ops::retry_busy([&] { return fs_ops::remove_tree(leftover); });
    if (removed != 0) log::warn(kLogTarget, "could not remove the replaced copy {}", leftover.string());
    (void)fs::fsync_dir(parent);
    return dest_;
  }
  if (err != EINVAL) return failed(replace_error(dest_, err));

  // File systems without an atomic swap: move the old copy aside, then the new one in.
  err = fs_ops::retry_busy([&] { return fs_ops::rename_plain(target, old); });
  if (err != 0) return failed(replace_error(dest_, err));
  err = fs_ops::retry_busy([&] { return fs_ops::rename_plain(staging_, target); });
  if (err != 0) {
    (void)fs_ops::rename_plain(old, target);
    return failed(replace_error(dest_, err));
  }
  placed();
  if (fs_ops::retry_busy([&] { return fs_ops::remove_tree(old); }) != 0) {
    log::warn(kLogTarget, "could not remove the replaced copy {}", old.string());
  }
  (void)fs::fsync_dir(parent);
  return dest_;
}

DatasetResult<void> write_synced(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  auto fd = file_io::create_file(path);
  if (!fd) return fail(std::move(fd.error()));
  if (auto r = file_io::write_all(fd->get(), path, bytes); !r) return r;
  return file_io::sync_and_close(*fd, path);
}

DatasetResult<std::string> read_whole(const std::filesystem::path& path) {
  auto text = fs::read_whole(path);
  if (!text) return fail(DatasetError::io(path, std::move(text.error())));
  return std::move(*text);
}

}  // namespace zorva::store::bundle
