// Destinations of whole-bundle writes: what may be replaced, the writer lock held for
// the write, and the debris of earlier runs that were killed.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "bundle/claims.h"
#include "bundle/fs_ops.h"
#include "zorva/base/fs.h"
#include "zorva/base/json.h"
#include "zorva/store/bundle.h"
#include "zorva/store/manifest.h"

namespace zorva::store::bundle {

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kBundleFormat = "zorva-dataset";
// Folders the system writes into a bundle beside the files its manifest lists.
constexpr std::array<std::string_view, 4> kOwnFolders = {"derived", "diagnostics", "views", "renders"};
// The folders writers add to once the bundle is there.
constexpr std::array<std::string_view, 6> kWrittenFolders = {"derived/analysis", "derived/layout", "derived/index",
                                                             "derived/sessions", "views", "renders"};
// The folders of the listed files themselves.
constexpr std::array<std::string_view, 3> kDataFolders = {"ids", "props", "topology"};

bool contains(auto const& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Only the format and the file list of a manifest; every other member is skipped.
struct Inventory {
  std::string format;
  FileMap files;
};
constexpr auto describe(json::Tag<Inventory>) {
  return json::record<Inventory>("Inventory", json::field("format", &Inventory::format, "bundle format name"),
                                 json::field("files", &Inventory::files, "every data file of the bundle").with_default());
}

struct EntryStat {
  bool exists = false;
  bool is_dir = false;
  bool is_link = false;
  int error = 0;
};

EntryStat stat_entry(const stdfs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return EntryStat{false, false, false, errno == ENOENT ? 0 : errno};
  return EntryStat{true, S_ISDIR(st.st_mode), S_ISLNK(st.st_mode), 0};
}

// Entry names of a folder in byte order; none when it cannot be listed.
std::optional<std::vector<std::string>> sorted_names(const stdfs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

DatasetError taken_error(const stdfs::path& dest) {
  return DatasetError::validation(fmt::format(
      "{} already exists. Choose another destination, or allow replacing it (--force); replacing discards its "
      "analyses and layouts",
      dest.string()));
}

// A replaced copy left by a killed run, whether complete or half removed: only the
// folders and the manifest a bundle has at its top.
bool only_bundle_folders(const stdfs::path& dir) {
  auto names = sorted_names(dir);
  if (!names) return false;
  for (const auto& n : *names) {
    const EntryStat st = stat_entry(dir / n);
    const bool own = (n == manifest::kFileName && st.exists && !st.is_dir && !st.is_link) ||
                     (st.is_dir && (contains(kOwnFolders, n) || contains(kDataFolders, n)));
    if (!own) return false;
  }
  return true;
}

std::string claim_key(const stdfs::path& target) {
  std::error_code ec;
  stdfs::path abs = stdfs::absolute(target, ec);
  return (ec ? target : abs).lexically_normal().string();
}

struct ClaimTable {
  std::mutex mu;
  std::map<std::string, Replace> held;
};

ClaimTable& claims() {
  static ClaimTable t;
  return t;
}

}  // namespace

std::optional<Replace> claimed_replace(const stdfs::path& target) {
  const std::string key = claim_key(target);
  ClaimTable& t = claims();
  std::lock_guard lock(t.mu);
  auto it = t.held.find(key);
  if (it == t.held.end()) return std::nullopt;
  return it->second;
}

void remove_debris(const stdfs::path& target) {
  const stdfs::path parent = fs_ops::parent_of(target);
  auto names = sorted_names(parent);
  if (!names) return;
  const auto self = static_cast<std::uint32_t>(::getpid());
  const bool dest_present = stat_entry(target).is_dir;
  // Beside a layout slot, an analysis result or an index every entry is the system's own.
  std::error_code ec;
  const stdfs::path abs = stdfs::absolute(parent, ec).lexically_normal();
  const bool derived = !ec && abs.parent_path().filename() == "derived";
  auto dead = [&](std::uint32_t pid) { return pid != self && !fs::process_running(pid); };
  for (const auto& n : *names) {
    if (auto pid = fs_ops::staging_owner(n, target); pid || derived) {
      if (!pid) pid = fs_ops::staging_owner_any(n);
      if (pid && dead(*pid)) (void)fs_ops::remove_tree(parent / n);
    } else if (auto owner = fs_ops::old_copy_owner(n, target)) {
      // Without the destination a replaced copy may be the only one left.
      if (dest_present && dead(*owner) && (derived || only_bundle_folders(parent / n))) {
        (void)fs_ops::remove_tree(parent / n);
      }
    }
  }
}

std::optional<std::string> foreign_entry(const stdfs::path& dir) {
  auto text = fs_ops::read_manifest(dir / manifest::kFileName);
  if (!text) return std::string(manifest::kFileName);
  auto inv = json::from_text<Inventory>(*text);
  if (!inv) return std::string(manifest::kFileName);
  // Every folder a listed file lies in.
  std::set<std::string, std::less<>> folders;
  for (const auto& [key, entry] : inv->files) {
    for (auto slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      folders.insert(key.substr(0, slash));
    }
  }
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string prefix = std::move(pending.back());
    pending.pop_back();
    auto names = sorted_names(prefix.empty() ? dir : dir / prefix);
    if (!names) return prefix.empty() ? std::string(".") : prefix;
    // Visited in name order: sub-folders after this folder's own entries, last first.
    std::vector<std::string> subs;
    for (const auto& n : *names) {
      const std::string rel = prefix.empty() ? n : prefix + "/" + n;
      const EntryStat st = stat_entry(dir / rel);
      if (st.is_link) return rel;
      if (prefix.empty() && st.is_dir && contains(kOwnFolders, n)) continue;
      if (!st.is_dir && (inv->files.contains(rel) || (prefix.empty() && n == manifest::kFileName))) continue;
      if (st.is_dir && folders.contains(rel)) {
        subs.push_back(rel);
        continue;
      }
      return rel;
    }
    pending.insert(pending.end(), subs.rbegin(), subs.rend());
  }
  return std::nullopt;
}

bool is_bundle_folder(const stdfs::path& dir) {
  const EntryStat st = stat_entry(fs_ops::operable(dir));
  return st.is_dir && fs_ops::manifest_format(fs_ops::operable(dir) / manifest::kFileName) == kBundleFormat;
}

DatasetResult<stdfs::path> writable_folder(const stdfs::path& bundle, std::string_view rel, Missing missing) {
  stdfs::path at = bundle;
  for (const auto& part : stdfs::path(rel)) {
    at /= part;
    EntryStat st = stat_entry(at);
    if (st.error != 0) return fail(DatasetError::io(at, IoError::from_errno(st.error)));
    if (!st.exists) {
      if (missing == Missing::Keep) break;  // nothing below to write through
      if (::mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) return fail(DatasetError::io(at, IoError::last()));
      st = stat_entry(at);
    }
    if (st.is_link) {
      return fail(DatasetError::validation(fmt::format(
          "{} is a symbolic link inside the bundle {}; Zorva writes only into the bundle's own folders, never "
          "through a link (replace the link with a real folder)",
          at.string(), bundle.string())));
    }
    if (!st.is_dir) return fail(DatasetError::io(at, IoError::from_errno(ENOTDIR)));
  }
  return bundle / stdfs::path(rel);
}

DatasetResult<void> check_own_folders(const stdfs::path& bundle) {
  for (const std::string_view rel : kWrittenFolders)
    if (auto ok = writable_folder(bundle, rel, Missing::Keep); !ok) return fail(std::move(ok.error()));
  return {};
}

DatasetResult<void> check_destination(const stdfs::path& dest, Replace replace) {
  const stdfs::path target = fs_ops::operable(dest);
  const EntryStat st = stat_entry(target);
  if (st.error != 0) return fail(DatasetError::io(dest, IoError::from_errno(st.error)));
  if (!st.exists) return {};
  if (st.is_dir) {
    auto names = sorted_names(target);
    if (names && names->empty()) return {};
  }
  if (replace == Replace::Never) return fail(taken_error(dest));
  if (st.is_link) {
    return fail(DatasetError::validation(fmt::format(
        "{} is a symbolic link, so --force does not replace it; it was left untouched (give the bundle's own "
        "folder or choose another destination)",
        dest.string())));
  }
  // Replacing is for bundles only: a file or a folder of something else is never deleted.
  if (!is_bundle_folder(target)) {
    return fail(DatasetError::validation(fmt::format(
        "{} is not a Zorva dataset bundle, so --force does not replace it; it was left untouched (choose another "
        "destination or move it away)",
        dest.string())));
  }
  if (auto foreign = foreign_entry(target)) {
    return fail(DatasetError::validation(fmt::format(
        "{} holds {}, which is not part of the bundle, so --force does not replace it; it was left untouched "
        "(move that entry away or choose another destination)",
        dest.string(), (target / *foreign).string())));
  }
  return {};
}

DestinationClaim::DestinationClaim(DestinationClaim&& o) noexcept
    : dest_(std::move(o.dest_)),
      replace_(o.replace_),
      lock_(std::move(o.lock_)),
      created_(std::move(o.created_)),
      created_cleanup_(std::move(o.created_cleanup_)),
      key_(std::move(o.key_)) {
  o.key_.clear();
  o.created_.clear();
}

DestinationClaim::~DestinationClaim() {
  if (key_.empty()) return;
  // The lock's file lies in the parent folder: it goes first.
  lock_.release();
  {
    ClaimTable& t = claims();
    std::lock_guard lock(t.mu);
    t.held.erase(key_);
  }
  // Nothing was written: the folders made for it go again (only while empty).
  if (!stat_entry(fs_ops::operable(dest_)).exists) {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) (void)::rmdir(it->c_str());
  }
}

