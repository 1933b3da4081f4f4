#pragma once
// Low-level file helpers: read a whole file, force data to disk, and replace small files
// so that a reader sees either the old or the complete new content.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/interrupt.h"
#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::fs {

// The whole content of a file (following links), read until its end but at most
// `max_bytes` of it (a caller with a size limit passes limit + 1 and refuses a longer
// result). A folder fails with EISDIR.
Result<std::string, IoError> read_whole(const std::filesystem::path& path, std::size_t max_bytes = SIZE_MAX);
// The same as bytes, for readers that keep the buffer.
Result<std::vector<std::uint8_t>, IoError> read_whole_bytes(const std::filesystem::path& path);
// The most read from a file a user hands over or keeps per user (views, scripts, looks,
// compositions, preferences): far above any real one, far below what a machine holds.
inline constexpr std::size_t kUserFileBytes = std::size_t{64} << 20;
// The content of a file a user hands over or keeps per user. Only a regular file (links
// followed) is read: a named pipe is opened without waiting for a writer and refused
// with a device or a socket ("... is not a regular file"), a folder fails with EISDIR,
// and a file longer than `max_bytes` fails with EFBIG ("larger than ...") instead of
// being read whole.
Result<std::string, IoError> read_user_file(const std::filesystem::path& path,
                                            std::size_t max_bytes = kUserFileBytes);
// A file's size for progress totals and estimates, which go on without one.
std::optional<std::uint64_t> size_if_known(const std::filesystem::path& path);

// fsync an open descriptor.
Result<void, IoError> fsync_fd(int fd);
// Writes every byte, retrying short writes and interruptions.
Result<void, IoError> write_all(int fd, std::span<const std::byte> bytes);
// Opens the file, fsyncs it and closes it.
Result<void, IoError> fsync_file(const std::filesystem::path& file);
// fsyncs a folder, making a rename or a new entry in it durable.
Result<void, IoError> fsync_dir(const std::filesystem::path& dir);

// The most bytes a file or folder name may take.
inline constexpr std::size_t kNameMax = 255;
// The widest process ID in a name (a 32-bit number in decimal).
inline constexpr std::size_t kPidDigits = 10;
// `name` as the part of a longer name that adds `extra` bytes around it (a staging
// folder, a temporary file, a replaced copy, a lock beside a folder): unchanged while
// the whole fits kNameMax, else cut at a character boundary and ended with "~" and 16 hex
// digits of the whole name's hash, so the whole fits and different names stay apart.
std::string fit_name(std::string_view name, std::size_t extra);

// The one rule for every name made from a final name (partial files, sidecars, reports,
// temporaries, locks, staging): `before`, the name fitted (fit_name) to leave room for
// both, then `after`. Whatever name the file system takes for an output, what goes
// beside it has a name too, and the same one each time.
std::string name_from(std::string_view before, std::string_view name, std::string_view after);
// The final name with its extension ("x.csv" -> "x", "noext" -> "noext", ".hidden" ->
// ".hidden") replaced by `extension` (given without its full stop), by that rule:
// positions.csv with "meta.json" gives positions.meta.json.
std::string with_extension(std::string_view name, std::string_view extension);

// A folder that writers make, check, rename and remove files in. Held (Dir::open): by a
// descriptor taken once, so that what is written lands in the folder that was opened,
// whatever is renamed or linked at its path meanwhile. By path: found anew at each use.
// Copies share the descriptor.
class Dir {
 public:
  // The working folder, by path.
  Dir() = default;
  explicit Dir(std::filesystem::path path) : path_(std::move(path)) {}
  // The folder at `path` (links on the way followed), held. ENOTDIR when it is no folder.
  static Result<Dir, IoError> open(const std::filesystem::path& path);

  // The folder `name` inside this one, held, never through a link at `name` (ENOTDIR, or
  // ELOOP for a link). With `make`, made first when missing.
  Result<Dir, IoError> sub(std::string_view name, bool make = false) const;

