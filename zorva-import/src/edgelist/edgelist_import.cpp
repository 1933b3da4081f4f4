// The finishing half of the edge-list reader: each attempt's rows go into a graph sink,
// and the completed attempt's sink becomes the bundle.
#include <exception>

#include "input/provenance.h"
#include "edgelist/edgelist.h"
#include "sink/graph_sink.h"
#include "zorva/base/json.h"
#include "zorva/import/import.h"

namespace zorva::import::edgelist {
namespace {

// Lets the parser write to a GraphSink through the RowSink interface. It owns the sink, so
// dropping the adapter after a conflict drops that attempt's graph too; read_impl takes the sink
// out of the attempt that completed.
class GraphRowSink final : public RowSink {
 public:
  explicit GraphRowSink(graphsink::GraphSink sink) : sink_(std::move(sink)) {}

  DatasetResult<std::pair<std::uint32_t, bool>> intern(std::string_view key) override {
    // The index tells whether the key was already there, while intern has to tell whether it is
    // new, so the flag is negated. A key met again gives false, and push_row then adds no node for
    // it.
    auto [existing, n] = sink_.index().insert(key);
    return std::pair{n, !existing};
  }
  DatasetResult<std::pair<std::uint32_t, bool>> intern(std::string_view key, std::uint64_t hash) override {
    auto [existing, n] = sink_.index().insert(key, hash);
    return std::pair{n, !existing};
  }
  void prefetch(std::uint64_t hash, int stage) override {
    if (stage == 0) {
      sink_.index().prefetch_slot(hash);
    } else {
      sink_.index().prefetch_key(hash);
    }
  }
  DatasetResult<void> push_node(std::string_view key) override {
    auto n = sink_.push_node(key, std::nullopt);
    if (!n) return fail(std::move(n.error()));
    return {};
  }
  DatasetResult<void> push_edge(std::uint32_t source, std::uint32_t target,
                                std::span<const PropValue> cells) override {
    return sink_.push_edge(source, target, cells);
  }
  DatasetResult<void> push_rows(std::span<const RowBatch* const> batches, std::size_t columns) override {
    pieces_.clear();
    std::size_t missing = 0;
    // A batch counts as unhashed when it does not hold one hash for each key end. Counting these
    // first lets `hashes` get its full size in one go.
    for (const RowBatch* b : batches) missing += b->hashes.size() == b->key_ends.size() ? 0 : 1;
    std::vector<std::vector<std::uint64_t>> hashes(missing);
    std::size_t h = 0;
    for (const RowBatch* b : batches) {
      std::span<const std::uint64_t> bh = b->hashes;
      if (bh.size() != b->key_ends.size()) {
        // The batches are const, so an unhashed one is hashed through a copy of its keys and ends.
        // The result moves into `hashes`, which lives until this method returns, as the spans
        // handed to the sink need it during the call below.
        RowBatch copy;
        copy.keys = b->keys;
        copy.key_ends = b->key_ends;
        hash_keys(copy);
        hashes[h] = std::move(copy.hashes);
        bh = hashes[h++];
      }
      pieces_.push_back(graphsink::KeyedRows{b->keys, b->key_ends, bh, b->cells});
    }
    return sink_.push_rows(pieces_, columns);
  }
  DatasetResult<void> ahead(std::uint64_t bytes, std::uint64_t rows, std::size_t columns) override {
    // The parser gives what it will hold itself; the sink's own figure for taking that many rows
    // is added here.
    return sink_.ahead(bytes + graphsink::GraphSink::push_rows_bytes(rows, columns));
  }

  graphsink::GraphSink& sink() { return sink_; }

