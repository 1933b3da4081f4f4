#pragma once
// The operation journal: per profile, a receipt of every answered operation of the tools
// that change something, so a repeated call with the same operation_id and arguments gets
// the first answer instead of running again. One JSON Lines file per profile in
// <agent folder>/journal (0600 in a 0700 folder) plus an index in memory; receipts are
// kept 604800 seconds, judged when the journal is opened.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "zorva/base/json/describe.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/error.h"

namespace zorva::control::journal {

inline constexpr std::uint64_t kRetentionSeconds = 604800;

struct Receipt {
  std::uint64_t t = 0;
  std::string operation_id;
  std::string tool;
  std::string args_hash;
  std::optional<std::string> session_id;
  std::optional<std::string> dataset_fingerprint;
  json::Value response;
  std::string actor;  // "{profile} via {client}"
  friend bool operator==(const Receipt&, const Receipt&) = default;
};
constexpr auto describe(json::Tag<Receipt>) {
  using R = Receipt;
  return json::record<R>("Receipt", json::field("t", &R::t, "when the receipt was made, Unix seconds"),
                         json::field("operation_id", &R::operation_id, "the client's operation identifier"),
                         json::field("tool", &R::tool, "the tool's wire name"),
                         json::field("args_hash", &R::args_hash, "fingerprint of the tool and its arguments"),
                         json::field("session_id", &R::session_id, "the session the operation ran in"),
                         json::field("dataset_fingerprint", &R::dataset_fingerprint, "that session's dataset"),
                         json::field("response", &R::response, "the answer as it was sent"),
                         json::field("actor", &R::actor, "the profile and the client that acted"));
}

// One journal line without its line feed; none when the line is not a receipt.
std::string line_of(const Receipt& receipt);
std::optional<Receipt> parse_line(std::string_view line);

struct Journal {
  std::optional<std::filesystem::path> path;  // none: in memory only
  std::unordered_map<std::string, Receipt> receipts;
  std::unordered_set<std::string> expired;
};

// Never fails: without an agent folder or with an invalid profile name the journal lives
// in memory only; unreadable files give an empty index and are left alone.
Journal open(std::string_view profile);
// `now_unix` is the clock the retention is judged by (tests pass their own).
Journal open(std::string_view profile, std::optional<std::uint64_t> now_unix);

// The recorded answer of an operation, none for a new one, or the refusal of a reused or
// expired operation_id.
Result<std::optional<json::Value>, agent::ControlError> lookup(const Journal& journal, std::string_view operation_id,
                                                               std::string_view args_hash);
// Appends the receipt's line to the file (a failure is logged) and indexes the receipt.
void append_receipt(Journal& journal, Receipt receipt);

}  // namespace zorva::control::journal
