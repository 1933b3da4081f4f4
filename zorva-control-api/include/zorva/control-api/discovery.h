#pragma once
// The discovery records of the windows that serve agents, and their listing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json/describe.h"

namespace zorva::paths {

// The record a workbench window with agent access keeps in <runtime>/instances.
struct DiscoveryRecord {
  std::string instance_id;
  std::uint32_t pid = 0;
  std::uint64_t process_start_unix = 0;
  std::string endpoint;
  std::string host;
  std::string build_version;
  std::string api_version;
  std::uint32_t ipc_version = 0;
  std::vector<std::string> profiles;
  friend bool operator==(const DiscoveryRecord&, const DiscoveryRecord&) = default;
};

constexpr auto describe(json::Tag<DiscoveryRecord>) {
  using R = DiscoveryRecord;
  return json::record<R>(
      "DiscoveryRecord", json::field("instance_id", &R::instance_id, "the window's instance ID"),
      json::field("pid", &R::pid, "process ID of the window's program"),
      json::field("process_start_unix", &R::process_start_unix,
                  "when that process started, seconds since 1970-01-01 UTC"),
      json::field("endpoint", &R::endpoint, "path of the window's socket file"),
      json::field("host", &R::host, "the host name"),
      json::field("build_version", &R::build_version, "the program's build version"),
      json::field("api_version", &R::api_version, "the control API version"),
      json::field("ipc_version", &R::ipc_version, "the socket protocol version"),
      json::field("profiles", &R::profiles, "the agent profiles the window serves"));
}

// Parses one discovery record file; none when it is not a complete record.
std::optional<DiscoveryRecord> parse_discovery_record(std::string_view text);
// The record file's text: every key in declared order, two-space indentation, no final
// line feed.
std::string discovery_record_text(const DiscoveryRecord& record);

// Every readable record in <runtime_dir>/instances/*.json, sorted by instance_id.
// Unreadable entries are skipped, and so are files that are not plain files of this user or
// that group or others may write; it never fails and deletes nothing.
std::vector<DiscoveryRecord> scan_instances(const std::filesystem::path& runtime_dir);

}  // namespace zorva::paths
