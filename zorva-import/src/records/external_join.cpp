/*
 * Resolves edge endpoints to node numbers through sorted or spilled files on disk.
 * external_node_pass merges the node runs into one key-ordered stream without duplicates, and
 * external_join walks that stream beside the sorted endpoints. deferred_lookup instead looks up
 * spilled endpoints in the index in memory. Both ways finish and reset endpoint_sorter, write the
 * node numbers into the sources and targets of RecordImport, and apply the plan's policy to
 * endpoints without a node.
 */
#include "records/external_join.h"

#include <fmt/core.h>

#include "values/convert.h"
#include "records/record_sink.h"
#include "zorva/base/fs.h"

namespace zorva::import::pipeline {
namespace {

resolve::MergeOptions merge_options(const RecordImport& s, std::string label) {
  resolve::MergeOptions o;
  o.memory = s.budget;
  o.folder = s.scratch;
  o.label = std::move(label);
  o.cancel = s.cancel.get();
  return o;
}

// A slot packs the edge and its side into one number: even for the source, odd for the target.
// Slot 7 is the target of edge 3.
void store_slot(RecordImport& s, std::uint64_t slot, std::uint32_t node) {
  auto edge = static_cast<std::size_t>(slot / 2);
  if (edge >= s.sources.size()) return;  // cannot happen: slots come from pushed edges
  (slot % 2 == 0 ? s.sources : s.targets)[edge] = node;
}

DatasetError missing_node(const RecordImport& s, std::uint64_t ordinal, std::string_view key) {
  return late_record_error(s, table::Entity::Edges, ordinal,
                           fmt::format("references missing node ID {}", convert::render_id_key(key, s.plan->node_id_type)));
}

}  // namespace

// A file whose size can't be read adds zero, so call this before the files are removed.
std::uint64_t files_bytes(const std::vector<std::filesystem::path>& files) {
  std::uint64_t sum = 0;
  for (const auto& f : files) sum += fs::size_if_known(f).value_or(0);
  return sum;
}

// Removal is best effort: the error code is ignored, and a file that is already gone is no
// problem.
void remove_files(const std::vector<std::filesystem::path>& files) {
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
  }
}

// Returns the runs that external_join takes as node_runs. Without a node_sorter there is nothing
// to merge, and the result comes from a sorter that was given no records.
DatasetResult<std::vector<std::filesystem::path>> external_node_pass(RecordImport& s) {
  std::vector<std::filesystem::path> node_runs;
  if (s.node_sorter) {
    auto runs = s.node_sorter->finish();
    if (!runs) return fail(std::move(runs.error()));
    node_runs = std::move(*runs);
    s.node_sorter.reset();
  }
  resolve::SorterOptions o;
  o.folder = s.scratch;
  o.label = "nodes-sorted";
  o.budget = s.sort_memory;
  // The merger already yields keys in order, so the output sorter need not sort again.
  o.sort = false;
  auto sorted = resolve::ExternalSorter::create(std::move(o));
  if (!sorted) return fail(std::move(sorted.error()));

  {
    auto merger = resolve::RunMerger::open(node_runs, merge_options(s, "nodes"));
    if (!merger) return fail(std::move(merger.error()));
    resolve::RunRecord rec;
    std::string last;
    bool have_last = false;
    for (;;) {
      auto more = merger->next(rec);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      // Equal keys come out of the merge side by side, so comparing with the last kept key finds
      // every duplicate. have_last is needed because an empty key would otherwise match the
      // initial empty string.
      if (have_last && rec.key == last) {
        if (s.plan->duplicate_id_policy == decl::DuplicatePolicy::Reject) {
          return fail(late_record_error(
              s, table::Entity::Nodes, rec.tag,
              fmt::format("duplicate node ID {}", convert::render_id_key(rec.key, s.plan->node_id_type))));
        }
        // The first record of a key to leave the merge is kept; the tags of the others are
        // collected here.
        s.node_restart.push_back(rec.tag);
        continue;
      }
      if (auto r = sorted->push(rec.key, rec.value, rec.tag); !r) return fail(std::move(r.error()));
      last = rec.key;
      have_last = true;
    }
  }
  auto out = sorted->finish();
  if (!out) return fail(std::move(out.error()));
  s.spilled += files_bytes(node_runs) + files_bytes(*out);
  remove_files(node_runs);
  return out;
}

