#pragma once
// XXH3 hashes (seed 0, standard secret): checksums of files and arrays, lock-file
// names, dataset identities and agent handles.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorva::hash {

std::uint64_t xxh3_64(const void* data, std::size_t size);
inline std::uint64_t xxh3_64(std::string_view s) { return xxh3_64(s.data(), s.size()); }

struct Hash128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const Hash128&, const Hash128&) = default;
};
Hash128 xxh3_128(const void* data, std::size_t size);
inline Hash128 xxh3_128(std::string_view s) { return xxh3_128(s.data(), s.size()); }

// Streaming XXH3-64 for data that arrives in pieces (large files, array payloads).
class Xxh3Stream {
 public:
  Xxh3Stream();
  ~Xxh3Stream();
  Xxh3Stream(const Xxh3Stream&) = delete;
  Xxh3Stream& operator=(const Xxh3Stream&) = delete;
  void update(const void* data, std::size_t size);
  std::uint64_t digest() const;
  void reset();

 private:
  void* state_;
};

// Streaming XXH3-128.
class Xxh3Stream128 {
 public:
  Xxh3Stream128();
  ~Xxh3Stream128();
  Xxh3Stream128(const Xxh3Stream128&) = delete;
  Xxh3Stream128& operator=(const Xxh3Stream128&) = delete;
  void update(const void* data, std::size_t size);
  Hash128 digest() const;

 private:
  void* state_;
};

// 64-bit FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3), for keys whose
// hash is fixed by a file format.
constexpr std::uint64_t fnv1a_64(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

// Exactly 16 lower-case hexadecimal digits, zero-padded.
std::string hex16(std::uint64_t v);
// Exactly 32 lower-case hexadecimal digits, high half first.
std::string hex32(const Hash128& v);

}  // namespace zorva::hash
