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

struct HeldClaim {
  Claimed claim;
  // The staging folders begun under it, as their writers reach them.
  std::vector<std::string> staged;
};

struct ClaimTable {
  std::mutex mu;
  std::map<std::string, HeldClaim> held;
};

ClaimTable& claims() {
  static ClaimTable t;
  return t;
}

}  // namespace

std::optional<Claimed> claimed(const stdfs::path& target) {
  const std::string key = claim_key(target);
  ClaimTable& t = claims();
  std::lock_guard lock(t.mu);
  auto it = t.held.find(key);
  if (it == t.held.end()) return std::nullopt;
  return it->second.claim;
}

void note_staging(const stdfs::path& target, const stdfs::path& reach) {
  const std::string key = claim_key(target);
  ClaimTable& t = claims();
  std::lock_guard lock(t.mu);
  if (auto it = t.held.find(key); it != t.held.end()) it->second.staged.push_back(reach.string());
}

void remove_debris(const fs::Place& target) {
  const fs::Dir& parent = target.dir;
  auto names = parent.names();
  if (!names) return;
  const stdfs::path name(target.name);
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto st = fs::status_of(target);
  const bool dest_present = st && *st && S_ISDIR((*st)->st_mode);
  // Beside a layout slot, an analysis result or an index every entry is the system's own.
  const auto real = parent.real_path();
  const bool derived = real && real->parent_path().filename() == "derived";
  auto dead = [&](std::uint32_t pid) { return pid != self && !fs::process_running(pid); };
  for (const auto& n : *names) {
    if (auto pid = fs_ops::staging_owner(n, name); pid || derived) {
      if (!pid) pid = fs_ops::staging_owner_any(n);
      if (pid && dead(*pid)) (void)fs_ops::remove_tree(target.sibling(n));
    } else if (auto owner = fs_ops::old_copy_owner(n, name)) {
      // Without the destination a replaced copy may be the only one left.
      if (dest_present && dead(*owner) && (derived || only_bundle_folders(parent.reach(n)))) {
        (void)fs_ops::remove_tree(target.sibling(n));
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
  return check_destination(fs::Place(fs_ops::operable(dest)), dest, replace);
}

DatasetResult<void> check_destination(const fs::Place& at, const stdfs::path& dest, Replace replace) {
  const stdfs::path target = at.dir.reach(at.name);
  const EntryStat st = stat_entry(target);
  if (st.error != 0) return fail(DatasetError::io(dest, IoError::from_errno(st.error)));
  if (!st.exists) return {};
  if (st.is_dir) {
    auto names = sorted_names(target);
    if (names && names->empty()) return {};
  }
  // What --force would not replace either is said at once, with --force or without.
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
        dest.string(), (fs_ops::operable(dest) / *foreign).string())));
  }
  if (replace == Replace::Never) return fail(taken_error(dest));
  return {};
}

DestinationClaim::DestinationClaim(DestinationClaim&& o) noexcept
    : dest_(std::move(o.dest_)),
      at_(std::move(o.at_)),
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
  if (auto st = fs::status_of(at_); st && !*st) {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) (void)::rmdir(it->c_str());
  }
}

