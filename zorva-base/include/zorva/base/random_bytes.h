#pragma once
// Random bytes from the kernel's cryptographic generator, for keys and unique names.
#include <cstdint>
#include <span>
#include <vector>

#include "zorva/base/io_error.h"
#include "zorva/base/result.h"

namespace zorva::random_bytes {

Result<void, IoError> fill(std::span<std::uint8_t> out);
Result<std::vector<std::uint8_t>, IoError> bytes(std::size_t count);
Result<std::uint64_t, IoError> u64();

}  // namespace zorva::random_bytes
