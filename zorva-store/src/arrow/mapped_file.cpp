#include "arrow/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorva::store::arrow::ipc::detail {

namespace {

class MappedSource final : public Source {
 public:
  MappedSource(void* base, std::size_t size) : base_(base) {
    data_ = static_cast<const std::uint8_t*>(base);
    size_ = size;
  }
  ~MappedSource() override {
    if (base_ != nullptr) ::munmap(base_, size_);
  }

 private:
  void* base_;
};

class BytesSource final : public Source {
 public:
  explicit BytesSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
    data_ = bytes_.data();
    size_ = bytes_.size();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

DatasetResult<std::shared_ptr<const Source>> map_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(DatasetError::io(path, IoError::last()));
  return map_fd(fd, path);
}

DatasetResult<std::shared_ptr<const Source>> map_fd(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    IoError e = IoError::last();
    ::close(fd);
    return fail(DatasetError::io(path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(DatasetError::io(path, IoError::from_errno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)));
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  void* base = nullptr;
  if (size > 0) {
    base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) {
      // Some file systems cannot map files: read it instead.
      std::vector<std::uint8_t> bytes(size);
      std::size_t got = 0;
      while (got < size) {
        ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          IoError e = n < 0 ? IoError::last() : IoError::from_errno(EIO);
          ::close(fd);
          return fail(DatasetError::io(path, e));
        }
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
      return hold_bytes(std::move(bytes));
    }
  }
  ::close(fd);  // the mapping stays valid without the descriptor
  return std::shared_ptr<const Source>(std::make_shared<MappedSource>(base, size));
}

std::shared_ptr<const Source> hold_bytes(std::vector<std::uint8_t> bytes) {
  return std::make_shared<BytesSource>(std::move(bytes));
}

}  // namespace zorva::store::arrow::ipc::detail
