#pragma once
// A table set becomes the plan of the record engine: table files located, delimiters
// fixed, property declarations turned into store fields, the input columns each table
// consumes listed, and the name, direction, roles, policies and ID types settled. Only
// the head of a table whose delimiter is not declared is read here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_engine.h"
#include "zorva/core/error.h"
#include "zorva/import/import.h"
#include "zorva/import/tableset.h"

namespace zorva::import::pipeline {

// `base` is the folder relative table paths are read against; `origin` the manifest's
// path, or "wizard" for a table set from the import dialog.
DatasetResult<RecordsPlan> import_table_set(decl::TableSet set, const std::filesystem::path& base,
                                            const std::string& origin, const ImportOptions& options);

// A manifest file: loaded and checked with its table paths kept inside its folder, read
// through the folder the source holds when it holds one.
DatasetResult<RecordsPlan> prepare_manifest(const TableSetManifestSource& source, const ImportOptions& options);
// A path read through the folder `source` holds (fs::Dir::reach) as the source names it;
// any other path as it is.
std::filesystem::path as_named(const std::filesystem::path& read, const TableSetManifestSource& source);
// A table set built by the import dialog: table paths are taken as given, relative ones
// against the current folder.
DatasetResult<RecordsPlan> prepare_dialog_table_set(decl::TableSet set, const ImportOptions& options);

// One byte, or backslash-t for tab; undeclared, guessed from the table's first 64 KiB.
DatasetResult<char> table_delimiter(const std::optional<std::string>& declared, const std::filesystem::path& table);

// The absolute form of a path as text, or the path's own text when it cannot be made so.
std::string absolute_text(const std::filesystem::path& path);

}  // namespace zorva::import::pipeline
