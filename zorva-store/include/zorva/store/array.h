#pragma once
// Typed array files: a 64-byte little-endian header (magic, version, element type,
// element size, count, XXH3-64 of the payload) followed by the raw elements. Files
// are written once and read through read-only memory maps without copying.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "zorva/core/error.h"
#include "zorva/store/folder.h"

namespace zorva::store::array {

enum class DType : std::uint32_t { U8 = 1, U32 = 2, U64 = 3, I64 = 4, F32 = 5, F64 = 6, U16 = 7 };

// "U8", "U32", ... as shown in messages.
std::string_view dtype_name(DType t);
// "u8", "u32", ... as used at the end of file names.
std::string_view dtype_suffix(DType t);
std::uint32_t dtype_size(DType t);

template <class T>
struct ElementOf;
template <>
struct ElementOf<std::uint8_t> {
  static constexpr DType dtype = DType::U8;
};
template <>
struct ElementOf<std::uint16_t> {
  static constexpr DType dtype = DType::U16;
};
template <>
struct ElementOf<std::uint32_t> {
  static constexpr DType dtype = DType::U32;
};
template <>
struct ElementOf<std::uint64_t> {
  static constexpr DType dtype = DType::U64;
};
template <>
struct ElementOf<std::int64_t> {
  static constexpr DType dtype = DType::I64;
};
template <>
struct ElementOf<float> {
  static constexpr DType dtype = DType::F32;
};
template <>
struct ElementOf<double> {
  static constexpr DType dtype = DType::F64;
};

template <class T>
concept Element = requires {
  ElementOf<T>::dtype;
};

inline constexpr std::size_t kHeaderSize = 64;
// The first eight bytes of every array file.
inline constexpr char kMagic[8] = {'Z', 'O', 'R', 'V', 'A', 'R', 'R', '1'};
inline constexpr std::uint32_t kVersion = 1;

struct ArrayHeader {
  std::uint32_t dtype = 0;
  std::uint32_t elem_size = 0;
  std::uint64_t count = 0;
  std::uint64_t checksum = 0;
};

// Parses the first 64 bytes; magic and version are checked, the dtype code is not.
DatasetResult<ArrayHeader> parse_header(const std::filesystem::path& path, std::span<const std::byte> bytes);
// Reads only the header of a file (a short file is an end-of-file I/O error here).
DatasetResult<ArrayHeader> read_header(const std::filesystem::path& path);
// XXH3-64, seed 0, streamed in pieces of at most 64 MiB.
std::uint64_t checksum(std::span<const std::byte> bytes);

// When an open checks the ranges of an array's values: all at once, or each array when
// its values are first read (a run that reads a few arrays of a large bundle scans only
// those).
enum class ValueChecks : std::uint8_t { AtOpen, OnFirstRead };

// Thrown by a read of an array whose deferred check fails: the values are never handed
// out. Whoever runs work on such a dataset turns it back into the error.
class ValueCheckFailed : public std::exception {
 public:
  explicit ValueCheckFailed(DatasetError error) : error_(std::move(error)) {}
  const DatasetError& error() const { return error_; }
  const char* what() const noexcept override { return "an array failed its value check"; }

 private:
  DatasetError error_;
};

namespace detail {
// A read-only mapping of a whole file; unmapped when the last owner goes.
class ReadMapping;
// How the mapped file was changed in place since it was mapped ("0 bytes now, 4160 when it
// was opened", "rewritten in place"); none while it is as it was, and none once its name
// leads elsewhere or nowhere, since the mapping still holds the file it mapped.
std::optional<std::string> mapping_change(const ReadMapping& mapping);
// `told` hears, when the last holder lets the mapping go, how its file was changed in place
// meanwhile, if it was (what was read of it then was not what it held); an empty one stops
// the telling.
void on_release(const ReadMapping& mapping, std::function<void(const std::string& why)> told);

// The deferred check of one array's values. It runs once, in whichever thread reads
// first, while the others wait; every read after a failure throws ValueCheckFailed.
class ValueCheck {
 public:
  virtual ~ValueCheck() = default;
  void pass() const {
    if (state_.load(std::memory_order_acquire) != kPassed) run();
  }
  // The check's error once it has run and failed.
  std::optional<DatasetError> failure() const;

 protected:
  virtual DatasetResult<void> check() const = 0;

 private:
  static constexpr std::uint8_t kPassed = 1;
  static constexpr std::uint8_t kFailed = 2;
  void run() const;
  mutable std::atomic<std::uint8_t> state_{0};
  mutable std::optional<DatasetError> failure_;
};

template <class F>
class ValueCheckOf final : public ValueCheck {
 public:
  explicit ValueCheckOf(F f) : f_(std::move(f)) {}