// A merge join: node_runs must be in the same key order as the endpoints, with each key once, as
// external_node_pass leaves them. The run files of both sides are deleted after a complete join.
DatasetResult<void> external_join(RecordImport& s, const std::vector<std::filesystem::path>& node_runs) {
  if (!s.endpoint_sorter) return {};
  auto runs = s.endpoint_sorter->finish();
  if (!runs) return fail(std::move(runs.error()));
  s.endpoint_sorter.reset();
  {
    auto endpoints = resolve::RunMerger::open(*runs, merge_options(s, "edges"));
    if (!endpoints) return fail(std::move(endpoints.error()));
    auto nodes = resolve::RunMerger::open(node_runs, merge_options(s, "nodes-sorted"));
    if (!nodes) return fail(std::move(nodes.error()));

    resolve::RunRecord ep, node;
    auto node_more = nodes->next(node);
    if (!node_more) return fail(std::move(node_more.error()));
    bool node_ok = *node_more;
    std::optional<std::pair<std::string, std::uint32_t>> last_placeholder;
    std::uint64_t count = 0;
    for (;;) {
      auto more = endpoints->next(ep);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      // Looks at the cancel flag once every 1,048,576 endpoints.
      if ((++count & 0xFFFFF) == 0 && s.cancel->load(std::memory_order_relaxed)) {
        return fail(DatasetError::cancelled());
      }
      // The node cursor only moves forward and stays put on a match, since the next endpoint may
      // have the same key. With nodes 2 and 5 and endpoints 2, 2 and 3, both 2s match, then the
      // cursor moves to 5 and 3 is found missing.
      while (node_ok && node.key < ep.key) {
        auto m = nodes->next(node);
        if (!m) return fail(std::move(m.error()));
        node_ok = *m;
      }
      if (node_ok && node.key == ep.key) {
        store_slot(s, ep.value, static_cast<std::uint32_t>(node.value));
        continue;
      }
      switch (s.plan->missing_endpoint_policy) {
        // Works per endpoint, so an edge with both ends missing puts its tag in the list twice.
        case decl::EndpointPolicy::DropEdge: s.edge_restart.push_back(ep.tag); break;
        case decl::EndpointPolicy::Placeholder: {
          // Endpoints with the same key are adjacent, so remembering one placeholder is enough to
          // share it among them.
          if (!last_placeholder || last_placeholder->first != ep.key) {
            auto n = create_placeholder(s, ep.key);
            if (!n) return fail(std::move(n.error()));
            last_placeholder.emplace(ep.key, *n);
          }
          store_slot(s, ep.value, last_placeholder->second);
          break;
        }
        case decl::EndpointPolicy::Reject: return fail(missing_node(s, ep.tag, ep.key));
      }
    }
  }
  s.spilled += files_bytes(*runs);
  remove_files(*runs);
  remove_files(node_runs);
  return {};
}

// Reads the runs one after another without merging, as lookups in the index need no key order.
DatasetResult<void> deferred_lookup(RecordImport& s) {
  if (!s.endpoint_sorter) return {};
  auto runs = s.endpoint_sorter->finish();
  if (!runs) return fail(std::move(runs.error()));
  s.endpoint_sorter.reset();
  for (const auto& path : *runs) {
    {
      auto reader = resolve::RunReader::open(path);
      if (!reader) return fail(std::move(reader.error()));
      resolve::RunRecord rec;
      for (;;) {
        auto more = reader->next(rec);
        if (!more) return fail(std::move(more.error()));
        if (!*more) break;
        if (auto n = s.index.get(rec.key)) {
          store_slot(s, rec.value, *n);
          continue;
        }
        switch (s.plan->missing_endpoint_policy) {
          case decl::EndpointPolicy::DropEdge: s.edge_restart.push_back(rec.tag); break;
          case decl::EndpointPolicy::Placeholder: {
            auto n = create_placeholder(s, rec.key);
            if (!n) return fail(std::move(n.error()));
            // Entering the key in the index lets later endpoints with it, in this run or another,
            // find the same placeholder.
            if (s.index.insert(rec.key).first) return fail(DatasetError::other("placeholder collision"));
            store_slot(s, rec.value, *n);
            break;
          }
          case decl::EndpointPolicy::Reject: return fail(missing_node(s, rec.tag, rec.key));
        }
      }
    }
    // Each run is counted and deleted as soon as it is used up, so disk space is freed along the
    // way. The reader's scope has ended by then.
    s.spilled += files_bytes({path});
    remove_files({path});
  }
  return {};
}

}  // namespace zorva::import::pipeline
