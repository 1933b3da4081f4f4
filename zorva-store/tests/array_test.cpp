/*
 * Exercises the array file format end to end: a 64-byte header holding type code, element size,
 * count and checksum, followed by the raw elements. Data reaches disk through a one-call writer, a
 * streaming writer or a writable mapping, and comes back through typed openers that check the
 * header and file size but leave the payload hash to a separate call. The damage tests write a
 * valid file, alter its bytes, put it back and compare the resulting error. One test attaches a
 * deferred check to an opened array and races many reads against it. Tests share no state; those
 * that touch files make their own TempDir.
 */
#include "zorva/store/array.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "store_test_dir.h"
#include "zorva/base/hash.h"

namespace zorva::store::array {
namespace {

using testing::put_file;
using testing::read_file;
using testing::TempDir;

// Deterministic test data, so a failure can be reproduced. Floats step by 0.5 from -3 and
// therefore cover negatives and zero; integers start at 7 and wrap through the multiplication and
// the narrowing cast, which fills the high bits too.
template <class T>
std::vector<T> sample(std::size_t n) {
  std::vector<T> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (std::is_floating_point_v<T>) {
      v[i] = static_cast<T>(i) * T(0.5) - T(3);
    } else {
      v[i] = static_cast<T>(i * 2654435761u + 7);
    }
  }
  // Slot 1 gets the awkward value of the type: NaN for floats, the maximum for integers. NaN never
  // equals itself, so callers have to compare samples by bytes and not with ==. Arrays of two or
  // fewer elements stay plain.
  if constexpr (std::is_floating_point_v<T>) {
    if (n > 2) v[1] = std::numeric_limits<T>::quiet_NaN();
  } else {
    if (n > 2) v[1] = std::numeric_limits<T>::max();
  }
  return v;
}

// The fixture is empty and exists only to carry the element type. A type added to the list below
// also needs an ElementOf specialization, since the test compares the header against it.
template <class T>
class ArrayRoundTrip : public ::testing::Test {};
using ElementTypes =
    ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t, float, double>;
TYPED_TEST_SUITE(ArrayRoundTrip, ElementTypes);

// The three writers give byte-identical files that map back to the same elements.
TYPED_TEST(ArrayRoundTrip, EveryWriterMapsBack) {
  using T = TypeParam;
  TempDir dir;
  // The sizes cover empty, a single element, a small array and a payload just over 9 MiB. The +3
  // keeps the last one off a round size: for double it is 1179648 + 3 = 1179651 elements.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, (std::size_t{9} << 20) / sizeof(T) + 3}) {
    SCOPED_TRACE(n);
    auto values = sample<T>(n);
    std::span<const T> all(values);
    auto whole = dir / "whole.bin";
    auto streamed = dir / "streamed.bin";
    auto mapped = dir / "mapped.bin";

    auto s1 = write_file<T>(whole, all);
    ASSERT_TRUE(s1) << s1.error().text();

    auto w = ArrayWriter<T>::create(streamed);
    ASSERT_TRUE(w);
    // Splitting at n / 3 gives unequal pieces, 333 and 667 for n = 1000. For n = 1 the first piece
    // is empty, so an empty extend must be accepted and must change neither the count nor the
    // checksum.
    ASSERT_TRUE(w->extend(all.first(n / 3)));
    ASSERT_TRUE(w->extend(all.subspan(n / 3)));
    EXPECT_EQ(w->count(), n);
    auto s2 = w->finish();
    ASSERT_TRUE(s2);

    // Unlike the streaming writer, which learns the count as pieces arrive, this one fixes it at
    // creation.
    auto m = TypedArrayMut<T>::create(mapped, n);
    ASSERT_TRUE(m);
    // An empty vector may return a null data pointer, and memcpy does not allow null even for zero
    // bytes, hence the guard here and at the memcmp further down.
    if (n > 0) std::memcpy(m->values().data(), values.data(), n * sizeof(T));
    auto s3 = m->finish();
    ASSERT_TRUE(s3);

    // The expected hash is computed straight from the source values, so the writers are held to an
    // outside result and not merely to each other.
    EXPECT_EQ(*s1, hash::xxh3_64(values.data(), n * sizeof(T)));
    EXPECT_EQ(*s1, *s2);
    EXPECT_EQ(*s1, *s3);
    const std::string bytes = read_file(whole);
    EXPECT_EQ(bytes.size(), kHeaderSize + n * sizeof(T));
    EXPECT_EQ(bytes, read_file(streamed));
    EXPECT_EQ(bytes, read_file(mapped));

    for (const auto& p : {whole, streamed, mapped}) {
      auto a = open<T>(p);
      ASSERT_TRUE(a) << a.error().text();
      EXPECT_EQ(a->count(), n);
      EXPECT_EQ(a->checksum(), *s1);
      // This has to be an ASSERT: the memcmp below reads n elements and would run past a shorter
      // span.
      ASSERT_EQ(a->values().size(), n);
      if (n > 0) {
        EXPECT_EQ(std::memcmp(a->values().data(), values.data(), n * sizeof(T)), 0);
      }
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a->values().data()) % alignof(T), 0u);
      EXPECT_TRUE(a->verify_checksum());
      auto h = read_header(p);
      ASSERT_TRUE(h);
      EXPECT_EQ(h->dtype, static_cast<std::uint32_t>(ElementOf<T>::dtype));
      EXPECT_EQ(h->elem_size, sizeof(T));
      EXPECT_EQ(h->count, n);
      EXPECT_EQ(h->checksum, *s1);
    }
  }
}

