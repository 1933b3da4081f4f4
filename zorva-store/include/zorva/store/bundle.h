#pragma once
// Folders built beside their destination and swapped in by rename, so a reader never
// sees a half-written bundle, layout slot or analysis result; durable small writes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "zorva/core/error.h"
#include "zorva/store/folder.h"
#include "zorva/store/writer_lock.h"

namespace zorva::store::bundle {

// Size and checksum of one recorded file (for a typed array, its payload checksum).
struct FileEntry {
  std::uint64_t bytes = 0;
  std::uint64_t checksum = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// Relative path ("topology/src.u32") to entry, in byte order of the keys.
using FileMap = std::map<std::string, FileEntry, std::less<>>;

// The longest name of a staged destination (a result or a layout slot): its staging and
// replaced-copy names add up to 40 bytes, and a file name holds at most 255.
inline constexpr std::size_t kMaxStagedName = 200;

// Once a commit has swapped the new folder in, the copy it replaced is removed. A
// program that ends soon after its commits lets those removals run on background threads
// while it finishes its own work (`remove_replaced_in_background(true)`), and waits for
// them before it exits (`wait_for_removals`; at the latest, when static objects are
// destroyed). The new destination is in place and on disk before either.
void remove_replaced_in_background(bool on);
void wait_for_removals();

// A folder under construction next to its destination. Dropping it uncommitted
// removes the staging folder; the destination keeps what it held.
class StagedDir {
 public:
  // Creates the staging folder beside `dest`, first removing the staging debris that
  // processes no longer running left there (inside a bundle's "derived" folder, of any
  // name, and replaced copies of `dest`). For a destination claimed in this process
  // (claim_destination) every step is taken in the folder the claim holds, and the
  // staging folder's files are reached through the staging folder held: what is written
  // lands there even when `dest` is made to lead elsewhere meanwhile.
  static DatasetResult<StagedDir> begin(const std::filesystem::path& dest);

  StagedDir(StagedDir&& other) noexcept;
  StagedDir& operator=(StagedDir&& other) noexcept;
  StagedDir(const StagedDir&) = delete;
  StagedDir& operator=(const StagedDir&) = delete;
  ~StagedDir();

  // Full path of a file inside the staging folder, its parent folders created: for a
  // claimed destination, a path through the held staging folder (fs::Dir::reach).
  DatasetResult<std::filesystem::path> file_path(std::string_view rel);
  // Records the file's current size with the checksum its writer reported.
  DatasetResult<void> record_file(std::string_view rel, std::uint64_t checksum);
  // Records a complete file by the checksum of its whole contents.
  DatasetResult<void> record_existing_file(std::string_view rel);

  // Makes the staging folder the destination. While a DestinationClaim on the
  // destination is held, what stands there is checked again as the claim allows
  // (check_destination). Otherwise an existing destination is replaced only when it
  // is empty, a dataset bundle whose entries are all its own, or a derived folder this
  // system wrote. Anything else is refused and left as it is. On failure the staging
  // folder is removed and the destination keeps its previous contents.
  DatasetResult<std::filesystem::path> commit();

  const std::filesystem::path& dest() const { return dest_; }
  // The staging folder, reached as file_path reaches its files.
  const std::filesystem::path& staging() const { return staging_; }
  const FileMap& files() const { return files_; }
  bool committed() const { return committed_; }

 private:
  StagedDir() = default;
  void discard();

  std::filesystem::path dest_;
  // The destination's entry and the staging folder's in the folder staged in.
  fs::Place target_;
  fs::Place staged_at_;
  // The staging folder, held, for a claimed destination.
  fs::Dir folder_;
  std::filesystem::path staging_;
  FileMap files_;
  bool committed_ = false;
  bool live_ = false;
  interrupt::Cleanup cleanup_;
};

// The folder `rel` of the bundle at `bundle` ("derived/analysis", "views", "renders")
// for a writer to add its files or folders to, with each missing folder on the way made
// (Missing::Keep makes none, for a removal). Every folder on the way that exists must be
// a real folder: a symbolic link there is refused, naming it, wherever it leads, since
// what is written through it would land outside the bundle.
enum class Missing : std::uint8_t { Make, Keep };
DatasetResult<std::filesystem::path> writable_folder(const std::filesystem::path& bundle, std::string_view rel,
                                                     Missing missing = Missing::Make);

// writable_folder with Missing::Keep for every folder writers add to ("derived/analysis",
// "derived/layout", "derived/index", "derived/sessions", "views", "renders"): the first
// symbolic link among them, refused, so that a writer learns it before its work.
DatasetResult<void> check_own_folders(const std::filesystem::path& bundle);

// Whether `dir` is a folder holding a dataset bundle's manifest (of any content besides
// its format name).
bool is_bundle_folder(const std::filesystem::path& dir);

// What may stand at the destination of a new bundle.
enum class Replace : std::uint8_t {
  Never,   // nothing, or an empty folder
  Bundle,  // also a dataset bundle whose entries are all its own (the user's --force)
};

// Checks what stands at `dest` (a link counts as an entry and is never replaced):
// nothing or an empty folder passes; anything else fails with Never, and with Bundle
// unless it is a bundle whose entries are all its own. The error names the path.
DatasetResult<void> check_destination(const std::filesystem::path& dest, Replace replace);

// The first entry of the bundle folder `dir` that is not the bundle's own, relative to
// `dir` with "/" separators. Its own: "manifest.json", the files the manifest lists and
// the folders they lie in, and the folders written beside them ("derived",
// "diagnostics", "views", "renders") with everything inside. Links are never its own.
// Entries are visited in name order. "manifest.json" when the manifest is unreadable.
std::optional<std::string> foreign_entry(const std::filesystem::path& dir);

// A destination held for the write of a whole bundle (see claim_destination), with the
// folder that holds it. Dropping it releases the writer lock; when the destination was
// not written by then, the parent folders the claim created are removed again. Move-only.
class DestinationClaim {
 public:
  DestinationClaim(DestinationClaim&& other) noexcept;
  DestinationClaim& operator=(DestinationClaim&&) = delete;
  DestinationClaim(const DestinationClaim&) = delete;
  DestinationClaim& operator=(const DestinationClaim&) = delete;
  ~DestinationClaim();

