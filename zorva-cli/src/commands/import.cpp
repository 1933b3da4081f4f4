/*
 * Turns the options of an import into the pipeline's source and options, runs the pipeline under
 * the heartbeat and prints what it reports. import_under_heartbeat parses the role and source
 * options first, so a bad option text is refused before the pipeline starts. run_import then sends
 * the notes to the error stream, the JSON summary to the output stream and the elapsed time last.
 */
#include "commands/import.h"

#include <cstdio>

#include "heartbeat.h"
#include "options.h"
#include "zorva/import/import.h"

namespace zorva::cli {

namespace {

namespace sem = store::semantics;
namespace pl = import::pipeline;

import::sources::InputKind input_kind(ImportFormat f) {
  using K = import::sources::InputKind;
  // There is no default label, so a compiler can warn about an enumerator without a case; the
  // return after the switch serves only a value that matches none.
  switch (f) {
    case ImportFormat::EdgeList: return K::EdgeList;
    case ImportFormat::Graphml: return K::GraphMl;
    case ImportFormat::Gexf: return K::Gexf;
    case ImportFormat::Gml: return K::Gml;
    case ImportFormat::Pajek: return K::Pajek;
    case ImportFormat::NodeLink: return K::NodeLinkJson;
    case ImportFormat::TableSet: return K::TableSetManifest;
  }
  return K::EdgeList;
}

}  // namespace

import::dialect::Delimiter dialect_delimiter(Delimiter d) {
  switch (d) {
    case Delimiter::Tab: return import::dialect::Delimiter::Tab;
    case Delimiter::Comma: return import::dialect::Delimiter::Comma;
    case Delimiter::Semicolon: return import::dialect::Delimiter::Semicolon;
    case Delimiter::Pipe: return import::dialect::Delimiter::Pipe;
    // The option's Space becomes the import's Whitespace, which is also the result for a value
    // outside the enumeration.
    case Delimiter::Space: return import::dialect::Delimiter::Whitespace;
  }
  return import::dialect::Delimiter::Whitespace;
}

CommandResult<std::optional<store::roles::EdgeRoles>> import_roles(const cmd::Import& c) {
  // No role option gives an empty optional, not an EdgeRoles with nothing set, so the pipeline can
  // tell the two apart.
  if (!c.edge_type && !c.weight && !c.time) return std::optional<store::roles::EdgeRoles>();
  store::roles::EdgeRoles roles;
  if (c.weight) {
    auto w = parse_weight(*c.weight);
    if (!w) return fail(std::move(w.error()));
    roles.weight = store::roles::WeightDecl{w->field, w->kind};
  }
  if (c.time) {
    auto t = parse_time_option(*c.time);
    if (!t) return fail(std::move(t.error()));
    roles.time = store::roles::TimeDecl{t->start, t->end, t->semantics};
  }
  // The type field is taken over as given; unlike the weight and the time it has no syntax to
  // parse here.
  roles.type = c.edge_type;
  return std::optional<store::roles::EdgeRoles>(std::move(roles));
}

CommandResult<pl::FileSource> import_source(const cmd::Import& c) {
  pl::FileSource src;
  src.path = c.input;
  // With both flags set, --header wins over --no-header; with neither, the choice is left to
  // detection.
  src.header = c.header      ? import::dialect::HeaderChoice::Yes
               : c.no_header ? import::dialect::HeaderChoice::No
                             : import::dialect::HeaderChoice::Detect;
  if (c.delimiter) {
    auto d = parse_delimiter(*c.delimiter);
    if (!d) return fail(std::move(d.error()));
    src.delimiter = dialect_delimiter(*d);
  }
  // The node-link flag wins over --format. With neither, src.kind keeps the default of FileSource,
  // just as src.delimiter does without --delimiter.
  if (c.nodelink)
    src.kind = import::sources::InputKind::NodeLinkJson;
  else if (c.format)
    src.kind = input_kind(*c.format);
  return src;
}

// An empty result means that no direction was forced, which differs from false, a forced
// undirected import.
std::optional<bool> import_direction(const cmd::Import& c) {
  if (c.directed) return true;
  if (c.undirected) return false;
  return std::nullopt;
}

CommandResult<pl::ImportReport> import_under_heartbeat(const cmd::Import& c, const store::output::Output& out,
                                                       heartbeat::HeartbeatConfig beat) {
  // Roles come before the source, so when both a role text and the delimiter are bad, the role
  // error is the one returned.
  auto roles = import_roles(c);
  if (!roles) return fail(std::move(roles.error()));
  auto source = import_source(c);
  if (!source) return fail(std::move(source.error()));

  pl::ImportOptions options = pl::ImportOptions::defaults();
  options.roles = std::move(*roles);
  options.overwrite = c.force;
  options.program = "zorva-graph import";
  options.join = c.join;
  options.directed = import_direction(c);
  auto result = heartbeat::run_with_heartbeat(
      "import",
      [&](const progress::SharedProgress& record, const std::shared_ptr<std::atomic<bool>>& cancel) {
        // The pipeline updates the record's stage and counters; the heartbeat shows them.
        options.progress = record;
        // The lambda changes `options` through a reference, so the record and the flag must be set
        // before pl::run reads them.
        options.cancel = cancel;
        return pl::run(*source, out, options);
      },
      std::move(beat));
  if (!result) {
    if (result.error().kind() == DatasetError::Kind::WriterBusy) return fail(writer_busy_message(result.error()));
    return fail(error::from_dataset_error(std::move(result.error())));
  }
  return std::move(*result);
}

// Opens no bundle after it: the summary is of what the import wrote, so no file of it needs
// checking at the end.
CommandResult<> run_import(const cmd::Import& c, const store::output::Output& out, RunClock::time_point run_start) {
  auto result = import_under_heartbeat(c, out);
  if (!result) return fail(std::move(result.error()));

  const std::string notes = report::notes_lines(*result);
  report::say(notes);
  std::string text;
  json::Writer w = report::direct_writer(text);
  // The summary is built whole before it is printed, so a failure here puts no partial JSON on the
  // output stream. The import itself has already finished by then.
  if (auto ok = report::write_import_summary(*result, w); !ok)
    return fail(error::from_json_error(std::move(ok.error())));
  report::print_stdout(text);
  print_elapsed(run_start);
  return {};
}

}  // namespace zorva::cli
