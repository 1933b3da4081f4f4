/*
 * Builds column declarations and escaped CSV fields, and writes finished texts to disk, stopping
 * at the first error.
 */
#include "tables.h"

#include <fmt/format.h>

#include <system_error>

#include "zorva/base/fs.h"

namespace zorva::samples {

import::decl::PropDecl column(std::string type, std::optional<std::string> unit) {
  import::decl::PropDecl d;
  d.type = std::move(type);
  d.nullable = false;
  d.unit = std::move(unit);
  return d;
}

std::string csv_field(std::string_view text) {
  // A line feed forces quotes too, since it would otherwise end the row. Inner quotes are doubled:
  // a"b becomes "a""b".
  if (text.find_first_of(",\"\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

Result<void, std::string> write_files(const std::filesystem::path& folder,
                                      const std::vector<std::pair<std::string, std::string>>& files) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
  for (const auto& [name, text] : files) {
    // Files go out one by one, so a failure leaves the earlier ones in the folder.
    if (auto ok = fs::write_atomic(folder / name, text); !ok) return fail(ok.error().text());
  }
  return {};
}

}  // namespace zorva::samples
