#include <limits>

#include "commands/import.h"
#include "commands/inspect.h"
#include "reports/preview.h"

namespace zorva::cli {

// Reads an input file and opens no bundle, so nothing needs an end check.
CommandResult<> run_preview(const cmd::Preview& c) {
  import::dialect::DialectChoices choices;
  if (c.delimiter) {
    auto d = parse_delimiter(*c.delimiter);
    if (!d) return fail(std::move(d.error()));
    choices.delimiter = dialect_delimiter(*d);
  }
  // The command line scans graph files of any size; only the import dialog stops early.
  auto preview = import::sources::inspect(c.file, choices, std::numeric_limits<std::uint64_t>::max());
  if (!preview) return fail(error::from_dataset_error(std::move(preview.error())));
  auto object = headless::preview_report(*preview);
  if (!object) return fail(error::from_json_error(std::move(object.error())));

  // An edge list named like a table also gets the table probe's view of it. The probe is
  // an extra; when it cannot read the file as a table the preview goes without it.
  if (std::holds_alternative<import::sources::EdgeListPreview>(*preview)) {
    if (auto format = import::sources::table_format_of(c.file)) {
      if (auto probe = import::dialect::probe_table(c.file, *format, import::dialect::kProbeRecords)) {
        auto table = report::file_summary_json(*probe);
        if (!table) return fail(error::from_json_error(std::move(table.error())));
        object->insert("table", std::move(*table));
      }
    }
  }
  report::print_stdout(report::to_pretty_json(*object));
  return {};
}

}  // namespace zorva::cli
