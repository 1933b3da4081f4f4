/*
 * Gives the bytes of a file as a Source, by mapping it or, when mapping fails, by reading it whole
 * into memory. map_file opens the path and hands the descriptor to map_fd, which closes it on each
 * way out. Both kinds of Source own their bytes, so the data pointer lasts as long as the shared
 * pointer.
 */
#include "arrow/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mapping/region.h"

namespace zorva::store::arrow::ipc::detail {

namespace {

class MappedSource final : public Source {
 public:
  MappedSource(mapping::Region region, std::filesystem::path path) : region_(std::move(region)), path_(std::move(path)) {
    // Taken from the member, since the parameter has already been moved from.
    data_ = reinterpret_cast<const std::uint8_t*>(region_.data());
    size_ = region_.size();
  }
  std::optional<std::string> change() const override {
    // Looks the path up afresh, so a file that is gone, or that stat fails on, reaches
    // change_since as null.
    struct stat now {};
    const bool there = ::stat(path_.c_str(), &now) == 0;
    return mapping::change_since(region_.status(), there ? &now : nullptr,
                                 region_.cut() || mapping::cut(region_.status()));
  }

 private:
  mapping::Region region_;
  std::filesystem::path path_;
};

class BytesSource final : public Source {
 public:
  // `held` stays with the bytes, so their memory remains counted until the source is destroyed.
  explicit BytesSource(std::vector<std::uint8_t> bytes, budget::Reservation held = {})
      : bytes_(std::move(bytes)), held_(std::move(held)) {
    data_ = bytes_.data();
    size_ = bytes_.size();
  }

 private:
  std::vector<std::uint8_t> bytes_;
  budget::Reservation held_;
};

}  // namespace

DatasetResult<std::shared_ptr<const Source>> map_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
  return map_fd(fd, path);
}

DatasetResult<std::shared_ptr<const Source>> map_fd(int fd, const std::filesystem::path& path,
                                                    const CopyBudget& memory) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Read before close, which may overwrite errno.
    IoError e = IoError::last();
    ::close(fd);
    return fail(DatasetError::io(path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Opening a directory read-only succeeds, so it is refused here.
    return fail(DatasetError::io(path, IoError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)));
  }
  auto region = mapping::Region::map(fd, MAP_PRIVATE);
  if (region) {
    ::close(fd);  // the map stays valid without the descriptor
    return std::shared_ptr<const Source>(std::make_shared<MappedSource>(std::move(*region), path));
  }
  // Some file systems cannot map files: read it instead.
  const auto size = static_cast<std::size_t>(st.st_size);
  // Admitted before the vector is allocated.
  auto held = budget::MemoryBudget::admit(memory.budget, size, memory.label);
  if (!held) {
    ::close(fd);
    return fail(std::move(held.error()));
  }
  std::vector<std::uint8_t> bytes(size);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 before `size` bytes means the file got shorter, reported as EIO.
    if (n <= 0) {
      IoError e = n < 0 ? IoError::last() : IoError::from_errno(EIO);
      ::close(fd);
      return fail(DatasetError::io(path, e));
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return std::shared_ptr<const Source>(std::make_shared<BytesSource>(std::move(bytes), std::move(*held)));
}

std::shared_ptr<const Source> hold_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<BytesSource>(std::move(bytes));
}

}  // namespace zorva::store::arrow::ipc::detail