// Pins every header offset: magic at 0, version at 8, type code at 12, element size at 16, a zero
// word at 20, count at 24, checksum at 32, zeros from 40 to 63, payload at 64. Two u16 elements
// give 64 + 4 = 68 bytes. Moving a field breaks files already written, even if the writers and
// openers still agree with each other.
TEST(ArrayFile, HeaderLayoutIsExact) {
  TempDir dir;
  auto p = dir / "x.u16";
  std::vector<std::uint16_t> v{1, 2};
  ASSERT_TRUE(write_file<std::uint16_t>(p, v));
  std::string b = read_file(p);
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(b.substr(0, 8), "ZORVARR1");
  // memcpy reads the field without relying on the alignment of the string's buffer.
  auto u32 = [&](std::size_t at) {
    std::uint32_t x;
    std::memcpy(&x, b.data() + at, 4);
    return x;
  };
  auto u64 = [&](std::size_t at) {
    std::uint64_t x;
    std::memcpy(&x, b.data() + at, 8);
    return x;
  };
  EXPECT_EQ(u32(8), 1u);
  EXPECT_EQ(u32(12), 7u);
  EXPECT_EQ(u32(16), 2u);
  EXPECT_EQ(u32(20), 0u);
  EXPECT_EQ(u64(24), 2u);
  EXPECT_EQ(u64(32), hash::xxh3_64(v.data(), 4));
  EXPECT_EQ(b.substr(40, 24), std::string(24, '\0'));
  // The explicit length is needed because the literal contains NUL bytes. The expected bytes also
  // fix the element order as little-endian.
  EXPECT_EQ(b.substr(64), std::string("\x01\x00\x02\x00", 4));
}

TEST(ArrayFile, EmptyArrayHashesNoBytes) {
  TempDir dir;
  auto p = dir / "e.u32";
  ASSERT_TRUE(write_file_u32(p, {}));
  auto a = open_u32(p);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->count(), 0u);
  EXPECT_TRUE(a->values().empty());
  EXPECT_EQ(a->checksum(), hash::xxh3_64("", 0));
}

TEST(ArrayFile, ChecksumOverPiecesEqualsOneShot) {
  // 64 MiB plus an odd remainder, so splitting by any larger power of two leaves a partial last
  // piece. The stride of 4093 is prime, which keeps the nonzero bytes from falling at the same
  // place in each block.
  std::vector<std::byte> big((64u << 20) + 12345);
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = std::byte(i * 31);
  EXPECT_EQ(checksum(big), hash::xxh3_64(big.data(), big.size()));
}

// One row of the damage table. The mutator is a plain function pointer, so its lambda cannot
// capture anything.
struct Damage {
  const char* name;
  // Rewrites the bytes of a valid 3-element U32 file.
  void (*mutate)(std::string&);
  // Which opener: 'u' open_u32, 'f' open_f32, 'd' open_f64.
  char opener;
  // Expected error text; "{}" is the file's path. Empty: the open succeeds.
  const char* expected;
};

