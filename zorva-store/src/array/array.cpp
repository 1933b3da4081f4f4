/*
 * Reads, verifies and writes array files: a header of kHeaderSize bytes followed by the raw
 * elements, with an XXH3 checksum of those elements in the header. open_raw maps a file and checks
 * its header against the expected type and the file's length, but it does not hash; verify_bytes
 * and verify_file do that. Writing has three routes to the same layout: write_whole for bytes
 * already in memory, StreamImpl for appended pieces, and MutImpl for elements filled in through a
 * mapping. The last two learn the checksum only at the end, so their header stays zero until
 * finish writes it.
 */
#include "zorva/store/array.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "array/file_io.h"
#include "mapping/region.h"
#include "zorva/base/format.h"
#include "zorva/base/hash.h"
#include "zorva/core/budget.h"

// Header fields and elements are copied to and from the file without byte swapping, so the host's
// byte order has to match the file's.
static_assert(std::endian::native == std::endian::little, "array files are little-endian");

namespace zorva::store::array {

namespace {

// 4 MiB, both the size of StreamImpl's buffer and the piece size from which extend bypasses it.
constexpr std::size_t kStreamBuffer = 4u << 20;
constexpr std::size_t kHashPiece = 64u << 20;

std::string pstr(const std::filesystem::path& p) { return p.string(); }

DatasetError format_error(const std::filesystem::path& p, std::string_view msg) {
  return DatasetError::format(fmt::format("{}: {}", pstr(p), msg));
}

// The layout is magic at 0, version at 8, dtype code at 12, element size at 16, count at 24 and
// checksum at 32. The gap at 20 to 23 stays zero, so equal inputs give equal bytes. parse_header
// reads the same offsets, so the two must change together.
std::array<std::byte, kHeaderSize> encode_header(DType t, std::uint64_t count, std::uint64_t sum) {
  std::array<std::byte, kHeaderSize> h{};
  // The enumerator's numeric value goes into the file, so renumbering DType would change what
  // existing files mean.
  std::uint32_t version = kVersion, code = static_cast<std::uint32_t>(t), size = dtype_size(t);
  std::memcpy(h.data(), kMagic, 8);
  std::memcpy(h.data() + 8, &version, 4);
  std::memcpy(h.data() + 12, &code, 4);
  std::memcpy(h.data() + 16, &size, 4);
  std::memcpy(h.data() + 24, &count, 8);
  std::memcpy(h.data() + 32, &sum, 8);
  return h;
}

}  // namespace

std::string_view dtype_name(DType t) {
  switch (t) {
    case DType::U8:
      return "U8";
    case DType::U32:
      return "U32";
    case DType::U64:
      return "U64";
    case DType::I64:
      return "I64";
    case DType::F32:
      return "F32";
    case DType::F64:
      return "F64";
    case DType::U16:
      return "U16";
  }
  // Reached only by a value that matches none of the enumerators above.
  return "?";
}

std::string_view dtype_suffix(DType t) {
  switch (t) {
    case DType::U8:
      return "u8";
    case DType::U32:
      return "u32";
    case DType::U64:
      return "u64";
    case DType::I64:
      return "i64";
    case DType::F32:
      return "f32";
    case DType::F64:
      return "f64";
    case DType::U16:
      return "u16";
  }
  return "?";
}

std::uint32_t dtype_size(DType t) {
  switch (t) {
    case DType::U8:
      return 1;
    case DType::U16:
      return 2;
    case DType::U32:
    case DType::F32:
      return 4;
    case DType::U64:
    case DType::I64:
    case DType::F64:
      return 8;
  }
  return 0;
}

// Checks size, magic and version only. The dtype code and element size are handed back as plain
// numbers, so a code unknown to DType still passes; open_raw compares them when its caller expects
// a type.
DatasetResult<ArrayHeader> parse_header(const std::filesystem::path& path, std::span<const std::byte> bytes) {
  // This comes first because the copies below read at fixed offsets without further bounds checks.
  if (bytes.size() < kHeaderSize) return fail(format_error(path, "truncated header"));
  if (std::memcmp(bytes.data(), kMagic, 8) != 0) return fail(format_error(path, "bad magic"));
  std::uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 8, 4);
  // Checked before the other fields are read, since their offsets are those of this version.
  if (version != kVersion) return fail(format_error(path, fmt::format("unsupported array format version {}", version)));
  ArrayHeader h;
  std::memcpy(&h.dtype, bytes.data() + 12, 4);
  std::memcpy(&h.elem_size, bytes.data() + 16, 4);
  std::memcpy(&h.count, bytes.data() + 24, 8);
  std::memcpy(&h.checksum, bytes.data() + 32, 8);
  return h;
}

