/*
 * Runs a records import from reading to finished bundle. A parse step picks the readers by the
 * plan's shape and feeds their batches to one record sink, which shares the import state with the
 * later steps. The endpoints are then joined, either externally or by deferred lookup, and the
 * builder is turned into a bundle. Node records must be complete before edges are read from
 * tables, and the builder may not be touched once it has been moved into the finish step. The
 * result is an error, a request to restart, or the finished import.
 */
#include "records/record_engine.h"

#include <fmt/core.h>
#include <tbb/parallel_reduce.h>
#include <tbb/blocked_range.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "input/provenance.h"
#include "records/external_join.h"
#include "records/record_sink.h"
#include "zorva/base/fs.h"

namespace zorva::import::pipeline {

std::uint64_t LineSteps::line_of(std::uint64_t ordinal) const {
  auto after = std::upper_bound(steps_.begin(), steps_.end(), ordinal,
                                [](std::uint64_t o, const auto& step) { return o < step.first; });
  return after == steps_.begin() ? ordinal + 1 : ordinal + std::prev(after)->second;
}

namespace {

void set_stage(const RecordImport& s, std::string stage, std::optional<std::uint64_t> total, std::string_view unit) {
  if (s.progress) s.progress->set_stage(std::move(stage), total, unit);
}

// Link batches complete the node set unless the links came first in the document.
class NodeLinkAdapter : public table::RecordReceiver {
 public:
  NodeLinkAdapter(RecordImport& s, RecordSink& sink) : s_(s), sink_(sink) {}
  DatasetResult<void> accept(table::Entity entity, std::vector<table::RecordEntry>& batch) override {
    if (entity == table::Entity::Nodes) return sink_.push_nodes(batch);
    // Set before the batch is handed on, so the sink already sees the flag for the first link
    // batch. With links ahead of nodes the flag is left alone, since node records are still to
    // come.
    if (!s_.plan->links_before_nodes) s_.nodes_complete = true;
    return sink_.push_edges(batch);
  }
  void note_undeclared_field(std::string_view entity, std::string_view field, std::uint64_t count) override {
    sink_.note_undeclared_field(entity, field, count);
  }
  DatasetResult<void> ahead(table::Entity entity, const table::BatchSize& size) override {
    return sink_.ahead(entity, size);
  }

 private:
  RecordImport& s_;
  RecordSink& sink_;
};

DatasetResult<void> read_table(RecordImport& s, RecordSink& sink, const TableSource& t, table::Entity entity) {
  // The byte counter is shared by all reads of an import, so it restarts here to measure this
  // table against its own length.
  s.counter->store(0);
  const auto length = fs::size_if_known(t.path);
  set_stage(s, fmt::format("parse {}", table::entity_name(entity)), length, "bytes");
  // The edges table is most of the need: while it is read, a refusal projects the rest.
  if (s.memory) {
    // An unknown file size is passed as 0. A refusal ends the import before any row of this table
    // is read.
    if (auto ok = s.memory->reading(t.path.string(), s.counter, length.value_or(0), entity == table::Entity::Edges);
        !ok)
      return ok;
  }
  table::TableRead read;
  read.path = t.path;
  read.counter = s.counter;
  read.fields = t.declared_fields;
  read.id_fields = t.id_fields;
  read.undeclared = t.undeclared;
  read.entity = entity;
  read.cancel = s.cancel.get();
  // Every format other than CSV goes to the JSON Lines reader, which takes no delimiter.
  return t.format == decl::SourceFormat::Csv ? table::read_delimited_staged(read, t.delimiter, sink)
                                             : table::read_jsonl(read, sink);
}

DatasetResult<void> parse(RecordImport& s) {
  RecordSink sink(s);
  const RecordsPlan& plan = *s.plan;
  if (plan.shape == RecordsShape::TableSet) {
    if (plan.no_nodes_table) {
      // With no nodes table there is nothing to wait for, so the node set counts as complete
      // before the first edge.
      s.nodes_complete = true;
    } else {
      // A failed node read returns before the flag is set, so edges are never read against a
      // partial node set.
      if (auto r = read_table(s, sink, plan.nodes, table::Entity::Nodes); !r) return r;
      s.nodes_complete = true;
    }
    return read_table(s, sink, plan.edges, table::Entity::Edges);
  }
  s.counter->store(0);
  const auto length = fs::size_if_known(plan.document);
  set_stage(s, "parse node-link records", length, "bytes");
  if (s.memory) {
    // One document carries both entities, so the flag that is kept for the edges table elsewhere
    // is true from the start.
    if (auto ok = s.memory->reading(plan.document.string(), s.counter, length.value_or(0), true); !ok) return ok;
  }
  nodelink::RecordsRead read;
  read.path = plan.document;
  read.counter = s.counter;
  read.node_fields = plan.nodes.declared_fields;
  read.link_fields = plan.edges.declared_fields;
  read.node_options.entity = table::Entity::Nodes;
  // The two ID settings are given alike to nodes and links, so an endpoint is read by the same
  // rule as the ID it has to match. Only the text properties differ per entity.
  read.node_options.nodes_by_index = plan.read_settings.nodes_by_index;
  read.node_options.ids_as_text = plan.read_settings.ids_as_text;
  read.node_options.text_properties = plan.read_settings.node_text_properties;
  read.link_options.entity = table::Entity::Edges;
  read.link_options.nodes_by_index = plan.read_settings.nodes_by_index;
  read.link_options.ids_as_text = plan.read_settings.ids_as_text;
  read.link_options.text_properties = plan.read_settings.link_text_properties;
  read.cancel = s.cancel.get();
  NodeLinkAdapter adapter(s, sink);
  return nodelink::records_read(read, adapter);
}

bool has_unresolved(const std::vector<std::uint32_t>& a) {
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, a.size()), false,
      [&](const tbb::blocked_range<std::size_t>& r, bool found) {
        // A body may be handed the result of an earlier range. Without this test a later range
        // with no hit would return false and lose the find. An empty vector yields false.
        if (found) return true;
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
          if (a[i] == kUnresolved) return true;
        }
        return false;
      },
      [](bool x, bool y) { return x || y; });
}

