#include "zorva/store/bundle.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "array/file_io.h"
#include "bundle/claims.h"
#include "bundle/fs_ops.h"
#include "zorva/base/fs.h"
#include "zorva/base/hash.h"
#include "zorva/base/log.h"
#include "zorva/base/threads.h"

namespace zorva::store::bundle {

namespace {

constexpr std::string_view kBusyHint =
    " (a file inside is open in another program, or in Zorva itself; close it and try again)";

constexpr std::string_view kLogTarget = "zorva_store::bundle";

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

bool is_regular_nofollow(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether an existing destination may be swapped out without a claim: an empty folder,
// a dataset bundle of only its own entries, or a layout slot or analysis result under
// a bundle's "derived" folder.
bool replaceable(const std::filesystem::path& target) {
  if (check_destination(target, Replace::Bundle)) return true;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  auto abs = std::filesystem::absolute(target, ec).lexically_normal();
  if (ec) return false;
  return is_regular_nofollow(target / "meta.json") && abs.parent_path().parent_path().filename() == "derived";
}

// The replaced copy goes; when it cannot, it stays beside the destination under its
// "old-" name.
void remove_replaced(const fs::Place& copy, const fs::Place& old) {
  if (fs_ops::retry_busy([&] { return fs_ops::remove_tree(copy); }) == 0) return;
  fs::Place kept = copy;
  if (copy.name != old.name && fs_ops::rename_noreplace(copy, old) == 0) kept = old;
  log::warn(kLogTarget, "could not remove the replaced copy {}", kept.path().string());
}

// A replaced copy to remove once the new destination is in place. Its entry stays
// registered for an interrupt until it is gone.
struct Replaced {
  fs::Place copy;
  fs::Place old;
  interrupt::Cleanup cleanup;

  void remove() {
    remove_replaced(copy, old);
    cleanup.release();
    (void)copy.dir.sync();
  }
};

std::atomic<bool> remove_later{false};

// The threads removing replaced copies, joined before the program ends.
class Removals {
 public:
  ~Removals() { wait(); }
  // False when no thread can be started; nothing runs then.
  bool start(const std::shared_ptr<Replaced>& replaced) {
    std::lock_guard lock(mu_);
    auto t = threads::start("bundle-removal", [replaced] { replaced->remove(); }, [](std::string_view) {});
    if (!t) return false;
    threads_.push_back(std::move(*t));
    return true;
  }
  void wait() {
    for (;;) {
      std::vector<std::thread> threads;
      {
        std::lock_guard lock(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& t : threads) t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

Removals& removals() {
  static Removals r;
  return r;
}

}  // namespace

void remove_replaced_in_background(bool on) { remove_later.store(on); }

void wait_for_removals() { removals().wait(); }

DatasetResult<StagedDir> StagedDir::begin(const std::filesystem::path& dest) {
  auto named = fs_ops::named_target(dest);
  if (!named) return fail(std::move(named.error()));
  const std::filesystem::path target = std::move(*named);
  // A claimed destination is staged in the folder its claim holds; any other beside it, by path.
  const std::optional<Claimed> claim = claimed(target);
  fs::Place at = claim ? claim->at : fs::Place(fs::Dir(fs_ops::parent_of(target)), target.filename().string());
  if (!claim) {
    std::error_code ec;
    std::filesystem::create_directories(at.dir.path(), ec);
    if (ec) return fail(DatasetError::io(at.dir.path(), IoError(ec)));
  }
  // Every writer clears what killed runs left at its destination before it adds its own.
  remove_debris(at);

  StagedDir s;
  s.dest_ = dest;
  s.target_ = at;
  const std::string prefix = fs_ops::staging_prefix(at.name);
  // Two runs in one process could read the same nanoseconds; never share a folder.
  for (int attempt = 0;; ++attempt) {
    const fs::Place staging = at.sibling(fmt::format("{}{}-{}", prefix, ::getpid(), clock_nanos()));
    // Registered before it exists, so an interrupt never finds it unlisted.
    interrupt::Cleanup cleanup(staging.dir.reach(staging.name), interrupt::Remove::Tree);
    auto held = interrupt::hold();
    auto made = fs::make_folder(staging, 0755);
    if (made) {
      s.staged_at_ = staging;
      s.cleanup_ = std::move(cleanup);
      break;
    }
    if (made.error().code() != std::errc::file_exists || attempt >= 64)
      return fail(DatasetError::io(staging.dir.reach(staging.name), made.error()));
  }
  s.live_ = true;
  if (!at.dir.held()) {
    s.staging_ = s.staged_at_.dir.reach(s.staged_at_.name);
    return s;
  }
  // Its files are reached through the staging folder itself, never again by its name.
  auto folder = at.dir.sub(s.staged_at_.name);
  if (!folder) return fail(DatasetError::io(at.dir.reach(s.staged_at_.name), folder.error()));
  s.folder_ = std::move(*folder);
  s.staging_ = s.folder_.reach("");
  note_staging(target, s.staging_);
  return s;
}

StagedDir::StagedDir(StagedDir&& o) noexcept
    : dest_(std::move(o.dest_)),
      target_(std::move(o.target_)),
      staged_at_(std::move(o.staged_at_)),
      folder_(std::move(o.folder_)),
      staging_(std::move(o.staging_)),
      files_(std::move(o.files_)),
      committed_(o.committed_),
      live_(o.live_),
      cleanup_(std::move(o.cleanup_)) {
  o.live_ = false;
}

StagedDir& StagedDir::operator=(StagedDir&& o) noexcept {
  if (this != &o) {
    discard();
    dest_ = std::move(o.dest_);
    target_ = std::move(o.target_);
    staged_at_ = std::move(o.staged_at_);
    folder_ = std::move(o.folder_);
    staging_ = std::move(o.staging_);
    files_ = std::move(o.files_);
    committed_ = o.committed_;
    live_ = o.live_;
    cleanup_ = std::move(o.cleanup_);
    o.live_ = false;
  }
  return *this;
}

StagedDir::~StagedDir() { discard(); }

void StagedDir::discard() {
  if (live_ && !committed_) (void)fs_ops::remove_tree(staged_at_);
  live_ = false;
  cleanup_.release();
}

DatasetResult<std::filesystem::path> StagedDir::file_path(std::string_view rel) {
  std::filesystem::path full = staging_ / std::filesystem::path(rel);
  std::filesystem::path parent = full.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    // Never made again once an interrupt removed the staging folder.
    auto held = interrupt::hold();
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
  const std::optional<Replace> claimed_as = [&]() -> std::optional<Replace> {
    if (auto c = claimed(fs_ops::operable(dest_))) return c->replace;
    return std::nullopt;
  }();
  const fs::Place& target = target_;
  const fs::Place& staging = staged_at_;
  const fs::Dir& parent = target.dir;
  fs_ops::sync_dirs(staging_);

  // The new folder is in place: make the rename durable before any cleanup.
  auto placed = [&] {
    (void)parent.sync();
    committed_ = true;
    live_ = false;
  };
  auto failed = [&](DatasetError e) -> DatasetResult<std::filesystem::path> {
    discard();
    return fail(std::move(e));
  };

  {
    // An interrupt waits until the rename is done: it then removes a staging folder or
    // nothing, never the new destination.
    auto held = interrupt::hold();
    auto st = fs::status_of(target);
    if (st && !*st) {
      // Never replace what appeared meanwhile; that goes through the checks below.
      int err = fs_ops::retry_busy([&] { return fs_ops::rename_noreplace(staging, target); });
      if (err == EINVAL) err = fs_ops::retry_busy([&] { return fs_ops::rename_plain(staging, target); });
      if (err == 0) {
        placed();
        cleanup_.release();
        return dest_;
      }
      if (err != EEXIST && err != ENOTEMPTY) return failed(DatasetError::io(dest_, IoError::from_errno(err)));
    }
  }

  if (claimed_as) {
    if (auto ok = check_destination(target, dest_, *claimed_as); !ok) return failed(std::move(ok.error()));
  } else if (!replaceable(target.dir.reach(target.name))) {
    return failed(DatasetError::validation(
        fmt::format("{}: not a Zorva dataset bundle or a folder Zorva made; it was left untouched "
                    "(choose another destination or move it away)",
                    dest_.string())));
  }

  const fs::Place old =
      target.sibling(fs_ops::old_copy_path(target.name, static_cast<std::uint32_t>(::getpid())).filename().string());

  // One atomic swap: the destination always holds a complete version. The staging
  // folder then holds the replaced copy, and an interrupt still removes it.
  int err = 0;
  {
    auto held = interrupt::hold();
    err = fs_ops::retry_busy([&] { return fs_ops::rename_exchange(staging, target); });
    if (err == 0) placed();
  }
  if (err == 0) {
    // Whatever slipped into the replaced copy after the check is not deleted with it.
    if (claimed_as && !check_destination(staging, dest_, *claimed_as)) {
      cleanup_.release();
      const bool moved = fs_ops::rename_noreplace(staging, old) == 0;
      log::warn(kLogTarget, "kept the replaced copy {}: something was added to it while it was replaced",
                (moved ? old : staging).path().string());
      (void)parent.sync();
      return dest_;
    }
    auto replaced = std::make_shared<Replaced>(Replaced{staging, old, std::move(cleanup_)});
    // With no thread to be had, it is removed here.
    if (remove_later.load() && removals().start(replaced)) return dest_;
    replaced->remove();
    return dest_;
  }
  if (err != EINVAL) return failed(replace_error(dest_, err));

  // File systems without an atomic swap: move the old copy aside, then the new one in.
  interrupt::Cleanup old_cleanup;
  {
    auto held = interrupt::hold();
    err = fs_ops::retry_busy([&] { return fs_ops::rename_plain(target, old); });
    if (err != 0) return failed(replace_error(dest_, err));
    err = fs_ops::retry_busy([&] { return fs_ops::rename_plain(staging, target); });
    if (err != 0) {
      (void)fs_ops::rename_plain(old, target);
      return failed(replace_error(dest_, err));
    }
    placed();
    cleanup_.release();
    old_cleanup = interrupt::Cleanup(old.dir.reach(old.name), interrupt::Remove::Tree);
  }
  remove_replaced(old, old);
  (void)parent.sync();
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
