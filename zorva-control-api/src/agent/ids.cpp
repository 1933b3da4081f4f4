/*
 * Makes random names in hex, two digits per byte: handle() appends 12 digits to its prefix,
 * default_result_name() 16. If the random source fails, the error is passed on and no name is
 * made.
 */
#include "zorva/control-api/agent/ids.h"

#include "zorva/base/hex.h"
#include "zorva/base/random_bytes.h"

namespace zorva::agent::ids {

Result<std::string, IoError> random_bytes(std::size_t n) {
  auto bytes = zorva::random_bytes::bytes(n);
  if (!bytes) return fail(bytes.error());
  return hex::of_bytes(*bytes);
}

Result<std::string, IoError> handle(std::string_view prefix) {
  auto digits = random_bytes(6);
  if (!digits) return fail(digits.error());
  return std::string(prefix) + "_" + *digits;
}

Result<std::string, IoError> default_result_name(std::string_view analysis) {
  auto digits = random_bytes(8);
  if (!digits) return fail(digits.error());
  return std::string(analysis) + "-agent-" + *digits;
}

}  // namespace zorva::agent::ids
