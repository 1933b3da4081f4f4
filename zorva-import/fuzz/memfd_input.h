#pragma once
// The fuzz input (after its selector byte) as a file the readers open by path, kept in
// memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

class MemfdInput {
 public:
  MemfdInput(const char* name, const std::uint8_t* data, std::size_t size) : fd_(memfd_create(name, 0)) {
    for (std::size_t off = 0; fd_ >= 0 && off < size;) {
      const ssize_t w = write(fd_, data + off, size - off);
      if (w <= 0) break;
      off += static_cast<std::size_t>(w);
    }
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemfdInput() {
    if (fd_ >= 0) close(fd_);
  }
  MemfdInput(const MemfdInput&) = delete;
  MemfdInput& operator=(const MemfdInput&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};
