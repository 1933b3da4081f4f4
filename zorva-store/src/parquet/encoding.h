#pragma once
// Value and level decoders of data and dictionary pages. Each reads from a span and
// throws Fault when the bytes run out or a field is out of range; what it appends is
// charged to a Budget first, so a few hostile bytes cannot expand into unbounded memory.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorva/core/budget.h"
#include "zorva/core/error.h"

namespace zorva::store::parquet::detail {

// Decoded bytes a batch may still take; charged from several threads at once. With a
// memory budget, each charge is also admitted against it before the bytes are taken, and
// held until the batch is read; a refusal is kept, and the charge faults.
class Budget {
 public:
  explicit Budget(std::uint64_t bytes, const budget::SharedBudget& memory = {}, std::string what = {});
  void charge(std::uint64_t bytes);
  // The memory budget's refusal a charge met, if any.
  const std::optional<DatasetError>& refused() const { return refused_; }

 private:
  std::atomic<std::uint64_t> left_;
  std::string what_;
  std::mutex mutex_;
  budget::Reservation held_;
  std::optional<DatasetError> refused_;
};

// Decoded values of one physical type: fixed-width bytes (booleans one byte each), or
// byte arrays as offsets into `bytes`.
struct Values {
  int width = 0;  // 0 for byte arrays
  std::vector<std::uint8_t> fixed;
  std::vector<std::int64_t> offsets{0};
  std::vector<std::uint8_t> bytes;

  std::size_t size() const {
    return width > 0 ? fixed.size() / static_cast<std::size_t>(width) : offsets.size() - 1;
  }
};

// Parquet encoding numbers.
enum Encoding : std::int32_t {
  kPlain = 0, kPlainDictionary = 2, kRle = 3, kBitPacked = 4, kDeltaBinaryPacked = 5,
  kDeltaLengthByteArray = 6, kDeltaByteArray = 7, kRleDictionary = 8, kByteStreamSplit = 9,
};
std::string encoding_name(std::int32_t encoding);

// Bits needed for values up to `max`.
int bit_width_of(std::uint32_t max);

// The RLE / bit-packed hybrid: `n` values of `bit_width` bits (0 to 32) into `out`.
// Returns the bytes consumed.
std::size_t decode_hybrid(std::span<const std::uint8_t> in, int bit_width, std::size_t n,
                          std::uint32_t* out);

// Physical kinds as the decoders see them: `width` bytes per value, 0 for byte arrays;
// booleans are `boolean` with width 1.
struct PhysicalShape {
  int width = 0;
  bool boolean = false;
  bool integer = false;  // INT32 / INT64: what the delta encoding applies to
};

// Appends `n` values encoded with `encoding` (not the dictionary ones) to `out`.
void decode_values(std::int32_t encoding, const PhysicalShape& shape,
                   std::span<const std::uint8_t> in, std::size_t n, Values& out, Budget& budget);

// Appends dictionary entries `indices` of `dict` to `out`, checking each index.
void gather(const Values& dict, std::span<const std::uint32_t> indices, Values& out, Budget& budget);

}  // namespace zorva::store::parquet::detail
