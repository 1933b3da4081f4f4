/*
 * Gets random bytes from the kernel; the other functions go through fill and pass its error on.
 */
#include "zorva/base/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace zorva::random_bytes {

Result<void, IoError> fill(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::last());
    }
    // getrandom may return fewer bytes than asked for, so the loop requests the rest behind those
    // already there.
    got += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::vector<std::uint8_t>, IoError> bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  if (auto r = fill(out); !r) return fail(r.error());
  return out;
}

Result<std::uint64_t, IoError> u64() {
  std::uint8_t b[8];
  if (auto r = fill(b); !r) return fail(r.error());
  std::uint64_t v;
  std::memcpy(&v, b, sizeof v);
  return v;
}

}  // namespace zorva::random_bytes
