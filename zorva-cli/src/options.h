#pragma once
// Readers of option texts that the parser takes as plain text and the subcommands give a
// meaning: delimiters, `field:kind` weights, `start[:end]:semantics` times, `name=value`
// parameters, `from,to` windows, metric lists, output formats from file extensions and the
// generator sizes of a profile. Their failures are failures of the subcommand (status 1).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command.h"
#include "error.h"
#include "zorva/gen/params.h"
#include "zorva/store/semantics.h"

namespace zorva::cli {

enum class Delimiter { Tab, Comma, Semicolon, Pipe, Space };
// A single tab, comma, semicolon, bar or space; "\t"; tab, comma, semicolon, pipe, space,
// whitespace (space). Exactly as written.
CommandResult<Delimiter> parse_delimiter(std::string_view text);

// `--weight field:kind`, split at the last colon; kind one of count, similarity, strength,
// distance, cost.
struct WeightOption {
  std::string field;
  store::semantics::WeightKind kind{};
  bool operator==(const WeightOption&) const = default;
};
CommandResult<WeightOption> parse_weight(std::string_view text);

// `--time start[:end]:semantics`; semantics one of event, valid-interval, observed-first,
// observed-interval, unknown.
struct TimeOption {
  std::string start;
  std::optional<std::string> end;
  store::semantics::TimeSemantics semantics{};
  bool operator==(const TimeOption&) const = default;
};
CommandResult<TimeOption> parse_time_option(std::string_view text);

// `--param name=value`, split at the first equals sign.
CommandResult<std::pair<std::string, std::string>> split_param(std::string_view text);
// `--window from,to`, split at the first comma (the two times are read by the engine).
CommandResult<std::pair<std::string, std::string>> split_window(std::string_view text);
// A comma-separated list (`--only`, `--types`): every piece trimmed of white space, empty
// pieces kept.
std::vector<std::string> split_list(std::string_view text);
// `--window from,to`: split at the first comma, each half trimmed and read as microseconds
// since the epoch or an ISO-8601 date or date-time.
CommandResult<std::pair<std::int64_t, std::int64_t>> parse_window(std::string_view text);

// The layout-quality metrics named in a comma-separated list, each piece trimmed: np,
// global, trust, leaves, and silhouette, which needs a partition (it runs whenever one is
// given). Any other word, an empty piece among others included, is refused; an empty text
// names none.
struct MetricChoice {
  bool np = false;
  bool global = false;
  bool trust = false;
  bool leaves = false;
  bool operator==(const MetricChoice&) const = default;
};
CommandResult<MetricChoice> parse_metrics(std::string_view text, bool partition);

// The text after the last '.' of the file name, A-Z lower-cased; ".gexf" and ".." have none.
std::string lower_extension(const std::filesystem::path& out);

// The output format: the given one, else the one the extension of `out` names.
CommandResult<GraphExportFormat> decide_export_format(std::optional<GraphExportFormat> given,
                                                 const std::filesystem::path& out);
CommandResult<RenderFormat> decide_render_format(std::optional<RenderFormat> given,
                                                 const std::filesystem::path& out);

// What the generator is asked for, after a size profile has replaced the size options.
using GeneratorSettings = gen::GeneratorParams;
GeneratorSettings generator_settings(const cmd::Generate& c);
GeneratorSettings generator_settings(const cmd::Bench& c);
// What a size profile says before any work, since the parser cannot tell a given size
// option from its default: the sizes it generates (`s`, the settings it made), and that the
// options it replaces, `unused` ("--nodes and --edges"), are not used.
std::string profile_note(GenProfile profile, const GeneratorSettings& s, std::string_view unused);

}  // namespace zorva::cli
