/*
 * Computes XXH3 hashes in 64-bit and 128-bit form, in one call over a buffer or through a stream
 * fed piece by piece. Each stream owns a heap state, created in its constructor and freed in its
 * destructor. Taking a digest leaves the state as it was, so more updates may follow, and the same
 * bytes give the same hash however they are split.
 */
#include "zorva/base/hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "zorva/base/hex.h"

namespace zorva::hash {

std::uint64_t xxh3_64(const void* data, std::size_t size) { return XXH3_64bits(data, size); }

Hash128 xxh3_128(const void* data, std::size_t size) {
  XXH128_hash_t h = XXH3_128bits(data, size);
  return {h.high64, h.low64};
}

// Creating the state does not start a hash; the reset must come before the first update.
Xxh3Stream::Xxh3Stream() : state_(XXH3_createState()) { reset(); }
Xxh3Stream::~Xxh3Stream() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }
void Xxh3Stream::reset() { XXH3_64bits_reset(static_cast<XXH3_state_t*>(state_)); }
void Xxh3Stream::update(const void* data, std::size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}
std::uint64_t Xxh3Stream::digest() const {
  return XXH3_64bits_digest(static_cast<XXH3_state_t*>(state_));
}

Xxh3Stream128::Xxh3Stream128() : state_(XXH3_createState()) {
  XXH3_128bits_reset(static_cast<XXH3_state_t*>(state_));
}
Xxh3Stream128::~Xxh3Stream128() { XXH3_freeState(static_cast<XXH3_state_t*>(state_)); }
void Xxh3Stream128::update(const void* data, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state_), data, size);
}
Hash128 Xxh3Stream128::digest() const {
  XXH128_hash_t h = XXH3_128bits_digest(static_cast<XXH3_state_t*>(state_));
  return {h.high64, h.low64};
}

std::string hex16(std::uint64_t v) {
  std::string out;
  hex::append_u64(out, v);
  return out;
}

std::string hex32(const Hash128& v) {
  std::string out;
  hex::append_u64(out, v.high);
  hex::append_u64(out, v.low);
  return out;
}

}  // namespace zorva::hash
