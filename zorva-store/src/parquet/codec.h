#pragma once
// Page decompression. The declared size is only an upper bound on what is allocated
// after it has been checked against what the codec can produce from `input`.
#include <cstdint>
#include <span>
#include <vector>

namespace zorva::store::parquet::detail {

enum class Codec : std::int32_t {
  Uncompressed = 0, Snappy = 1, Gzip = 2, Lzo = 3, Brotli = 4, Lz4 = 5, Zstd = 6, Lz4Raw = 7,
};

// The name of a codec number for messages ("ZSTD", "codec 42").
const char* codec_name(std::int32_t codec);
// True for the codecs the reader decompresses.
bool codec_supported(std::int32_t codec);

// Decompresses `input` into exactly `size` bytes or throws Fault.
std::vector<std::uint8_t> decompress(std::int32_t codec, std::span<const std::uint8_t> input,
                                     std::size_t size);

}  // namespace zorva::store::parquet::detail