DatasetError DestinationClaim::in_destination_terms(DatasetError e) const {
  if (e.kind() != DatasetError::Kind::Io) return e;
  const stdfs::path target = fs_ops::operable(dest_);
  const std::string prefix =
      (fs_ops::parent_of(target) / fmt::format("{}{}-", fs_ops::staging_prefix(target), ::getpid())).string();
  const std::string path = e.path().string();
  if (path.compare(0, prefix.size(), prefix) != 0) return e;
  const auto slash = path.find('/', prefix.size());
  const stdfs::path shown = slash == std::string::npos ? dest_ : dest_ / path.substr(slash + 1);
  return DatasetError::io(shown, e.io_error());
}

DatasetResult<DestinationClaim> claim_destination(const stdfs::path& dest, std::string_view program,
                                                  Replace replace) {
  auto named = fs_ops::named_target(dest);
  if (!named) return fail(std::move(named.error()));
  const stdfs::path target = std::move(*named);
  if (auto ok = check_destination(dest, replace); !ok) return fail(std::move(ok.error()));

  // Missing parent folders, outermost first.
  std::vector<stdfs::path> missing;
  for (stdfs::path p = target.parent_path(); !p.empty() && !stat_entry(p).exists; p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.root_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  std::vector<stdfs::path> created;
  std::vector<interrupt::Cleanup> created_cleanup;
  auto undo = [&] {
    for (auto it = created.rbegin(); it != created.rend(); ++it) (void)::rmdir(it->c_str());
  };
  for (const auto& p : missing) {
    interrupt::Cleanup cleanup(p, interrupt::Remove::EmptyDir);
    auto held = interrupt::hold();
    if (::mkdir(p.c_str(), 0777) == 0) {
      created.push_back(p);
      created_cleanup.push_back(std::move(cleanup));
    } else if (errno != EEXIST) {
      auto e = DatasetError::io(p, IoError::last());
      undo();
      return fail(std::move(e));
    }
  }

  auto lock = dataset::acquire_destination_lock(target, program);
  if (!lock) {
    undo();
    return fail(std::move(lock.error()));
  }
  DestinationClaim claim(dest, replace, std::move(*lock));
  claim.created_ = std::move(created);
  claim.created_cleanup_ = std::move(created_cleanup);
  claim.key_ = claim_key(target);
  {
    ClaimTable& t = claims();
    std::lock_guard guard(t.mu);
    t.held.insert_or_assign(claim.key_, replace);
  }
  remove_debris(target);
  // Whatever appeared before the lock was taken counts as well.
  if (auto ok = check_destination(dest, replace); !ok) return fail(std::move(ok.error()));
  return claim;
}

}  // namespace zorva::store::bundle