 private:
  graphsink::GraphSink sink_;
  std::vector<graphsink::KeyedRows> pieces_;
};

store::roles::EdgeRoles attempt_roles(const pipeline::ImportOptions& options, const AttemptSetup& a) {
  // Roles given in the options replace the detected ones as a whole. Otherwise a weight is the one
  // role that can be set, and it needs both the column chosen for this attempt and the dialect's
  // weight entry, so a column that a restart has turned to text gives none.
  if (options.roles) return *options.roles;
  store::roles::EdgeRoles roles;
  if (a.weight && a.dialect.weight) roles.weight = store::roles::WeightDecl{*a.weight, a.dialect.weight->second};
  return roles;
}

DatasetResult<pipeline::ImportReport> read_impl(const std::filesystem::path& path,
                                                const std::filesystem::path& destination,
                                                const pipeline::ImportOptions& options,
                                                const dialect::DialectChoices& choices) {
  const auto start = pipeline::Clock::now();
  ReadOptions ro;
  ro.directed = options.directed;
  ro.choices = choices;
  ro.cancel = options.cancel.get();
  ro.progress = options.progress;
  ro.roles = options.roles;

  const std::string name = options.name.value_or(sources::file_stem(path));
  // One for every attempt: what an attempt given up still held counts until it is gone.
  auto memory = std::make_shared<WorkingMemory>(options.budget, path.string());
  // Called once per attempt, with the dialect and weight as they stand then, so the sink's columns
  // match the types settled so far. It captures locals by reference and must not be kept after
  // this function returns.
  SinkFactory make_sink = [&](const AttemptSetup& a) -> DatasetResult<std::unique_ptr<RowSink>> {
    graphsink::SinkSetup setup;
    setup.source = path.string();
    setup.name = name;
    for (const auto& c : a.dialect.extra) setup.edge_props.push_back({c.name, c.ty, true, c.name});
    setup.roles = attempt_roles(options, a);
    setup.expected_nodes = a.hints.nodes;
    setup.expected_edges = a.hints.edges;
    setup.directed = a.direction.directed;
    setup.edge_ids = false;
    setup.placeholders_at_once = true;
    setup.commit_check = options.commit_check();
    setup.keep_positions = false;
    setup.id_type = a.dialect.id_type;
    setup.budget = options.budget;
    setup.memory = memory;
    setup.input_read = a.read;
    setup.input_bytes = a.file_bytes;
    auto sink = graphsink::GraphSink::create(destination, std::move(setup));
    if (!sink) return fail(std::move(sink.error()));
    return std::unique_ptr<RowSink>(std::make_unique<GraphRowSink>(std::move(*sink)));
  };

  auto outcome = read_attempts(path, ro, make_sink);
  if (!outcome) return fail(std::move(outcome.error()));
  // The cast holds because make_sink creates nothing but GraphRowSink, and a successful outcome
  // carries the completed attempt's sink.
  auto& sink = static_cast<GraphRowSink&>(*outcome->sink).sink();

  // The roles are read while the sink is still whole, since finish is called on it as an rvalue.
  std::string roles_json = json::to_compact(sink.setup().roles);
  const std::filesystem::path inputs[] = {path};
  auto prov = provenance::build(inputs, policies(outcome->dialect, outcome->direction, std::move(roles_json)));
  auto finished = std::move(sink).finish(std::move(prov));
  // Done before the result is checked, so the adapter is gone on the failure path as well as
  // before pipeline::finish runs.
  outcome->sink.reset();
  if (!finished) return fail(std::move(finished.error()));

  auto report = pipeline::finish(destination, std::move(finished->bundle), "edge list", outcome->direction.directed,
                                 std::move(outcome->notes), std::nullopt, pipeline::JoinMode::Hash, start);
  if (!report) return fail(std::move(report.error()));
  report->restarts = outcome->restarts;
  return report;
}

}  // namespace

DatasetResult<pipeline::ImportReport> read(const std::filesystem::path& path, const std::filesystem::path& destination,
                                           const pipeline::ImportOptions& options,
                                           const dialect::DialectChoices& choices) {
  try {
    return read_impl(path, destination, options, choices);
  } catch (...) {
    return fail(DatasetError::from_exception(path.string()));
  }
}

}  // namespace zorva::import::edgelist
