/*
 * Reads a bundle's files through its open folder, either streaming a whole file into an XXH3
 * digest or comparing its first bytes with the array magic.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "array/file_io.h"
#include "zorva/base/hash.h"
#include "zorva/store/array.h"
#include "zorva/store/bundle.h"

namespace zorva::store::bundle {

DatasetResult<std::uint64_t> hash_file(const folder::Folder& dir, std::string_view rel) {
  auto opened = dir.open_file(rel);
  if (!opened) return fail(std::move(opened.error()));
  file_io::Fd fd(*opened);
  // One 8 MiB buffer is reused for each read, so memory use does not grow with the file.
  std::vector<std::byte> buf(8u << 20);
  hash::Xxh3Stream h;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(DatasetError::io(dir.full(rel), IoError::last()));
    }
    if (n == 0) break;
    h.update(buf.data(), static_cast<std::size_t>(n));
  }
  return h.digest();
}

DatasetResult<bool> is_array_file(const folder::Folder& dir, std::string_view rel) {
  auto opened = dir.open_file(rel);
  if (!opened) return fail(std::move(opened.error()));
  file_io::Fd fd(*opened);
  char head[sizeof array::kMagic];
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so the head is gathered until it is full.
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(DatasetError::io(dir.full(rel), IoError::last()));
    }
    // A file shorter than the magic, an empty one included, is simply not an array; that is no
    // error.
    if (n == 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::memcmp(head, array::kMagic, sizeof array::kMagic) == 0;
}

}  // namespace zorva::store::bundle