  bool held() const { return fd_ != nullptr; }
  // The path as the caller named it: what messages show.
  const std::filesystem::path& path() const { return path_; }
  // The same folder, held as this one is, named `path` in messages (a folder a check
  // resolved, as the user named it); shown() names it so from now on too.
  Dir named(std::filesystem::path path) const;
  // For the *at calls: the descriptor (AT_FDCWD by path) and the name to give with it.
  int fd() const;
  std::string at(std::string_view name) const;
  // A path that leads to `name` in this folder from anywhere in this process while the
  // folder is held (/proc/self/fd/N/name); for a folder by path, its path joined. An empty
  // name leads to the folder itself.
  std::filesystem::path reach(std::string_view name) const;
  // Where the folder is now: from the descriptor when held, else the canonical path.
  Result<std::filesystem::path, IoError> real_path() const;
  // The names of its entries ("." and ".." left out), in no particular order.
  Result<std::vector<std::string>, IoError> names() const;
  // Forces the folder's entries to disk.
  Result<void, IoError> sync() const;

 private:
  struct Held;
  std::shared_ptr<const Held> fd_;
  std::filesystem::path path_;
};

// The error of a step that reaches a held folder through /proc/self/fd where /proc is
// not mounted: it says so, instead of a bare "No such file or directory".
IoError proc_missing();

// `text` (a path or a message) with every path that reaches a folder held now through
// /proc/self/fd (Dir::reach) named as the folder's holder named it: what a person reads
// never shows a descriptor of this process.
std::string shown_in(std::string_view text);
inline std::filesystem::path shown(const std::filesystem::path& p) { return shown_in(p.native()); }

// An entry of a folder by its name: an output, its partial file, its sidecar. Built from
// a path, the path's folder is found by path at each use.
struct Place {
  Dir dir;
  std::string name;
  // Set by the output check alone, on a name a person chose where a device, a named pipe or
  // a socket stands, or that leads to an open descriptor (fs::streamed): a file written here
  // is streamed into it (AtomicFile). Never on another
  // entry, so that what a program keeps for itself (a key, a record) is never sent into
  // something planted at its name.
  bool streamed = false;

  Place() = default;
  Place(Dir d, std::string n) : dir(std::move(d)), name(std::move(n)) {}
  Place(const std::filesystem::path& p);  // NOLINT(google-explicit-constructor): a path is a place

  // The path as named, for messages and records.
  std::filesystem::path path() const { return dir.path() / name; }
  // Another entry of the same folder.
  Place sibling(std::string other) const { return Place(dir, std::move(other)); }
  // The hidden partial sibling: a full stop, the name, then ".partial" (picture.png ->
  // .picture.png.partial), by name_from.
  Place partial() const;
  // The sibling with the extension replaced (with_extension).
  Place with_extension(std::string_view extension) const;
};

// An entry's own status (a link at its name is not followed): none when nothing is there.
Result<std::optional<struct stat>, IoError> status_of(const Place& p);
// The status of what the name leads to, links followed; none when nothing is there.
Result<std::optional<struct stat>, IoError> followed_status_of(const Place& p);
// Judges what a read opened, by the descriptor's own status, before a byte is read: a
// file swapped in at the name after an earlier look is what is judged. Its error ends the read.
using OpenedCheck = std::function<Result<void, IoError>(const struct stat&)>;
// The content of the regular file at `p`, never through a link at its name (ELOOP), a
// named pipe or device refused as by read_user_file, at most `max_bytes`; with `check`,
// only what it passes.
Result<std::string, IoError> read_entry(const Place& p, std::size_t max_bytes = kUserFileBytes,
                                        const OpenedCheck& check = {});
// Removes a file or a link at `p` (ENOENT when there is none).
Result<void, IoError> remove_entry(const Place& p);
// Makes the folder `p` (EEXIST when anything is there).
Result<void, IoError> make_folder(const Place& p, mode_t mode = 0777);

// The descriptors the program was started with, taken first thing in its main: any of 0, 1
// and 2 it was started without is opened on /dev/null (0 for reading, 1 and 2 for writing),
// so that none of the program's own descriptors takes one of those numbers, and the
// descriptors open then are noted as the ones handed to it. A name that leads to a
// descriptor (/dev/stdout, /dev/fd/N) leads to one of those only; one the program opened
// itself is, to names, as if closed. Without this call (a library's tests) every open
// descriptor counts as handed.
void take_descriptors_at_start();

