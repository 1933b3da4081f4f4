#pragma once
// The writer lock of a bundle: an exclusive lock on one byte (at 2^62, far past the
// record) of a small file beside the bundle, ".{name}.writer-lock" in the bundle's real
// parent folder, so that one process at a time adds results and views to a bundle,
// whichever user runs it and whatever its environment. The file holds the owner's
// record, which a refused process reads to say who is writing (quoted as text, whatever it
// holds); it is removed again when the lock is released, and only those who may write the
// bundle may open it for writing. Readers never take it. A writer who may write the bundle
// but not the folder it lies in takes the lock in ".writer-lock" inside the bundle instead;
// whoever holds one of the two files then looks at the other, so writers of any users
// exclude each other wherever each could take it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/fs.h"
#include "zorva/base/interrupt.h"
#include "zorva/base/json/describe.h"
#include "zorva/core/error.h"

namespace zorva::store::dataset {

struct Dataset;

// The record in a lock file; written as compact JSON in this field order.
struct LockOwner {
  std::uint32_t pid = 0;
  std::string program;      // "Zorva (desktop app)", "zorva-graph analyze"
  std::string bundle;       // the path as the writer passed it, in display form
  std::uint64_t since_unix = 0;
  friend bool operator==(const LockOwner&, const LockOwner&) = default;
};

constexpr auto describe(json::Tag<LockOwner>) {
  using R = LockOwner;
  return json::record<R>(
      "LockOwner", json::field("pid", &R::pid, "process ID of the writer"),
      json::field("program", &R::program, "the program label the writer passed"),
      json::field("bundle", &R::bundle, "the bundle path as the writer passed it"),
      json::field("since_unix", &R::since_unix,
                  "when the lock was taken, whole seconds since 1970-01-01 UTC"));
}

// {"pid":..,"program":"..","bundle":"..","since_unix":..} without spaces or line end.
std::string lock_owner_json(const LockOwner& owner);
// Reads a record given as an object (any key order, unknown keys skipped) or as an
// array of the four values; none when the text is not exactly one such record.
std::optional<LockOwner> parse_lock_owner(std::string_view text);

// A held lock. Destroying it empties the record, releases the lock and closes the file.
class WriterLock {
 public:
  WriterLock(WriterLock&& other) noexcept;
  WriterLock& operator=(WriterLock&& other) noexcept;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock();

  const std::filesystem::path& path() const { return path_; }
  const LockOwner& owner() const { return owner_; }
  // Releases the lock now (removing its file); the destructor then does nothing.
  void release();

 private:
  friend class LockAccess;
  WriterLock(std::filesystem::path path, LockOwner owner, int fd)
      : path_(std::move(path)), owner_(std::move(owner)), fd_(fd) {}

  std::filesystem::path path_;
  LockOwner owner_;
  int fd_ = -1;
  interrupt::Cleanup cleanup_;  // an interrupted holder removes the file as well
};

// <real parent folder>/.<real name>.writer-lock of an existing bundle.
DatasetResult<std::filesystem::path> lock_path(const std::filesystem::path& bundle);

// Takes the bundle's writer lock for `program`, or fails at once (never waits): a lock
// held elsewhere, even by this process, is WriterBusy naming its owner.
DatasetResult<WriterLock> acquire_writer_lock(const std::filesystem::path& bundle,
                                              std::string_view program);

// The lock file of a bundle that may not exist yet: beside its name in the canonical
// path of its parent folder (which must exist), the file lock_path gives the bundle once
// it is there.
DatasetResult<std::filesystem::path> destination_lock_path(const std::filesystem::path& dest);
// The same lock as acquire_writer_lock, taken for a destination that may not exist yet.
DatasetResult<WriterLock> acquire_destination_lock(const std::filesystem::path& dest,
                                                   std::string_view program);
// The same lock for the destination at `at`, an entry of a folder the writer holds: the
// lock file is made beside that entry, in that folder, whatever `dest` (the path as the
// writer names it) leads to meanwhile.
DatasetResult<WriterLock> acquire_destination_lock(const fs::Place& at, const std::filesystem::path& dest,
                                                   std::string_view program);
// The same lock in the lock file `file` of `dest` (the path as the writer names it), in a
// folder the writer holds, so that the lock stays beside what it writes; messages name the
// file by the path of its place.
DatasetResult<WriterLock> acquire_lock_file(const fs::Place& file, const std::filesystem::path& dest,
                                            std::string_view program);

// A bundle's writer lock shared by the writes of one process: the first hold takes the
// lock, further holds (from any thread) share it, and the last one dropped releases it.
// A process that writes in several places at once holds it only while it writes, so
// another process is kept out for the length of a write and no longer.
class WriteHold {
 public:
  const LockOwner& owner() const { return lock_->owner(); }

 private:
  friend class HoldAccess;
  explicit WriteHold(std::shared_ptr<const WriterLock> lock) : lock_(std::move(lock)) {}
  std::shared_ptr<const WriterLock> lock_;
};

// A hold on the bundle's lock, taken for `program` when this process holds none yet;
// WriterBusy at once when another process (or a WriterLock of this one) has it.
DatasetResult<WriteHold> hold_writer_lock(const std::filesystem::path& bundle, std::string_view program);
// The same for a write into the bundle `ds` was opened from, refused (holding nothing) when
// the folder now at its path is not that bundle (replaced, moved or removed since, or
// another dataset copied into it: dataset::same_bundle) or a file it maps was changed in
// place (dataset::check_mapped_files). What is meant for one bundle, under its identity,
// never lands in another, and nothing computed from a changed file is written.
DatasetResult<WriteHold> hold_writer_lock(const Dataset& ds, std::string_view program);
// Whether a hold of this process on the bundle's lock is alive now (a write in progress).
bool writer_lock_held(const std::filesystem::path& bundle);

}  // namespace zorva::store::dataset