 private:
  DatasetResult<void> check() const override { return f_(); }
  F f_;
};

struct OpenedArray {
  std::shared_ptr<const ReadMapping> mapping;
  const std::byte* payload = nullptr;
  ArrayHeader header;
};
// Opens `rel` below `dir` and checks its header and length (and, when given, its
// element type).
DatasetResult<OpenedArray> open_raw(const folder::Folder& dir, std::string_view rel, std::optional<DType> expected);

// Streaming writer core shared by every element type.
class StreamCore {
 public:
  static DatasetResult<std::unique_ptr<StreamCore>> create(const std::filesystem::path& path, DType dtype);
  virtual ~StreamCore() = default;
  virtual DatasetResult<void> extend(std::span<const std::byte> bytes, std::uint64_t elements) = 0;
  virtual DatasetResult<std::uint64_t> finish() = 0;
  virtual std::uint64_t count() const = 0;
};

// Mapped read-write writer core.
class MutCore {
 public:
  static DatasetResult<std::unique_ptr<MutCore>> create(const std::filesystem::path& path, DType dtype,
                                                        std::uint64_t count);
  virtual ~MutCore() = default;
  virtual std::byte* payload() = 0;
  virtual std::uint64_t count() const = 0;
  virtual DatasetResult<std::uint64_t> finish() = 0;
};

DatasetResult<std::uint64_t> write_whole(const std::filesystem::path& path, DType dtype,
                                         std::span<const std::byte> payload, std::uint64_t count);
}  // namespace detail

// An opened array file of element type T. Copies share the mapping. A default-made
// array is absent and yields the empty slice.
template <Element T>
class TypedArray {
 public:
  TypedArray() = default;
  TypedArray(std::filesystem::path path, detail::OpenedArray opened)
      : map_(std::move(opened.mapping)),
        path_(std::move(path)),
        data_(reinterpret_cast<const T*>(opened.payload)),
        count_(opened.header.count),
        checksum_(opened.header.checksum) {}

  // Every way to the values passes the deferred check first, if the open left one.
  std::span<const T> values() const {
    checked();
    return {data_, static_cast<std::size_t>(count_)};
  }
  std::span<const std::byte> payload_bytes() const {
    checked();
    return {reinterpret_cast<const std::byte*>(data_), static_cast<std::size_t>(count_ * sizeof(T))};
  }
  const T& operator[](std::size_t i) const {
    checked();
    return data_[i];
  }
  std::uint64_t count() const { return count_; }
  std::uint64_t checksum() const { return checksum_; }
  bool present() const { return map_ != nullptr; }
  // How the file was changed in place since it was opened, if it was: a shrunk file faults
  // on reading, a rewritten one gives other values. See detail::mapping_change.
  std::optional<std::string> change() const { return map_ ? detail::mapping_change(*map_) : std::nullopt; }
  // The mapping the array and its copies share: held, it keeps the file mapped.
  const std::shared_ptr<const detail::ReadMapping>& mapping() const { return map_; }
  // The payload's XXH3-64 must equal the header's checksum; a format error naming the
  // file otherwise.
  DatasetResult<void> verify_checksum() const;
  const std::filesystem::path& path() const { return path_; }
  static constexpr DType dtype() { return ElementOf<T>::dtype; }
  static constexpr std::uint32_t elem_size() { return sizeof(T); }
  // `check` runs on the values themselves (taken from unchecked_values()) before the
  // first read of them through this array or any copy made after.
  void check_on_first_read(std::shared_ptr<const detail::ValueCheck> check) { check_ = std::move(check); }
  // The values for the check itself, which must not wait on its own result.
  std::span<const T> unchecked_values() const { return {data_, static_cast<std::size_t>(count_)}; }
  // The deferred check's error once it has run and failed.
  std::optional<DatasetError> check_failure() const { return check_ ? check_->failure() : std::nullopt; }

