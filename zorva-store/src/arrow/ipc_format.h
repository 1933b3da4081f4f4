#pragma once
// Framing shared by the IPC reader and writer (and the tests that build damaged files):
// the magic, the 64-byte alignment, and the encapsulated message prefix.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zorva::store::arrow::ipc::detail {

inline constexpr char kMagic[6] = {'A', 'R', 'R', 'O', 'W', '1'};
inline constexpr std::int64_t kAlignment = 64;
inline constexpr std::uint32_t kContinuation = 0xFFFFFFFFu;

constexpr std::int64_t align_up(std::int64_t n, std::int64_t a = kAlignment) {
  return (n + a - 1) / a * a;
}

// A message's metadata as it sits in the file when it starts at `position` (a multiple
// of 64): continuation marker, length, the flatbuffer, zeros up to the next multiple of
// 64 so that the body that follows is aligned. Its size is the block's metaDataLength.
inline std::vector<std::uint8_t> frame_metadata(std::span<const std::uint8_t> flatbuffer,
                                                std::int64_t position) {
  const std::int64_t end = align_up(position + 8 + std::int64_t(flatbuffer.size()));
  const auto padded = static_cast<std::uint32_t>(end - position - 8);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(end - position), 0);
  // The format is little-endian, as is every machine we build for.
  std::memcpy(out.data(), &kContinuation, 4);
  std::memcpy(out.data() + 4, &padded, 4);
  if (!flatbuffer.empty()) std::memcpy(out.data() + 8, flatbuffer.data(), flatbuffer.size());
  return out;
}

}  // namespace zorva::store::arrow::ipc::detail