// What stands at an entry's name, a link at it followed (`link` says one was there). A
// device, a named pipe or a socket is written to where it stands (streamed), never
// replaced by a file; so is whatever a descriptor handed to this process holds, reached
// through /proc's fd links (/dev/stdout, /dev/fd/N, /proc/self/fd/N). A block device is a
// disk, and nothing is written onto it. An entry of /proc's fd folders of this process
// that is no descriptor handed to it fails with EBADF.
// A pipe reached through a descriptor that has no name on disk (a shell's `|`) is an
// UnnamedPipe, told apart from a named one only in what is said of it.
enum class Stands : std::uint8_t { Nothing, File, Folder, Device, Pipe, Socket, BlockDevice, Other, UnnamedPipe };
struct Standing {
  Stands what = Stands::Nothing;
  bool link = false;
  // The open descriptor of this process the links lead to; -1 when they lead to none.
  int descriptor = -1;
};
// A link that leads nowhere counts as nothing (what is written replaces the link).
Result<Standing, IoError> standing_at(const Place& p);
// Where the file a descriptor handed to this process holds is, as /proc names it; none
// for what is not at a path (a pipe, a socket) or when /proc cannot tell.
std::optional<std::filesystem::path> descriptor_location(int fd);
// Whether what stands there takes a file's bytes as they are written.
constexpr bool streamed(Stands s) {
  return s == Stands::Device || s == Stands::Pipe || s == Stands::Socket || s == Stands::UnnamedPipe;
}
constexpr bool streamed(const Standing& s) {
  return streamed(s.what) || (s.descriptor >= 0 && s.what == Stands::File);
}
// "a device", "a named pipe", "a pipe", "a socket", "a block device", "a folder", "a file", ...
std::string_view words(Stands s);

// The temporary sibling used for `target`: its extension replaced by
// "tmp<pid>-<16 random hex digits>" (x.json -> x.tmp4321-0123456789abcdef), the rest of
// the name fitted (name_from) so that a target of any name has one.
Result<std::filesystem::path, IoError> temp_sibling(const std::filesystem::path& target);

// Removes what temp_sibling named for `target` (files, and folders with what they hold)
// in processes that have ended: what a killed writer left. Done before each new temporary.
void remove_stale_temps(const Place& target);
// A new folder under a temporary sibling's name of `target` (in its folder, never through a
// link), left-overs of killed writers of the same target removed first.
Result<Place, IoError> make_temp_folder(const Place& target);

// The hidden partial sibling of `target`: a full stop, its file name, then ".partial"
// (picture.png -> .picture.png.partial), by name_from. A writer that always uses the same
// partial name finds and replaces what a killed run of it left there.
std::filesystem::path partial_sibling(const std::filesystem::path& target);

// `p` with its folder (the working folder for a bare name) resolved to its canonical
// path, links followed, and its last component kept as written: that entry need not
// exist and is not followed. Fails when the folder cannot be resolved.
Result<std::filesystem::path, IoError> resolve_parent(const std::filesystem::path& p);
// Where `p` leads, as an absolute path, before it exists: every link on the way is
// followed, one that leads nowhere yet included (what it names stands in its place), "."
// and ".." are applied to what they stand in, and what lies below the nearest existing
// folder is taken as written. "dir/" names "dir". The last component is followed only
// with Last::Follow: a writer that replaces a link there never writes through it. Fails
// with ELOOP on a loop of links, and with EBADF where it would follow a descriptor of this
// process that was not handed to it (take_descriptors_at_start).
enum class Last : std::uint8_t { Keep, Follow };
Result<std::filesystem::path, IoError> resolve_location(const std::filesystem::path& p, Last last);
// Whether `entry` is `folder` or lies below it, whatever names lead there, before either
// exists: both are resolved by resolve_location, `folder` wholly and `entry` with its last
// component kept as written.
bool lies_within(const std::filesystem::path& entry, const std::filesystem::path& folder);

// A process ID written in decimal without leading zeros inside a file name; none for
// anything else.
std::optional<std::uint32_t> parse_pid(std::string_view digits);
// Whether a process with this ID exists (one we may not signal counts as existing) and has
// not ended: a zombie, ended but not yet reaped, is not running.
bool process_running(std::uint32_t pid);

// Removes a file, a link or a folder tree without following links. Succeeds when the
// path does not exist; otherwise the first error met, having removed what it could.
Result<void, IoError> remove_tree(const std::filesystem::path& path);
Result<void, IoError> remove_tree(const Place& p);

