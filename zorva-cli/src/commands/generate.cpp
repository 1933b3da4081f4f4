/*
 * Makes a synthetic graph as one bundle or as a set of CSV, JSONL or node-link files. run_generate
 * first says which options a profile replaced, then calls generate_under_heartbeat, which chooses
 * the bundle builder or the file writer by the record's format and turns a dataset error into a
 * command error. The paths that come back are reported only after the generator has succeeded.
 */
#include "commands/generate.h"

#include <cstdio>

#include <fmt/core.h>

#include "enums.h"
#include "options.h"
#include "zorva/gen/bundle.h"
#include "zorva/gen/files.h"
#include "zorva/import/import.h"
#include "reports/report.h"

namespace zorva::cli {

namespace {

// Bundle is no file format and shares the Csv result, so a caller has to tell the bundle case
// apart before it uses the value, as generate_under_heartbeat does.
gen::GenFileFormat file_format(GenFormat f) {
  switch (f) {
    case GenFormat::Jsonl: return gen::GenFileFormat::Jsonl;
    case GenFormat::NodeLink: return gen::GenFileFormat::NodeLink;
    case GenFormat::Csv:
    case GenFormat::Bundle: break;
  }
  return gen::GenFileFormat::Csv;
}

}  // namespace

std::vector<std::string> generated_files(const cmd::Generate& c) {
  std::vector<std::string> names;
  for (const std::filesystem::path& name : gen::output_names(file_format(c.format))) names.push_back(name.string());
  return names;
}

CommandResult<> check_bundle_destination(const std::filesystem::path& out, bool force) {
  if (auto ok = import::pipeline::check_destination(out, force); !ok)
    return fail(error::from_dataset_error(std::move(ok.error())));
  return {};
}

CommandResult<std::vector<std::filesystem::path>> generate_under_heartbeat(const cmd::Generate& c,
                                                                          const store::output::Output& out,
                                                                          heartbeat::HeartbeatConfig beat) {
  const bool bundle = c.format == GenFormat::Bundle;
  if (bundle) {
    // Refused here, a destination costs no generator run and no heartbeat output. The file formats
    // have no such check in this function; for them --force travels only as options.replace.
    if (auto ok = check_bundle_destination(c.out, c.force); !ok) return fail(std::move(ok.error()));
  }
  const gen::GeneratorParams params = generator_settings(c);
  auto result = heartbeat::run_with_heartbeat(
      "generate",
      [&](const progress::SharedProgress& record,
          const std::shared_ptr<std::atomic<bool>>&) -> DatasetResult<std::vector<std::filesystem::path>> {
        // The heartbeat's second argument, the cancel flag, is left unnamed: the generator gets
        // the progress record but no flag to stop by.
        gen::GenOptions options;
        options.replace = c.force;
        options.progress = record;
        if (!bundle) return gen::generate(params, out, file_format(c.format), options);
        auto path = gen::build_bundle(params, out, options);
        if (!path) return fail(std::move(path.error()));
        // A single bundle path is wrapped in a vector, so that both branches return one type and
        // run_generate can loop over either.
        return std::vector<std::filesystem::path>{std::move(*path)};
      },
      std::move(beat));
  if (!result) return fail(error::from_dataset_error(std::move(result.error())));
  return std::move(*result);
}

// Writes a graph and opens no bundle, so nothing needs an end check.
CommandResult<> run_generate(const cmd::Generate& c, const store::output::Output& out, RunClock::time_point run_start) {
  // The parser cannot tell a given --nodes from its default, so a profile always says what
  // it replaced, before anything is written.
  if (c.profile) {
    report::say(profile_note(*c.profile, generator_settings(c),
                             "--nodes, --edges, --community-size, --topology and --explicit-edge-ids"));
  }
  auto written = generate_under_heartbeat(c, out);
  if (!written) return fail(std::move(written.error()));
  std::string lines;
  for (const auto& path : *written) lines += fmt::format("wrote {}\n", path.string());
  report::say(lines);
  print_elapsed(run_start);
  return {};
}

}  // namespace zorva::cli