 private:
  void checked() const {
    if (check_) check_->pass();
  }
  std::shared_ptr<const detail::ReadMapping> map_;
  std::filesystem::path path_;
  const T* data_ = nullptr;
  std::uint64_t count_ = 0;
  std::uint64_t checksum_ = 0;
  std::shared_ptr<const detail::ValueCheck> check_;
};

// Runs `check` now, or leaves it to the first read of `a`'s values. `check` reads the
// values through unchecked_values().
template <Element T, class F>
DatasetResult<void> check_values(TypedArray<T>& a, ValueChecks when, F check) {
  if (when == ValueChecks::AtOpen) return check();
  a.check_on_first_read(std::make_shared<const detail::ValueCheckOf<F>>(std::move(check)));
  return {};
}

// Opens, checks the header against T and the file length against the header.
// Never looks at the checksum; see verify.
template <Element T>
DatasetResult<TypedArray<T>> open(const folder::Folder& dir, std::string_view rel) {
  auto r = detail::open_raw(dir, rel, ElementOf<T>::dtype);
  if (!r) return fail(std::move(r.error()));
  return TypedArray<T>(dir.full(rel), std::move(*r));
}
template <Element T>
DatasetResult<TypedArray<T>> open(const std::filesystem::path& path) {
  return open<T>(folder::Folder(), path.native());
}
// The open every reader of a stored array trusts: open, then the payload checked against
// the header's checksum, so a damaged file is refused with a message naming it, never used.
template <Element T>
DatasetResult<TypedArray<T>> open_checked(const folder::Folder& dir, std::string_view rel) {
  auto a = open<T>(dir, rel);
  if (!a) return a;
  if (auto ok = a->verify_checksum(); !ok) return fail(std::move(ok.error()));
  return a;
}
template <Element T>
DatasetResult<TypedArray<T>> open_checked(const std::filesystem::path& path) {
  return open_checked<T>(folder::Folder(), path.native());
}
inline DatasetResult<TypedArray<std::uint8_t>> open_u8(const std::filesystem::path& p) { return open<std::uint8_t>(p); }
inline DatasetResult<TypedArray<std::uint16_t>> open_u16(const std::filesystem::path& p) {
  return open<std::uint16_t>(p);
}
inline DatasetResult<TypedArray<std::uint32_t>> open_u32(const std::filesystem::path& p) {
  return open<std::uint32_t>(p);
}
inline DatasetResult<TypedArray<std::uint64_t>> open_u64(const std::filesystem::path& p) {
  return open<std::uint64_t>(p);
}
inline DatasetResult<TypedArray<std::int64_t>> open_i64(const std::filesystem::path& p) {
  return open<std::int64_t>(p);
}
inline DatasetResult<TypedArray<float>> open_f32(const std::filesystem::path& p) { return open<float>(p); }
inline DatasetResult<TypedArray<double>> open_f64(const std::filesystem::path& p) { return open<double>(p); }

// The format error naming `file`, changed in place since it was mapped as `why` says (an
// array's change()): "{file}: changed on disk since the bundle was opened ({why}); open the
// bundle again".
DatasetError changed_on_disk(const std::filesystem::path& file, std::string_view why);

// Recomputes the payload checksum and compares it with the header's.
DatasetResult<void> verify_bytes(const std::filesystem::path& path, std::span<const std::byte> payload,
                                 std::uint64_t header_checksum);
template <Element T>
DatasetResult<void> TypedArray<T>::verify_checksum() const {
  return verify_bytes(path_, payload_bytes(), checksum_);
}

// Checks one array file whole (header, length, payload checksum) whatever its element
// type, and returns the header's checksum.
DatasetResult<std::uint64_t> verify_file(const folder::Folder& dir, std::string_view rel);
inline DatasetResult<std::uint64_t> verify_file(const std::filesystem::path& path) {
  return verify_file(folder::Folder(), path.native());
}

// Whole-slice writes through an 8 MiB buffer; return the payload checksum.
template <Element T>
DatasetResult<std::uint64_t> write_file(const std::filesystem::path& path, std::span<const T> values) {
  return detail::write_whole(path, ElementOf<T>::dtype, std::as_bytes(values), values.size());
}
inline DatasetResult<std::uint64_t> write_file_u32(const std::filesystem::path& p, std::span<const std::uint32_t> v) {
  return write_file<std::uint32_t>(p, v);
}
inline DatasetResult<std::uint64_t> write_file_f32(const std::filesystem::path& p, std::span<const float> v) {
  return write_file<float>(p, v);
}

// Streaming writer: the header is written last, so a file left unfinished has a zero
// header and is refused by every reader.
template <Element T>
class ArrayWriter {
 public:
  static DatasetResult<ArrayWriter> create(const std::filesystem::path& path) {
    auto core = detail::StreamCore::create(path, ElementOf<T>::dtype);
    if (!core) return fail(std::move(core.error()));
    return ArrayWriter(std::move(*core));
  }
  DatasetResult<void> extend(std::span<const T> values) { return core_->extend(std::as_bytes(values), values.size()); }
  DatasetResult<void> push(const T& v) { return extend(std::span<const T>(&v, 1)); }
  std::uint64_t count() const { return core_->count(); }
  DatasetResult<std::uint64_t> finish() { return core_->finish(); }

 private:
  explicit ArrayWriter(std::unique_ptr<detail::StreamCore> c) : core_(std::move(c)) {}
  std::unique_ptr<detail::StreamCore> core_;
};

// A file created at its final size and mapped read-write; positions may be filled
// from many threads, each position by one thread, before finish.
template <Element T>
class TypedArrayMut {
 public:
  static DatasetResult<TypedArrayMut> create(const std::filesystem::path& path, std::uint64_t count) {
    auto core = detail::MutCore::create(path, ElementOf<T>::dtype, count);
    if (!core) return fail(std::move(core.error()));
    return TypedArrayMut(std::move(*core));
  }
  std::span<T> values() { return {reinterpret_cast<T*>(core_->payload()), static_cast<std::size_t>(core_->count())}; }
  std::uint64_t count() const { return core_->count(); }
  DatasetResult<std::uint64_t> finish() { return core_->finish(); }

 private:
  explicit TypedArrayMut(std::unique_ptr<detail::MutCore> c) : core_(std::move(c)) {}
  std::unique_ptr<detail::MutCore> core_;
};

}  // namespace zorva::store::array
