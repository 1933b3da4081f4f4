/*
 * Turns one compressed page into its plain bytes and insists that the result has exactly the size
 * the caller passes. decompress picks a helper by codec number, and damaged data or a size
 * mismatch ends in fault, so a short result is not returned. The streaming helpers, zstd and gzip,
 * grow their output in steps of at most kStep, while the Snappy and LZ4 helpers allocate once,
 * after testing the claimed size against the input length. No state is kept between calls.
 */
#include "parquet/codec.h"

#include <fmt/core.h>
#include <lz4.h>
#include <snappy.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "parquet/metadata.h"

namespace zorva::store::parquet::detail {

namespace {

// Growth step for the streaming codecs, so that a page that claims more than its
// compressed bytes can produce never allocates the claim up front.
constexpr std::size_t kStep = std::size_t(1) << 20;

void check_size(std::size_t produced, std::size_t size, const char* codec) {
  if (produced != size) {
    fault(fmt::format("{} page decompresses to {} bytes, not the {} its header gives", codec,
                     produced, size));
  }
}

std::vector<std::uint8_t> zstd(std::span<const std::uint8_t> in, std::size_t size) {
  std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> ds(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!ds) fault("ZSTD: out of memory");
  std::vector<std::uint8_t> out;
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  std::size_t produced = 0;
  while (true) {
    if (produced == out.size()) {
      if (out.size() >= size) {
        // Full: anything more is an error, unless the frame has ended exactly here.
        std::uint8_t extra;
        // A spare byte gives the decoder somewhere to write while it reads the end of the frame.
        // If it fills that byte, the page is longer than declared.
        ZSTD_outBuffer ob{&extra, 1, 0};
        std::size_t r = ZSTD_decompressStream(ds.get(), &ob, &ib);
        if (ZSTD_isError(r)) fault(fmt::format("ZSTD: {}", ZSTD_getErrorName(r)));
        if (ob.pos != 0) fault(fmt::format("ZSTD page holds more than the {} bytes its header gives", size));
        if (r == 0 || ib.pos == ib.size) break;
        continue;
      }
      out.resize(std::min(size, out.size() + kStep));
    }
    // Built anew on each pass, because resize may have moved the buffer.
    ZSTD_outBuffer ob{out.data() + produced, out.size() - produced, 0};
    std::size_t r = ZSTD_decompressStream(ds.get(), &ob, &ib);
    if (ZSTD_isError(r)) fault(fmt::format("ZSTD: {}", ZSTD_getErrorName(r)));
    produced += ob.pos;
    if (r == 0 && ib.pos == ib.size) break;  // frame(s) complete
    // The input is used up, nothing was written and there is still room, so no further call can
    // make progress. check_size then reports the shortfall.
    if (ob.pos == 0 && ib.pos == ib.size && produced < out.size()) break;  // truncated
  }
  check_size(produced, size, "ZSTD");
  return out;
}

// Uses the same grow-when-full scheme as zstd and joins the output of concatenated members into
// one result.
std::vector<std::uint8_t> gzip(std::span<const std::uint8_t> in, std::size_t size) {
  z_stream zs{};
  // 15 + 32: zlib or gzip header, detected.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) fault("GZIP: cannot start the decoder");
  // Created only once inflateInit2 has succeeded; it releases the decoder's state on return and
  // when fault throws.
  std::unique_ptr<z_stream, decltype(&inflateEnd)> guard(&zs, inflateEnd);
  std::vector<std::uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT32_MAX));
  std::size_t produced = 0;
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (produced == out.size()) {
      if (out.size() >= size) {
        std::uint8_t extra;
        zs.next_out = &extra;
        zs.avail_out = 1;
        r = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0) fault(fmt::format("GZIP page holds more than the {} bytes its header gives", size));
        if (r == Z_STREAM_END) break;
        // Concatenated members: start the next one.
        if (r == Z_BUF_ERROR && zs.avail_in == 0) break;
        if (r != Z_OK) fault(fmt::format("GZIP: {}", zs.msg ? zs.msg : "damaged data"));
        continue;
      }
      out.resize(std::min(size, out.size() + kStep));
    }
    zs.next_out = out.data() + produced;
    // The buffer grows only when full and by at most kStep, so the free room fits a uInt.
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    r = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (r == Z_STREAM_END && zs.avail_in > 0) {
      // Another gzip member follows.
      if (inflateReset(&zs) != Z_OK) fault("GZIP: cannot restart the decoder");
      // inflateReset leaves next_in and avail_in alone, so decoding goes on at the next member. r
      // has to change as well, or the loop condition would end the loop here.
      r = Z_OK;
      continue;
    }
    if (r == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
      fault(fmt::format("GZIP: {}", zs.msg ? zs.msg : "damaged data"));
    }
  }
  check_size(produced, size, "GZIP");
  return out;
}