// Overwrites in place in host byte order without growing the string; the caller must ensure that
// at + 4, or at + 8 for the variant below, lies within it.
void put32(std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(std::string& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

TEST(ArrayFile, DamagedFilesAreRefusedWithTheirMessage) {
  // The undamaged file is 64 + 3 * 4 = 76 bytes. A count of 2^62 times 4 is 2^64 and no longer
  // fits u64. One less gives a payload of 2^64 - 4, which fits, but adding the header makes 2^64 +
  // 60, so the size in that message needs more than 64 bits. The zeroed header shows that the
  // magic is tested first. The last two rows open normally because opening ignores the reserved
  // word and does not hash the payload.
  const Damage cases[] = {
      {"short", [](std::string& b) { b.resize(63); }, 'u', "format error: {}: truncated array file"},
      {"empty", [](std::string& b) { b.clear(); }, 'u', "format error: {}: truncated array file"},
      {"magic", [](std::string& b) { b[0] = 'X'; }, 'u', "format error: {}: bad magic"},
      {"zero header", [](std::string& b) { std::fill(b.begin(), b.begin() + 64, '\0'); }, 'u',
       "format error: {}: bad magic"},
      {"version", [](std::string& b) { put32(b, 8, 2); }, 'u', "format error: {}: unsupported array format version 2"},
      {"u32 as f32", [](std::string&) {}, 'f', "format error: {}: dtype 2 / elem 4 does not match expected F32"},
      {"unknown code", [](std::string& b) { put32(b, 12, 9); }, 'u',
       "format error: {}: dtype 9 / elem 4 does not match expected U32"},
      {"wrong size", [](std::string& b) { put32(b, 16, 8); }, 'u',
       "format error: {}: dtype 2 / elem 8 does not match expected U32"},
      {"extra byte", [](std::string& b) { b.push_back('\0'); }, 'u',
       "format error: {}: file is 77 bytes but header declares 76"},
      {"missing byte", [](std::string& b) { b.pop_back(); }, 'u',
       "format error: {}: file is 75 bytes but header declares 76"},
      {"count overflows", [](std::string& b) { put64(b, 24, std::uint64_t{1} << 62); }, 'u',
       "limit exceeded: array: 4611686018427387904 x 4 overflows u64"},
      {"count near max", [](std::string& b) { put64(b, 24, (std::uint64_t{1} << 62) - 1); }, 'u',
       "format error: {}: file is 76 bytes but header declares 18446744073709551676"},
      {"reserved bytes", [](std::string& b) { put32(b, 20, 0xdeadbeef); }, 'u', ""},
      {"payload altered", [](std::string& b) { b[70] ^= 1; }, 'u', ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dir / "a.u32";
    std::vector<std::uint32_t> v{10, 20, 30};
    // The valid file is written again for each row, so damage does not carry over from the
    // previous one.
    ASSERT_TRUE(write_file_u32(p, v));
    std::string b = read_file(p);
    c.mutate(b);
    put_file(p, b);
    std::string got;
    if (c.opener == 'u') {
      auto r = open_u32(p);
      got = r ? "" : r.error().text();
    } else if (c.opener == 'f') {
      auto r = open_f32(p);
      got = r ? "" : r.error().text();
    }
    // fmt::runtime is required because the format string comes from the table. A text without a
    // placeholder, such as the overflow message, simply ignores the path argument.
    EXPECT_EQ(got, fmt::format(fmt::runtime(c.expected), p.string()));
  }
}

TEST(ArrayFile, F64OpenedAsF32NamesBothTypes) {
  TempDir dir;
  // The misleading extension is deliberate: the type comes from the header, not from the file
  // name.
  auto p = dir / "weight.f32";
  std::vector<double> v{1.0};
  ASSERT_TRUE(write_file<double>(p, v));
  auto r = open_f32(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            fmt::format("format error: {}: dtype 6 / elem 8 does not match expected F32", p.string()));
}

TEST(ArrayFile, VerifyShowsBothChecksums) {
  TempDir dir;
  auto p = dir / "a.u32";
  std::vector<std::uint32_t> v{1, 2, 3};
  auto sum = write_file_u32(p, v);
  ASSERT_TRUE(sum);
  std::string b = read_file(p);
  // Byte 64 is the low byte of the first element, so 1 becomes 9 and the payload reads {9, 2, 3}.
  // The open still succeeds; only verify_checksum notices.
  b[64] = 9;
  put_file(p, b);
  auto a = open_u32(p);
  ASSERT_TRUE(a);
  auto r = a->verify_checksum();
  ASSERT_FALSE(r);
  std::vector<std::uint32_t> altered{9, 2, 3};
  EXPECT_EQ(r.error().text(), fmt::format("format error: {}: checksum mismatch (header {:016x}, payload {:016x})",
                                          p.string(), *sum, hash::xxh3_64(altered.data(), 12)));
}

TEST(ArrayFile, ReadHeaderChecks) {
  TempDir dir;
  auto p = dir / "h.bin";
  put_file(p, std::string(10, 'x'));
  auto r = read_header(p);
  ASSERT_FALSE(r);
  // A file too short for a header is an Io error here, while the openers report a Format error for
  // a short file and parse_header does so for a short buffer. Callers that branch on the kind
  // depend on this difference.
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(r.error().path(), p);

  auto missing = read_header(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DatasetError::Kind::Io);

  auto parsed = parse_header(p, std::as_bytes(std::span("short", 5)));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), fmt::format("format error: {}: truncated header", p.string()));

  // An unknown type code passes the header read and fails every open.
  std::vector<std::uint32_t> v{1};
  ASSERT_TRUE(write_file_u32(p, v));
  std::string b = read_file(p);
  put32(b, 12, 42);
  put_file(p, b);
  auto h = read_header(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->dtype, 42u);
}

TEST(ArrayFile, UnfinishedWritersLeaveUnreadableFiles) {
  TempDir dir;
  auto streamed = dir / "s.u64";
  auto mapped = dir / "m.u64";
  {
    // Both objects are destroyed at the end of this block without finish(). The Format error
    // expected below, as opposed to Io, means the files exist but are not accepted, so an
    // interrupted write cannot pass for a complete array.
    auto w = ArrayWriter<std::uint64_t>::create(streamed);
    ASSERT_TRUE(w);
    std::vector<std::uint64_t> v(10, 5);
    ASSERT_TRUE(w->extend(v));
    auto m = TypedArrayMut<std::uint64_t>::create(mapped, 10);
    ASSERT_TRUE(m);
    m->values()[3] = 1;
  }
  for (const auto& p : {streamed, mapped}) {
    auto r = open_u64(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Format) << r.error().text();
  }
}

TEST(ArrayFile, MissingFileIsAnIoErrorWithThePath) {
  TempDir dir;
  auto r = open_u8(dir / "nope.u8");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
  EXPECT_EQ(r.error().path(), dir / "nope.u8");
  // The writer does not create missing parent folders; it reports them as an Io error.
  auto w = ArrayWriter<std::uint8_t>::create(dir / "no-folder" / "x.u8");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), DatasetError::Kind::Io);
}