// What the rest of the import takes for the rows read: the join and the topology.
DatasetResult<void> settle(RecordImport& s) {
  // Called after parsing and again after the join, because the node count can grow in between.
  // Without a memory budget it succeeds at once.
  if (!s.memory) return {};
  return s.memory->settle(s.builder.node_count(), s.builder.edge_count());
}

}  // namespace

std::string_view policy_name(decl::RecordPolicy p) {
  switch (p) {
    case decl::RecordPolicy::Reject: return "Reject";
    case decl::RecordPolicy::Drop: return "Drop";
    case decl::RecordPolicy::NullValue: return "NullValue";
  }
  // Reached only by a value outside the enumerators, which is then named as the strictest policy.
  return "Reject";
}
std::string_view policy_name(decl::EndpointPolicy p) {
  switch (p) {
    case decl::EndpointPolicy::Reject: return "Reject";
    case decl::EndpointPolicy::DropEdge: return "DropEdge";
    case decl::EndpointPolicy::Placeholder: return "Placeholder";
  }
  return "Reject";
}
std::string_view policy_name(decl::DuplicatePolicy p) {
  return p == decl::DuplicatePolicy::KeepFirst ? "KeepFirst" : "Reject";
}

std::map<std::string, std::string> record_policies(const RecordsPlan& plan, bool external) {
  return {
      {"duplicate_id_policy", std::string(policy_name(plan.duplicate_id_policy))},
      {"edge_roles", decl::serialize(plan.roles)},
      {"id_normalization", "none"},
      {"invalid_record_policy", std::string(policy_name(plan.invalid_record_policy))},
      {"join", external ? "external-sort-merge" : "hash"},
      {"missing_endpoint_policy", std::string(policy_name(plan.missing_endpoint_policy))},
  };
}

// Takes the import by value and uses it up: builder, diagnostics and restart lists are moved out
// along the way.
DatasetResult<RecordsOutcome> import_records(RecordImport s) {
  if (auto r = parse(s); !r) return fail(std::move(r.error()));
  if (auto r = settle(s); !r) return fail(std::move(r.error()));
  const RecordsPlan& plan = *s.plan;

  set_stage(s, s.external ? "external sort/merge join + topology" : "build topology and indexes", std::nullopt, "");
  auto provenance = provenance::build(plan.input_files, record_policies(plan, s.external));
  // Names are matched to sources by position, so both lists must keep the same order; the loop
  // ends with the shorter one.
  for (std::size_t i = 0; i < plan.input_names.size() && i < provenance.sources.size(); ++i)
    provenance.sources[i].path = plan.input_names[i].string();

  if (s.external) {
    auto node_runs = external_node_pass(s);
    if (!node_runs) return fail(std::move(node_runs.error()));
    // A node restart returns before the join, so the node runs are not used.
    if (!s.node_restart.empty()) return RecordsOutcome(RecordsRestart{std::move(s.node_restart), {}});
    if (auto r = external_join(s, *node_runs); !r) return fail(std::move(r.error()));
  } else if (auto r = deferred_lookup(s); !r) {
    return fail(std::move(r.error()));
  }

  if (!s.edge_restart.empty()) {
    auto& e = s.edge_restart;
    // Sorting brings equal entries together, which unique needs: b, a, b becomes a, b.
    std::sort(e.begin(), e.end());
    e.erase(std::unique(e.begin(), e.end()), e.end());
    return RecordsOutcome(RecordsRestart{{}, std::move(e)});
  }

  // Checked only after the restarts, so a run that is to be repeated is not reported as an
  // internal error.
  if (has_unresolved(s.sources) || has_unresolved(s.targets)) {
    return fail(DatasetError::other("internal: unresolved endpoint after join"));
  }
  // Placeholders made by the join are nodes too.
  if (auto r = settle(s); !r) return fail(std::move(r.error()));
  provenance.repairs = s.diagnostics.counts();
  std::string text = s.diagnostics.take_text();
  if (!text.empty()) {
    // Must come before the finish step, which moves the builder away. No diagnostics text means no
    // file.
    if (auto r = diagnostics::write_file(s.builder.staged(), text); !r) return fail(std::move(r.error()));
  }
  auto bundle = store::builder::finish(std::move(s.builder), s.sources, s.targets, std::move(provenance));
  if (!bundle) return fail(std::move(bundle.error()));
  RecordsFinished done;
  done.bundle = std::move(*bundle);
  done.samples = s.diagnostics.take_samples();
  done.counts = s.diagnostics.take_counts();
  done.spilled = s.spilled;
  for (const auto& [entity, table, rounded] : {std::tuple{"node", &s.plan->nodes, &s.node_rounded},
                                               std::tuple{"edge", &s.plan->edges, &s.edge_rounded}}) {
    std::vector<std::string> names;
    for (const auto& c : table->columns) names.push_back(c.name);
    for (auto& note : rounded->notes(entity, names)) done.notes.push_back(std::move(note));
  }
  return RecordsOutcome(std::move(done));
}

}  // namespace zorva::import::pipeline