// Uses plain reads instead of a mapping, and does not compare the file's length with the count in
// the header.
DatasetResult<ArrayHeader> read_header(const std::filesystem::path& path) {
  file_io::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(DatasetError::io(path, IoError::last()));
  std::array<std::byte, kHeaderSize> buf{};
  std::size_t got = 0;
  while (got < kHeaderSize) {
    // A read may return fewer bytes than asked for, so each round continues after the bytes
    // already held.
    ssize_t n = ::read(fd.get(), buf.data() + got, kHeaderSize - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(DatasetError::io(path, IoError::last()));
    }
    // A file shorter than the header ends here as an Io error, not as the format error that
    // parse_header gives for a short span.
    if (n == 0) return fail(DatasetError::io(path, IoError::other("unexpected end of file", ENODATA)));
    got += static_cast<std::size_t>(n);
  }
  return parse_header(path, buf);
}

// Relies on the XXH3 stream digest being equal to the one-shot hash of the same bytes, however
// they are split. A 150 MiB payload is fed as 64, 64 and 22 MiB. StreamImpl needs the same
// property, because its pieces follow its buffer.
std::uint64_t checksum(std::span<const std::byte> bytes) {
  if (bytes.size() <= kHashPiece) return hash::xxh3_64(bytes.data(), bytes.size());
  hash::Xxh3Stream h;
  for (std::size_t at = 0; at < bytes.size(); at += kHashPiece) {
    h.update(bytes.data() + at, std::min(kHashPiece, bytes.size() - at));
  }
  return h.digest();
}

DatasetError changed_on_disk(const std::filesystem::path& file, std::string_view why) {
  return DatasetError::format(
      fmt::format("{}: changed on disk since the bundle was opened ({}); open the bundle again",
                  format::shown(file.native()), why));
}

// The sum covers the payload alone, so a change to the header's count or dtype does not show up
// here.
DatasetResult<void> verify_bytes(const std::filesystem::path& path, std::span<const std::byte> payload,
                                 std::uint64_t header_checksum) {
  std::uint64_t actual = checksum(payload);
  if (actual != header_checksum) {
    return fail(format_error(
        path, fmt::format("checksum mismatch (header {:016x}, payload {:016x})", header_checksum, actual)));
  }
  return {};
}

namespace detail {

// The mapping keeps where to find its file again, so that a later look can tell whether the
// file was changed in place (mapping::change_since).
class ReadMapping {
 public:
  ReadMapping(mapping::Region region, folder::Folder dir, std::string rel)
      : region_(std::move(region)), dir_(std::move(dir)), rel_(std::move(rel)) {}
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;
  // The callback is moved out under the lock but called after it is released, so it does not run
  // with release_mutex_ held. The members still exist in the destructor body, which lets change()
  // use the region and folder. Nothing is called when change() finds no difference.
  ~ReadMapping() {
    std::function<void(const std::string&)> told;
    {
      std::lock_guard lock(release_mutex_);
      told = std::move(released_);
    }
    if (told)
      if (auto why = change()) told(*why);
  }
  const std::byte* data() const { return region_.data(); }

  // Looks the file up again by its relative name and compares it with the status kept in the
  // region. A failed stat is passed on as a null pointer.
  std::optional<std::string> change() const {
    auto now = dir_.stat(rel_);
    return mapping::change_since(region_.status(), now ? &*now : nullptr,
                                 region_.cut() || mapping::cut(region_.status()));
  }
  // Const because open_raw shares the mapping as a pointer to const; hence the mutable members. A
  // second call replaces the earlier callback.
  void on_release(std::function<void(const std::string&)> told) const {
    std::lock_guard lock(release_mutex_);
    released_ = std::move(told);
  }