TEST(ArrayFile, NonRegularFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  auto fifo = dir / "pipe.u32";
  // A plain read-only open of a FIFO waits for a writer, and none ever comes here, so an opener
  // that blocks would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& p : {fifo, dir.path()}) {
    auto r = open_u32(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DatasetError::Kind::Io);
    EXPECT_EQ(r.error().path(), p);
  }
}

TEST(ArrayFile, MappingOutlivesCopiesAndOriginal) {
  TempDir dir;
  auto p = dir / "a.f64";
  std::vector<double> v{1.5, 2.5};
  ASSERT_TRUE(write_file<double>(p, v));
  TypedArray<double> keep;
  EXPECT_FALSE(keep.present());
  EXPECT_TRUE(keep.values().empty());
  {
    auto a = open_f64(p);
    ASSERT_TRUE(a);
    keep = *a;
  }
  // On POSIX this removes only the name; the pages stay readable while a mapping exists. By now
  // the array from the inner block is gone, so the assigned copy alone must keep the mapping
  // alive.
  std::filesystem::remove(p);
  EXPECT_EQ(keep.values()[1], 2.5);
}

// A deferred check runs once, whichever way and from however many threads the values are
// first read, and a failed one lets no read through. Its scan is parallel and the reads
// come from a parallel loop: a thread waiting inside the scan must not take up another
// read of the same array (that would wait on the check forever).
TEST(ArrayFile, DeferredCheckRunsOnceBeforeAnyRead) {
  TempDir dir;
  const auto p = dir / "a.u32";
  const std::vector<std::uint32_t> v = sample<std::uint32_t>(300'000);
  ASSERT_TRUE(write_file<std::uint32_t>(p, v));
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "sound");
    auto a = open_u32(p);
    ASSERT_TRUE(a);
    std::atomic<int> runs = 0;
    // The check captures unchecked_values() because values() would trigger the very check that is
    // being run.
    auto check = [&runs, damaged, values = a->unchecked_values()]() -> DatasetResult<void> {
      ++runs;
      const std::uint64_t sum = tbb::parallel_reduce(
          tbb::blocked_range<std::size_t>(0, values.size(), 4096), std::uint64_t{0},
          [&](const tbb::blocked_range<std::size_t>& r, std::uint64_t acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) acc += values[i] & 1u;
            return acc;
          },
          std::plus<>());
      if (damaged) return fail(DatasetError::format(fmt::format("odd values: {}", sum)));
      return {};
    };
    // Attaching succeeds even in the damaged round: with OnFirstRead the failure can only surface
    // at a read, and the run count is still zero afterwards.
    ASSERT_TRUE(check_values(*a, ValueChecks::OnFirstRead, check));
    EXPECT_EQ(runs, 0);
    const TypedArray<std::uint32_t> copy = *a;
    EXPECT_EQ(copy.count(), v.size());  // the header is not a read of the values
    std::atomic<int> refused = 0;
    std::string first_error;
    try {
      tbb::parallel_for(std::size_t{0}, std::size_t{64}, [&](std::size_t i) {
        try {
          // The index picks one of three ways to read: the span, the subscript operator or the raw
          // bytes. Whichever arrives first has to trigger the check.
          const auto seen = i % 3 == 0 ? copy.values()[i] : i % 3 == 1 ? copy[i] : copy.payload_bytes().size();
          (void)seen;
        } catch (const ValueCheckFailed&) {
          // Rethrowing makes TBB cancel the remaining iterations and pass one exception to the
          // caller. How many reads were refused therefore varies, which is why the test later asks
          // for at least one and not 64.
          ++refused;
          throw;
        }
      });
    } catch (const ValueCheckFailed& e) {
      first_error = e.error().text();
    }
    EXPECT_EQ(runs, 1);
    if (!damaged) {
      EXPECT_EQ(refused, 0);
      EXPECT_EQ(copy.values()[7], v[7]);
      EXPECT_FALSE(copy.check_failure());
      continue;
    }
    // The multiplier and the added 7 are both odd, so even indexes give odd values: 150000 of
    // them, plus the maximum in slot 1, makes 150001.
    const std::size_t odd = static_cast<std::size_t>(std::count_if(v.begin(), v.end(), [](auto x) { return x & 1u; }));
    const std::string expected = fmt::format("format error: odd values: {}", odd);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(first_error, expected);
    ASSERT_TRUE(copy.check_failure());
    EXPECT_EQ(copy.check_failure()->text(), expected);
    // Later reads are refused too, by every copy, without running the check again.
    EXPECT_THROW((void)a->values(), ValueCheckFailed);
    EXPECT_THROW((void)copy[0], ValueCheckFailed);
    EXPECT_EQ(runs, 1);
  }
}

TEST(ArrayFile, NamesAndSizes) {
  // The upper-case names are also what type mismatch messages print, as in "expected F32", so
  // renaming one changes those texts.
  const std::tuple<DType, const char*, const char*, unsigned> rows[] = {
      {DType::U8, "U8", "u8", 1},    {DType::U32, "U32", "u32", 4}, {DType::U64, "U64", "u64", 8},
      {DType::I64, "I64", "i64", 8}, {DType::F32, "F32", "f32", 4}, {DType::F64, "F64", "f64", 8},
      {DType::U16, "U16", "u16", 2},
  };
  for (auto [t, name, suffix, size] : rows) {
    EXPECT_EQ(dtype_name(t), name);
    EXPECT_EQ(dtype_suffix(t), suffix);
    EXPECT_EQ(dtype_size(t), size);
  }
}

}  // namespace
}  // namespace zorva::store::array
