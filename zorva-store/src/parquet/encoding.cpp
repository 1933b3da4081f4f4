/*
 * Decodes the value encodings of a page into a Values, which holds fixed-width data in one byte
 * vector and byte arrays as joined bytes plus offsets. decode_values picks a decoder by encoding
 * number, decode_hybrid expands RLE and bit-packed runs into 32-bit integers, and gather copies
 * dictionary entries by index. The decoders append to the Values they are given, so several calls
 * can fill the same one. Lengths read from the data are compared with the bytes left before they
 * are used, and output is charged to a Budget. Failures go through fault and may leave the output
 * partly filled.
 */
#include "parquet/encoding.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>

#include "parquet/metadata.h"
#include "zorva/base/vectors.h"

namespace zorva::store::parquet::detail {

// If admit fails, held_ keeps its default state and charge decides from that whether a shared
// budget applies.
Budget::Budget(std::uint64_t bytes, const budget::SharedBudget& memory, std::string what)
    : left_(bytes), what_(std::move(what)) {
  // Admitting nothing never fails; it ties the reservation to the budget.
  if (auto r = budget::MemoryBudget::admit(memory, 0, what_)) held_ = std::move(*r);
}

// Takes bytes from the reader's own limit first and then from the shared budget, if there is one.
// Amounts only add up here; nothing is handed back, so temporary buffers count as well as output.
void Budget::charge(std::uint64_t bytes) {
  std::uint64_t left = left_.load(std::memory_order_relaxed);
  do {
    // Compared before the subtraction, since left - bytes would wrap around. With 100 left, a
    // charge of 60 succeeds and a second one faults. A failed exchange reloads left, so the test
    // is repeated on the current amount.
    if (bytes > left) fault("decoded data exceeds the reader's size limit");
  } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  if (!held_.budget()) return;
  // grow_to takes the new total, not the increase, so reading bytes() and growing must be one
  // step. Without the lock, two threads could start from the same total and one increase would be
  // lost.
  const std::lock_guard lock(mutex_);
  if (auto r = held_.grow_to(held_.bytes() + bytes, what_); !r) {
    // Only the first refusal is kept; later ones do not overwrite it.
    if (!refused_) refused_ = std::move(r.error());
    fault("the memory budget refused it");
  }
}

std::string encoding_name(std::int32_t e) {
  switch (e) {
    case kPlain: return "PLAIN";
    case kPlainDictionary: return "PLAIN_DICTIONARY";
    case kRle: return "RLE";
    case kBitPacked: return "BIT_PACKED";
    case kDeltaBinaryPacked: return "DELTA_BINARY_PACKED";
    case kDeltaLengthByteArray: return "DELTA_LENGTH_BYTE_ARRAY";
    case kDeltaByteArray: return "DELTA_BYTE_ARRAY";
    case kRleDictionary: return "RLE_DICTIONARY";
    case kByteStreamSplit: return "BYTE_STREAM_SPLIT";
    default: return fmt::format("encoding {}", e);
  }
}

// Counts the bits needed to store values from 0 to max: 5 is binary 101 and gives 3, while 0 gives
// 0, which read_bits and decode_hybrid accept as a width that takes no data.
int bit_width_of(std::uint32_t max) {
  int w = 0;
  while (max != 0) {
    ++w;
    max >>= 1;
  }
  return w;
}

namespace {

// A forward reader over borrowed bytes, which must outlive it. here and advance check nothing, so
// callers call need for the same number of bytes first; varint does its own checks.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> in) : p_(in.data()), end_(in.data() + in.size()), start_(in.data()) {}
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t used() const { return static_cast<std::size_t>(p_ - start_); }
  const std::uint8_t* here() const { return p_; }
  void need(std::size_t n, const char* what) const {
    // Compares with the bytes left instead of forming p_ + n, which could overflow for a large n.
    if (n > left()) fault(fmt::format("{} runs past the end of its page", what));
  }
  void advance(std::size_t n) { p_ += n; }
  // Each byte gives 7 bits, lowest group first, and a set top bit means another byte follows. The
  // bytes 0xAC 0x02 give 44 + (2 << 7) = 300. Shifts run from 0 to 63, which allows ten bytes.
  std::uint64_t varint(const char* what) {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      need(1, what);
      std::uint8_t b = *p_++;
      v |= std::uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) return v;
    }
    fault(fmt::format("{}: varint longer than 10 bytes", what));
  }
  std::int64_t zigzag(const char* what) {
    std::uint64_t v = varint(what);
    // The lowest bit holds the sign: 4 becomes 2, and 3 becomes 1 ^ -1 = -2. The negation is done
    // on unsigned values, where wrapping is defined.
    return static_cast<std::int64_t>((v >> 1) ^ (~(v & 1) + 1));
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* start_;
};

