#pragma once
// What the samples' tables share: a column declaration of the table set, and writing a
// folder of named texts.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorva/base/result.h"
#include "zorva/import/tableset.h"

namespace zorva::samples {

// A non-nullable column of the given type (and unit, for timestamps).
import::decl::PropDecl column(std::string type, std::optional<std::string> unit = std::nullopt);

// A field of a comma-separated row: quoted when it holds a comma or a quote.
std::string csv_field(std::string_view text);

// Writes each (file name, text) into `folder`, made first.
Result<void, std::string> write_files(const std::filesystem::path& folder,
                                      const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace zorva::samples