// rename(2) that never replaces: EEXIST when anything (a link included) is at `to`.
// On file systems without it, files still move without replacing (link and unlink);
// a folder gives EINVAL.
Result<void, IoError> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void, IoError> rename_noreplace(const Place& from, const Place& to);
// Swaps two existing entries atomically; EINVAL when the file system cannot.
Result<void, IoError> rename_exchange(const std::filesystem::path& a, const std::filesystem::path& b);
Result<void, IoError> rename_exchange(const Place& a, const Place& b);
// rename(2) between two places, replacing what is at `to`.
Result<void, IoError> rename_over(const Place& from, const Place& to);

// A file written under a temporary sibling of its target and put at the target once
// complete, so readers see the old file or the whole new one and a failed write leaves
// the target as it was. A device, a named pipe or a socket at a target the output check
// marked (Place::streamed) is written to directly instead, and a descriptor the target's
// links lead to is written into (a copy of it, sharing its offset): no temporary, no
// rename, nothing replaced; anywhere else it is replaced as any file is. The temporary is created exclusively, never through a link,
// under an unpredictable name; it is removed when the file is dropped uncommitted or the
// program is interrupted. Temporaries of the same target left by processes that no longer
// run are removed when the next one is created. Every step is taken in the folders of the
// places given (held ones stay the folders that were opened). Move-only.
class AtomicFile {
 public:
  enum class Replace : std::uint8_t { Never, Always };

  static Result<AtomicFile, IoError> create(const Place& target, mode_t mode = 0666);
  // The same under the fixed temporary `temp` (in the target's folder) instead of a
  // random name. A file or link already there (left by a writer killed before it could
  // clean up, or another writer of the same target now) is replaced; a folder there
  // fails with EISDIR. Should another writer take the name over meanwhile, the commit
  // fails with EBUSY and leaves both files alone.
  static Result<AtomicFile, IoError> create_at(const Place& target, const Place& temp, mode_t mode = 0666);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_; }
  // Whether it writes straight into a device, a pipe or a socket at the target.
  bool streamed() const { return streamed_; }
  // Forces what is written so far to disk (nothing to force for a stream).
  Result<void, IoError> sync() const;
  // The paths as named, for messages.
  std::filesystem::path target() const { return target_.path(); }
  std::filesystem::path temp_path() const { return temp_.path(); }

  // Forces the file to disk and puts the file it holds at the target (linked from its
  // descriptor, so nothing another writer put at the temporary name in the meantime can
  // take its place), then forces the folder to disk. With Never, an entry
  // that exists at the target by then (a link too) is left alone and the commit fails
  // with EEXIST. On failure the temporary is removed and the target keeps what it held.
  Result<void, IoError> commit(Replace replace = Replace::Always);

 private:
  // Takes over `fd`, just created at `temp` for `target`: it is removed on an interrupt.
  AtomicFile(Place target, Place temp, int fd);
  // Takes over `fd`, open on the device, pipe or socket at `target`.
  AtomicFile(Place target, int fd);
  // The device, pipe or socket at `target` opened for writing; none when something else
  // stands there (by the time it is opened).
  static Result<std::optional<AtomicFile>, IoError> open_stream(const Place& target);
  void discard();
  // Whether the temporary name still names the file this one created.
  bool owns_temp() const;
  // Puts the file at the target from its descriptor, through a fresh name.
  Result<void, IoError> publish(Replace replace);

  Place target_;
  Place temp_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool streamed_ = false;
  interrupt::Cleanup cleanup_;
};

// Writes `bytes` to a new temporary sibling (created exclusively, never through a
// link, with `mode` before the umask), fsyncs it, renames it over `target` and fsyncs
// the folder. On failure the target is untouched and the temporary file is removed.
Result<void, IoError> write_atomic(const Place& target, std::span<const std::byte> bytes, mode_t mode = 0666);
inline Result<void, IoError> write_atomic(const Place& target, std::string_view bytes, mode_t mode = 0666) {
  return write_atomic(target, std::as_bytes(std::span(bytes.data(), bytes.size())), mode);
}
// The same through the fixed temporary `temp` (AtomicFile::create_at).
Result<void, IoError> write_atomic_at(const Place& target, const Place& temp, std::string_view bytes,
                                      mode_t mode = 0666);

}  // namespace zorva::fs
