#pragma once
// Read-only maps of whole bundle files that stay readable while another process changes
// the file. Where the system allows it, the mapped file is leased: a process that then
// truncates the file or opens it for writing waits until this one has copied the mapped
// bytes into memory, in place of the file's pages. Reads through the map so never fault
// on a file that shrank, and never see bytes that were not there when it was made; the
// change itself still shows in the file's status on disk, where the dataset's checks look.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::store::mapping {

// The error of a map longer than a pointer difference can span.
IoError map_overflow();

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

 private:
  void release();

  void* addr_ = nullptr;
  std::size_t len_ = 0;
  std::uint64_t lease_ = 0;  // the registry's key, 0 without a lease
  struct stat status_ {};
};

}  // namespace zorva::store::mapping
