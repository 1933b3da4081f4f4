#pragma once
// Wall-clock texts and Unix seconds. Log lines, lock records and reports use these.
#include <chrono>
#include <cstdint>
#include <string>

namespace zorva::time {

// Whole seconds since 1970-01-01 UTC; 0 for instants before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);
std::uint64_t unix_seconds();

// "%Y-%m-%d %H:%M:%S%.3fZ" in UTC, e.g. "2026-03-01 08:05:09.042Z" (milliseconds truncated).
std::string utc_text(std::chrono::system_clock::time_point t);
std::string utc_text_now();

// RFC 3339 without fractional seconds: "2025-01-01T00:00:00Z" for 1735689600.
void append_rfc3339(std::string& out, std::uint64_t unix_seconds);

}  // namespace zorva::time
