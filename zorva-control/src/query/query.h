#pragma once
// Agent queries: bounded, paged, exact answers over one frozen scope. A node by ID or
// label, the neighbours of a node, a table of columns a page at a time, and the k nodes
// ranked highest or lowest by a column. Totals are exact and counted before paging;
// orders are total and repeatable; answers hold at most 64 KiB of row text and say when
// they were cut. The queries only read: the dataset and the scope are shared and
// read-only, and between calls the agent holds the cursor and its session the results
// loaded for result columns.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/base/json/describe.h"
#include "zorva/base/result.h"
#include "zorva/control-api/agent/args.h"
#include "zorva/control-api/agent/error.h"
#include "zorva/control-api/agent/responses.h"
#include "zorva/store/arrow/ipc.h"

namespace zorva::store::dataset {
struct Dataset;
}

namespace zorva::control::scope {
struct FrozenScope;
}

namespace zorva::control::query {

class ResultCache;

inline constexpr std::uint32_t kDefaultRows = 100;
inline constexpr std::uint32_t kMaxRows = 1000;
inline constexpr std::size_t kMaxColumns = 32;
inline constexpr std::size_t kLabelMatches = 50;
inline constexpr std::size_t kCandidates = 20;
inline constexpr std::size_t kResponseBudget = 65536;

// Answers one query inside the scope; `hidden_fields` are the caller's profile's, `results`
// its session's loaded results. Checked with scope::check_readable first. What reading a
// property's shards copies (a compressed or misaligned column) is admitted in `memory`.
Result<agent::QueryData, agent::ControlError> run_query(const store::dataset::Dataset& ds,
                                                        const scope::FrozenScope& scope, const agent::Query& query,
                                                        const std::vector<std::string>& hidden_fields,
                                                        ResultCache& results,
                                                        const store::arrow::ipc::CopyBudget& memory = {});

// The paging cursor's body: where the next page starts and the fingerprint of the table
// query (without its cursor) over the scope and its dataset version.
struct CursorBody {
  std::uint64_t o = 0;
  std::string h;
  friend bool operator==(const CursorBody&, const CursorBody&) = default;
};
constexpr auto describe(json::Tag<CursorBody>) {
  return json::record<CursorBody>("CursorBody", json::field("o", &CursorBody::o, "position of the page's first row"),
                                  json::field("h", &CursorBody::h, "fingerprint of the query"));
}

// The cursor text: the compact JSON body in URL-safe Base64 without padding.
std::string encode_cursor(std::uint64_t offset, std::string_view fingerprint);
// The body of a cursor text; none when it is not a cursor of this API.
std::optional<CursorBody> decode_cursor(std::string_view text);
// The fingerprint binding a cursor to one table query in one scope of one dataset version.
std::string table_fingerprint(const scope::FrozenScope& scope, const agent::TableQuery& query);

}  // namespace zorva::control::query
