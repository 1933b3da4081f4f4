#pragma once
// The most the heap held above where it stood when a HeapPeak was made, counted by the
// address sanitizer's allocation hooks: a test compares what a step asked for with what it
// held. Blocks mapped on their own (huge-page scratch) are not seen. Without the sanitizer
// there are no hooks and available() is false.
#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVA_TESTKIT_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVA_TESTKIT_HEAP_HOOKS 1
#endif
#endif
#ifdef ZORVA_TESTKIT_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>
#endif

namespace zorva::testkit {

namespace heap_detail {
inline std::atomic<std::int64_t> current{0}, peak{0};
#ifdef ZORVA_TESTKIT_HEAP_HOOKS
inline void on_malloc(const volatile void*, std::size_t size) {
  const auto bytes = static_cast<std::int64_t>(size);
  const std::int64_t now = current.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::int64_t seen = peak.load(std::memory_order_relaxed);
  while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}
inline void on_free(const volatile void* ptr) {
  if (ptr == nullptr) return;
  const auto bytes = static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr)));
  current.fetch_sub(bytes, std::memory_order_relaxed);
}
inline bool installed() {
  static const bool ok = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  return ok;
}
#else
inline bool installed() { return false; }
#endif
}  // namespace heap_detail

// One at a time: each one starts the peak again.
class HeapPeak {
 public:
  static bool available() { return heap_detail::installed(); }
  HeapPeak() {
    available();
    base_ = heap_detail::current.load();
    heap_detail::peak.store(base_);
  }
  std::uint64_t bytes() const {
    const std::int64_t above = heap_detail::peak.load() - base_;
    return above > 0 ? static_cast<std::uint64_t>(above) : 0;
  }

 private:
  std::int64_t base_ = 0;
};

}  // namespace zorva::testkit
