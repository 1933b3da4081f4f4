#include "import/inputs.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "import/texts.h"
#include "zorva/import/sources.h"
#include "zorva/import/tableset.h"
#include "zorva/workbench/jobs/job_list.h"
#include "zorva/workbench/jobs/messages.h"

namespace zorva::app::import_dialog {

namespace {

using Answer = std::variant<Inspection, ProbedTable, std::string>;

// Queues an inspection; `start_waiting` runs it as a job of the window.
template <class F>
void start(State& s, Target target, std::filesystem::path path, F body) {
  auto p = std::make_shared<Pending>();
  p->target = target;
  p->path = path;
  p->work = [body = std::move(body), path]() -> Answer { return body(path); };
  // A newer inspection of the same target replaces the older one's answer.
  std::erase_if(s.pending, [&](const auto& q) { return q->target == target; });
  s.pending.push_back(std::move(p));
}

// The probe's proposal as the dialog's column rows and roles.
void take_probe(TableChoices& t, ProbedTable& read, bool edges) {
  const Probe& p = read.probe;
  (edges ? t.edge_columns : t.node_columns) = std::move(read.rows);
  const auto role = [&](const char* name) {
    const auto it = p.roles.find(name);
    return it == p.roles.end() ? std::string() : it->second;
  };
  if (edges) {
    t.source = role("source");
    t.target = role("target");
    t.edge_id = role("id");
  } else {
    t.node_id = role("id");
    t.label = role("label");
  }
}

// A table probed again: the rows whose type is still the one proposed before take the
// new proposal; what the user chose stays. The rows are the earlier probe's columns in its
// order, and the file mostly keeps it: a column is matched by its place, and looked up by
// name only where the places differ (a table may have any number of columns).
void retype(std::vector<ColumnRow>& rows, const Probe& before, const Probe& after) {
  using Lookup = std::unordered_map<std::string_view, std::string_view>;
  std::optional<Lookup> by_name[2];
  const auto proposed = [&](int side, std::size_t at, const std::string& name) -> std::optional<std::string_view> {
    const auto& columns = (side == 0 ? before : after).columns;
    if (at < columns.size() && columns[at].name == name) return columns[at].proposed;
    if (!by_name[side]) {
      by_name[side].emplace();
      for (const auto& c : columns) by_name[side]->emplace(c.name, c.proposed);  // the first of a name
    }
    const auto it = by_name[side]->find(name);
    return it == by_name[side]->end() ? std::nullopt : std::optional<std::string_view>(it->second);
  };
  for (std::size_t at = 0; at < rows.size(); ++at) {
    ColumnRow& r = rows[at];
    const auto was = proposed(0, at, r.name);
    if (!was || r.type != *was) continue;
    if (const auto now = proposed(1, at, r.name)) r.type = *now;
  }
}

// Queues the probe of a table with the dialog's null tokens.
void start_probe(State& s, Target target, std::filesystem::path path, import::decl::SourceFormat format) {
  start(s, target, std::move(path),
        [format, tokens = split_null_tokens(s.tables.null_tokens)](const std::filesystem::path& p) -> Answer {
          auto r = import::dialect::probe_table(p, format, import::dialect::kProbeRecords, tokens);
          if (!r) return r.error().text();
          std::vector<ColumnRow> rows = workbench::import_dialog::rows_from_probe(r->columns);
          return ProbedTable{std::move(*r), std::move(rows)};
        });
}

// A table read well: the message goes unless it is the other table's failure.
void read_well(State& s, Target table) {
  const bool other_table = s.error_from && *s.error_from != table && *s.error_from != Target::Source;
  if (other_table) return;
  s.error.reset();
  s.error_from.reset();
}

}  // namespace

void set_source_file(State& s, std::filesystem::path path) {
  s.delimiter_choice.reset();
  s.header_choice = import::dialect::HeaderChoice::Detect;
  s.directed_chosen = false;
  s.node_table_file.reset();
  s.edge_table_file.reset();
  s.node_probe.reset();
  s.edge_probe.reset();
  if (!s.destination_chosen) s.destination = import_bundle_path(path);
  s.source_file = std::move(path);
  probe_source(s);
}

void probe_source(State& s) {
  if (!s.source_file) return;
  import::dialect::DialectChoices choices;
  choices.delimiter = s.delimiter_choice;
  choices.header = s.header_choice;
  start(s, Target::Source, *s.source_file, [choices](const std::filesystem::path& p) -> Answer {
    auto r = import::sources::inspect(p, choices, import::sources::kDialogScanLimit);
    if (!r) return r.error().text();
    return std::move(*r);
  });
}

void add_table(State& s, std::filesystem::path path, bool edge_table) {
  const auto format = import::sources::table_format_of(path);
  if (!format) {
    s.error = "unknown format";
    s.error_from = edge_table ? Target::EdgeTable : Target::NodeTable;
    return;
  }
  auto& file = edge_table ? s.edge_table_file : s.node_table_file;
  auto& probe = edge_table ? s.edge_probe : s.node_probe;
  const Target target = edge_table ? Target::EdgeTable : Target::NodeTable;
  // What a failed probe gives back: the side as it was, and the single file it displaced
  // (taken from an inspection of this side still running, if there is one). Moved, not
  // copied: the side and the single file are cleared below, and a wide table's probe is large.
  std::optional<std::filesystem::path> previous_table = file, previous_source = s.source_file;
  std::optional<Probe> previous_probe = std::move(probe);
  std::optional<Inspection> previous_inspection = std::move(s.inspection);
  for (const auto& q : s.pending)
    if (q->target == target && !q->refresh) {
      previous_table = std::move(q->previous_table);
      previous_probe = std::move(q->previous_probe);
      previous_source = std::move(q->previous_source);
      previous_inspection = std::move(q->previous_inspection);
    }
  s.source_file.reset();
  s.inspection.reset();
  std::erase_if(s.pending, [](const auto& q) { return q->target == Target::Source; });
  file = path;
  probe.reset();
  start_probe(s, target, std::move(path), *format);
  Pending& p = *s.pending.back();
  p.previous_table = std::move(previous_table);
  p.previous_probe = std::move(previous_probe);
  p.previous_source = std::move(previous_source);
  p.previous_inspection = std::move(previous_inspection);
}

void reprobe_tables(State& s) {
  for (const bool edges : {false, true}) {
    const auto& file = edges ? s.edge_table_file : s.node_table_file;
    const auto& probe = edges ? s.edge_probe : s.node_probe;
    const auto format = file ? import::sources::table_format_of(*file) : std::nullopt;
    if (!probe || !format) continue;
    start_probe(s, edges ? Target::EdgeTable : Target::NodeTable, *file, *format);
    // A failure leaves the side as it is: nothing to give back.
    s.pending.back()->refresh = true;
  }
}

bool poll(State& s) {
  bool any = false;
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    Pending& p = **it;
    if (!p.answer.valid() || p.answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    Answer a = p.answer.get();
    any = true;
    // Cancelled in the window's job list before its answer was taken: dropped as a failed
    // one is, without a word.
    const bool cancelled = p.cancel && p.cancel->load();
    if (auto* text = std::get_if<std::string>(&a); text || cancelled) {
      if (p.target == Target::Source) {
        s.inspection.reset();
      } else if (!p.refresh) {
        // The side keeps what it held; the single file it displaced comes back.
        (p.target == Target::EdgeTable ? s.edge_table_file : s.node_table_file) = p.previous_table;
        (p.target == Target::EdgeTable ? s.edge_probe : s.node_probe) = p.previous_probe;
        if (p.previous_source && !s.source_file && !s.node_table_file && !s.edge_table_file) {
          s.source_file = p.previous_source;
          s.inspection = p.previous_inspection;
        }
      }
      if (!cancelled) {
        s.error = *text;
        s.error_from = p.target;
      }
    } else if (p.target == Target::Source) {
      if (auto* insp = std::get_if<Inspection>(&a)) {
        // The file's own direction, unless the user already said otherwise.
        if (!s.directed_chosen) {
          if (auto* el = std::get_if<import::sources::EdgeListPreview>(insp)) s.directed = el->directed;
          if (auto* g = std::get_if<import::sources::GraphSummary>(insp)) s.directed = g->directed;
        }
        s.inspection = std::move(*insp);
        s.error.reset();
        s.error_from.reset();
      }
    } else if (auto* read = std::get_if<ProbedTable>(&a); read && p.refresh) {
      read_well(s, p.target);
      const bool edges = p.target == Target::EdgeTable;
      auto& held = edges ? s.edge_probe : s.node_probe;
      if (held) retype(edges ? s.tables.edge_columns : s.tables.node_columns, *held, read->probe);
      held = std::move(read->probe);
    } else if (read) {
      read_well(s, p.target);
      const bool edges = p.target == Target::EdgeTable;
      take_probe(s.tables, *read, edges);
      // A node table proposes the output; an edge table never does.
      if (!edges && !s.destination_chosen) s.destination = import_bundle_path(p.path);
      (edges ? s.edge_probe : s.node_probe) = std::move(read->probe);
    }
    it = s.pending.erase(it);
  }
  return any;
}

std::variant<import::pipeline::ImportSource, std::string> build_table_set(const State& s) {
  if (s.source_file) {
    import::pipeline::FileSource f(*s.source_file);
    f.delimiter = s.delimiter_choice;
    f.header = s.header_choice;
    return import::pipeline::ImportSource(std::move(f));
  }
  if (!s.node_table_file || !s.edge_table_file) return std::string("choose a node table and an edge table");
  const TableChoices& t = s.tables;
  using V = json::Value;
  V::Array nulls;
  for (auto& tok : split_null_tokens(t.null_tokens)) nulls.emplace_back(std::move(tok));
  const auto format_of = [](const std::filesystem::path& p) {
    return import::sources::table_format_of(p) == import::decl::SourceFormat::Jsonl ? "jsonl" : "csv";
  };
  const auto properties = [](const std::vector<ColumnRow>& rows, std::initializer_list<std::string_view> leave_out) {
    V::Object props;
    for (const ColumnRow& r : rows) {
      if (!r.included || std::find(leave_out.begin(), leave_out.end(), r.name) != leave_out.end()) continue;
      props.emplace_back(r.name, V::object({{"type", V(r.type)}, {"nullable", V(true)}}));
    }
    return V::object(std::move(props));  // sorts the keys
  };
  std::string id_type = "utf8";
  for (const ColumnRow& r : t.node_columns)
    if (r.name == t.node_id && r.type == "int64") id_type = "int64";
  V::Object nodes{{"path", V(s.node_table_file->string())},
                  {"format", V(format_of(*s.node_table_file))},
                  {"id", V::object({{"field", V(t.node_id)}, {"type", V(id_type)}})},
                  {"null_tokens", V(nulls)},
                  {"properties", properties(t.node_columns, {t.node_id})}};
  if (!t.label.empty()) nodes.emplace_back("label", V(t.label));
  const std::string_view edge_id = t.edge_id;
  V::Object edges{{"path", V(s.edge_table_file->string())},
                  {"format", V(format_of(*s.edge_table_file))},
                  {"source", V(t.source)},
                  {"target", V(t.target)},
                  {"null_tokens", V(nulls)},
                  {"properties", edge_id.empty() ? properties(t.edge_columns, {t.source, t.target})
                                                 : properties(t.edge_columns, {t.source, t.target, edge_id})}};
  if (!t.edge_id.empty()) edges.emplace_back("id", V::object({{"field", V(t.edge_id)}, {"type", V("utf8")}}));
  V::Object roles;
  if (!t.edge_type.empty()) roles.emplace_back("type", V(t.edge_type));
  if (!t.weight.empty())
    roles.emplace_back("weight", V::object({{"field", V(t.weight)}, {"kind", V(json::text_of(t.weight_kind))}}));
  if (!t.start.empty()) {
    V::Object time{{"start", V(t.start)}, {"semantics", V(json::text_of(t.time_semantics))}};
    if (!t.end.empty()) time.emplace_back("end", V(t.end));
    roles.emplace_back("time", V::object(std::move(time)));
  }
  if (!roles.empty()) edges.emplace_back("roles", V::object(std::move(roles)));
  const V set = V::object({{"format", V("property-graph-table-set")},
                           {"format_version", V(1)},
                           {"directed", V(t.directed)},
                           {"invalid_record_policy", V(json::text_of(t.invalid_record))},
                           {"missing_endpoint_policy", V(json::text_of(t.missing_endpoint))},
                           {"duplicate_id_policy", V(json::text_of(t.duplicate_id))},
                           {"nodes", V::object(std::move(nodes))},
                           {"edges", V::object(std::move(edges))}});
  auto read = import::decl::TableSet::from_value(set);
  if (!read) return read.error().text();
  // The checks a manifest gets when it is loaded; the paths were picked by the user.
  if (auto checked = read->validate(true); !checked) return checked.error().text();
  // Type names are free text in the record: a name that is no type is refused here.
  for (const import::decl::PropMap* props : {read->nodes ? &read->nodes->properties : nullptr, &read->edges.properties})
    if (props)
      if (auto defs = import::decl::field_defs(*props); !defs) return defs.error().text();
  return import::pipeline::ImportSource(
      import::pipeline::TableSetValueSource{std::make_shared<const import::decl::TableSet>(std::move(*read))});
}

bool import_enabled(const State& s) {
  if (!s.destination) return false;
  if (s.source_file) return s.inspection.has_value() && !property_refusal(s);
  const TableChoices& t = s.tables;
  return s.node_table_file && s.edge_table_file && s.node_probe && s.edge_probe && !t.node_id.empty() &&
         !t.source.empty() && !t.target.empty() && !property_refusal(s);
}

void start_waiting(State& s, workbench::jobs::JobList& jobs) {
  namespace wj = workbench::jobs;
  for (const auto& p : s.pending) {
    if (p->answer.valid() || !p->work) continue;
    auto promise = std::make_shared<std::promise<Answer>>();
    p->answer = promise->get_future();
    p->cancel = wj::spawn(jobs, "preview",
              [promise, work = std::exchange(p->work, nullptr)](const wj::JobHandle&,
                                                                const wj::JobSender&) -> DatasetResult<wj::JobMessage> {
                try {
                  promise->set_value(work());
                } catch (const std::exception& e) {
                  promise->set_value(std::string(e.what()));
                } catch (...) {
                  promise->set_value(std::string("the file could not be inspected"));
                }
                return wj::JobMessage{wj::msg::JobEnded{}};
              }).cancel;
  }
}

bool busy(const State& s) { return !s.pending.empty(); }

std::filesystem::path import_bundle_path(const std::filesystem::path& input) {
  namespace fs = std::filesystem;
  const fs::path folder = input.has_parent_path() ? input.parent_path() : fs::path(".");
  const std::string stem = import::sources::file_stem(input);
  const auto free = [](const fs::path& candidate) {
    std::error_code ec;
    const fs::path abs = fs::absolute(candidate, ec);
    if (ec) return true;
    const bool taken = fs::exists(fs::symlink_status(abs, ec));
    return !taken || static_cast<bool>(ec && ec != std::errc::no_such_file_or_directory);
  };
  fs::path candidate = folder / (stem + ".zorva");
  for (std::uint64_t n = 2; !free(candidate); ++n) candidate = folder / (stem + "-" + std::to_string(n) + ".zorva");
  return candidate;
}

}  // namespace zorva::app::import_dialog