DatasetError DestinationClaim::in_destination_terms(DatasetError e) const {
  if (e.kind() != DatasetError::Kind::Io) return e;
  const std::string path = e.path().string();
  // `path` below the folder `folder`: what follows it, without the separator.
  const auto below = [&](const std::string& folder) -> std::optional<std::string> {
    if (path == folder) return std::string();
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
      return path.substr(folder.size() + 1);
    return std::nullopt;
  };
  const auto in_dest = [&](const std::string& rel) {
    return DatasetError::io(rel.empty() ? dest_ : dest_ / rel, e.io_error());
  };
  // A staging folder as its writers reach it, through its own descriptor.
  std::vector<std::string> staged;
  {
    ClaimTable& t = claims();
    std::lock_guard lock(t.mu);
    if (auto it = t.held.find(key_); it != t.held.end()) staged = it->second.staged;
  }
  // A held folder is named in an error as it is shown while held (fs::shown_in).
  for (const std::string& folder : staged) {
    if (auto rel = below(folder)) return in_dest(*rel);
    if (auto rel = below(fs::shown_in(folder))) return in_dest(*rel);
  }
  // An entry of the folder the claim holds, by its descriptor or by the path as named.
  const std::string own = fmt::format("{}{}-", fs_ops::staging_prefix(at_.name), ::getpid());
  const stdfs::path shown_parent = fs_ops::operable(dest_).parent_path();
  const std::string reached = at_.dir.reach("").native();
  for (const std::string& folder :
       {reached, fs::shown_in(reached), fs_ops::parent_of(fs_ops::operable(dest_)).string()}) {
    auto rel = below(folder);
    if (!rel || rel->empty()) continue;
    if (rel->compare(0, own.size(), own) == 0) {
      const auto slash = rel->find('/');
      return in_dest(slash == std::string::npos ? std::string() : rel->substr(slash + 1));
    }
    return DatasetError::io(shown_parent / *rel, e.io_error());
  }
  return e;
}

class ClaimAccess {
 public:
  static DestinationClaim make(const stdfs::path& dest, const fs::Place& at, Replace replace,
                               dataset::WriterLock lock) {
    return DestinationClaim(dest, at, replace, std::move(lock));
  }
  // Enters the held claim in the table, clears the debris of ended runs and checks again.
  static DatasetResult<DestinationClaim> start(DestinationClaim claim) {
    claim.key_ = claim_key(fs_ops::operable(claim.dest_));
    {
      ClaimTable& t = claims();
      std::lock_guard guard(t.mu);
      t.held.insert_or_assign(claim.key_, HeldClaim{Claimed{claim.replace_, claim.at_}, {}});
    }
    remove_debris(claim.at_);
    // Whatever appeared before the lock was taken counts as well.
    if (auto ok = check_destination(claim.at_, claim.dest_, claim.replace_); !ok) return fail(std::move(ok.error()));
    return claim;
  }
};

namespace {

// The common part of both claims, once the folder that holds the destination is held.
DatasetResult<DestinationClaim> claim_in(const stdfs::path& dest, const fs::Place& at, std::string_view program,
                                         Replace replace) {
  if (auto ok = check_destination(at, dest, replace); !ok) return fail(std::move(ok.error()));
  auto lock = dataset::acquire_destination_lock(at, dest, program);
  if (!lock) return fail(std::move(lock.error()));
  return ClaimAccess::make(dest, at, replace, std::move(*lock));
}

}  // namespace

DatasetResult<DestinationClaim> claim_destination(const stdfs::path& dest, const fs::Place& at,
                                                  std::string_view program, Replace replace) {
  auto named = fs_ops::named_target(dest);
  if (!named) return fail(std::move(named.error()));
  auto claim = claim_in(dest, at, program, replace);
  if (!claim) return fail(std::move(claim.error()));
  return ClaimAccess::start(std::move(*claim));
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
  // Found by path once; from here on the folder that was found.
  const stdfs::path parent = fs_ops::parent_of(target);
  auto folder = fs::Dir::open(parent);
  if (!folder) {
    undo();
    return fail(DatasetError::io(parent, std::move(folder.error())));
  }
  auto claim = claim_in(dest, fs::Place(std::move(*folder), target.filename().string()), program, replace);
  if (!claim) {
    undo();
    return fail(std::move(claim.error()));
  }
  claim->created_ = std::move(created);
  claim->created_cleanup_ = std::move(created_cleanup);
  return ClaimAccess::start(std::move(*claim));
}

fs::Place destination_place(const stdfs::path& dest) {
  const stdfs::path target = fs_ops::operable(dest);
  if (auto held = claimed(target)) return held->at;
  return fs::Place(fs::Dir(fs_ops::parent_of(target)), target.filename().string());
}

}  // namespace zorva::store::bundle
