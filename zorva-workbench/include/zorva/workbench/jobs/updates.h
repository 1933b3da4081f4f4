#pragma once
// The update check: the release feed fetched by the system's `curl`, run with an argument
// vector (never a shell) once the feed address is known to be an https address, and read
// as a Release. The job never fails: a fetch error travels in its result.
#include <atomic>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/workbench/files/release.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::workbench::updates {

// The client identification the check sends: "Zorva/{version} ({platform})".
std::string client_identification();

// The release at `address`, or the error text: "the update feed must be an https address:
// {}" before anything is run, "could not run curl: {}" when the program cannot be started,
// curl's error output (trimmed) when it fails, "unreadable update feed: {}" when the output
// is not a release, "cancelled" when `cancel` was set meanwhile (curl is stopped).
// `program` is looked up on PATH.
std::variant<files::Release, std::string> fetch_release(std::string_view address, std::string_view client,
                                                        const std::atomic<bool>* cancel = nullptr,
                                                        std::string_view program = "curl");

}  // namespace zorva::workbench::updates

namespace zorva::workbench::jobs {

struct UpdateCheckInput {
  std::string address;  // the feed
  std::string client;   // updates::client_identification()
  std::string program = "curl";
};

// Always UpdateCheck, except that a check cancelled while curl runs (the window closing)
// stops curl and ends cancelled.
DatasetResult<JobMessage> check_updates(const UpdateCheckInput& input, const JobHandle& job);

}  // namespace zorva::workbench::jobs