 private:
  mapping::Region region_;
  folder::Folder dir_;
  std::string rel_;
  mutable std::mutex release_mutex_;
  mutable std::function<void(const std::string&)> released_;
};

std::optional<std::string> mapping_change(const ReadMapping& mapping) { return mapping.change(); }

void on_release(const ReadMapping& mapping, std::function<void(const std::string& why)> told) {
  mapping.on_release(std::move(told));
}

// With no expected type, the header's own element size is used for the length check and its dtype
// code is not judged.
DatasetResult<OpenedArray> open_raw(const folder::Folder& dir, std::string_view rel, std::optional<DType> expected) {
  const std::filesystem::path path = dir.full(rel);
  auto opened = dir.open_file(rel);
  if (!opened) return fail(std::move(opened.error()));
  file_io::Fd fd(*opened);
  // A POSIX mapping outlives the descriptor it was made from, so fd may close when this function
  // returns.
  auto region = mapping::Region::map(fd.get(), MAP_SHARED);
  if (!region) return fail(DatasetError::io(path, std::move(region.error())));
  const std::uint64_t length = region->size();
  // Must precede parse_header, which is given a span of kHeaderSize bytes whatever the file's real
  // length.
  if (length < kHeaderSize) return fail(format_error(path, "truncated array file"));
  auto mapping = std::make_shared<const ReadMapping>(std::move(*region), dir, std::string(rel));
  auto header = parse_header(path, std::span<const std::byte>(mapping->data(), kHeaderSize));
  if (!header) return fail(std::move(header.error()));
  // Both numbers must agree: U32 and F32 are each 4 bytes wide, so the size alone could not tell
  // them apart.
  if (expected && (header->dtype != static_cast<std::uint32_t>(*expected) || header->elem_size != dtype_size(*expected))) {
    return fail(format_error(path, fmt::format("dtype {} / elem {} does not match expected {}", header->dtype,
                                               header->elem_size, dtype_name(*expected))));
  }
  auto payload = budget::checked_bytes(header->count, expected ? dtype_size(*expected) : header->elem_size, "array");
  if (!payload) return fail(std::move(payload.error()));
  // Longer files are refused as well as shorter ones: 100 elements of U32 need exactly 400 bytes
  // after the header. The subtraction cannot wrap, because length was checked above.
  if (*payload != length - kHeaderSize) {
    // The payload size may be close to the 64-bit limit, so the header is added in 128 bits. The
    // digits are then produced by hand, lowest first, each put in front: 464 grows as 4, 64, 464.
    unsigned __int128 declared = static_cast<unsigned __int128>(*payload) + kHeaderSize;
    std::string declared_text;
    do {
      declared_text.insert(declared_text.begin(), static_cast<char>('0' + static_cast<int>(declared % 10)));
      declared /= 10;
    } while (declared != 0);
    return fail(format_error(path, fmt::format("file is {} bytes but header declares {}", length, declared_text)));
  }
  OpenedArray out;
  // Points into the mapping, so it is valid only while some holder keeps out.mapping alive. It is
  // taken before the move below empties the local pointer.
  out.payload = mapping->data() + kHeaderSize;
  out.header = *header;
  out.mapping = std::move(mapping);
  return out;
}

// Count is stored as given, so it must match the payload's size in elements; otherwise open_raw
// refuses the file.
DatasetResult<std::uint64_t> write_whole(const std::filesystem::path& path, DType dtype,
                                         std::span<const std::byte> payload, std::uint64_t count) {
  // Hashed before anything is written, because the header that goes out first carries the sum.
  std::uint64_t sum = checksum(payload);
  auto fd = file_io::create_file(path);
  if (!fd) return fail(std::move(fd.error()));
  // Header and payload go out as they are: copying the payload through a buffer first
  // would cost more than the header's own call.
  auto header = encode_header(dtype, count, sum);
  if (auto r = file_io::write_all(fd->get(), path, header); !r) return fail(std::move(r.error()));
  if (auto r = file_io::write_all(fd->get(), path, payload); !r) return fail(std::move(r.error()));
  if (auto r = file_io::sync_and_close(*fd, path); !r) return fail(std::move(r.error()));
  return sum;
}

namespace {

// Bytes are hashed when the buffer goes out, not per call, so appending one element
// at a time costs a copy and nothing more.
class StreamImpl final : public StreamCore {
 public:
  StreamImpl(file_io::Fd fd, std::filesystem::path path, DType t)
      : fd_(std::move(fd)), path_(std::move(path)), dtype_(t), buf_(kStreamBuffer) {}

