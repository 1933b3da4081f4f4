#pragma once
// The update check: the release feed fetched by the system's `curl`, run with an argument
// vector (never a shell) once the feed address is known to be an https address, and read
// as a Release. The job never fails: a fetch error travels in its result.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zorva/workbench/files/release.h"
#include "zorva/workbench/jobs/job_list.h"

namespace zorva::workbench::updates {

// A version text read for comparing: three numbers and whether it names a release (no
// pre-release suffix after "-").
struct Version {
  std::array<std::uint64_t, 3> numbers{};
  bool is_release = true;
  friend bool operator==(const Version&, const Version&) = default;
};

// Trims blanks, drops leading lower-case "v"s, cuts a pre-release suffix at the first "-",
// reads the dot-separated pieces as numbers (a piece that is not one counts as 0) and keeps
// the first three, padding with zeros: " v1.5 " is 1.5.0, "1.5.0-beta.2" 1.5.0 not a release.
Version parse_version(std::string_view text);
// Whether `feed` is strictly newer than `running`: numbers first, then a release beats a
// pre-release of the same numbers.
bool is_newer(const Version& feed, const Version& running);

// Whether `address` starts with "https://" (any letter case) and has more after it.
bool is_https(std::string_view address);

// The feed's address: https on the maker's host (a build setting), a fixed path.
std::string feed_address();
std::string_view feed_host();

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
