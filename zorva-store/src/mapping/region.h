#pragma once
// Read-only maps of whole bundle files that stay readable while another process changes
// the file. Where the system allows it, the mapped file is leased: a process that then
// truncates the file or opens it for writing waits until this one has copied the mapped
// bytes into memory, in place of the file's pages. Reads through the map so never see
// bytes that were not there when it was made.
//
// Where no lease guards a read (none could be had: another user's file, one open for
// writing already, a file system whose leases see only its own writers, too few
// descriptors; or the copy could not be made), a read of a part that is gone faults. The
// fault is answered here: zero pages are put over the map from the faulting page on, the
// read goes on, and the file is marked cut (cut()), which the dataset's checks report. The
// change itself also shows in the file's status on disk, where those checks look first.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::store::mapping {

// The error of a map longer than a pointer difference can span.
IoError map_overflow();

struct Range;  // a mapped range the fault handler knows

class Region {
 public:
  // Maps all of the regular file open at `fd` (read-only; the caller keeps and closes
  // it), shared or private as `share` says (MAP_SHARED, MAP_PRIVATE). An empty file maps
  // nothing.
  static Result<Region, IoError> map(int fd, int share);

  Region() = default;
  Region(Region&& other) noexcept;
  Region& operator=(Region&& other) noexcept;
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region();

  const std::byte* data() const { return static_cast<const std::byte*>(addr_); }
  std::size_t size() const { return len_; }
  // The file's status when it was mapped (after the lease, so the size is what is mapped).
  const struct stat& status() const { return status_; }
  // Whether the file was leased (and is still, until a writer comes): false where the
  // system gives no lease, the map then reading the file as it is.
  bool leased() const;
  // Whether a read found part of this map's file gone and now reads zeros there.
  bool cut() const;

 private:
  void release();

  void* addr_ = nullptr;
  std::size_t len_ = 0;
  std::uint64_t lease_ = 0;  // the registry's key, 0 without a lease
  Range* range_ = nullptr;   // null for an empty file
  struct stat status_ {};
};

// Whether a read through a live map of the file `st` names (its device and inode) found
// part of it gone.
bool cut(const struct stat& st);
// Whether any read in the process has found part of a mapped file gone: until one has, no
// file needs a look.
bool any_cut();
// Why a file is reported changed once a read found part of it gone.
inline constexpr std::string_view kCutText = "part of it could no longer be read";

// How the file that had the status `then` when it was opened was changed in place since,
// judged from `now`, the status of what its name leads to now (none when that cannot be
// read): "4160 bytes now, 8256 when it was opened", or "rewritten in place"; `cut` when a
// read found part of it gone (kCutText). None while it is as it was, and none once its name
// leads elsewhere or nowhere, since the opened file is untouched by that.
std::optional<std::string> change_since(const struct stat& then, const struct stat* now, bool cut);

}  // namespace zorva::store::mapping