// The data carries its own length, which must equal size before it sets the allocation. The ratio
// test leaves a little slack: 1000 input bytes pass with a length of 24023, while 24024 faults.
std::vector<std::uint8_t> snappy_raw(std::span<const std::uint8_t> in, std::size_t size) {
  std::size_t n = 0;
  const char* src = reinterpret_cast<const char*>(in.data());
  if (!snappy::GetUncompressedLength(src, in.size(), &n)) fault("SNAPPY: damaged length");
  check_size(n, size, "SNAPPY");
  // Snappy expands at most about 22 to 1; a larger claim cannot be honest.
  if (n / 24 > in.size()) fault("SNAPPY: length beyond what the data can hold");
  std::vector<std::uint8_t> out(n);
  if (!snappy::RawUncompress(src, in.size(), reinterpret_cast<char*>(out.data()))) {
    fault("SNAPPY: damaged data");
  }
  return out;
}

// The caller's size sets the buffer here. For 10 input bytes a size of 3071 passes, since 3071 /
// 256 is 11, and 3072 faults.
std::vector<std::uint8_t> lz4_raw(std::span<const std::uint8_t> in, std::size_t size) {
  // LZ4 expands at most 255 to 1.
  if (size / 256 > in.size() + 1) fault(fmt::format("LZ4_RAW: {} bytes claimed from {}", size, in.size()));
  // LZ4_decompress_safe takes int sizes, so both casts below rely on this check.
  if (in.size() > INT32_MAX || size > INT32_MAX) fault("LZ4_RAW: page too large");
  std::vector<std::uint8_t> out(size);
  int r = LZ4_decompress_safe(reinterpret_cast<const char*>(in.data()),
                              reinterpret_cast<char*>(out.data()), static_cast<int>(in.size()),
                              static_cast<int>(size));
  if (r < 0) fault("LZ4_RAW: damaged data");
  // A result that is not negative is the number of bytes written, which can still be below size.
  check_size(static_cast<std::size_t>(r), size, "LZ4_RAW");
  return out;
}

}  // namespace

// Also names codecs that decompress refuses, so that its error message can say which one was met.
const char* codec_name(std::int32_t codec) {
  switch (codec) {
    case 0: return "UNCOMPRESSED";
    case 1: return "SNAPPY";
    case 2: return "GZIP";
    case 3: return "LZO";
    case 4: return "BROTLI";
    case 5: return "LZ4";
    case 6: return "ZSTD";
    case 7: return "LZ4_RAW";
    default: return "unknown";
  }
}

// Has to list the same codecs as the cases in decompress; a new decoder means a change in both.
bool codec_supported(std::int32_t codec) {
  return codec == 0 || codec == 1 || codec == 2 || codec == 6 || codec == 7;
}

std::vector<std::uint8_t> decompress(std::int32_t codec, std::span<const std::uint8_t> input,
                                     std::size_t size) {
  switch (static_cast<Codec>(codec)) {
    case Codec::Uncompressed:
      check_size(input.size(), size, "uncompressed");
      // The result is a copy, so it stays valid after the input's memory is gone.
      return {input.begin(), input.end()};
    case Codec::Snappy: return snappy_raw(input, size);
    case Codec::Gzip: return gzip(input, size);
    case Codec::Zstd: return zstd(input, size);
    case Codec::Lz4Raw: return lz4_raw(input, size);
    default:
      fault(fmt::format("compression {} ({}) is not supported", codec_name(codec), codec));
  }
}

}  // namespace zorva::store::parquet::detail
