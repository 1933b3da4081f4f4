#pragma once
// A folder whose files are opened relative to one descriptor. A reader that opens a
// bundle through a held folder sees one version whole, even while a writer swaps another
// folder in at the same path; a folder made from a bare path finds each file anew.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/error.h"

namespace zorva::store::folder {

class Folder {
 public:
  Folder() = default;
  // Files are found through `path` each time; nothing is held open.
  Folder(std::filesystem::path path);  // NOLINT(google-explicit-constructor): a path is a folder
  // Holds the folder at `path` open. I/O error at the path when it is not a folder.
  static DatasetResult<Folder> open(const std::filesystem::path& path);

  // The path as the caller gave it; messages name files below it.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path full(std::string_view rel) const { return path_ / std::filesystem::path(rel); }
  bool held() const { return handle_ != nullptr; }

  // A read-only, close-on-exec descriptor of the regular file `rel` below the folder; the
  // caller closes it. A pipe or device fails instead of blocking. I/O error at full(rel).
  DatasetResult<int> open_file(std::string_view rel) const;
  // The status of `rel` (links followed); I/O error at full(rel).
  DatasetResult<struct stat> stat(std::string_view rel) const;
  // The whole of the regular file `rel`.
  DatasetResult<std::vector<std::uint8_t>> read_file(std::string_view rel) const;
  // The relative paths ("props/nodes-00000.arrow") of every entry other than a folder
  // below the folder `rel`, in no particular order; none when `rel` does not exist.
  DatasetResult<std::vector<std::string>> entries_below(std::string_view rel) const;
  // Whether a held folder is no longer the one at its path: swapped away, moved or removed.
  bool replaced() const;

 private:
  struct Handle;
  std::shared_ptr<const Handle> handle_;
  std::filesystem::path path_;
};

// Runs `read` on the folder at `path`, held, so that it reads one version whole. A writer
// that swaps another version in removes the held one file by file; when `read` fails
// after that, it runs again on the version now at the path (a few times at most). A
// path that cannot be held is read through the path.
template <class Read>
auto read_one_version(const std::filesystem::path& path, const Read& read) -> decltype(read(Folder())) {
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    auto held = Folder::open(path);
    const Folder dir = held ? std::move(*held) : Folder(path);
    auto result = read(dir);
    if (result || attempt == kAttempts || !dir.replaced()) return result;
  }
}

}  // namespace zorva::store::folder
