#include "zorva/store/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <fmt/core.h>

#include "zorva/base/os_error.h"
#include "zorva/base/utf8.h"
#include "zorva/store/bundle.h"

namespace zorva::store::output {

namespace {

namespace sfs = std::filesystem;

bool leads_to(const sfs::path& p, const sfs::path& resolved) {
  auto r = fs::resolve_location(p, fs::Last::Follow);
  return r && *r == resolved;
}

// The bundle as the writer names it: as a path it reads, else as the shortest beginning of
// the output's path that leads there, else resolved.
sfs::path named_bundle(const sfs::path& bundle, const sfs::path& out, std::span<const sfs::path> inputs) {
  for (const sfs::path& in : inputs)
    if (leads_to(in, bundle)) return in;
  sfs::path prefix;
  for (const sfs::path& part : out) {
    prefix /= part;
    if (leads_to(prefix, bundle)) return prefix;
  }
  return bundle;
}

Refusal refuse(Refusal::Why why, const sfs::path& path) {
  Refusal r;
  r.why = why;
  r.path = path;
  return r;
}

Refusal unusable(const sfs::path& path, IoError io) {
  Refusal r = refuse(Refusal::Why::Unusable, path);
  r.io = std::move(io);
  return r;
}

// The nearest folder that exists at or above the resolved, absolute `at`, and the names
// below it that do not exist yet (outermost first). What stands in the way and is no
// folder ends the walk with ENOTDIR (EEXIST when that is `at` itself).
Result<std::pair<sfs::path, std::vector<std::string>>, IoError> existing_part(const sfs::path& at) {
  sfs::path base = at.root_path();
  std::vector<std::string> names;
  for (const sfs::path& part : at.relative_path()) {
    if (part.empty()) continue;
    if (!names.empty()) {
      names.push_back(part.string());
      continue;
    }
    struct stat st {};
    const sfs::path next = base / part;
    if (::stat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return fail(IoError::last());
      names.push_back(part.string());
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(IoError::from_errno(next == at ? EEXIST : ENOTDIR));
    base = next;
  }
  return std::pair{base, std::move(names)};
}

// A name's status in the held folder (a link at it not followed); none when missing.
std::optional<struct stat> status_in(const fs::Dir& dir, const std::string& name, bool follow) {
  auto st = follow ? fs::followed_status_of(fs::Place(dir, name)) : fs::status_of(fs::Place(dir, name));
  if (!st || !*st) return std::nullopt;
  return **st;
}

// The first link on the way of `given` (its own name too with `own`) that leads to nothing,
// and what it names: folders are never made where such a link points, which may be a mount
// point left empty or a folder moved away.
std::optional<std::pair<sfs::path, std::string>> link_to_nothing(const sfs::path& given, bool own) {
  const sfs::path upto = own ? given : given.parent_path();
  sfs::path prefix;
  for (const sfs::path& part : upto) {
    prefix /= part;
    if (part.empty() || part == "." || part == ".." || part == "/") continue;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) continue;
    if (::stat(prefix.c_str(), &st) == 0 || errno != ENOENT) continue;
    char to[PATH_MAX];
    const ssize_t n = ::readlink(prefix.c_str(), to, sizeof to);
    return std::pair{prefix, n > 0 ? std::string(to, static_cast<std::size_t>(n)) : std::string()};
  }
  return std::nullopt;
}

}  // namespace

std::optional<sfs::path> enclosing_bundle(sfs::path from) {
  for (;;) {
    if (bundle::is_bundle_folder(from)) return from;
    if (from == from.root_path() || from.empty()) return std::nullopt;
    from = from.parent_path();
  }
}

std::optional<std::string> folder_not_earlier(const fs::Dir& folder, std::span<const std::string> names,
                                              bool (*earlier)(const fs::Dir&)) {
  const auto stands = [&](const std::string& name) {
    auto st = fs::status_of(fs::Place(folder, name));
    return st && *st;
  };
  const auto first = std::find_if(names.begin(), names.end(), stands);
  if (first == names.end() || earlier(folder)) return std::nullopt;
  return *first;
}

Refusal Refusal::not_earlier(sfs::path path, std::string entry, std::string_view by, std::string_view force) {
  Refusal r = refuse(Why::NotEarlier, path);
  r.entry = std::move(entry);
  r.by = by;
  r.force = force;
  return r;
}

std::string Refusal::text(std::string_view what, std::string_view option) const {
  const std::string shown = path.string();
  const std::string give = option.empty() ? std::string("give") : fmt::format("give {}", option);
  switch (why) {
    case Why::InBundle:
      return fmt::format("{} lies inside the bundle {}; write the {} outside it", shown, bundle.string(), what);
    case Why::IsBundle:
      return fmt::format("{} is a dataset bundle; write the {} outside it", shown, what);
    case Why::IsFolder:
      return fmt::format("{} is a folder: {} a file path", entry.empty() ? shown : entry, give);
    case Why::NotFolder:
      if (stands != fs::Stands::Nothing && stands != fs::Stands::File)
        return fmt::format("{} is {}, not a folder: {} a folder path", shown, fs::words(stands), give);
      return fmt::format("{} exists and is not a folder: {} a folder path", shown, give);
    case Why::HoldsFolder:
      return fmt::format("{} is a folder where the {} writes a file; move it away or {} another folder", entry, what,
                         give);
    case Why::NamesFolder:
      return fmt::format("{} ends in a slash, which names a folder: {} a file path", shown, give);
    case Why::NotText: return fmt::format("{}: path contains invalid UTF-8 characters", utf8::lossy(shown));
    case Why::NotFile:
      return fmt::format("{} is {}, where the {} cannot be written; move it away or {} another path",
                         entry.empty() ? shown : entry, fs::words(stands), what, give);
    case Why::NotStreamed:
      return fmt::format("{} is {}, where the {} cannot be streamed, since {} goes beside it; {} a file path", shown,
                         fs::words(stands), what, entry, give);
    case Why::NotEarlier:
      return fmt::format("{} exists and no earlier {} wrote it; move it away or choose another output{}", entry, by,
                         force.empty() ? std::string() : fmt::format(" ({} replaces it)", force));
    case Why::BesideItself:
      return fmt::format("{} is also the name of the file the {} writes beside it; {} a name with another extension",
                         shown, what, give);
    case Why::LeadsNowhere:
      return fmt::format("{} is a link to {}, which does not exist; make that folder first or {} another folder path",
                         entry, target, give);
    case Why::BesideDescriptor:
      return fmt::format("{} leads to a descriptor of this program, beside which {} cannot be written; {} the "
                         "folder's own path",
                         shown, entry, give);
    case Why::Unusable: break;
  }
  return fmt::format("{}: {}", failed_path_text(path, io), text_with_code(io));
}

Result<Output, Refusal> check(const Request& request, std::span<const sfs::path> inputs) {
  const sfs::path& given = request.path;
  const Writes writes = request.writes;
  // Decided before anything else: every report and record names the path as text.
  if (!utf8::valid(given.string())) return fail(refuse(Refusal::Why::NotText, given));
  if (writes == Writes::File && !given.empty() && given.native().back() == '/')
    return fail(refuse(Refusal::Why::NamesFolder, given));
  // The entry the path names, its last component not followed: a file or a bundle
  // replaces a link at its own name, and what goes beside a folder goes beside that name.
  auto keep = fs::resolve_location(given, fs::Last::Keep);
  if (!keep) return fail(unusable(given, std::move(keep.error())));
  // Files are written through a link to a folder.
  auto at = writes == Writes::Folder ? fs::resolve_location(given, fs::Last::Follow) : keep;
  if (!at) return fail(unusable(given, std::move(at.error())));
  const std::string own = keep->filename().string();
  if (own.empty() || own == "." || own == "..") return fail(unusable(given, IoError::from_errno(EISDIR)));
  const sfs::path folder = writes == Writes::Folder ? *at : at->parent_path();

  // A bundle the path leads into, by whatever names, is refused first (where the folder is
  // missing or no folder too); the folder held below is judged again.
  const auto bundle_at = [&](const sfs::path& location, bool new_bundle) -> std::optional<Refusal> {
    // A new bundle may replace one at its own name (its writer decides), never sit inside one.
    const auto bundle = enclosing_bundle(new_bundle ? location.parent_path() : location);
    if (!bundle) return std::nullopt;
    const bool read =
        std::any_of(inputs.begin(), inputs.end(), [&](const sfs::path& in) { return leads_to(in, *bundle); });
    Refusal r = refuse(!read && *bundle == location ? Refusal::Why::IsBundle : Refusal::Why::InBundle, given);
    r.bundle = r.why == Refusal::Why::IsBundle ? *bundle : named_bundle(*bundle, given, inputs);
    return r;
  };
  if (auto refused = bundle_at(*at, writes == Writes::Bundle)) return fail(std::move(*refused));
  // Folders are made through links to folders, never where a link leads to nothing; a
  // bundle replaces a link at its own name.
  if (writes != Writes::File) {
    if (auto dangling = link_to_nothing(given, writes == Writes::Folder)) {
      Refusal r = refuse(Refusal::Why::LeadsNowhere, given);
      r.entry = dangling->first.string();
      r.target = std::move(dangling->second);
      return fail(std::move(r));
    }
  }
  // A folder named by a descriptor it is held open by (/dev/fd/9) is written into as it
  // stands, but nothing can go beside that name: judged by the name, before anything there.
  if (writes == Writes::Folder && !request.beside.empty()) {
    if (auto st = fs::standing_at(fs::Place(given)); st && st->descriptor >= 0) {
      Refusal r = refuse(Refusal::Why::BesideDescriptor, given);
      r.entry = fs::Place(given).with_extension(request.beside[0]).path().string();
      return fail(std::move(r));
    }
  }

  auto split = existing_part(folder);
  if (!split && split.error().code() == std::errc::file_exists) {
    if (writes == Writes::Folder) {
      Refusal r = refuse(Refusal::Why::NotFolder, given);
      if (auto st = fs::standing_at(fs::Place(folder))) r.stands = st->what;
      return fail(std::move(r));
    }
    return fail(unusable(given, IoError::from_errno(ENOTDIR)));
  }
  if (!split) return fail(unusable(given, std::move(split.error())));
  auto& [existing, missing] = *split;
  auto held = fs::Dir::open(existing);
  if (!held) return fail(unusable(given, std::move(held.error())));

  // What is judged is the folder now held, wherever the path leads later.
  const auto in_bundle = [&](const fs::Dir& dir, std::span<const std::string> below,
                             bool new_bundle) -> std::optional<Refusal> {
    auto real = dir.real_path();
    if (!real) return unusable(given, std::move(real.error()));
    sfs::path location = *real;
    for (const std::string& m : below) location /= m;
    return bundle_at(location, new_bundle);
  };
  std::vector<std::string> below = missing;
  if (writes != Writes::Folder) below.push_back(own);
  if (auto refused = in_bundle(*held, below, writes == Writes::Bundle)) return fail(std::move(*refused));
  // A file's folder is there before the work; folders and bundles make theirs.
  if (writes == Writes::File && !missing.empty()) return fail(unusable(given, IoError::from_errno(ENOENT)));

  // What writers say of the folders held names them as the user did, where the path ends in
  // the output's own name and the folders still to be made: the folder held, and the one
  // beside which a folder output's reports go.
  const sfs::path named = given.has_filename() ? given : given.parent_path();
  const bool as_given = named.filename() == own;
  sfs::path held_as = writes == Writes::Folder ? named : named.parent_path();
  bool held_given = as_given;
  for (auto it = missing.rbegin(); held_given && it != missing.rend(); ++it) {
    held_given = held_as.filename() == *it;
    held_as = held_as.parent_path();
  }
  if (held_given) *held = held->named(held_as);

  Output out;
  out.path_ = given;
  out.writes_ = writes;
  out.base_ = *held;
  out.missing_ = missing;
  out.own_ = own;
  if (writes != Writes::Folder) {
    // A bundle's folders still to be made are made by its claim, by path.
    out.place_ = missing.empty() ? fs::Place(*held, own) : fs::Place(given);
    if (missing.empty()) out.side_ = *held;
  } else if (*keep != *at || missing.size() <= 1) {
    // What goes beside a folder goes in the folder that holds its name, there already, and
    // is judged whether the folder itself is there yet or not.
    auto side = *keep == *at && missing.size() == 1 ? Result<fs::Dir, IoError>(*held) : fs::Dir::open(keep->parent_path());
    if (!side) return fail(unusable(given, std::move(side.error())));
    if (as_given) *side = side->named(named.parent_path());
    for (const std::string& extension : request.beside) {
      const std::string name = fs::with_extension(own, extension);
      if (auto refused = in_bundle(*side, std::span(&name, 1), false)) return fail(std::move(*refused));
    }
    out.side_ = std::move(*side);
  }
  // What stands at the output itself, named before anything else is judged.
  std::optional<fs::Standing> standing;
  if (writes != Writes::Folder && missing.empty()) {
    auto st = fs::standing_at(fs::Place(*held, own));
    if (!st) return fail(unusable(given, std::move(st.error())));
    standing = *st;
    // What a descriptor holds is judged as a path to it would be: nothing goes into a
    // bundle through one either.
    if (standing->descriptor >= 0) {
      if (const auto location = fs::descriptor_location(standing->descriptor)) {
        if (auto refused = bundle_at(*location, false)) return fail(std::move(*refused));
      }
    }
    // Met where it stands: the entry itself, or what a descriptor it leads to holds; a link
    // to anything else is replaced.
    const bool in_place = !standing->link || standing->descriptor >= 0;
    if (in_place && standing->what == fs::Stands::Folder) {
      if (writes == Writes::File) return fail(refuse(Refusal::Why::IsFolder, given));
    } else if (standing->what != fs::Stands::Nothing) {
      // A device, pipe or socket takes a file's bytes where it stands, and so does a
      // descriptor the name leads to; a link to anything else is replaced, never written
      // through.
      const bool stream = fs::streamed(*standing);
      if (stream && (writes == Writes::Bundle || !request.beside.empty())) {
        Refusal r = refuse(writes == Writes::Bundle ? Refusal::Why::NotFile : Refusal::Why::NotStreamed, given);
        r.stands = standing->what;
        if (writes == Writes::File) r.entry = (given.parent_path() / fs::with_extension(own, request.beside[0])).string();
        return fail(std::move(r));
      }
      // What a descriptor holds cannot be replaced either: /proc's entry for it is no link.
      if (in_place && (standing->what == fs::Stands::BlockDevice || standing->what == fs::Stands::Other)) {
        Refusal r = refuse(Refusal::Why::NotFile, given);
        r.stands = standing->what;
        return fail(std::move(r));
      }
    }
  }
  // A file streamed into what stands at its name needs that writable, not its folder; one
  // printed into a descriptor needs the descriptor open for writing.
  const bool streams = writes == Writes::File && standing && fs::streamed(*standing);
  out.place_.streamed = streams;
  if (streams && standing->descriptor >= 0) {
    const int flags = ::fcntl(standing->descriptor, F_GETFL);
    if (flags < 0) return fail(unusable(given, IoError::last()));
    if ((flags & O_ACCMODE) == O_RDONLY) return fail(unusable(given, IoError::from_errno(EBADF)));
  } else if (::faccessat(held->fd(), streams ? own.c_str() : ".", streams ? W_OK : W_OK | X_OK, AT_EACCESS) != 0) {
    return fail(unusable(given, IoError::last()));
  }
  // What goes beside a folder goes in the folder above it, which must take it too.
  if (writes == Writes::Folder && out.side_ && !request.beside.empty() &&
      ::faccessat(out.side_->fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    return fail(unusable(fs::Place(given).with_extension(request.beside[0]).path(), IoError::last()));

  // What stands at the names written beside it and inside it: a name the writer puts a file
  // at that holds something a file cannot replace is refused.
  const auto no_file_at = [&](const fs::Dir& dir, const std::string& name, sfs::path shown) -> std::optional<Refusal> {
    auto there = fs::standing_at(fs::Place(dir, name));
    if (!there || there->what == fs::Stands::Nothing || there->what == fs::Stands::File ||
        there->what == fs::Stands::Folder)
      return std::nullopt;
    Refusal r = refuse(Refusal::Why::NotFile, given);
    r.entry = shown.string();
    r.stands = there->what;
    return r;
  };
  if (writes == Writes::Folder && missing.empty()) {
    if (const auto st = status_in(*held, ".", true); !st || !S_ISDIR(st->st_mode))
      return fail(refuse(Refusal::Why::NotFolder, given));
    for (const std::string& name : request.holds) {
      if (const auto st = status_in(*held, name, false); st && S_ISDIR(st->st_mode)) {
        Refusal r = refuse(Refusal::Why::HoldsFolder, given);
        r.entry = (given / name).string();
        return fail(std::move(r));
      }
      if (auto refused = no_file_at(*held, name, given / name)) return fail(std::move(*refused));
    }
    // The folder's files are replaced only when an earlier run of the same writer wrote it,
    // or, for a writer that knows each of its files by itself, wrote that file.
    if (request.earlier_folder) {
      if (auto foreign = folder_not_earlier(*held, request.holds, request.earlier_folder))
        return fail(Refusal::not_earlier(given, (given / *foreign).string(), request.by, request.force));
    } else if (request.earlier) {
      for (const std::string& name : request.holds)
        if (status_in(*held, name, false) && !request.earlier(fs::Place(*held, name)))
          return fail(Refusal::not_earlier(given, (given / name).string(), request.by, request.force));
    }
  }
  if (out.side_) {
    for (const std::string& extension : request.beside) {
      const std::string name = fs::with_extension(own, extension);
      const sfs::path shown = given.parent_path() / name;
      if (name == own && writes == Writes::File) return fail(refuse(Refusal::Why::BesideItself, given));
      const auto st = status_in(*out.side_, name, false);
      if (st && S_ISDIR(st->st_mode)) {
        Refusal r = refuse(Refusal::Why::IsFolder, given);
        r.entry = shown.string();
        return fail(std::move(r));
      }
      if (auto refused = no_file_at(*out.side_, name, shown)) return fail(std::move(*refused));
      // A file beside it is replaced only when an earlier run of the same writer put it there.
      if (st && request.earlier && !request.earlier(fs::Place(*out.side_, name)))
        return fail(Refusal::not_earlier(given, shown.string(), request.by, request.force));
    }
  }
  return out;
}

Output::~Output() {
  for (auto it = made_folders_.rbegin(); it != made_folders_.rend(); ++it) {
    // Only an empty folder goes: what a writer put there stays.
    (void)::unlinkat(it->at.dir.fd(), it->at.dir.at(it->at.name).c_str(), AT_REMOVEDIR);
    it->cleanup.release();
  }
}

void Output::keep() const {
  for (Made& m : made_folders_) m.cleanup.release();
  made_folders_.clear();
}

Result<fs::Dir, IoError> Output::make(const fs::Dir& in, const std::string& name) const {
  auto hold = interrupt::hold();
  const fs::Place at(in, name);
  auto made = fs::make_folder(at);
  if (!made && made.error().code() != std::errc::file_exists) return fail(made.error());
  if (made) made_folders_.push_back({at, interrupt::Cleanup(in.reach(name), interrupt::Remove::EmptyDir)});
  return in.sub(name);
}

Result<fs::Dir, IoError> Output::folder() const {
  if (made_) return *made_;
  fs::Dir at = base_;
  for (const std::string& name : missing_) {
    auto next = make(at, name);
    if (!next) return fail(next.error());
    // The last folder made holds the output's name.
    if (!side_ && &name == &missing_.back()) side_ = at;
    at = std::move(*next);
  }
  made_ = std::move(at);
  return *made_;
}

Result<fs::Place, IoError> Output::entry() const {
  if (!side_) {
    // The folders on the way to its name: a folder output's own is not among them.
    const std::size_t parents = writes_ == Writes::Folder ? missing_.size() - 1 : missing_.size();
    fs::Dir at = base_;
    for (std::size_t i = 0; i < parents; ++i) {
      auto next = make(at, missing_[i]);
      if (!next) return fail(next.error());
      at = std::move(*next);
    }
    side_ = std::move(at);
  }
  return fs::Place(*side_, own_);
}

Result<fs::Place, IoError> Output::beside(std::string_view extension) const {
  if (writes_ != Writes::File && !side_) {
    if (auto made = entry(); !made) return fail(made.error());
  }
  if (!side_) return fs::Place(path_).with_extension(extension);
  return fs::Place(*side_, fs::with_extension(own_, extension));
}

}  // namespace zorva::store::output
