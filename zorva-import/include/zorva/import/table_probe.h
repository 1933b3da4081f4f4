#pragma once
// The table probe of the import dialog: reads the head of one CSV or JSON-lines table
// (plain or gzip) and proposes its columns with their types, the ID, source, target and
// label columns, the CSV delimiter and a rough record count. Reads at most a 64 KiB head
// and `limit` records or lines, whatever the file's size.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorva/core/error.h"
#include "zorva/import/decl.h"
#include "zorva/import/dialect.h"

namespace zorva::import::dialect {

inline constexpr std::size_t kProbeHeadBytes = 65'536;
inline constexpr std::size_t kProbeRecords = 1'000;

struct TableProbe {
  std::string path;
  decl::SourceFormat format = decl::SourceFormat::Csv;
  std::uint64_t file_bytes = 0;  // on disk (compressed for gzip)
  std::uint64_t sampled_records = 0;
  std::uint64_t estimated_records = 0;
  std::vector<ColumnPreview> columns;
  std::map<std::string, std::string> roles;  // "id", "label", "source", "target" -> column
  std::optional<std::string> delimiter;      // csv only
  bool gzip = false;
  bool provisional = true;
};

// `null_tokens` are the table's: a delimited cell equal to one is a null, as the import
// reads it, and a type is proposed only where the import reads every sampled cell so, an
// empty delimited cell of a column proposed as a number or a boolean as null (the empty
// text then has to be among the null tokens: see takes_empty_as_null).
DatasetResult<TableProbe> probe_table(const std::filesystem::path& path, decl::SourceFormat format,
                                      std::size_t limit = kProbeRecords, std::span<const std::string> null_tokens = {});

// Whether the proposal of `column` reads its empty cells as null: a number or a boolean
// column of a delimited table that holds empty cells.
bool takes_empty_as_null(const ColumnPreview& column);

// The refusal an import gives `count` `entity` ("node" or "edge") properties read from
// `source` when they are more than it takes, before it reads a row: for the dialog to say
// it as soon as a table's header is read, and the choices made since.
DatasetResult<void> check_property_count(std::string_view source, std::string_view entity, std::size_t count);

// The role a column name suggests ("id", "source", "target", "label"), matched on the
// name lower-cased; a column may suggest at most one role.
std::optional<std::string_view> suggested_role(std::string_view column);

}  // namespace zorva::import::dialect