// `bits` (0 to 64) bits starting at bit `pos` of `p`, little-endian bit order; the
// caller has checked that the bytes exist.
std::uint64_t read_bits(const std::uint8_t* p, std::uint64_t pos, int bits) {
  // Returns before p is touched, so a zero width works even at the end of the data.
  if (bits == 0) return 0;
  const std::uint8_t* q = p + (pos >> 3);
  int shift = static_cast<int>(pos & 7);
  int bytes = (shift + bits + 7) / 8;  // at most 9
  std::uint64_t lo = 0;
  // Copies only the bytes that the value touches, so a value at the end of a page does not cause a
  // read beyond it.
  std::memcpy(&lo, q, static_cast<std::size_t>(std::min(bytes, 8)));
  std::uint64_t v = lo >> shift;
  // A ninth byte is needed only when a wide value starts inside a byte, for example 64 bits at
  // shift 7. shift is then at least 1, which keeps 64 - shift below 64.
  if (bytes == 9) v |= std::uint64_t(q[8]) << (64 - shift);
  // Shifting by 64 is undefined, so a full-width value skips the mask.
  if (bits < 64) v &= (std::uint64_t(1) << bits) - 1;
  return v;
}

// Values of DELTA_BINARY_PACKED as 64-bit integers (the 32-bit ones wrap the same way).
// Returns the bytes consumed.
std::size_t decode_delta(std::span<const std::uint8_t> in, std::size_t n, std::vector<std::uint64_t>& out,
                         Budget& budget) {
  // The header holds the block size, the miniblocks per block, the value count and the first
  // value. For 7, 5, 3, 4 the deltas are -2, -2 and 1; with a minimum of -2 the miniblock stores
  // 0, 0 and 3 in 2 bits each.
  Cursor c(in);
  const char* what = "DELTA_BINARY_PACKED data";
  std::uint64_t block = c.varint(what);
  std::uint64_t minis = c.varint(what);
  std::uint64_t total = c.varint(what);
  std::uint64_t value = static_cast<std::uint64_t>(c.zigzag(what));
  // A miniblock of a multiple of 32 values fills whole bytes at any bit width, so the division by
  // 8 further down is exact. The upper limit on block keeps the size of a miniblock's body small
  // enough not to overflow.
  if (block == 0 || block % 128 != 0 || minis == 0 || block % minis != 0 || (block / minis) % 32 != 0 ||
      block > (1u << 20)) {
    fault(fmt::format("{}: block of {} values in {} miniblocks", what, block, minis));
  }
  // Tested before the charge and the reserve, so a count in the data that disagrees with the
  // caller's allocates nothing.
  if (total != n) fault(fmt::format("{} holds {} values where {} are expected", what, total, n));
  budget.charge(n * 8);
  // out is scratch space that starts afresh, unlike a Values, which is appended to.
  out.clear();
  out.reserve(n);
  if (n == 0) return c.used();
  // The first value sits in the header, so a page of one value has no block at all.
  out.push_back(value);
  const std::uint64_t per_mini = block / minis;
  while (out.size() < n) {
    std::uint64_t min_delta = static_cast<std::uint64_t>(c.zigzag(what));
    c.need(minis, what);
    const std::uint8_t* widths = c.here();
    c.advance(minis);
    // Stops once n values are out; the widths of miniblocks after that are not checked and their
    // bodies are not expected.
    for (std::uint64_t m = 0; m < minis && out.size() < n; ++m) {
      int w = widths[m];
      if (w > 64) fault(fmt::format("{}: miniblock bit width {}", what, w));
      // With 128 values in 4 miniblocks, per_mini is 32, and a width of 5 gives 20 bytes.
      std::size_t body = per_mini * static_cast<std::size_t>(w) / 8;
      c.need(body, what);
      const std::uint8_t* p = c.here();
      std::size_t take = std::min<std::size_t>(per_mini, n - out.size());
      for (std::size_t i = 0; i < take; ++i) {
        // Unsigned arithmetic makes a negative min_delta, held as a large number, subtract by
        // wrapping around.
        value += min_delta + read_bits(p, std::uint64_t(i) * w, w);
        out.push_back(value);
      }
      // Skips the whole body even if only part of it was taken, because the last miniblock is
      // padded to full length. The returned count depends on this, as delta_length and
      // delta_byte_array find their next section with it.
      c.advance(body);
    }
  }
  return c.used();
}