  // Reserves the header's place so that the payload starts at kHeaderSize. It must run before the
  // first extend; create sees to that.
  DatasetResult<void> start() {
    std::array<std::byte, kHeaderSize> zeros{};
    return file_io::write_all(fd_.get(), path_, zeros);
  }
  // With 3 MiB buffered, a 2 MiB piece first flushes the 3 and is then buffered, while a 5 MiB
  // piece flushes the 3 and is written directly. The element count is the caller's and grows only
  // after success.
  DatasetResult<void> extend(std::span<const std::byte> bytes, std::uint64_t elements) override {
    // After a failed write the hash and the file may no longer agree, so every later call is
    // refused.
    if (failed_) return fail(DatasetError::io(path_, IoError::from_errno(EIO)));
    if (used_ + bytes.size() > buf_.size()) {
      if (auto r = flush(); !r) return r;
    }
    // The buffer is empty here: had it held anything, the sum above would have exceeded its size
    // and forced a flush. That keeps the bytes in order.
    if (bytes.size() >= buf_.size()) {
      hasher_.update(bytes.data(), bytes.size());
      if (auto r = file_io::write_all(fd_.get(), path_, bytes); !r) {
        failed_ = true;
        return r;
      }
      written(bytes.size());
    } else if (!bytes.empty()) {
      std::memcpy(buf_.data() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    }
    count_ += elements;
    return {};
  }
  DatasetResult<std::uint64_t> finish() override {
    if (failed_) return fail(DatasetError::io(path_, IoError::from_errno(EIO)));
    if (auto r = flush(); !r) return fail(std::move(r.error()));
    failed_ = true;  // a writer finishes once
    std::uint64_t sum = hasher_.digest();
    auto header = encode_header(dtype_, count_, sum);
    // Overwrites the zeros from start, once the count and the sum are final.
    if (auto r = file_io::pwrite_all(fd_.get(), path_, header, 0); !r) return fail(std::move(r.error()));
    if (auto r = file_io::sync_and_close(fd_, path_); !r) return fail(std::move(r.error()));
    return sum;
  }
  std::uint64_t count() const override { return count_; }

 private:
  DatasetResult<void> flush() {
    if (used_ == 0) return {};
    // The hash advances even if the write then fails; failed_ keeps such a digest from being used.
    hasher_.update(buf_.data(), used_);
    auto r = file_io::write_all(fd_.get(), path_, std::span<const std::byte>(buf_.data(), used_));
    if (r) written(used_);
    used_ = 0;
    if (!r) failed_ = true;
    return r;
  }
  // Starts the disk write of bytes just handed over, so that the sync at finish finds
  // most of the file already written. Only a hint: finish's sync is what makes it
  // durable, so a failure here is left for that sync to report.
  void written(std::size_t bytes) {
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(offset_), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
    // Advances even when the hint fails, since the bytes are already in the file.
    offset_ += bytes;
  }

  file_io::Fd fd_;
  std::filesystem::path path_;
  DType dtype_;
  std::vector<std::byte> buf_;
  std::size_t used_ = 0;
  hash::Xxh3Stream hasher_;
  std::uint64_t count_ = 0;
  std::uint64_t offset_ = kHeaderSize;  // where the next bytes go in the file
  bool failed_ = false;
};

class MutImpl final : public MutCore {
 public:
  MutImpl(file_io::Fd fd, std::filesystem::path path, DType t, std::uint64_t count, void* addr, std::size_t len)
      : fd_(std::move(fd)), path_(std::move(path)), dtype_(t), count_(count), addr_(addr), len_(len) {}
  // Without finish the mapping is dropped with no header written and no sync.
  ~MutImpl() override {
    if (addr_ != nullptr) ::munmap(addr_, len_);
  }
  // Valid only until finish, which unmaps the memory and leaves pointers obtained here dangling.
  std::byte* payload() override { return static_cast<std::byte*>(addr_) + kHeaderSize; }
  std::uint64_t count() const override { return count_; }
  // Hashes the mapped elements as they stand, so all writes through payload() must be done before
  // this call.
  DatasetResult<std::uint64_t> finish() override {
    if (addr_ == nullptr) return fail(DatasetError::io(path_, IoError::from_errno(EBADF)));
    std::uint64_t sum = checksum(std::span<const std::byte>(payload(), len_ - kHeaderSize));
    auto header = encode_header(dtype_, count_, sum);
    std::memcpy(addr_, header.data(), kHeaderSize);
    int rc = ::msync(addr_, len_, MS_SYNC);
    // Saved now because munmap may overwrite errno.
    int err = errno;
    ::munmap(addr_, len_);
    // Cleared even when msync failed, so the destructor does not unmap again and a second finish
    // gets EBADF.
    addr_ = nullptr;
    if (rc != 0) return fail(DatasetError::io(path_, IoError::from_errno(err)));
    if (auto r = file_io::sync_and_close(fd_, path_); !r) return fail(std::move(r.error()));
    return sum;
  }

