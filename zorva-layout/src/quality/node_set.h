#pragma once
// A small open-addressing set of node indices for the per-node searches of the quality
// metrics: constant-time insert and lookup, cleared in time proportional to its size.
#include <cstdint>
#include <vector>

namespace zorva::layout::quality {

class NodeSet {
 public:
  // True when v was not held yet.
  bool insert(std::uint32_t v) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t s = slot(v);
    while (slots_[s] != kEmpty) {
      if (slots_[s] == v) return false;
      s = (s + 1) & mask_;
    }
    slots_[s] = v;
    ++size_;
    return true;
  }
  bool contains(std::uint32_t v) const {
    if (slots_.empty()) return false;
    std::size_t s = slot(v);
    while (slots_[s] != kEmpty) {
      if (slots_[s] == v) return true;
      s = (s + 1) & mask_;
    }
    return false;
  }
  std::size_t size() const { return size_; }
  void clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), kEmpty);
    size_ = 0;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // never a node index
  std::size_t slot(std::uint32_t v) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void grow() {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
    mask_ = slots_.size() - 1;
    size_ = 0;
    for (std::uint32_t v : old)
      if (v != kEmpty) insert(v);
  }
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zorva::layout::quality