  const std::filesystem::path& dest() const { return dest_; }
  Replace replace() const { return replace_; }

  // The destination's entry in the folder the claim holds.
  const fs::Place& at() const { return at_; }

  // The error of a write to this destination as the user sees the destination: a path
  // inside this process's staging folder becomes the same path under `dest`, and one
  // through the held folder the same path beside `dest`.
  DatasetError in_destination_terms(DatasetError e) const;

 private:
  friend class ClaimAccess;
  friend DatasetResult<DestinationClaim> claim_destination(const std::filesystem::path&, std::string_view,
                                                           Replace);
  DestinationClaim(std::filesystem::path dest, fs::Place at, Replace replace, dataset::WriterLock lock)
      : dest_(std::move(dest)), at_(std::move(at)), replace_(replace), lock_(std::move(lock)) {}

  std::filesystem::path dest_;
  fs::Place at_;
  Replace replace_;
  dataset::WriterLock lock_;
  std::vector<std::filesystem::path> created_;  // parent folders made, outermost first
  std::vector<interrupt::Cleanup> created_cleanup_;
  std::string key_;                             // in the table of held claims; empty once moved
};

// The one entry of every command that creates or replaces a whole bundle (import,
// generate). In this order: checks the destination (check_destination) before any
// work; creates its missing parent folders; takes its writer lock for `program`
// (never waits: a held lock is WriterBusy naming its owner); removes the staging
// folders and replaced copies beside it that processes no longer running left behind;
// checks the destination again. The parent folder, found by path once it is there, is held
// from then on. Hold the claim for the whole write: a StagedDir that commits to `dest`
// meanwhile stages in the folder held and replaces only what `replace` allows, checked at
// the swap.
DatasetResult<DestinationClaim> claim_destination(const std::filesystem::path& dest, std::string_view program,
                                                  Replace replace);
// The same for a destination whose folder an output check holds (store::output): `at` is
// its entry there (Output::entry), `dest` the path as the writer names it, by which its
// writers find the claim and which messages show. Nothing is made or looked up by path:
// the checks, the lock file, the debris, the staging folder and the swap are all in the
// folder the check held.
DatasetResult<DestinationClaim> claim_destination(const std::filesystem::path& dest, const fs::Place& at,
                                                  std::string_view program, Replace replace);

// Where `dest` is for its writer, for what it adds beside it (an import's scratch folder)
// and what it reads back once it is in place: its entry in the folder its claim holds while
// it is claimed in this process, else its entry by path.
fs::Place destination_place(const std::filesystem::path& dest);

// Creates or truncates the file, writes all bytes and forces them to disk.
DatasetResult<void> write_synced(const std::filesystem::path& path, std::span<const std::byte> bytes);
inline DatasetResult<void> write_synced(const std::filesystem::path& path, std::string_view text) {
  return write_synced(path, std::as_bytes(std::span<const char>(text.data(), text.size())));
}

// The whole file as bytes; I/O errors name the path.
DatasetResult<std::string> read_whole(const std::filesystem::path& path);

// XXH3-64 (seed 0) of the file's whole contents, read in 8 MiB pieces.
DatasetResult<std::uint64_t> hash_file(const folder::Folder& dir, std::string_view rel);
inline DatasetResult<std::uint64_t> hash_file(const std::filesystem::path& path) {
  return hash_file(folder::Folder(), path.native());
}

// Whether the file begins with the typed-array magic "ZORVARR1"; a file shorter than the
// magic is not an array file.
DatasetResult<bool> is_array_file(const folder::Folder& dir, std::string_view rel);
inline DatasetResult<bool> is_array_file(const std::filesystem::path& path) {
  return is_array_file(folder::Folder(), path.native());
}

}  // namespace zorva::store::bundle
