/*
 * Builds a job's digest entry with the text "id:stage"; without progress the text ends at the
 * colon.
 */
#include "zorva/control-api/agent/jobs.h"

namespace zorva::agent::jobs {

DigestEntry digest_entry(std::string_view job_id, std::uint8_t state, const progress::SharedProgress& progress) {
  DigestEntry e{state, std::string(job_id) + ":"};
  if (progress) e.text += progress->snapshot().stage;
  return e;
}

}  // namespace zorva::agent::jobs
