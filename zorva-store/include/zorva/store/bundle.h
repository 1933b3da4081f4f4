#pragma once
// Folders built beside their destination and swapped in by rename, so a reader never
// sees a half-written bundle, layout slot or analysis result; durable small writes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "zorva/control-api/error.h"
#include "zorva/store/folder.h"

namespace zorva::store::bundle {

// Size and checksum of one recorded file (for a typed array, its payload checksum).
struct FileEntry {
  std::uint64_t bytes = 0;
  std::uint64_t checksum = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// Relative path ("topology/src.u32") to entry, in byte order of the keys.
using FileMap = std::map<std::string, FileEntry, std::less<>>;

// A folder under construction next to its destination. Dropping it uncommitted
// removes the staging folder; the destination keeps what it held.
class StagedDir {
 public:
  static DatasetResult<StagedDir> begin(const std::filesystem::path& dest);

  StagedDir(StagedDir&& other) noexcept;
  StagedDir& operator=(StagedDir&& other) noexcept;
  StagedDir(const StagedDir&) = delete;
  StagedDir& operator=(const StagedDir&) = delete;
  ~StagedDir();

  // Full path of a file inside the staging folder, its parent folders created.
  DatasetResult<std::filesystem::path> file_path(std::string_view rel);
  // Records the file's current size with the checksum its writer reported.
  DatasetResult<void> record_file(std::string_view rel, std::uint64_t checksum);
  // Records a complete file by the checksum of its whole contents.
  DatasetResult<void> record_existing_file(std::string_view rel);

  // Makes the staging folder the destination. An existing destination is replaced
  // only when it is empty, a dataset bundle or a derived folder this system wrote;
  // anything else is refused and left as it is. On failure the staging folder is
  // removed and the destination keeps its previous contents.
  DatasetResult<std::filesystem::path> commit();

  const std::filesystem::path& dest() const { return dest_; }
  const std::filesystem::path& staging() const { return staging_; }
  const FileMap& files() const { return files_; }
  bool committed() const { return committed_; }

 private:
  StagedDir() = default;
  void discard();

  std::filesystem::path dest_;
  std::filesystem::path staging_;
  FileMap files_;
  bool committed_ = false;
  bool live_ = false;
};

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
