#pragma once
// Delimited-text dialect detection for edge lists and the column profile of the table
// probe.
// Detection is a pure function of a byte sample; it reads no file and keeps no state.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/import/decl.h"
#include "zorva/import/types.h"

namespace zorva::import::dialect {

// The table probe's profile of one sampled column.
struct ColumnPreview {
  std::string name;
  std::string proposed;
  std::uint64_t nulls = 0;
  std::uint64_t empties = 0;
  std::uint64_t distinct = 0;
  std::vector<std::string> samples;
};
// Whether the import would read every sampled cell of the column as `type`.
using ReadsAs = std::function<bool(const PropType& type)>;
// With `reads_as`, bool, int64 and float64 are proposed only for a column the import reads
// so: what the probe proposes imports.
ColumnPreview infer_column_type(std::string_view name,
                                std::span<const std::optional<std::string_view>> cells,
                                const ReadsAs& reads_as = {});

enum class Delimiter : std::uint8_t { Tab, Comma, Semicolon, Pipe, Whitespace };
std::string_view delimiter_name(Delimiter d);

enum class HeaderChoice : std::uint8_t { No, Yes, Detect };

struct DialectChoices {
  HeaderChoice header = HeaderChoice::Detect;
  std::optional<Delimiter> delimiter;  // none: automatic
};

struct ExtraColumn {
  std::string name;
  PropType ty = text_type();
  void to_json(std::string& out) const;
};

struct Dialect {
  Delimiter delimiter = Delimiter::Whitespace;
  std::string comments;  // '#' and/or '%', '#' first
  std::optional<std::vector<std::string>> header;
  std::uint64_t skip_lines = 0;
  bool quoted = false;
  std::uint64_t width = 2;
  decl::IdType id_type = decl::IdType::Utf8;
  std::string source_name;
  std::string target_name;
  std::vector<ExtraColumn> extra;
  std::optional<std::pair<bool, std::string>> directed_hint;
  std::uint64_t sampled_rows = 0;
  std::vector<std::string> notes;
  // Not part of the JSON form.
  std::optional<std::pair<std::string, decl::WeightKind>> weight;

  // Compact JSON for provenance and previews.
  void to_json(std::string& out) const;
  std::string to_json() const {
    std::string s;
    to_json(s);
    return s;
  }
};

// Detects the dialect from the start of a file (decompressed). `display_name` is the
// file name the user sees. Fails with a plain sentence the caller wraps.
Result<Dialect, std::string> detect(std::string_view sample, std::string_view display_name,
                                    const DialectChoices& choices);
// The failures that say only that the sample holds no data row: a sample cut before the
// end of its file may hold one further on.
inline constexpr std::string_view kFileEmpty = "the file is empty";
inline constexpr std::string_view kOnlyComments = "the file has only comment lines";
inline constexpr std::string_view kNoDataRows = "the file has a header row but no data rows";
bool too_few_rows(std::string_view message);

// Cuts one line (no line end) into fields; the fields are slices of `line`.
void split_fields(std::string_view line, Delimiter delimiter, std::vector<std::string_view>& out);
// The same, keeping at most `keep` fields; returns how many the line has.
std::size_t split_fields(std::string_view line, Delimiter delimiter, std::vector<std::string_view>& out,
                         std::size_t keep);
// A field of `line` as split_fields gives it, as text: when split_fields took it out of
// quotes, each doubled quote inside stands for one.
std::string unquoted(std::string_view line, std::string_view field);

struct ColumnCheck {
  bool passes = false;
  std::uint64_t width = 0;
};
ColumnCheck check_columns(std::span<const std::string_view> data_lines, std::size_t count,
                          Delimiter delimiter);

bool are_header_aliases(std::span<const std::string_view> fields);
// Header field `column` (1-based) without leading '%'/'#' and trimmed; none when empty.
std::optional<std::string> header_name(const std::optional<std::vector<std::string>>& header,
                                       std::size_t column);

}  // namespace zorva::import::dialect