void plain(const PhysicalShape& s, std::span<const std::uint8_t> in, std::size_t n, Values& out,
           Budget& budget) {
  if (s.boolean) {
    if ((n + 7) / 8 > in.size()) fault("PLAIN booleans run past the end of their page");
    budget.charge(n);
    std::size_t base = out.fixed.size();
    out.fixed.resize(base + n);
    // Booleans are packed lowest bit first and unpacked to one byte each. Value 9 is bit 1 of
    // in[1].
    for (std::size_t i = 0; i < n; ++i) out.fixed[base + i] = (in[i >> 3] >> (i & 7)) & 1;
    return;
  }
  if (s.width > 0) {
    std::size_t w = static_cast<std::size_t>(s.width);
    // Dividing the page size avoids an overflow in n * w, which is computed only after this test.
    if (n > in.size() / w) fault("PLAIN values run past the end of their page");
    budget.charge(n * w);
    out.fixed.insert(out.fixed.end(), in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n * w));
    return;
  }
  // Each byte array takes at least its 4-byte length, so n is bounded by the page.
  if (n > in.size() / 4) fault("PLAIN byte arrays run past the end of their page");
  // Pays for the offsets up front; the bytes of each array are charged in the loop, once its
  // length is known.
  budget.charge(n * 8);
  vectors::reserve_more(out.offsets, n);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // pos never passes in.size(), so the subtraction cannot wrap. Both tests in this loop rely on
    // that.
    if (in.size() - pos < 4) fault("PLAIN byte array length runs past the end of its page");
    std::uint32_t len;
    std::memcpy(&len, in.data() + pos, 4);
    pos += 4;
    if (len > in.size() - pos) fault("PLAIN byte array runs past the end of its page");
    budget.charge(len);
    out.bytes.insert(out.bytes.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                     in.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
    // Each value adds only its end offset. Value i spans offsets[i] to offsets[i + 1], so the list
    // needs its starting entry before the first push.
    out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
  }
}

void byte_stream_split(const PhysicalShape& s, std::span<const std::uint8_t> in, std::size_t n,
                       Values& out, Budget& budget) {
  if (s.width <= 0 || s.boolean) fault("BYTE_STREAM_SPLIT applies to fixed-width values only");
  std::size_t w = static_cast<std::size_t>(s.width);
  if (n > in.size() / w) fault("BYTE_STREAM_SPLIT values run past the end of their page");
  // The streams are as long as the page's values; take the stride from the page.
  std::size_t stride = in.size() / w;
  if (stride != n) fault(fmt::format("BYTE_STREAM_SPLIT page holds {} values where {} are expected", stride, n));
  budget.charge(n * w);
  std::size_t base = out.fixed.size();
  out.fixed.resize(base + n * w);
  std::uint8_t* dst = out.fixed.data() + base;
  // Stream k holds byte k of each value. With a width of 4 and 3 values, value 1 is put together
  // from in[1], in[4], in[7] and in[10].
  for (std::size_t k = 0; k < w; ++k) {
    const std::uint8_t* src = in.data() + k * stride;
    for (std::size_t i = 0; i < n; ++i) dst[i * w + k] = src[i];
  }
}

void delta_integers(const PhysicalShape& s, std::span<const std::uint8_t> in, std::size_t n,
                    Values& out, Budget& budget) {
  if (!s.integer) fault("DELTA_BINARY_PACKED applies to INT32 and INT64 values only");
  std::vector<std::uint64_t> v;
  decode_delta(in, n, v, budget);
  std::size_t w = static_cast<std::size_t>(s.width);
  // A second charge, for the output; decode_delta has already charged the 64-bit scratch vector.
  budget.charge(n * w);
  std::size_t base = out.fixed.size();
  out.fixed.resize(base + n * w);
  for (std::size_t i = 0; i < n; ++i) {
    if (w == 4) {
      // The low 32 bits of the 64-bit sum equal the sum in 32-bit arithmetic: 2147483647 plus 1 is
      // stored as -2147483648.
      auto x = static_cast<std::uint32_t>(v[i]);
      std::memcpy(out.fixed.data() + base + i * 4, &x, 4);
    } else {
      std::memcpy(out.fixed.data() + base + i * 8, &v[i], 8);
    }
  }
}