 private:
  file_io::Fd fd_;
  std::filesystem::path path_;
  DType dtype_;
  std::uint64_t count_;
  void* addr_;
  std::size_t len_;
};

}  // namespace

DatasetResult<std::unique_ptr<StreamCore>> StreamCore::create(const std::filesystem::path& path, DType dtype) {
  auto fd = file_io::create_file(path);
  if (!fd) return fail(std::move(fd.error()));
  auto impl = std::make_unique<StreamImpl>(std::move(*fd), path, dtype);
  if (auto r = impl->start(); !r) return fail(std::move(r.error()));
  return std::unique_ptr<StreamCore>(std::move(impl));
}

DatasetResult<std::unique_ptr<MutCore>> MutCore::create(const std::filesystem::path& path, DType dtype,
                                                        std::uint64_t count) {
  // Computed before create_file, which truncates: a size refused here leaves an existing file as
  // it was.
  auto payload = budget::checked_bytes(count, dtype_size(dtype), "array");
  if (!payload) return fail(std::move(payload.error()));
  // A shared writable mapping needs a descriptor opened for reading as well as writing.
  auto fd = file_io::create_file(path, /*read_too=*/true);
  if (!fd) return fail(std::move(fd.error()));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // The header is subtracted from the limit instead of added to the payload, so the addition below
  // cannot wrap.
  if (*payload > kMax - kHeaderSize) return fail(DatasetError::io(path, mapping::map_overflow()));
  std::uint64_t len = *payload + kHeaderSize;
  // Gives the file its full length before mapping, as touching pages past the end would raise
  // SIGBUS. The new bytes read as zero, and so do elements the caller leaves unset.
  if (::ftruncate(fd->get(), static_cast<off_t>(len)) != 0) return fail(DatasetError::io(path, IoError::last()));
  void* addr = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd->get(), 0);
  // mmap reports failure as MAP_FAILED, not null, which leaves null free to mean finished in
  // MutImpl.
  if (addr == MAP_FAILED) return fail(DatasetError::io(path, IoError::last()));
  return std::unique_ptr<MutCore>(std::make_unique<MutImpl>(std::move(*fd), path, dtype, count, addr, len));
}

}  // namespace detail

// No type is expected, so a file of any dtype code can be checked. The checksum returned is the
// header's, which by then equals the computed one.
DatasetResult<std::uint64_t> verify_file(const folder::Folder& dir, std::string_view rel) {
  auto opened = detail::open_raw(dir, rel, std::nullopt);
  if (!opened) return fail(std::move(opened.error()));
  // The length check has bounded count x elem_size by the file's length.
  const std::size_t payload = static_cast<std::size_t>(opened->header.count * opened->header.elem_size);
  if (auto r = verify_bytes(dir.full(rel), std::span<const std::byte>(opened->payload, payload), opened->header.checksum); !r)
    return fail(std::move(r.error()));
  return opened->header.checksum;
}

}  // namespace zorva::store::array
