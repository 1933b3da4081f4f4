#pragma once
// Scratch arrays for the topology build. Filling a file mapping page by page costs a
// file-system fault per 4 KiB; arrays built in anonymous memory (huge pages where the
// kernel gives them) and written out in one call cost far less.
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <span>
#include <utility>

namespace zorva::store::csr::detail {

template <class T>
class Buffer {
 public:
  Buffer() = default;
  // Zero-filled; throws std::bad_alloc when the memory cannot be had.
  explicit Buffer(std::size_t count) : count_(count) {
    bytes_ = count * sizeof(T);
    if (bytes_ == 0) return;
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (bytes_ >= kHugeFrom) (void)::madvise(p, bytes_, MADV_HUGEPAGE);
    data_ = static_cast<T*>(p);
  }
  Buffer(Buffer&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), count_(std::exchange(o.count_, 0)), bytes_(std::exchange(o.bytes_, 0)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      count_ = std::exchange(o.count_, 0);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(); }

  std::span<T> values() { return {data_, count_}; }
  std::span<const T> values() const { return {data_, count_}; }
  T* data() { return data_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  static constexpr std::size_t kHugeFrom = std::size_t{4} << 20;
  void release() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
    data_ = nullptr;
  }
  T* data_ = nullptr;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace zorva::store::csr::detail