// Lengths (DELTA_BINARY_PACKED) then the concatenated bytes; returns the bytes consumed.
std::size_t delta_length(std::span<const std::uint8_t> in, std::size_t n, Values& out, Budget& budget) {
  std::vector<std::uint64_t> lens;
  std::size_t used = decode_delta(in, n, lens, budget);
  std::size_t pos = used;
  vectors::reserve_more(out.offsets, n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t len = lens[i];
    // A negative length arrives as a huge unsigned number and fails here too, before it can reach
    // the iterator arithmetic.
    if (len > in.size() - pos) fault("DELTA_LENGTH_BYTE_ARRAY data runs past the end of its page");
    budget.charge(len + 8);
    out.bytes.insert(out.bytes.end(), in.begin() + static_cast<std::ptrdiff_t>(pos),
                     in.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += static_cast<std::size_t>(len);
    out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
  }
  return pos;
}

// Each value is a prefix of the one before it plus a suffix: after "apple", prefix length 4 and
// suffix "y" give "apply". The prefix lengths come first, followed by the suffixes in the form
// that delta_length reads.
void delta_byte_array(const PhysicalShape& s, std::span<const std::uint8_t> in, std::size_t n,
                      Values& out, Budget& budget) {
  std::vector<std::uint64_t> prefixes;
  std::size_t used = decode_delta(in, n, prefixes, budget);
  Values suffixes;
  delta_length(in.subspan(used), n, suffixes, budget);
  std::vector<std::uint8_t> prev;
  const std::size_t fixed = s.width > 0 ? static_cast<std::size_t>(s.width) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    // prev starts empty, so the first prefix length must be 0. The test also means that the resize
    // below only ever shortens prev.
    if (prefixes[i] > prev.size()) fault("DELTA_BYTE_ARRAY prefix longer than the value before it");
    auto a = static_cast<std::size_t>(suffixes.offsets[i]);
    auto b = static_cast<std::size_t>(suffixes.offsets[i + 1]);
    prev.resize(static_cast<std::size_t>(prefixes[i]));
    // Charged per value, since repeated prefixes can make the output far larger than the page.
    budget.charge(prev.size() + (b - a) + 8);
    prev.insert(prev.end(), suffixes.bytes.begin() + static_cast<std::ptrdiff_t>(a),
                suffixes.bytes.begin() + static_cast<std::ptrdiff_t>(b));
    if (fixed > 0) {
      if (prev.size() != fixed) fault("DELTA_BYTE_ARRAY value of the wrong fixed length");
      out.fixed.insert(out.fixed.end(), prev.begin(), prev.end());
    } else {
      out.bytes.insert(out.bytes.end(), prev.begin(), prev.end());
      out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
    }
  }
}

}  // namespace

// out must have room for n values, and nothing is charged here, so the caller pays for that
// buffer. The return value is the number of bytes read, and n of 0 reads none.
std::size_t decode_hybrid(std::span<const std::uint8_t> in, int bit_width, std::size_t n,
                          std::uint32_t* out) {
  if (bit_width < 0 || bit_width > 32) fault(fmt::format("RLE bit width {} out of range", bit_width));
  Cursor c(in);
  const char* what = "RLE data";
  const std::size_t value_bytes = static_cast<std::size_t>(bit_width + 7) / 8;
  std::size_t done = 0;
  while (done < n) {
    std::uint64_t header = c.varint(what);
    std::uint64_t count = header >> 1;
    // The low bit of the header picks the kind of run. Header 3 is one bit-packed group of 8
    // values, and header 10 is one value repeated 5 times.
    if (header & 1) {
      // Bit-packed groups of 8 values.
      if (count == 0 || count > (std::uint64_t(1) << 31)) fault("RLE data: bad bit-packed run");
      // Eight values of bit_width bits take bit_width bytes, so one group of width 3 is 3 bytes.
      // The limit on count keeps the product and count * 8 from overflowing.
      std::uint64_t bytes = count * static_cast<std::uint64_t>(bit_width);
      c.need(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, SIZE_MAX)), what);
      // The last group may be padded past n; the extra values are dropped but their bytes are
      // still skipped.
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count * 8, n - done));
      const std::uint8_t* p = c.here();
      for (std::size_t i = 0; i < take; ++i) {
        out[done + i] = static_cast<std::uint32_t>(read_bits(p, std::uint64_t(i) * bit_width, bit_width));
      }
      done += take;
      c.advance(static_cast<std::size_t>(bytes));
    } else {
      if (count == 0) fault("RLE data: empty run");
      c.need(value_bytes, what);
      std::uint32_t v = 0;
      std::memcpy(&v, c.here(), value_bytes);
      c.advance(value_bytes);
      // A width of 3 is stored in a whole byte, which could hold 9; 9 >> 3 is 1, so that faults.
      // Width 32 is left out because shifting a 32-bit value by 32 is undefined.
      if (bit_width < 32 && (v >> bit_width) != 0) fault("RLE data: run value wider than its bit width");
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, n - done));
      std::fill(out + done, out + done + take, v);
      done += take;
    }
  }
  return c.used();
}

