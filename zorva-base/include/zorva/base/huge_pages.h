#pragma once
// Vectors whose large blocks ask the kernel for huge pages. Community detection and the
// layout epochs read per-node arrays at random positions; with 4 KiB pages most of those
// reads also miss the TLB.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace zorva::huge_pages {

inline constexpr int kCollapse = 25;  // MADV_COLLAPSE, not in every libc header

template <class T>
struct HugeAlloc {
  using value_type = T;
  HugeAlloc() = default;
  template <class U>
  HugeAlloc(const HugeAlloc<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) return static_cast<T*>(::operator new(bytes));
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    (void)::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: plain pages if refused
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHugeFrom) {
      ::operator delete(p);
      return;
    }
    ::munmap(p, bytes);
  }
  template <class U>
  bool operator==(const HugeAlloc<U>&) const {
    return true;
  }

  static constexpr std::size_t kHugeFrom = std::size_t{2} << 20;
};

template <class T>
using HugeVector = std::vector<T, HugeAlloc<T>>;

// HugeAlloc whose elements of a resize or a sized construction are default-initialised:
// plain records are left indeterminate, so the parallel pass that writes them first faults
// their pages in on every core instead of one thread zeroing them.
template <class T>
struct ScratchAlloc : HugeAlloc<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ScratchAlloc<U>;
  };
  ScratchAlloc() = default;
  template <class U>
  ScratchAlloc(const ScratchAlloc<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no fill for plain records
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
};

// Elements of a resize or sized construction are indeterminate until written.
template <class T>
using Scratch = std::vector<T, ScratchAlloc<T>>;

// `v` resized to n elements, all indeterminate: one too small is replaced rather than grown,
// so what it held is not copied. Working memory kept from one pass to the next reuses the
// pages the last pass touched.
template <class T>
std::span<T> resize_discarding(Scratch<T>& v, std::size_t n) {
  if (v.capacity() < n) v = Scratch<T>();
  v.resize(n);
  return std::span<T>(v.data(), n);
}

inline constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The huge pages wholly inside `bytes` bytes from `data`: the addresses [lo, hi), hi <= lo
// when there is none.
struct PageRange {
  std::uintptr_t lo, hi;
};
inline PageRange whole_huge_pages(const void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  return {(begin + kHugePage - 1) & ~(kHugePage - 1), (begin + bytes) & ~(kHugePage - 1)};
}

// Asks the kernel to move the 2 MiB pages inside an array already filled into huge pages
// (an advice: kernels without it, or without free huge pages, leave the array as it is).
template <class T>
void collapse_to_huge_pages(const std::vector<T>& v) {
#ifdef __linux__
  const auto [lo, hi] = whole_huge_pages(v.data(), v.size() * sizeof(T));
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, kCollapse);
#else
  (void)v;
#endif
}

}  // namespace zorva::huge_pages
