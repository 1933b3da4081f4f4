#pragma once
// What counts as a change of a watched job while a jobs call waits: its state code, or the
// stage text of its progress record.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "zorva/core/progress.h"

namespace zorva::agent::jobs {

// The state code and "{job_id}:{stage}" ("{job_id}:" without a progress record). Two
// digests are equal when they hold equal entries in the same order; counters and detail
// texts take no part.
struct DigestEntry {
  std::uint8_t state = 0;
  std::string text;
  friend bool operator==(const DigestEntry&, const DigestEntry&) = default;
  friend auto operator<=>(const DigestEntry&, const DigestEntry&) = default;
};

DigestEntry digest_entry(std::string_view job_id, std::uint8_t state, const progress::SharedProgress& progress);

}  // namespace zorva::agent::jobs