// Appends n values to out. Dictionary encodings end in the default case, since their pages hold
// indices, which gather resolves.
void decode_values(std::int32_t encoding, const PhysicalShape& shape, std::span<const std::uint8_t> in,
                   std::size_t n, Values& out, Budget& budget) {
  switch (encoding) {
    case kPlain:
      plain(shape, in, n, out, budget);
      return;
    case kRle: {
      if (!shape.boolean) fault("RLE values apply to booleans only");
      if (in.size() < 4) fault("RLE booleans: length prefix missing");
      std::uint32_t len;
      std::memcpy(&len, in.data(), 4);
      if (len > in.size() - 4) fault("RLE booleans run past the end of their page");
      // Four bytes per value for the scratch vector and one for the output. A short run can stand
      // for a huge n, so the page size puts no limit on it and the charge must come before the
      // allocation.
      budget.charge(n * 5);
      std::vector<std::uint32_t> bits(n);
      decode_hybrid(in.subspan(4, len), 1, n, bits.data());
      for (std::uint32_t b : bits) out.fixed.push_back(static_cast<std::uint8_t>(b));
      return;
    }
    case kDeltaBinaryPacked:
      delta_integers(shape, in, n, out, budget);
      return;
    case kDeltaLengthByteArray:
      if (shape.width != 0) fault("DELTA_LENGTH_BYTE_ARRAY applies to byte arrays only");
      delta_length(in, n, out, budget);
      return;
    case kDeltaByteArray:
      // Fixed-width values that are not integers pass, and delta_byte_array then checks the length
      // of each one.
      if (shape.boolean || (shape.width != 0 && shape.integer)) {
        fault("DELTA_BYTE_ARRAY applies to byte arrays only");
      }
      delta_byte_array(shape, in, n, out, budget);
      return;
    case kByteStreamSplit:
      byte_stream_split(shape, in, n, out, budget);
      return;
    default:
      fault(fmt::format("values encoded {} are not supported", encoding_name(encoding)));
  }
}

void gather(const Values& dict, std::span<const std::uint32_t> indices, Values& out, Budget& budget) {
  const std::size_t size = dict.size();
  // Checks all indices before anything is appended, so a bad index leaves out as it was and the
  // copies below need no test.
  for (std::uint32_t i : indices) {
    if (i >= size) fault(fmt::format("dictionary index {} beyond the dictionary's {} entries", i, size));
  }
  if (dict.width > 0) {
    std::size_t w = static_cast<std::size_t>(dict.width);
    budget.charge(indices.size() * w);
    std::size_t base = out.fixed.size();
    out.fixed.resize(base + indices.size() * w);
    std::uint8_t* dst = out.fixed.data() + base;
    for (std::size_t k = 0; k < indices.size(); ++k) std::memcpy(dst + k * w, dict.fixed.data() + indices[k] * w, w);
    return;
  }
  // Entries differ in length, so each copy is charged by itself; a long entry may be repeated many
  // times by a few small indices.
  for (std::uint32_t i : indices) {
    auto a = static_cast<std::size_t>(dict.offsets[i]);
    auto b = static_cast<std::size_t>(dict.offsets[i + 1]);
    budget.charge(b - a + 8);
    out.bytes.insert(out.bytes.end(), dict.bytes.begin() + static_cast<std::ptrdiff_t>(a),
                     dict.bytes.begin() + static_cast<std::ptrdiff_t>(b));
    out.offsets.push_back(static_cast<std::int64_t>(out.bytes.size()));
  }
}

}  // namespace zorva::store::parquet::detail
